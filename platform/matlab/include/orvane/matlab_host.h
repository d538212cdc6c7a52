// Control interface of the emulated MATLAB host: what MATLAB itself does outside the mx/mex API
// (running functions by name from the command window, loading MEX modules from a folder, `clear`,
// the command-window transcript) and what tests need to look inside (live arrays, loaded modules).
// Used by the emulated Simulink, orvane-sim and the tests; never by system code.
#ifndef ORVANE_MATLAB_HOST_H
#define ORVANE_MATLAB_HOST_H

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "mex.h"

namespace orvane::host {

using MexFunctionPtr = void (*)(int nlhs, mxArray *plhs[], int nrhs, const mxArray *prhs[]);

// A built-in function: called like a MEX function, at a host call boundary. It raises MATLAB
// errors with mexErrMsgTxt/mexErrMsgIdAndTxt like any MEX code.
using Builtin = std::function<void(int nlhs, mxArray *plhs[], int nrhs, const mxArray *prhs[])>;

// Owns one array; destroys it unless released. For results the host hands to its caller.
class ArrayPtr {
 public:
  ArrayPtr() = default;
  explicit ArrayPtr(mxArray *a) : array_(a) {}
  ArrayPtr(ArrayPtr &&other) noexcept : array_(other.release()) {}
  ArrayPtr &operator=(ArrayPtr &&other) noexcept {
    reset(other.release());
    return *this;
  }
  ArrayPtr(const ArrayPtr &) = delete;
  ArrayPtr &operator=(const ArrayPtr &) = delete;
  ~ArrayPtr() { reset(); }
  mxArray *get() const { return array_; }
  mxArray *release() {
    mxArray *a = array_;
    array_ = nullptr;
    return a;
  }
  void reset(mxArray *a = nullptr) {
    if (array_ != nullptr) mxDestroyArray(array_);
    array_ = a;
  }
  explicit operator bool() const { return array_ != nullptr; }

 private:
  mxArray *array_ = nullptr;
};

// Outcome of a call made at the host's top level (as if typed in the command window).
struct CallResult {
  bool ok = true;
  std::string error;              // MATLAB error text when !ok (exactly as raised)
  std::string errorIdentifier;    // "" when raised without an identifier
  std::vector<ArrayPtr> outputs;  // nlhs results when ok
};

// Folder in which MEX modules are looked up on first use (NAME + mexext()).
void setMexFolder(const std::string &folder);
std::string mexFolder();
// File extension of MEX modules on this platform, without the dot ("mexa64", "mexw64", ...).
std::string mexext();

// Built-ins of the function table (str2num is registered by the host itself).
void registerBuiltin(const std::string &name, Builtin fn);
void unregisterBuiltin(const std::string &name);
bool isBuiltin(const std::string &name);

// Runs NAME with borrowed arguments at the top level: errors come back in the result (and are
// written to the command window as MATLAB shows them, "Error using NAME" then the text).
CallResult call(const std::string &name, int nlhs, const std::vector<const mxArray *> &args);

// Invokes a MEX entry point of an already loaded module directly, at a host call boundary (the way
// Simulink enters an S-function for its callbacks, with nlhs < 0). Errors come back in the result;
// outputs placed in plhs stay the caller's. Calls made while another call runs nest.
CallResult invoke(const std::string &moduleName, MexFunctionPtr fn, int nlhs, mxArray *plhs[],
                  int nrhs, const mxArray *prhs[]);

// Runs body at a host call boundary as if it were the function NAME (mexFunctionName gives NAME;
// when NAME is a loaded module, mexAtExit and mexLock apply to it). For entry points that are not
// shaped like mexFunction, such as S-function callbacks. mexErrMsgTxt inside body ends it; the
// error comes back in the result (nothing is written to the command window); arrays body created
// and did not destroy are freed and counted as leaks, as after a MEX call.
CallResult runAsFunction(const std::string &name, const std::function<void()> &body);

// Loads NAME from the MEX folder if it is not loaded yet; returns its entry point (nullptr and
// an error text when there is no such module or it does not export mexFunction).
MexFunctionPtr loadModule(const std::string &name, std::string *error = nullptr);
bool isLoaded(const std::string &name);
std::vector<std::string> loadedModules();
std::string modulePath(const std::string &name);  // full file name of a loaded module

// `clear NAME`: runs the module's mexAtExit function (unless locked) and unloads it.
// Returns false when NAME is not loaded. `clear mex` / `clear all`: every module.
bool clear(const std::string &name);
void clearAll();

// Command window.
std::string transcript();
void clearTranscript();
// Text appended to the command window after `mark` (a value of transcriptSize()).
size_t transcriptSize();
std::string transcriptSince(size_t mark);
// Echo what reaches the command window to this file descriptor as well (-1: no echo). The host
// duplicates the descriptor so that a later redirection of fd 1 or 2 cannot feed the echo back.
void setEcho(int fd);
// Called whenever text is appended to the command window (from MATLAB's thread).
void setTranscriptListener(std::function<void(const std::string &)> listener);

// The most memory the host hands out in one piece (an array's elements, an mxMalloc block): 2 GiB,
// as much as the 32-bit target can. A larger request fails as running out of memory does, with
// MATLAB's "Out of memory" error inside a call. Simulink's port buffers live under it too.
uint64_t maxAllocation();

// Live arrays: every array created and not yet destroyed (temporaries of a finished MEX call are
// freed by the host, as MATLAB does, and counted as leaks in leakedTemporaries()).
size_t liveArrays();
size_t leakedTemporaries();

// MException object handed back by mexCallMATLABWithTrap: its message and identifier.
std::string exceptionMessage(const mxArray *exception);
std::string exceptionIdentifier(const mxArray *exception);

// A function handle array (class "function_handle") to TARGET; the caller owns it.
mxArray *createFunctionHandle(const std::string &target);

// Test switch standing in for MATLAB's removed mexSetTrapFlag(1): while on, a callee error in
// mexCallMATLAB (or mexEvalString) returns 1 to the calling MEX function instead of ending it.
// The error is not shown; lastError() holds its text. Off by default, as in MATLAB.
void setTrapCalleeErrors(bool on);
bool trapCalleeErrors();
// Text of the most recent MATLAB error (MATLAB's lasterr).
std::string lastError();

}  // namespace orvane::host

#endif
