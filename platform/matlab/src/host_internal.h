// Internal state of the emulated MATLAB host, shared by its source files: the array layout, the
// call stack with each call's temporaries, loaded modules, the command window. Not installed; the
// public contract is mex.h, matrix.h and orvane/matlab_host.h.
#ifndef ORVANE_MATLAB_HOST_INTERNAL_H
#define ORVANE_MATLAB_HOST_INTERNAL_H

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "orvane/matlab_host.h"

namespace orvane::host::detail {

struct Frame;

}  // namespace orvane::host::detail

struct mxArray_tag {
  uint32_t magic = 0;
  mxClassID classId = mxUNKNOWN_CLASS;
  std::vector<mwSize> dims{0, 0};
  bool complex = false;
  void *re = nullptr;  // element storage; NULL when the array is empty
  void *im = nullptr;
  // Cell elements, or struct fields: element (index * fields.size() + field).
  std::vector<mxArray *> elements;
  std::vector<std::string> fields;
  std::string objectClass;  // "MException", or the target of a function handle
  std::string message, identifier;
  mxArray *parent = nullptr;                     // set while stored in a cell or struct
  orvane::host::detail::Frame *frame = nullptr;  // call that owns it as a temporary
  int borrowed = 0;                              // > 0 while an argument of a running call
};

