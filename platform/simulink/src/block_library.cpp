// Library files of masked S-function blocks (platform/simulink/README.md): read with yaml-cpp,
// checked, and kept for the rest of the process.
#include "block_library.h"

#include <yaml-cpp/yaml.h>

#include <algorithm>
#include <filesystem>
#include <set>

#include "orvane/matlab_host.h"
#include "orvane/simulink.h"
#include "registry.h"

namespace orvane::simulink::detail {

namespace {

// Filled by loadBlockLibrary and findLibraries, and nothing here removes an entry. That lets
// maskedType hand out pointers into the map: a std::map does not move its elements when others are
// added.
struct Libraries {
  std::map<std::string, MaskedType> types;
  std::set<std::string> files;    // loaded, as given
  std::set<std::string> folders;  // looked through
};

// A function-local static is built on first use, so the order in which source files initialize
// their globals does not matter.
Libraries &libraries() {
  static Libraries l;
  return l;
}

// The presence test must come first, because yaml-cpp throws on a type query of a missing node.
// `where` is the prefix that tells the reader which file or block type is at fault.
std::string text(const YAML::Node &node, const char *key, const std::string &where) {
  YAML::Node value = node[key];
  if (!value || !value.IsScalar()) throw ModelError(where + ": '" + key + "' must be a text");
  return value.as<std::string>();
}

// A missing key gives an empty list, while a key with a single text instead of a list is an error.
std::vector<std::string> texts(const YAML::Node &node, const char *key, const std::string &where) {
  std::vector<std::string> out;
  YAML::Node value = node[key];
  if (!value) return out;
  if (!value.IsSequence()) throw ModelError(where + ": '" + key + "' must be a list");
  for (const YAML::Node &item : value) {
    if (!item.IsScalar()) throw ModelError(where + ": '" + key + "' must list texts");
    out.push_back(item.as<std::string>());
  }
  return out;
}

// Reads the type name first so that later messages can name the block type. Conversion errors of
// yaml-cpp, such as an 'evaluate' that is no boolean, pass through to loadBlockLibrary, which adds
// the file name.
MaskedType readType(const YAML::Node &node, const std::string &file) {
  MaskedType t;
  t.type = text(node, "type", file);
  const std::string where = file + ": block type '" + t.type + "'";
  t.functionName = text(node, "function", where);
  for (const YAML::Node &f : node["fields"]) {
    MaskedType::Field field{text(f, "name", where), text(f, "default", where),
                            f["evaluate"] && f["evaluate"].as<bool>()};
    // Lookups by name return the first match, so a second field of the same name could never be
    // reached.
    if (t.field(field.name) != nullptr)
      throw ModelError(where + ": the field '" + field.name + "' twice");
    t.fields.push_back(field);
  }
  if (YAML::Node init = node["initialization"]) {
    t.initFunction = text(init, "function", where);
    t.initArguments = texts(init, "arguments", where);
    for (const YAML::Node &v : init["variables"])
      t.variables.push_back({text(v, "name", where), text(v, "argument", where)});
  }
  // Read last: the check below needs the fields and the initialization variables to be complete.
  t.parameters = texts(node, "parameters", where);
  for (const std::string &p : t.parameters)
    if (t.field(p) == nullptr && t.variable(p) == nullptr)
      throw ModelError(where + ": the parameter '" + p + "' is neither a field nor a variable");
  return t;
}

// The library folder beside the MEX folder, as the MATLAB path holds both.
void findLibraries() {
  const std::string mex = host::mexFolder();
  if (mex.empty()) return;
  const std::filesystem::path folder = std::filesystem::path(mex) / ".." / "library";
  std::error_code ec;
  const std::string key = std::filesystem::weakly_canonical(folder, ec).string();
  // insert() reports whether the folder is new, which keeps repeated lookups of unknown types from
  // scanning it again.
  if (ec || !libraries().folders.insert(key).second) return;
  std::vector<std::string> files;
  for (const auto &entry : std::filesystem::directory_iterator(folder, ec))
    if (entry.path().extension() == ".yaml") files.push_back(entry.path().string());
  // Directory iteration has no defined order; sorting makes the load order, and thus the file
  // blamed for a duplicate type, the same on every run.
  std::sort(files.begin(), files.end());
  for (const std::string &file : files) loadBlockLibrary(file);
}

}  // namespace

const MaskedType::Field *MaskedType::field(const std::string &name) const {
  for (const Field &f : fields)
    if (f.name == name) return &f;
  return nullptr;
}

const MaskedType::Variable *MaskedType::variable(const std::string &name) const {
  for (const Variable &v : variables)
    if (v.name == name) return &v;
  return nullptr;
}

const MaskedType *maskedType(const std::string &type) {
  auto &types = libraries().types;
  // The folder is searched only on a miss, so a type from an explicitly loaded library needs no
  // file access.
  if (types.find(type) == types.end()) findLibraries();
  auto it = types.find(type);
  return it != types.end() ? &it->second : nullptr;
}

const std::map<std::string, MaskedType> &maskedTypes() {
  findLibraries();
  return libraries().types;
}

}  // namespace orvane::simulink::detail

namespace orvane::simulink {

void loadBlockLibrary(const std::string &file) {
  detail::Libraries &l = detail::libraries();
  std::error_code ec;
  // The canonical path makes two spellings of one path count as the same file, and loading it
  // again does nothing.
  std::string key = std::filesystem::weakly_canonical(file, ec).string();
  if (ec) key = file;
  if (l.files.count(key) != 0) return;
  YAML::Node root;
  try {
    root = YAML::LoadFile(file);
  } catch (const YAML::Exception &e) {
    throw ModelError("Cannot read the block library '" + file + "': " + e.what());
  }
  // The whole file is read into this list before a type is registered, so a malformed entry at its
  // end leaves the known types unchanged.
  std::vector<detail::MaskedType> types;
  try {
    if (!root["blocks"] || !root["blocks"].IsSequence())
      throw ModelError(file + ": 'blocks' must be a list");
    for (const YAML::Node &node : root["blocks"]) types.push_back(detail::readType(node, file));
  } catch (const YAML::Exception &e) {
    throw ModelError("Invalid block library '" + file + "': " + e.what());
  }
  for (detail::MaskedType &t : types) {
    if (t.type == "sfunction" || l.types.count(t.type) != 0 || detail::isHelperType(t.type))
      throw ModelError(file + ": the block type '" + t.type + "' is defined already");
    // The key is a copy of its own because the same call moves `t`, including its type name, into
    // the map.
    std::string name = t.type;
    l.types.emplace(name, std::move(t));
  }
  l.files.insert(key);
}

}  // namespace orvane::simulink
