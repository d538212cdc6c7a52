// The Simulink commands that MATLAB code runs by name: gcb, bdroot, get_param, set_param and
// find_system, registered as builtins of the MATLAB host. They raise MATLAB errors the way
// Simulink does (texts in platform/simulink/README.md); parameter names match without regard to
// case, object paths exactly.
#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "orvane/matlab_host.h"
#include "registry.h"

namespace orvane::simulink::detail {

namespace {

// The text passes through "%s" so that a percent sign in an object path or value the caller
// supplied is printed as it is and never read as a format. mexErrMsgIdAndTxt does not return, so
// code after a call to fail can rely on the checked condition.
[[noreturn]] void fail(const char *id, const std::string &text) {
  mexErrMsgIdAndTxt(id, "%s", text.c_str());
}

[[noreturn]] void invalidObject(const std::string &path) {
  fail("Simulink:Commands:InvSimulinkObjectName", "Invalid Simulink object name: " + path);
}

// The text of a char array; nothing for any other array.
std::optional<std::string> textOf(const mxArray *a) {
  if (a == nullptr || !mxIsChar(a)) return std::nullopt;
  // An empty char array is text of length zero, not a missing value: this lets set_param(block,
  // field, '') clear a dialog field, while a number or a cell gives nullopt and becomes an error
  // in the caller.
  if (mxGetNumberOfElements(a) == 0) return std::string();
  char *s = mxArrayToString(a);
  if (s == nullptr) return std::nullopt;
  // mxArrayToString allocates the C string, so it is copied before mxFree releases it.
  std::string text = s;
  mxFree(s);
  return text;
}

// The sizes are compared first because std::equal with three iterators reads as many characters
// from b as a has. The casts keep std::tolower defined for characters above 127, which are
// negative where char is signed.
bool equalNoCase(const std::string &a, const std::string &b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

// nlhs is 0 when the caller assigns nothing. With max 1 both a bare call and one assignment pass;
// set_param uses max 0, so x = set_param(...) is an error.
void checkOutputs(int nlhs, int max) {
  if (nlhs > max) fail("MATLAB:TooManyOutputs", "Too many output arguments.");
}

// Keeps two failures apart by identifier: an argument that is not text is an invalid specifier,
// while text that resolves to nothing is an invalid name. In the result a null block means that
// the reference is to the model itself.
ObjectRef objectArgument(const mxArray *a) {
  const std::optional<std::string> path = textOf(a);
  if (!path)
    fail("Simulink:Commands:InvSimulinkObjectSpecifier",
         "Invalid Simulink object specifier: a block or model name must be a character vector.");
  const std::optional<ObjectRef> ref = resolveObject(*path);
  if (!ref) invalidObject(*path);
  return *ref;
}

std::string objectPath(const ObjectRef &ref) {
  return ref.block != nullptr ? pathOf(*ref.model, *ref.block) : ref.model->name();
}

std::string modeName(SimulationMode mode) {
  return mode == SimulationMode::External ? "external" : "normal";
}

// A property of a model or block as get_param and set_param see it.
struct Property {
  std::string name;  // its canonical spelling
  std::string value;
  bool dialogField;  // a dialog field (which set_param may write), not one Simulink keeps
};

// Looks a property up (dialog fields first, then what Simulink keeps itself: BlockType,
// FunctionName, Name, Parent, Type of a block; Name, Parent, Type, SimulationMode,
// SimulationStatus of a model); nothing when the object has no such property.
std::optional<Property> property(const ObjectRef &ref, const std::string &name) {
  if (ref.block == nullptr) {
    const Model &m = *ref.model;
    if (equalNoCase(name, "Name")) return Property{"Name", m.name(), false};
    // A model has a Parent that is empty, rather than no Parent: get_param returns '' for it, and
    // the find_system filter 'Parent', '' matches models.
    if (equalNoCase(name, "Parent")) return Property{"Parent", "", false};
    if (equalNoCase(name, "Type")) return Property{"Type", "block_diagram", false};
    if (equalNoCase(name, "SimulationMode"))
      return Property{"SimulationMode", modeName(m.simulationMode), false};
    if (equalNoCase(name, "SimulationStatus"))
      return Property{"SimulationStatus", m.simulationStatus, false};
    return std::nullopt;
  }
  const Block &b = *ref.block;
  // Dialog fields win over the names below. A block of type sfunction has its own dialog field
  // FunctionName, so that one is found here and is writable; the read-only FunctionName further
  // down serves S-function blocks without such a field.
  for (const auto &field : b.dialog)
    if (equalNoCase(field.first, name)) return Property{field.first, field.second, true};
  // The result is used without a null check, which relies on each block having a type that
  // addBlock accepted.
  const TypeInfo *info = typeInfo(b.type);
  if (equalNoCase(name, "BlockType")) return Property{"BlockType", info->blockType, false};
  if (equalNoCase(name, "FunctionName") && info->sfunction)
    return Property{"FunctionName", functionNameOf(b), false};
  if (equalNoCase(name, "Name")) return Property{"Name", b.name, false};
  if (equalNoCase(name, "Parent")) return Property{"Parent", ref.model->name(), false};
  if (equalNoCase(name, "Type")) return Property{"Type", "block", false};
  return std::nullopt;
}

// Quotes the name as the caller spelled it, for example: 'm/b' block does not have a parameter
// named 'Gian'.
[[noreturn]] void unknownParameter(const ObjectRef &ref, const std::string &name) {
  fail("Simulink:Commands:ParamUnknown", "'" + objectPath(ref) + "' " +
                                             (ref.block != nullptr ? "block" : "block_diagram") +
                                             " does not have a parameter named '" + name + "'");
}

std::string parameterName(const mxArray *a, const char *command) {
  const std::optional<std::string> name = textOf(a);
  if (!name)
    fail("Simulink:Commands:InvParamName",
         std::string(command) + ": a parameter name must be a character vector.");
  return *name;
}

// get_param(object, parameter): one object by name, or a cell array of names (cell result).
void getParam(int nlhs, mxArray *plhs[], int nrhs, const mxArray *prhs[]) {
  // Counted before the arguments are checked, so calls that end in an error count too.
  ++mutableCommandCounts().getParam;
  if (nrhs < 2) fail("MATLAB:minrhs", "Not enough input arguments.");
  if (nrhs > 2) fail("MATLAB:TooManyInputs", "Too many input arguments.");
  checkOutputs(nlhs, 1);
  std::string name = parameterName(prhs[1], "get_param");
  // Any failure raises a MATLAB error from inside the lambda, so for a cell array one bad name
  // fails the whole call and no partial result is returned.
  auto one = [&](const mxArray *object) {
    ObjectRef ref = objectArgument(object);
    const std::optional<Property> found = property(ref, name);
    if (!found) unknownParameter(ref, name);
    return mxCreateString(found->value.c_str());
  };
  if (prhs[0] != nullptr && mxIsCell(prhs[0])) {
    size_t n = mxGetNumberOfElements(prhs[0]);
    // The result takes the shape of the input: a 2-by-3 cell of names gives a 2-by-3 cell of
    // values, filled by the same linear index.
    mxArray *result = mxCreateCellMatrix(mxGetM(prhs[0]), mxGetN(prhs[0]));
    for (size_t i = 0; i < n; ++i) mxSetCell(result, i, one(mxGetCell(prhs[0], i)));
    plhs[0] = result;
    return;
  }
  // Set even when nlhs is 0, since MATLAB leaves room for one output and shows it as ans.
  plhs[0] = one(prhs[0]);
}

// set_param(object, parameter1, value1, ...): every pair is checked before any is written.
void setParam(int nlhs, mxArray *plhs[], int nrhs, const mxArray *prhs[]) {
  ++mutableCommandCounts().setParam;
  // A valid call has an odd count, the object plus whole pairs: 3 arguments are one pair, 5 are
  // two, and 4 leave a name without its value.
  if (nrhs < 3 || nrhs % 2 == 0)
    fail("Simulink:Commands:SetParamPairs",
         "set_param: wrong number of input arguments; use set_param(object, parameter1, value1, "
         "parameter2, value2, ...).");
  checkOutputs(nlhs, 0);
  ObjectRef ref = objectArgument(prhs[0]);
  const std::string path = objectPath(ref);
  struct Write {
    std::string canonical, value;
    bool dialog;
  };
  // Holds the checked pairs until the loop ends. In set_param(b, 'A', '1', 'Nope', '2') the
  // unknown second name raises its error while 'A' is still only queued, so the block stays
  // unchanged.
  std::vector<Write> writes;
  for (int i = 1; i < nrhs; i += 2) {
    std::string name = parameterName(prhs[i], "set_param");
    const std::optional<Property> found = property(ref, name);
    if (!found) unknownParameter(ref, name);
    // The canonical spelling becomes the key into the dialog map. Using the caller's spelling
    // would add a second entry differing only in case instead of changing the field.
    const std::string &canonical = found->name;
    const bool dialog = found->dialogField;
    const std::optional<std::string> newValue = textOf(prhs[i + 1]);
    if (!newValue)
      fail("Simulink:Commands:ParamValueNotChar", "Invalid setting for parameter '" + canonical +
                                                      "' of '" + path +
                                                      "': the value must be a character vector.");
    const std::string &value = *newValue;
    // Of the properties that Simulink keeps itself, only a model's SimulationMode can be set. The
    // value's type was tested earlier, so a number given for a read-only parameter is reported as
    // a bad value.
    bool writable = dialog || (ref.block == nullptr && canonical == "SimulationMode");
    if (!writable)
      fail("Simulink:Commands:SetParamReadOnly",
           "'" + path + "' " + (ref.block != nullptr ? "block" : "block_diagram") + " parameter '" +
               canonical + "' is read-only");
    // Past the check above, a pair that is not a dialog field can only be SimulationMode.
    if (!dialog && !equalNoCase(value, "normal") && !equalNoCase(value, "external"))
      fail("Simulink:Commands:SetParamInvalidValue",
           "Invalid setting '" + value + "' for parameter 'SimulationMode' of '" + path +
               "': it must be 'normal' or 'external'.");
    writes.push_back({canonical, value, dialog});
  }
  // Pairs are applied in argument order, so when a parameter is given twice the last value stays.
  // A dialog write implies that ref.block is not null, because property sets dialogField for
  // blocks only.
  for (const Write &w : writes) {
    if (w.dialog)
      ref.block->dialog[w.canonical] = w.value;
    else
      ref.model->simulationMode =
          equalNoCase(w.value, "external") ? SimulationMode::External : SimulationMode::Normal;
  }
}

// Names treated as search options rather than property filters. Of these, findSystem acts on
// SearchDepth, CaseSensitive and RegExp; the others are accepted with a text value and change
// nothing in the search.
bool isOption(const std::string &name) {
  static const char *const options[] = {"SearchDepth",      "LookUnderMasks",   "FollowLinks",
                                        "IncludeCommented", "Variants",         "CaseSensitive",
                                        "RegExp",           "LoadFullyIfNeeded"};
  for (const char *o : options)
    if (equalNoCase(name, o)) return true;
  return false;
}

// find_system([system,] [option, value, ...] [property, value, ...]): column cell of the paths
// of the matching objects (the system itself first, then its blocks in block order).
void findSystem(int nlhs, mxArray *plhs[], int nrhs, const mxArray *prhs[]) {
  ++mutableCommandCounts().findSystem;
  checkOutputs(nlhs, 1);
  std::vector<ObjectRef> roots;
  int first = 0;
  // Everything after the system comes in pairs, so an odd count means that a system leads:
  // find_system('m', 'Type', 'block') has 3 arguments, find_system('Type', 'block') has 2 and
  // searches all open models.
  if (nrhs % 2 == 1) {
    roots.push_back(objectArgument(prhs[0]));
    first = 1;
  }
  int depth = -1;  // unlimited
  bool caseSensitive = true;
  std::vector<std::pair<std::string, std::string>> filters;
  bool inOptions = true;
  for (int i = first; i < nrhs; i += 2) {
    std::string name = parameterName(prhs[i], "find_system");
    // Options are recognised only before the first property. After one, the same name is taken as
    // a property to filter on.
    if (inOptions && isOption(name)) {
      const mxArray *v = prhs[i + 1];
      const std::optional<std::string> text = textOf(v);
      if (equalNoCase(name, "SearchDepth")) {
        double d = 0;
        if (v != nullptr && mxIsNumeric(v) && mxGetNumberOfElements(v) == 1)
          d = mxGetScalar(v);
        else if (text)
          d = std::atof(text->c_str());
        else
          fail("Simulink:Commands:FindSystemInvalidOption",
               "find_system: the value of option 'SearchDepth' must be a number.");
        // Any negative depth means unlimited, and a fraction is cut, so 0.5 becomes 0. As a model
        // holds its blocks directly, the search only distinguishes 0 (the system alone) from the
        // rest.
        depth = d < 0 ? -1 : static_cast<int>(d);
        continue;
      }
      if (!text)
        fail("Simulink:Commands:FindSystemInvalidOption",
             "find_system: the value of option '" + name + "' must be a character vector.");
      // Affects the comparison of values only; property names match without regard to case either
      // way.
      if (equalNoCase(name, "CaseSensitive")) caseSensitive = !equalNoCase(*text, "off");
      // Refused rather than ignored, because the filters compare whole values and a pattern would
      // be taken literally.
      if (equalNoCase(name, "RegExp") && equalNoCase(*text, "on"))
        fail("Simulink:Commands:FindSystemRegExp",
             "find_system: the option 'RegExp' is not supported by this Simulink.");
      continue;
    }
    inOptions = false;
    const std::optional<std::string> value = textOf(prhs[i + 1]);
    if (!value)
      fail("Simulink:Commands:FindSystemInvalidValue",
           "find_system: the value of property '" + name + "' must be a character vector.");
    filters.emplace_back(name, *value);
  }
  std::vector<std::string> paths;
  auto consider = [&](const ObjectRef &ref) {
    // An object must pass every filter, and with no filters each one is listed. An object without
    // the property is passed over, where get_param would raise an error.
    for (const auto &f : filters) {
      const std::optional<Property> found = property(ref, f.first);
      if (!found) return;
      const std::string &value = found->value;
      if (caseSensitive ? value != f.second : !equalNoCase(value, f.second)) return;
    }
    paths.push_back(objectPath(ref));
  };
  auto search = [&](const ObjectRef &root) {
    consider(root);
    if (root.block != nullptr || depth == 0) return;
    // The reference points into the model's block vector and is used only during this call; what
    // is kept is the path text.
    for (Block &b : root.model->blocks()) consider(ObjectRef{root.model, &b});
  };
  if (first == 1) {
    search(roots[0]);
  } else {
    // No system named: every open model.
    for (const std::string &n : openModelNames()) {
      if (const std::optional<ObjectRef> ref = resolveObject(n)) search(*ref);
    }
  }
  // With no match this is a 0-by-1 cell, not an error.
  mxArray *result = mxCreateCellMatrix(paths.size(), 1);
  for (size_t i = 0; i < paths.size(); ++i) mxSetCell(result, i, mxCreateString(paths[i].c_str()));
  plhs[0] = result;
}

[[noreturn]] void noCurrentBlock() {
  fail("Simulink:Commands:NoCurrentBlock",
       "There is no current block: gcb and bdroot name the block whose callback or mask runs.");
}

// gcb, gcb(system): the current block (within system).
void gcb(int nlhs, mxArray *plhs[], int nrhs, const mxArray *prhs[]) {
  ++mutableCommandCounts().gcb;
  if (nrhs > 1) fail("MATLAB:TooManyInputs", "Too many input arguments.");
  checkOutputs(nlhs, 1);
  std::string current = currentBlock();
  if (nrhs == 1) {
    ObjectRef ref = objectArgument(prhs[0]);
    std::string system = objectPath(ref);
    // The slash is part of the comparison, so system 'm' matches 'm/b' but not 'm2/b'. With a
    // system named, a current block outside it, or none at all, gives '' instead of the error
    // raised below.
    if (current.compare(0, system.size() + 1, system + "/") != 0) current.clear();
  } else if (current.empty()) {
    noCurrentBlock();
  }
  plhs[0] = mxCreateString(current.c_str());
}

// bdroot, bdroot(object): the model (root system) of the current block or of object.
void bdroot(int nlhs, mxArray *plhs[], int nrhs, const mxArray *prhs[]) {
  ++mutableCommandCounts().bdroot;
  if (nrhs > 1) fail("MATLAB:TooManyInputs", "Too many input arguments.");
  checkOutputs(nlhs, 1);
  std::string path;
  if (nrhs == 1) {
    path = objectPath(objectArgument(prhs[0]));
  } else {
    path = currentBlock();
    if (path.empty()) noCurrentBlock();
  }
  // Both ways in meet here as a path: an object that was named is resolved a second time, and a
  // current block path that does not resolve is reported as an invalid name.
  const std::optional<ObjectRef> ref = resolveObject(path);
  if (!ref) invalidObject(path);
  plhs[0] = mxCreateString(ref->model->name().c_str());
}

}  // namespace

// The handlers are local to this file, so this is how they become callable. A new command needs an
// entry here, and a field in CommandCounts if its calls are to be counted.
void registerSimulinkCommands() {
  host::registerBuiltin("gcb", gcb);
  host::registerBuiltin("bdroot", bdroot);
  host::registerBuiltin("get_param", getParam);
  host::registerBuiltin("set_param", setParam);
  host::registerBuiltin("find_system", findSystem);
}

}  // namespace orvane::simulink::detail