namespace orvane::host::detail {

constexpr uint32_t kArrayMagic = 0x6d784172;  // "mxAr"
constexpr int kMaxCallArguments = 50;
constexpr int kRecursionLimit = 100;
// The target is 32-bit MATLAB, which cannot allocate more than this for one array either.
constexpr uint64_t kMaxAllocation = uint64_t(1) << 31;

// A MATLAB error on its way to the next call boundary. Deliberately not a std::exception: code
// under test catches std::runtime_error and must never swallow a MATLAB error by accident.
struct MatlabError {
  std::string message;
  std::string identifier;
  std::string origin;  // function in which it was raised ("" = the command line)
};

struct Module {
  std::string name;
  std::string path;
  void *handle = nullptr;
  MexFunctionPtr entry = nullptr;
  void (*exitFn)() = nullptr;
  int lockCount = 0;
  int running = 0;  // frames of this module on the call stack
  uint64_t loadOrder = 0;
};

struct Frame {
  std::string name;
  Module *module = nullptr;
  bool builtin = false;  // MATLAB's own code (a built-in), not a MEX function
  std::unordered_set<mxArray *> temporaries;
  std::unordered_set<void *> memory;
  // What the call had created when a MATLAB error began to end it: MATLAB frees all of it after
  // the error, so the call itself (a destructor the error runs) must not free any of it.
  std::unordered_set<mxArray *> freedAfterError;
  std::unordered_set<void *> memoryFreedAfterError;
};

struct State {
  std::string mexFolder;
  std::map<std::string, Builtin> builtins;
  std::map<std::string, std::unique_ptr<Module>> modules;
  uint64_t loadCounter = 0;
  std::vector<std::unique_ptr<Frame>> frames;
  std::unordered_set<mxArray *> live;
  // Arrays freed lately, with how they were freed: their headers are kept (the most recent
  // kFreedArraysKept), so that no new array takes the address of one and a second destroy of it
  // is reported as what it is.
  std::unordered_map<mxArray *, std::string> freed;
  std::deque<mxArray *> freedOrder;
  std::unordered_map<void *, Frame *> allocations;  // mxMalloc memory -> owning call (or NULL)
  size_t leaked = 0;
  std::string transcript;
  int echoFd = -1;
  int diagnosticFd = -1;  // duplicate of the original stderr, for defects that abort
  std::function<void(const std::string &)> listener;
  bool inListener = false;
  bool exiting = false;
  bool trapCalleeErrors = false;
  std::string lastError;
};

State &state();

// Aborts with a diagnostic when called from a thread other than MATLAB's.
void checkThread(const char *function);
[[noreturn]] void defect(const std::string &text);

Frame *currentFrame();
// Raises a MATLAB error in the running call (defect when no call runs).
[[noreturn]] void raise(const std::string &message, const std::string &identifier = "");
// MATLAB's error when memory runs out: an allocation, or an evaluation too large to make.
inline constexpr char kOutOfMemoryMessage[] = "Out of memory. Type HELP MEMORY for your options.";
inline constexpr char kOutOfMemoryIdentifier[] = "MATLAB:nomem";

void appendToCommandWindow(const std::string &text);
std::string errorDisplay(const MatlabError &error);

// Array bookkeeping.
constexpr size_t kFreedArraysKept = 16384;
mxArray *newArray(mxClassID classId, const std::vector<mwSize> &dims, bool complex);
// Frees an array with its elements; `how` completes "the array was ..." in the report of a later
// destroy of it.
void destroyTree(mxArray *a, const std::string &how);
// A MATLAB error begins to end the call of `frame`: everything it created so far is MATLAB's to
// free after the error (endFrame does it), and freeing any of it before is reported as a defect.
void errorEndsCall(Frame *frame);
void adoptTemporary(mxArray *a, Frame *frame);  // moves a (not a child) to another owner
bool isLive(const mxArray *a);
mxArray *duplicate(const mxArray *pm);    // deep copy, a temporary of the running call
void *allocate(size_t bytes, bool zero);  // mx memory of the running call
mxArray *createException(const std::string &message, const std::string &identifier);

// One call boundary: the function's name and module (NULL for a builtin), its arguments, which
// it borrows while it runs, and what becomes of its outputs.
struct Boundary {
  std::string name;
  Module *module = nullptr;
  bool builtin = false;
  int nrhs = 0;
  const mxArray **prhs = nullptr;
  int nlhs = -1;             // results asked for
  mxArray **plhs = nullptr;  // outputs are taken from plhs[0 .. nout)
  int nout = 0;
  Frame *destination = nullptr;  // where the outputs go; NULL = untracked, the caller of the host
  bool checkOutputs = false;     // plhs[0 .. nlhs) must all be set, each a live array
};

// Runs body in a new frame named boundary.name. The function's own outputs move to the
// destination, anything else is copied there. Leftover temporaries and mx memory are freed.
// Throws MatlabError when the function failed.
void runAtBoundary(const Boundary &boundary, const std::function<void()> &body);
mxArray *duplicateInto(const mxArray *a, Frame *destination);

// Calls NAME (builtin first, then MEX module) inside a new frame. Outputs are taken from
// plhs[0 .. max(nlhs,1)) and handed to `destination` (NULL = untracked, the caller of the host).
// Throws MatlabError when the function fails; its temporaries are freed either way.
void callFunction(const std::string &name, int nlhs, mxArray *plhs[], int nrhs,
                  const mxArray *prhs[], Frame *destination);

// str2num, evaluated on UTF-8 text. Nothing when the text is not a numeric expression; throws
// EvaluationTooLarge when it would create more than kStr2numElementLimit elements in all (every
// number, intermediate result and concatenation counts its elements, a matrix product one per
// multiply-add), which its callers raise as MATLAB's out-of-memory error.
struct NumericMatrix {
  size_t rows = 0, cols = 0;
  std::vector<double> re, im;  // column-major
  bool logical = false;        // a logical array (re holds 0 and 1), as str2num('true') gives
};
constexpr size_t kStr2numElementLimit = size_t(1) << 22;
struct EvaluationTooLarge {};
std::optional<NumericMatrix> evaluateNumeric(const std::string &text);
// A double array of the value, complex when it has an imaginary part.
mxArray *createDoubleArray(const NumericMatrix &value);
void registerHostBuiltins();

// UTF-8 <-> UTF-16 of char arrays.
std::u16string utf8ToUtf16(const std::string &text);
std::string utf16ToUtf8(const char16_t *units, size_t count);

}  // namespace orvane::host::detail

#endif
