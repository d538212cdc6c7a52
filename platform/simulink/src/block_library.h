// Block libraries: the masked S-function block types a library file defines
// (platform/simulink/README.md), as Simulink takes a library's blocks from its library file. The
// emulated Simulink knows masks in general; which blocks a product has, their fields and parameters
// come from its file.
#ifndef ORVANE_SIMULINK_BLOCK_LIBRARY_H
#define ORVANE_SIMULINK_BLOCK_LIBRARY_H

#include <map>
#include <string>
#include <vector>

namespace orvane::simulink::detail {

// One masked S-function block type.
struct MaskedType {
  std::string type;          // as models name it
  std::string functionName;  // the S-function it runs
  struct Field {
    std::string name, defaultValue;
    bool evaluate = false;  // str2num of the text; else the text itself
  };
  std::vector<Field> fields;  // in dialog order
  // The mask initialization: variables set by calling `function`(arguments..., argument) with the
  // block current, one result each, handed on as returned.
  struct Variable {
    std::string name, argument;
  };
  std::string initFunction;
  std::vector<std::string> initArguments;
  std::vector<Variable> variables;
  std::vector<std::string> parameters;  // mask variables (fields or variables), in position

  const Field *field(const std::string &name) const;
  const Variable *variable(const std::string &name) const;
};

// The masked type `type`, nullptr when no loaded library has it. Looks for libraries beside the
// host's MEX folder first when the type is not loaded (see findLibraries).
const MaskedType *maskedType(const std::string &type);
// Every masked type loaded, after looking beside the MEX folder.
const std::map<std::string, MaskedType> &maskedTypes();

}  // namespace orvane::simulink::detail

#endif
