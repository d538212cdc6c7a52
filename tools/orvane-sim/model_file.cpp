// Model file reader. The YAML is parsed by yaml-cpp; this file checks the document's shape (known
// keys, types, block types, dialog fields, line endpoints) and builds the model from it.
#include "model_file.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <map>
#include <optional>
#include <set>

namespace orvane::sim {

namespace {

// Blocks the emulated Simulink computes itself; their settings may stand beside name and type.
constexpr const char *kHelperTypes[] = {"constant", "step", "sink", "source"};

bool isHelperType(const std::string &type) {
  for (const char *t : kHelperTypes)
    if (type == t) return true;
  return false;
}

std::string kindOf(const YAML::Node &node) {
  switch (node.Type()) {
    case YAML::NodeType::Null:
      return "nothing";
    case YAML::NodeType::Scalar:
      return "a scalar";
    case YAML::NodeType::Sequence:
      return "a list";
    case YAML::NodeType::Map:
      return "a mapping";
    default:
      return "nothing";
  }
}

class Reader {
 public:
  explicit Reader(std::string path) : path_(std::move(path)) {}

  [[noreturn]] void fail(const YAML::Node &at, const std::string &key,
                         const std::string &message) const {
    throw FileError(path_, lineOf(at), key, message);
  }
  static int lineOf(const YAML::Node &node) {
    YAML::Mark mark = node.Mark();
    return mark.is_null() ? 0 : mark.line + 1;
  }

  // The pairs of a mapping, each key checked to be a scalar and to occur once.
  std::vector<std::pair<std::string, YAML::Node>> entries(const YAML::Node &map,
                                                          const std::string &key) const {
    if (!map.IsMap()) fail(map, key, "expected a mapping, found " + kindOf(map));
    std::vector<std::pair<std::string, YAML::Node>> out;
    std::set<std::string> seen;
    for (auto it = map.begin(); it != map.end(); ++it) {
      const YAML::Node k = it->first;
      if (!k.IsScalar()) fail(k, key, "a key must be a plain name, found " + kindOf(k));
      std::string name = k.Scalar();
      std::string path = join(key, name);
      if (!seen.insert(name).second) fail(k, path, "key given twice");
      out.emplace_back(name, it->second);
      keyLines_[path] = lineOf(k);
    }
    return out;
  }

  // Line of the key itself (for errors about the key's value, the value's own line is used).
  int keyLine(const std::string &path, const YAML::Node &fallback) const {
    auto it = keyLines_.find(path);
    return it != keyLines_.end() ? it->second : lineOf(fallback);
  }

  std::string text(const YAML::Node &node, const std::string &key) const {
    if (!node.IsScalar()) fail(node, key, "expected a text, found " + kindOf(node));
    return node.Scalar();
  }

  std::string name(const YAML::Node &node, const std::string &key) const {
    std::string value = text(node, key);
    if (value.empty()) fail(node, key, "must not be empty");
    if (value.find('/') != std::string::npos)
      fail(node, key, "'" + value + "' must not contain '/'");
    return value;
  }

  int64_t count(const YAML::Node &node, const std::string &key) const {
    std::string value = text(node, key);
    errno = 0;
    char *end = nullptr;
    long long n = std::strtoll(value.c_str(), &end, 10);
    if (value.empty() || *end != '\0' || errno == ERANGE || n < 0)
      fail(node, key, "expected a whole number (0 or more), found '" + value + "'");
    return n;
  }

  // A dialog field as the text Simulink would store: a scalar as written (numbers keep their
  // spelling, 100e6 stays "100e6"), nothing as "", a list as a MATLAB row [a b c] and a list of
  // lists as a matrix [a b; c d].
  std::string fieldText(const YAML::Node &node, const std::string &key) const {
    if (node.IsNull()) return "";
    if (node.IsScalar()) return node.Scalar();
    if (node.IsMap()) fail(node, key, "expected a text, a number or a list, found a mapping");
    std::string out = "[";
    size_t i = 0;
    for (const YAML::Node &row : node) {
      if (i++ > 0) out += row.IsSequence() ? "; " : " ";
      if (row.IsScalar()) {
        out += row.Scalar();
      } else if (row.IsSequence()) {
        size_t j = 0;
        for (const YAML::Node &cell : row) {
          if (!cell.IsScalar())
            fail(cell, key, "expected a number in a list of lists, found " + kindOf(cell));
          if (j++ > 0) out += ' ';
          out += cell.Scalar();
        }
      } else {
        fail(row, key, "expected a number or a list, found " + kindOf(row));
      }
    }
    return out + "]";
  }

  static std::string join(const std::string &parent, const std::string &key) {
    return parent.empty() ? key : parent + "." + key;
  }
  static std::string index(const std::string &parent, size_t i) {
    return parent + "[" + std::to_string(i) + "]";
  }
  const std::string &path() const { return path_; }

