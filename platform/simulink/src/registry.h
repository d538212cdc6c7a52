// Process-wide state of the emulated Simulink shared by its source files: the open models, the
// current block, the command counters, and what each block type is.
#ifndef ORVANE_SIMULINK_REGISTRY_H
#define ORVANE_SIMULINK_REGISTRY_H

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "orvane/simulink.h"

namespace orvane::simulink::detail {

// What Simulink calls the block (its BlockType) and whether it runs an S-function (MEX module).
struct TypeInfo {
  const char *blockType;
  bool sfunction;
};
// nullptr for an unknown type.
const TypeInfo *typeInfo(const std::string &type);

// The helper blocks the engine computes itself: constant, step, sink, source.
bool isHelperType(const std::string &type);

// The S-function (MEX module) that a block runs: the FunctionName field of a generic S-function
// block, the function of a masked block type.
std::string functionNameOf(const Block &block);

// A model, or a block in it (block == nullptr for the model itself).
struct ObjectRef {
  std::shared_ptr<Model> model;
  Block *block = nullptr;
};
// The model or block a path names; nothing when no open model has it.
std::optional<ObjectRef> resolveObject(const std::string &path);
std::string pathOf(const Model &model, const Block &block);
std::vector<std::string> openModelNames();  // in name order

// The Simulink commands as builtins of the MATLAB host; idempotent.
void registerSimulinkCommands();
CommandCounts &mutableCommandCounts();

// Makes a block the current one for a scope (gcb), restoring the previous one afterwards.
class CurrentBlockScope {
 public:
  explicit CurrentBlockScope(const std::string &path);
  ~CurrentBlockScope();
  CurrentBlockScope(const CurrentBlockScope &) = delete;
  CurrentBlockScope &operator=(const CurrentBlockScope &) = delete;

 private:
  std::string previous_;
};

}  // namespace orvane::simulink::detail

#endif
