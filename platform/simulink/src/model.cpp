// Models, blocks and lines of the emulated Simulink, the helper block types with their dialog
// fields (the masked ones come from block libraries, block_library.cpp), and the registry of open
// models and the current block.
#include <map>
#include <optional>
#include <string>

#include "block_library.h"
#include "registry.h"

namespace orvane::simulink {

namespace {

using Fields = std::map<std::string, std::string>;

std::map<std::string, Fields> makeDefaults() {
  std::map<std::string, Fields> d;

  // Any other S-function, as Simulink's S-Function block holds it: the MEX module's name and the
  // comma-separated list of parameter expressions.
  d["sfunction"] = {{"FunctionName", ""}, {"Parameters", ""}};

  d["constant"] = {{"value", "0"}};
  d["step"] = {{"steps", "[0, 0]"}};
  d["sink"] = {{"file", ""}, {"inputs", "1"}};
  d["source"] = {
      {"signal", "tone"},         {"frequency", "1000"},          {"amplitude", "1"},
      {"sample_rate", "1000000"}, {"datatype", "DOUBLE Complex"}, {"vector_length", "1024"}};
  return d;
}

// The models are held by shared pointer, so a model that is closed or replaced here lives on for
// as long as somebody else still holds it.
struct Registry {
  std::map<std::string, std::shared_ptr<Model>> models;
  std::string currentBlock;
  CommandCounts counts;
};

Registry &registry() {
  static Registry r;
  return r;
}

}  // namespace

const std::map<std::string, std::map<std::string, std::string>> &blockTypeDefaults() {
  // The helper blocks and the generic S-function, then every masked type of the libraries.
  static std::map<std::string, Fields> defaults = makeDefaults();
  for (const auto &[type, masked] : detail::maskedTypes()) {
    if (defaults.count(type) != 0) continue;
    Fields &f = defaults[type];
    for (const detail::MaskedType::Field &field : masked.fields) f[field.name] = field.defaultValue;
  }
  return defaults;
}

Model::Model(std::string name) : name_(std::move(name)) {
  // The slash separates model and block in a path, so neither name may contain one; findBlock,
  // closeModel and resolveObject split paths on that assumption.
  if (name_.empty() || name_.find('/') != std::string::npos)
    throw ModelError("Invalid model name '" + name_ + "'");
}

Block &Model::addBlock(const std::string &name, const std::string &type) {
  detail::maskedType(type);  // a type of a library beside the MEX folder is loaded now
  const auto &defaults = blockTypeDefaults();
  auto it = defaults.find(type);
  if (it == defaults.end()) throw ModelError("Unknown block type '" + type + "'");
  if (name.empty() || name.find('/') != std::string::npos)
    throw ModelError("Invalid block name '" + name + "'");
  for (const Block &b : blocks_)
    if (b.name == name)
      throw ModelError("Model '" + name_ + "' already has a block '" + name + "'");
  blocks_.push_back(Block{name, type, it->second});
  return blocks_.back();
}

void Model::setDialog(const std::string &block, const std::string &field,
                      const std::string &value) {
  Block *b = findBlock(block);
  if (b == nullptr) throw ModelError("Model '" + name_ + "' has no block '" + block + "'");
  // A block has exactly the fields its type's defaults gave it: a misspelt name throws instead of
  // adding a field that nothing reads. The value itself is stored unchecked.
  auto it = b->dialog.find(field);
  if (it == b->dialog.end())
    throw ModelError("Block '" + name_ + "/" + b->name + "' (" + b->type +
                     ") has no dialog field '" + field + "'");
  it->second = value;
}

void Model::addLine(const Line &line) { lines_.push_back(line); }

// Takes a bare block name or "model/block". In model "m", both "rx" and "m/rx" find block "rx"; a
// path that starts with another model's name finds nothing and gives null.
Block *Model::findBlock(const std::string &nameOrPath) {
  std::string name = nameOrPath;
  // The length test comes first so that the character after the prefix exists. Testing that
  // character for a slash keeps "m2/rx" from matching model "m".
  if (name.size() > name_.size() && name.compare(0, name_.size(), name_) == 0 &&
      name[name_.size()] == '/')
    name = name.substr(name_.size() + 1);
  for (Block &b : blocks_)
    if (b.name == name) return &b;
  return nullptr;
}

void openModel(std::shared_ptr<Model> model) {
  if (!model) throw ModelError("openModel: no model");
  // Runs on every open, not just on the first one.
  detail::registerSimulinkCommands();
  // A model already open under the same name is replaced without an error.
  registry().models[model->name()] = std::move(model);
}

void closeModel(const std::string &name) {
  Registry &r = registry();
  r.models.erase(name);
  // The current block is forgotten if it belonged to the closed model. The slash test spares a
  // block of another model whose name merely begins the same way, such as "m2/rx" when "m" closes.
  const std::string &current = r.currentBlock;
  if (current.size() > name.size() && current.compare(0, name.size(), name) == 0 &&
      current[name.size()] == '/')
    r.currentBlock.clear();
}

std::shared_ptr<Model> findModel(const std::string &name) {
  auto &models = registry().models;
  auto it = models.find(name);
  return it != models.end() ? it->second : nullptr;
}

void setCurrentBlock(const std::string &path) { registry().currentBlock = path; }

std::string currentBlock() { return registry().currentBlock; }

CommandCounts commandCounts() { return registry().counts; }

void resetCommandCounts() { registry().counts = CommandCounts{}; }

namespace detail {

bool isHelperType(const std::string &type) {
  return type == "constant" || type == "step" || type == "sink" || type == "source";
}

const TypeInfo *typeInfo(const std::string &type) {
  static const std::map<std::string, TypeInfo> types = {{"sfunction", {"S-Function", true}},
                                                        {"constant", {"Constant", false}},
                                                        {"step", {"Step", false}},
                                                        {"sink", {"Sink", false}},
                                                        {"source", {"Source", false}}};
  static const TypeInfo masked = {"S-Function", true};
  auto it = types.find(type);
  if (it != types.end()) return &it->second;
  return maskedType(type) != nullptr ? &masked : nullptr;
}

std::string functionNameOf(const Block &block) {
  if (block.type == "sfunction") {
    auto it = block.dialog.find("FunctionName");
    return it != block.dialog.end() ? it->second : std::string();
  }
  const MaskedType *masked = maskedType(block.type);
  return masked != nullptr ? masked->functionName : block.type;
}

// Splits at the first slash. "m" gives the model with a null block, "m/rx" gives both, and an
// unknown model or block gives nullopt. The result shares ownership of the model, which keeps the
// block pointer from outliving it.
std::optional<ObjectRef> resolveObject(const std::string &path) {
  size_t slash = path.find('/');
  std::shared_ptr<Model> model = findModel(path.substr(0, slash));
  if (!model) return std::nullopt;
  if (slash == std::string::npos) return ObjectRef{model, nullptr};
  std::string name = path.substr(slash + 1);
  for (Block &b : model->blocks())
    if (b.name == name) return ObjectRef{model, &b};
  return std::nullopt;
}

std::string pathOf(const Model &model, const Block &block) {
  return model.name() + "/" + block.name;
}

// The names come out sorted, as the map keeps its keys in order.
std::vector<std::string> openModelNames() {
  std::vector<std::string> names;
  for (const auto &entry : registry().models) names.push_back(entry.first);
  return names;
}

CommandCounts &mutableCommandCounts() { return registry().counts; }

// Remembers the current block and puts it back on destruction, also when an exception leaves the
// scope, so scopes can be nested.
CurrentBlockScope::CurrentBlockScope(const std::string &path) : previous_(currentBlock()) {
  setCurrentBlock(path);
}

CurrentBlockScope::~CurrentBlockScope() { setCurrentBlock(previous_); }

}  // namespace detail

}  // namespace orvane::simulink
