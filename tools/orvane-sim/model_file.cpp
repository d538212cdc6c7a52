// Model file reader. The YAML is parsed by yaml-cpp; this file checks the document's shape (known
// keys, types, block types, dialog fields, line endpoints) and builds the model from it.
#include "model_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <yaml-cpp/depthguard.h>
#include <yaml-cpp/eventhandler.h>
#if defined(_WIN32)
#include <io.h>
#else
#include <unistd.h>
#endif

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <map>
#include <optional>
#include <set>
#include <sstream>

namespace orvane::sim {

namespace {

// Blocks the emulated Simulink computes itself; their settings may stand beside name and type.
constexpr const char *kHelperTypes[] = {"constant", "step", "sink", "source"};

bool isHelperType(const std::string &type) {
  for (const char *t : kHelperTypes)
    if (type == t) return true;
  return false;
}

// A text from the file as a message quotes it: a long one is cut, so that a message stays a line.
std::string shown(const std::string &text) {
  constexpr size_t kLongest = 64;
  if (text.size() <= kLongest) return text;
  return text.substr(0, kLongest - 16) + "... (" + std::to_string(text.size()) + " characters)";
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

  // The pairs of a mapping. ShapeCheck has found every key of the document to be a scalar that
  // occurs once in its mapping.
  std::vector<std::pair<std::string, YAML::Node>> entries(const YAML::Node &map,
                                                          const std::string &key) const {
    if (!map.IsMap()) fail(map, key, "expected a mapping, found " + kindOf(map));
    std::vector<std::pair<std::string, YAML::Node>> out;
    for (auto it = map.begin(); it != map.end(); ++it) {
      const YAML::Node k = it->first;
      out.emplace_back(k.Scalar(), it->second);
      keyLines_[join(key, k.Scalar())] = lineOf(k);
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
      fail(node, key, "'" + shown(value) + "' must not contain '/'");
    return value;
  }

  // Digits only, as --steps takes them: no sign, no blank, nothing beyond 2^63-1.
  int64_t count(const YAML::Node &node, const std::string &key) const {
    std::string value = text(node, key);
    errno = 0;
    char *end = nullptr;
    long long n = std::strtoll(value.c_str(), &end, 10);
    if (value.empty() || !std::isdigit(static_cast<unsigned char>(value[0])) || *end != '\0' ||
        errno == ERANGE)
      fail(node, key, "expected a whole number (0 or more), found '" + shown(value) + "'");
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
    const bool matrix = node.size() > 0 && node[0].IsSequence();
    for (const YAML::Node &row : node) {
      // [[1, 2], 3] is neither a row nor a matrix; MATLAB's text would hide the mistake.
      if (row.IsSequence() != matrix)
        fail(row, key,
             matrix ? "expected a list in a list of lists, found " + kindOf(row)
                    : "expected a number in a list of numbers, found a list (a matrix is a list "
                      "of lists, one per row)");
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
    return parent.empty() ? shown(key) : parent + "." + shown(key);
  }
  static std::string index(const std::string &parent, size_t i) {
    return parent + "[" + std::to_string(i) + "]";
  }
  const std::string &path() const { return path_; }

 private:
  std::string path_;
  mutable std::map<std::string, int> keyLines_;
};

// Never less than the difference of the lengths, which hint() uses to skip names that are far off.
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
// Only names within the distance that counts as a near miss are compared, so that the work stays
// that of comparing short names however long the name given.
std::string hint(const std::string &given, const std::vector<std::string> &names) {
  std::string best;
  size_t bestDistance = std::string::npos;
  for (const std::string &n : names) {
    const size_t nearMiss = std::max<size_t>(1, n.size() / 4);
    const size_t apart =
        given.size() > n.size() ? given.size() - n.size() : n.size() - given.size();
    if (apart > nearMiss) continue;
    size_t d = editDistance(given, n);
    if (d <= nearMiss && d < bestDistance) {
      bestDistance = d;
      best = n;
    }
  }
  if (!best.empty()) return " (did you mean '" + best + "'?)";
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
                "unknown block type '" + shown(type) + "'" + hint(type, known));
  }
  if (file.model->findBlock(name) != nullptr)
    reader.fail(*nameNode, Reader::join(key, "name"),
                "a block named '" + shown(name) + "' exists already");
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
    reader.fail(node, key, "expected BLOCK/PORT (ports count from 1), found '" + shown(text) + "'");
  block = text.substr(0, slash);
  std::string portText = text.substr(slash + 1);
  errno = 0;
  char *end = nullptr;
  long n = std::strtol(portText.c_str(), &end, 10);
  if (*end != '\0' || errno == ERANGE || n < 1 || n > 1000000 || !std::isdigit(portText[0]))
    reader.fail(
        node, key,
        "port '" + shown(portText) + "' of '" + shown(text) + "' is not a port number (1, 2, ...)");
  port = static_cast<int>(n);
  if (file.model->findBlock(block) == nullptr)
    reader.fail(node, key, "no block named '" + shown(block) + "' in the model");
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
                  "input port " + shown(entry[1].Scalar()) + " is already driven by another line");
    file.model->addLine(line.line);
    file.lines.push_back(line);
  }
}

