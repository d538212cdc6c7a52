// The wrappers around the MATLAB and Simulink commands that the dialog functions need. They use
// mexCallMATLABWithTrap so that a failing command is reported with this system's own message on
// MATLAB as well, where a plain mexCallMATLAB would end the MEX call with the callee's error.
#include "matlab_bridge.h"

#include "parameters.h"

namespace SimulinkOrvaneSetup {

// Results gather in a local vector and reach plhs only when the call succeeded and no requested
// result is null. Otherwise the arrays received are destroyed here and plhs stays untouched, so a
// caller never has to clean up after false. With nlhs 0 plhs is not written at all, which lets
// setParams pass null for it.
bool callMatlab(int nlhs, mxArray *plhs[], int nrhs, mxArray *prhs[], const char *name) {
  // A function called with no result may still hand back `ans`: keep room for it and drop it.
  std::vector<mxArray *> results(nlhs > 0 ? nlhs : 1, nullptr);
  mxArray *exception = mexCallMATLABWithTrap(nlhs, results.data(), nrhs, prhs, name);
  bool complete = exception == nullptr;
  if (exception != nullptr) mxDestroyArray(exception);
  for (int i = 0; complete && i < nlhs; ++i) complete = results[i] != nullptr;
  for (size_t i = 0; i < results.size(); ++i) {
    // With nlhs 0 the vector still has one element, so a returned `ans` fails this test at i = 0
    // and is destroyed below.
    if (complete && static_cast<int>(i) < nlhs) {
      plhs[i] = results[i];
    } else if (results[i] != nullptr) {
      mxDestroyArray(results[i]);
    }
  }
  return complete;
}

namespace {

// An empty holder stands for failure, which leaves each caller to raise a message that fits its
// own command.
OwnedArray callForOne(int nrhs, mxArray *prhs[], const char *name) {
  mxArray *result[1] = {nullptr};
  if (!callMatlab(1, result, nrhs, prhs, name)) return OwnedArray();
  return OwnedArray(result[0]);
}

}  // namespace

OwnedArray getCurrentBlock() {
  OwnedArray block = callForOne(0, nullptr, "gcb");
  if (!block) {
    raiseReaderError(
        "Error while fetching the name of the current block. This function can only be used from "
        "within a Simulink Callback Function.\n");
  }
  return block;
}

OwnedArray getCurrentSystem() {
  OwnedArray system = callForOne(0, nullptr, "bdroot");
  if (!system) {
    raiseReaderError(
        "Error while fetching the name of the current system (bdroot). This function can only be "
        "used from within a Simulink Callback Function.\n");
  }
  return system;
}

void applyStr2num(OwnedArray &array) {
  mxArray *argument[1] = {array.get()};
  OwnedArray number = callForOne(1, argument, "str2num");
  if (!number) raiseReaderError("Error while executing str2num().\n");
  // The move assignment destroys the old array, so raw pointers taken from the holder before this
  // call are dangling afterwards.
  array = std::move(number);
}

OwnedArray getParam(const mxArray *block, const std::string &name) {
  OwnedArray nameArray(mxCreateString(name.c_str()));
  // The cast only satisfies the non-const argument type of the MEX call; the block array stays the
  // caller's and is not destroyed here.
  mxArray *arguments[2] = {const_cast<mxArray *>(block), nameArray.get()};
  OwnedArray value = callForOne(2, arguments, "get_param");
  nameArray.reset();
  if (!value) raiseReaderError("Error while fetching the value of parameter '%s'.\n", name.c_str());
  return value;
}

void setParams(const mxArray *block, std::vector<std::string> namesAndValues) {
  const std::vector<std::string> list = std::move(namesAndValues);
  // This check must come before the loop, which reads list[i + 1], and before the error message
  // below, which reads list[0].
  if (list.size() < 2 || list.size() % 2 != 0)
    raiseReaderError("Wrong number of parameters given.\n");

  bool changed = false;
  for (size_t i = 0; i < list.size() && !changed; i += 2) {
    OwnedArray current = getParam(block, list[i]);
    changed = readCharParam(current.get(), list[i].c_str()) != list[i + 1];
  }
  if (!changed) return;

  std::vector<OwnedArray> texts;
  texts.reserve(list.size());
  std::vector<mxArray *> arguments;
  arguments.reserve(list.size() + 1);
  // The block is borrowed and so goes into arguments alone, not into texts, whose elements are
  // destroyed below. One name and value pair gives three arguments.
  arguments.push_back(const_cast<mxArray *>(block));
  for (const std::string &text : list) {
    texts.emplace_back(mxCreateString(text.c_str()));
    arguments.push_back(texts.back().get());
  }
  const bool ok =
      callMatlab(0, nullptr, static_cast<int>(arguments.size()), arguments.data(), "set_param");
  // From here on the pointers in arguments, apart from the block, are dangling.
  texts.clear();
  // Names the first parameter of the list, whichever pair made the command fail.
  if (!ok) raiseReaderError("Error while setting the value of parameter '%s'.\n", list[0].c_str());
}

std::vector<std::string> findConfigurationBlocks(const mxArray *system) {
  OwnedArray search[4] = {
      OwnedArray(mxCreateString("BlockType")), OwnedArray(mxCreateString("S-Function")),
      OwnedArray(mxCreateString("FunctionName")), OwnedArray(mxCreateString("orvane_setup"))};
  mxArray *arguments[5] = {const_cast<mxArray *>(system), search[0].get(), search[1].get(),
                           search[2].get(), search[3].get()};
  OwnedArray found = callForOne(5, arguments, "find_system");
  for (OwnedArray &argument : search) argument.reset();
  if (!found) raiseReaderError("Error while executing find_system().\n");

  std::vector<std::string> paths;
  // A result that is no cell array counts as no blocks found, not as an error.
  if (!mxIsCell(found.get())) return paths;
  const size_t count = mxGetNumberOfElements(found.get());
  for (size_t i = 0; i < count; ++i) {
    // The element still belongs to found, so it must not be destroyed here.
    const mxArray *element = mxGetCell(found.get(), i);
    if (element == nullptr || !mxIsChar(element)) continue;
    // This text is a separate allocation: the vector copies it, then mxFree releases it.
    char *text = mxArrayToString(element);
    if (text == nullptr) continue;
    paths.emplace_back(text);
    mxFree(text);
  }
  return paths;
}

}  // namespace SimulinkOrvaneSetup