 private:
  std::string path_;
  mutable std::map<std::string, int> keyLines_;
};

size_t editDistance(const std::string &a, const std::string &b) {
  std::vector<size_t> row(b.size() + 1);
  for (size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (size_t i = 1; i <= a.size(); ++i) {
    size_t diagonal = row[0];
    row[0] = i;
    for (size_t j = 1; j <= b.size(); ++j) {
      size_t up = row[j];
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
      diagonal = up;
    }
  }
  return row[b.size()];
}

// "(did you mean 'decimation'?)" for a near miss, else the names when there are few of them.
std::string hint(const std::string &given, const std::vector<std::string> &names) {
  std::string best;
  size_t bestDistance = std::string::npos;
  for (const std::string &n : names) {
    size_t d = editDistance(given, n);
    if (d < bestDistance) {
      bestDistance = d;
      best = n;
    }
  }
  if (!best.empty() && bestDistance <= std::max<size_t>(1, best.size() / 4))
    return " (did you mean '" + best + "'?)";
  if (names.size() > 12) return " (see docs/model-format.md)";
  std::string out;
  for (const std::string &n : names) out += (out.empty() ? "" : ", ") + n;
  return " (known: " + out + ")";
}

std::string article(const std::string &type) {
  return (std::string("aeiou").find(type[0]) != std::string::npos ? "an " : "a ") + type;
}

void readBlock(const Reader &reader, ModelFile &file, const YAML::Node &node, size_t i) {
  const std::string key = Reader::index("blocks", i);
  const auto &defaults = simulink::blockTypeDefaults();
  auto fields = reader.entries(node, key);

  std::optional<YAML::Node> nameNode, typeNode;
  for (const auto &[k, v] : fields) {
    if (k == "name") nameNode = v;
    if (k == "type") typeNode = v;
  }
  if (!nameNode) reader.fail(node, Reader::join(key, "name"), "missing (every block needs a name)");
  if (!typeNode) reader.fail(node, Reader::join(key, "type"), "missing (every block needs a type)");
  std::string name = reader.name(*nameNode, Reader::join(key, "name"));
  std::string type = reader.text(*typeNode, Reader::join(key, "type"));

  auto typeIt = defaults.find(type);
  if (typeIt == defaults.end()) {
    std::vector<std::string> known;
    for (const auto &[t, f] : defaults) known.push_back(t);
    reader.fail(*typeNode, Reader::join(key, "type"),
                "unknown block type '" + type + "'" + hint(type, known));
  }
  if (file.model->findBlock(name) != nullptr)
    reader.fail(*nameNode, Reader::join(key, "name"),
                "a block named '" + name + "' exists already");
  file.model->addBlock(name, type);

  const auto &typeFields = typeIt->second;
  auto setField = [&](const std::string &field, const YAML::Node &value, const std::string &at,
                      const YAML::Node &keyNode) {
    if (typeFields.find(field) == typeFields.end()) {
      std::vector<std::string> known;
      for (const auto &[f, d] : typeFields) known.push_back(f);
      throw FileError(reader.path(), reader.keyLine(at, keyNode), at,
                      "unknown dialog field of " + article(type) + " block" + hint(field, known));
    }
    file.model->setDialog(name, field, reader.fieldText(value, at));
  };

  for (const auto &[k, v] : fields) {
    if (k == "name" || k == "type") continue;
    const std::string at = Reader::join(key, k);
    if (k == "dialog") {
      if (v.IsNull()) continue;  // "dialog:" with nothing changes nothing
      for (const auto &[field, value] : reader.entries(v, at))
        setField(field, value, Reader::join(at, field), v);
    } else if (isHelperType(type)) {
      // Helper blocks take their fields as keys of the block itself.
      setField(k, v, at, node);
    } else {
      throw FileError(
          reader.path(), reader.keyLine(at, node), at,
          "unknown key of " + article(type) + " block" + hint(k, {"name", "type", "dialog"}));
    }
  }
}

// "BLOCK/PORT" with PORT counting from 1.
void readEndpoint(const Reader &reader, const ModelFile &file, const YAML::Node &node,
                  const std::string &key, std::string &block, int &port) {
  std::string text = reader.text(node, key);
  size_t slash = text.rfind('/');
  if (slash == std::string::npos || slash == 0 || slash + 1 == text.size())
    reader.fail(node, key, "expected BLOCK/PORT (ports count from 1), found '" + text + "'");
  block = text.substr(0, slash);
  std::string portText = text.substr(slash + 1);
  errno = 0;
  char *end = nullptr;
  long n = std::strtol(portText.c_str(), &end, 10);
  if (*end != '\0' || errno == ERANGE || n < 1 || n > 1000000 || !std::isdigit(portText[0]))
    reader.fail(node, key,
                "port '" + portText + "' of '" + text + "' is not a port number (1, 2, ...)");
  port = static_cast<int>(n);
  if (file.model->findBlock(block) == nullptr)
    reader.fail(node, key, "no block named '" + block + "' in the model");
}

void readLines(const Reader &reader, ModelFile &file, const YAML::Node &node) {
  if (node.IsNull()) return;
  if (!node.IsSequence()) reader.fail(node, "lines", "expected a list, found " + kindOf(node));
  std::set<std::pair<std::string, int>> driven;
  size_t i = 0;
  for (const YAML::Node &entry : node) {
    const std::string key = Reader::index("lines", i++);
    if (!entry.IsSequence() || entry.size() != 2)
      reader.fail(
          entry, key,
          "expected a pair [\"FROM/PORT\", \"TO/PORT\"], found " +
              (entry.IsSequence() ? "a list of " + std::to_string(entry.size()) : kindOf(entry)));
    LineEntry line;
    readEndpoint(reader, file, entry[0], key + "[0]", line.line.fromBlock, line.line.fromPort);
    readEndpoint(reader, file, entry[1], key + "[1]", line.line.toBlock, line.line.toPort);
    line.from = {Reader::lineOf(entry[0]), key + "[0]"};
    line.to = {Reader::lineOf(entry[1]), key + "[1]"};
    if (!driven.insert({line.line.toBlock, line.line.toPort}).second)
      reader.fail(entry[1], key + "[1]",
                  "input port " + entry[1].Scalar() + " is already driven by another line");
    file.model->addLine(line.line);
    file.lines.push_back(line);
  }
}

}  // namespace

FileError::FileError(const std::string &file, int line, const std::string &key,
                     const std::string &message)
    : std::runtime_error(file + ":" + (line > 0 ? std::to_string(line) + ":" : std::string()) +
                         (key.empty() ? "" : " " + key + ":") + " " + message) {}

void ModelFile::fail(const Place &place, const std::string &message) const {
  throw FileError(path, place.line, place.key, message);
}

ModelFile loadModelFile(const std::string &path) {
  ModelFile file;
  file.path = path;
  try {
    file.root = YAML::LoadFile(path);
  } catch (const YAML::BadFile &) {
    throw FileError(path, 0, "", "cannot read the model file");
  } catch (const YAML::ParserException &e) {
    throw FileError(
        path, e.mark.is_null() ? 0 : e.mark.line + 1, "",
        "syntax error: " + e.msg + " (column " + std::to_string(e.mark.column + 1) + ")");
  }
  Reader reader(path);
  const YAML::Node &root = file.root;
  if (!root.IsMap())
    reader.fail(root, "",
                "a model file is a mapping with the keys model and blocks, found " + kindOf(root));

  // The keys of the radios are read by radios.h.
  static const std::vector<std::string> known = [] {
    std::vector<std::string> keys = {"model", "mode", "steps", "blocks", "lines"};
    keys.insert(keys.end(), radioKeys().begin(), radioKeys().end());
    return keys;
  }();
  std::optional<YAML::Node> nameNode, modeNode, stepsNode, blocksNode, linesNode;
  for (const auto &[k, v] : reader.entries(root, "")) {
    if (std::find(known.begin(), known.end(), k) == known.end())
      throw FileError(path, reader.keyLine(k, root), k, "unknown key" + hint(k, known));
    if (k == "model") nameNode = v;
    if (k == "mode") modeNode = v;
    if (k == "steps") stepsNode = v;
    if (k == "blocks") blocksNode = v;
    if (k == "lines") linesNode = v;
  }
  if (!nameNode) reader.fail(root, "model", "missing (the name of the model)");
  if (!blocksNode) reader.fail(root, "blocks", "missing (the list of blocks)");

  file.model = std::make_shared<simulink::Model>(reader.name(*nameNode, "model"));
  if (modeNode) {
    std::string mode = reader.text(*modeNode, "mode");
    if (mode == "normal")
      file.model->simulationMode = simulink::SimulationMode::Normal;
    else if (mode == "external")
      file.model->simulationMode = simulink::SimulationMode::External;
    else
      reader.fail(*modeNode, "mode", "expected normal or external, found '" + mode + "'");
  }
  if (stepsNode) file.steps = reader.count(*stepsNode, "steps");

  if (!blocksNode->IsSequence() && !blocksNode->IsNull())
    reader.fail(*blocksNode, "blocks", "expected a list of blocks, found " + kindOf(*blocksNode));
  size_t i = 0;
  for (const YAML::Node &block : *blocksNode) readBlock(reader, file, block, i++);
  if (linesNode) readLines(reader, file, *linesNode);
  file.radios = readRadioKeys(path, root);
  return file;
}

}  // namespace orvane::sim