// The model file's bytes. Only a regular file is read (a FIFO would wait for a writer, a device
// or a directory is never a model), and no more than the largest model file may be.
std::string readModelFile(const std::string &path) {
  auto refuse = [&](const std::string &reason) {
    throw FileError(path, 0, "", "cannot read the model file: " + reason);
  };
  auto notRegular = [&](const struct stat &st) {
    const char *kind = S_ISDIR(st.st_mode)   ? "a directory"
                       : S_ISCHR(st.st_mode) ? "a character device"
#if defined(S_ISBLK)
                       : S_ISBLK(st.st_mode) ? "a block device"
#endif
#if defined(S_ISFIFO)
                       : S_ISFIFO(st.st_mode) ? "a FIFO (named pipe)"
#endif
#if defined(S_ISSOCK)
                       : S_ISSOCK(st.st_mode) ? "a socket"
#endif
                                              : "not a file";
    refuse(std::string("it is ") + kind + ", not a regular file");
  };
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) throw FileError(path, 0, "", "cannot read the model file");
    refuse(std::strerror(errno));
  }
  if (!S_ISREG(st.st_mode)) notRegular(st);
  int flags = O_RDONLY;
#if defined(O_BINARY)
  flags |= O_BINARY;
#endif
#if defined(O_NONBLOCK)
  flags |= O_NONBLOCK;  // should the path have become a FIFO since, opening does not wait
#endif
#if defined(O_CLOEXEC)
  flags |= O_CLOEXEC;
#endif
  const int fd = ::open(path.c_str(), flags);
  if (fd < 0) refuse(std::strerror(errno));
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  if (::fstat(fd, &st) != 0) refuse(std::strerror(errno));
  if (!S_ISREG(st.st_mode)) notRegular(st);
  // Files of /proc say they are empty, so the size is what was read, not what fstat says.
  std::string text;
  char buffer[65536];
  for (;;) {
    const auto n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) refuse(std::strerror(errno));
    if (n == 0) break;
    text.append(buffer, static_cast<size_t>(n));
    if (text.size() > kMaxModelBytes)
      throw FileError(path, 0, "",
                      "the model file is larger than " + std::to_string(kMaxModelBytes) +
                          " bytes, the most a model file may be");
  }
  return text;
}

std::string tooDeep() {
  return "lists and mappings nested more than " + std::to_string(kMaxModelNesting) +
         " levels deep, the most a model file may nest";
}

// Where the documents of a text start. yaml-cpp's LoadAll never ends on some texts (a lone ','
// is an endless run of empty documents at one place), so documents are counted here instead, with
// the parser's events, and a "document" that starts where the one before started is none.
class DocumentStarts : public YAML::EventHandler {
 public:
  // Line (from 1) where a second document starts, 0 when the text holds one or none.
  static int secondDocument(const std::string &text) {
    std::istringstream in(text);
    YAML::Parser parser(in);
    DocumentStarts starts;
    try {
      if (!parser.HandleNextDocument(starts) || !parser.HandleNextDocument(starts)) return 0;
    } catch (const YAML::ParserException &e) {
      // A second document that is not even YAML.
      if (starts.marks_.size() < 2) return e.mark.is_null() ? 1 : e.mark.line + 1;
    }
    if (starts.marks_.size() < 2 || starts.marks_[1].pos == starts.marks_[0].pos) return 0;
    return starts.marks_[1].line + 1;
  }

  void OnDocumentStart(const YAML::Mark &mark) override { marks_.push_back(mark); }
  void OnDocumentEnd() override {}
  void OnNull(const YAML::Mark &, YAML::anchor_t) override {}
  void OnAlias(const YAML::Mark &, YAML::anchor_t) override {}
  void OnScalar(const YAML::Mark &, const std::string &, YAML::anchor_t,
                const std::string &) override {}
  void OnSequenceStart(const YAML::Mark &, const std::string &, YAML::anchor_t,
                       YAML::EmitterStyle::value) override {}
  void OnSequenceEnd() override {}
  void OnMapStart(const YAML::Mark &, const std::string &, YAML::anchor_t,
                  YAML::EmitterStyle::value) override {}
  void OnMapEnd() override {}

 private:
  std::vector<YAML::Mark> marks_;
};

// Walks the whole document before anything reads it, with every alias followed: the keys of every
// mapping are names that occur once (the radio simulator's keys too), the nesting and the size with
// the aliases written out stay within the limits (an alias to a list that holds it is too deep).
class ShapeCheck {
 public:
  explicit ShapeCheck(const std::string &path) : path_(path) {}
  void document(const YAML::Node &root) { visit(root, 0); }

 private:
  struct Step {
    bool inList;  // the position `index` in a list, else the key `key` of a mapping
    size_t index;
    std::string key;
  };

  [[noreturn]] void fail(const YAML::Node &at, const std::string &message) const {
    std::string key;
    for (const Step &s : trail_)
      key = s.inList ? key + "[" + std::to_string(s.index) + "]" : Reader::join(key, s.key);
    throw FileError(path_, Reader::lineOf(at), shown(key), message);
  }

  void count(const YAML::Node &node, size_t bytes) {
    expanded_ += 1 + bytes;
    if (expanded_ > kMaxModelBytes)
      fail(node, "the model grows beyond " + std::to_string(kMaxModelBytes) +
                     " bytes with its aliases written out, the most a model file may be");
  }

  void visit(const YAML::Node &node, int depth) {
    if (depth > kMaxModelNesting) fail(node, tooDeep());
    switch (node.Type()) {
      case YAML::NodeType::Scalar:
        count(node, node.Scalar().size());
        break;
      case YAML::NodeType::Sequence: {
        count(node, 0);
        size_t i = 0;
        for (const YAML::Node &item : node) {
          trail_.push_back({true, i++, ""});
          visit(item, depth + 1);
          trail_.pop_back();
        }
        break;
      }
      case YAML::NodeType::Map: {
        count(node, 0);
        std::set<std::string> seen;
        for (auto it = node.begin(); it != node.end(); ++it) {
          const YAML::Node key = it->first;
          if (!key.IsScalar()) fail(key, "a key must be a plain name, found " + kindOf(key));
          count(key, key.Scalar().size());
          trail_.push_back({false, 0, key.Scalar()});
          if (!seen.insert(key.Scalar()).second) fail(key, "key given twice");
          visit(it->second, depth + 1);
          trail_.pop_back();
        }
        break;
      }
      default:
        count(node, 0);
        break;
    }
  }

  const std::string &path_;
  std::vector<Step> trail_;
  size_t expanded_ = 0;
};

// The radio simulator takes any text strtoull takes; a seed it would read as another number
// (" -1" and 99999999999999999999999 both as 2^64-1) is refused here, naming the key.
void checkSeed(const Reader &reader, const YAML::Node &node) {
  const std::string text = reader.text(node, "seed");
  errno = 0;
  char *end = nullptr;
  std::strtoull(text.c_str(), &end, 0);
  if (text.empty() || !std::isdigit(static_cast<unsigned char>(text[0])) || *end != '\0' ||
      errno == ERANGE)
    reader.fail(
        node, "seed",
        "expected a whole number from 0 to 18446744073709551615, found '" + shown(text) + "'");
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
  return loadModelText(path, readModelFile(path));
}

ModelFile loadModelText(const std::string &path, const std::string &text) {
  ModelFile file;
  file.path = path;
  try {
    file.root = YAML::Load(text);
  } catch (const YAML::DeepRecursion &e) {
    throw FileError(path, e.mark.is_null() ? 0 : e.mark.line + 1, "", tooDeep());
  } catch (const YAML::ParserException &e) {
    throw FileError(
        path, e.mark.is_null() ? 0 : e.mark.line + 1, "",
        "syntax error: " + e.msg + " (column " + std::to_string(e.mark.column + 1) + ")");
  }
  if (const int line = DocumentStarts::secondDocument(text); line > 0)
    throw FileError(path, line, "", "a second YAML document (after '---'): a model file holds one");
  ShapeCheck(path).document(file.root);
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
  std::optional<YAML::Node> seedNode;
  for (const auto &[k, v] : reader.entries(root, "")) {
    const std::string key = Reader::join("", k);
    if (std::find(known.begin(), known.end(), k) == known.end())
      throw FileError(path, reader.keyLine(key, root), key, "unknown key" + hint(k, known));
    if (k == "model") nameNode = v;
    if (k == "mode") modeNode = v;
    if (k == "steps") stepsNode = v;
    if (k == "seed") seedNode = v;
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
      reader.fail(*modeNode, "mode", "expected normal or external, found '" + shown(mode) + "'");
  }
  if (stepsNode) file.steps = reader.count(*stepsNode, "steps");

  if (!blocksNode->IsSequence() && !blocksNode->IsNull())
    reader.fail(*blocksNode, "blocks", "expected a list of blocks, found " + kindOf(*blocksNode));
  size_t i = 0;
  for (const YAML::Node &block : *blocksNode) readBlock(reader, file, block, i++);
  if (linesNode) readLines(reader, file, *linesNode);
  file.radios = readRadioKeys(path, root);
  if (seedNode) checkSeed(reader, *seedNode);
  return file;
}

}  // namespace orvane::sim
