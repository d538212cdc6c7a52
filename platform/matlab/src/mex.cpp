// The MEX API of the emulated MATLAB host: errors and warnings, printing to the command window,
// running functions by name (mexCallMATLAB and its trapping form, mexEvalString), exit functions
// and locks of the running module.
#include <cctype>
#include <cstdarg>
#include <cstdio>

#include "host_internal.h"

using namespace orvane::host::detail;

namespace {

// Formats in up to two passes: the first vsnprintf writes into the 512-byte stack buffer and also
// returns the full length. A 511-character result still fits with its terminator; one of 512 is
// formatted again into a string of exactly the right size. A NULL format or an encoding error
// gives an empty string.
std::string vformat(const char *format, va_list args) {
  if (format == nullptr) return "";
  va_list copy;
  // The first pass consumes its va_list, so it works on a copy and leaves args intact for a second
  // pass.
  va_copy(copy, args);
  char small[512];
  int n = std::vsnprintf(small, sizeof small, format, copy);
  va_end(copy);
  if (n < 0) return "";
  if (static_cast<size_t>(n) < sizeof small) return std::string(small, static_cast<size_t>(n));
  // One extra byte leaves room for the terminator vsnprintf writes; the resize below drops it
  // again.
  std::string out(static_cast<size_t>(n) + 1, '\0');
  std::vsnprintf(&out[0], out.size(), format, args);
  out.resize(static_cast<size_t>(n));
  return out;
}

std::string currentName() {
  Frame *f = currentFrame();
  return f != nullptr ? f->name : "";
}

// The checks and the call shared by mexCallMATLAB and mexCallMATLABWithTrap. Results go to the
// calling MEX function (its temporaries until it destroys or returns them).
bool callByName(int nlhs, mxArray *plhs[], int nrhs, mxArray *prhs[], const char *functionName,
                MatlabError *error) {
  std::string origin = currentName();
  if (functionName == nullptr) {
    *error = {"mexCallMATLAB: the function name is NULL.", "MATLAB:mexCallMATLAB:badName", origin};
    return false;
  }
  // The upper bound is also the size of the out array below, so the copy of the results cannot run
  // past it.
  if (nlhs < 0 || nlhs > kMaxCallArguments || nrhs < 0 || nrhs > kMaxCallArguments) {
    *error = {"mexCallMATLAB: at most 50 outputs and 50 inputs are allowed (nlhs = " +
                  std::to_string(nlhs) + ", nrhs = " + std::to_string(nrhs) + ").",
              "MATLAB:mexCallMATLAB:tooManyArguments", origin};
    return false;
  }
  if ((nlhs > 0 && plhs == nullptr) || (nrhs > 0 && prhs == nullptr)) {
    *error = {std::string("mexCallMATLAB: ") + (nlhs > 0 && plhs == nullptr ? "plhs" : "prhs") +
                  " is NULL.",
              "MATLAB:mexCallMATLAB:badArgument", origin};
    return false;
  }
  for (int i = 0; i < nrhs; ++i) {
    if (!isLive(prhs[i])) {
      *error = {
          "mexCallMATLAB: input argument " + std::to_string(i + 1) + " of '" + functionName +
              (prhs[i] == nullptr ? "' is NULL." : "' is not a valid array (destroyed already?)."),
          "MATLAB:mexCallMATLAB:badArgument", origin};
      return false;
    }
  }
  // Results land here first, so the caller's plhs is written after success alone; a failed call
  // leaves it as it was.
  mxArray *out[kMaxCallArguments] = {};
  try {
    // currentFrame() is evaluated before the callee's frame exists, so it names the calling
    // function, which becomes the owner of the outputs. With no call running it is NULL and the
    // outputs are untracked.
    callFunction(functionName, nlhs, out, nrhs, const_cast<const mxArray **>(prhs), currentFrame());
  } catch (const MatlabError &e) {
    *error = e;
    return false;
  }
  for (int k = 0; k < nlhs; ++k) plhs[k] = out[k];
  // callFunction takes one output even when nlhs is 0. Nobody receives that value, so it is freed
  // here.
  if (nlhs == 0 && out[0] != nullptr) destroyTree(out[0], "freed by MATLAB (an unused ans)");
  return true;
}

// What a failed call does to its caller: outside any call, or with the trap switch, it returns
// a status; otherwise the error ends the calling MEX function, as MATLAB's default is.
int failedCall(const MatlabError &error) {
  State &s = state();
  s.lastError = error.message;
  if (currentFrame() == nullptr) {
    appendToCommandWindow(errorDisplay(error));
    return 1;
  }
  if (s.trapCalleeErrors) return 1;
  // Must come before the throw: unwinding runs the destructors of the calling function, and by
  // then its arrays and memory have to be marked as MATLAB's to free.
  errorEndsCall(currentFrame());
  throw error;
}

// The cast matters because isalnum is undefined for negative char values, such as the bytes of
// UTF-8 text.
bool isIdentifierChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

std::string trim(const std::string &s) {
  size_t b = s.find_first_not_of(" \t\r\n");
  if (b == std::string::npos) return "";
  size_t e = s.find_last_not_of(" \t\r\n");
  return s.substr(b, e - b + 1);
}

// One quoted text starting at s[i] ('...' with '' for a quote, or "..." with ""); advances i.
bool readQuoted(const std::string &s, size_t &i, std::string *text) {
  char q = s[i++];
  text->clear();
  while (i < s.size()) {
    if (s[i] == q) {
      // A doubled quote stands for one quote character: 'it''s' yields it's, and i ends just past
      // the closing quote.
      if (i + 1 < s.size() && s[i + 1] == q) {
        text->push_back(q);
        i += 2;
        continue;
      }
      ++i;
      return true;
    }
    text->push_back(s[i++]);
  }
  return false;
}

// A statement of the forms `name`, `name word ...` (command syntax) and `name(arg, ...)` with
// quoted texts and numeric expressions as arguments. Creates the arguments in `args`.
bool parseStatement(const std::string &command, std::string *name, std::vector<mxArray *> *args) {
  std::string s = trim(command);
  while (!s.empty() && (s.back() == ';' || s.back() == ',')) s = trim(s.substr(0, s.size() - 1));
  // The name stays empty here, which mexEvalString takes as success without a call.
  if (s.empty()) return true;  // an empty statement does nothing
  size_t i = 0;
  while (i < s.size() && isIdentifierChar(s[i])) ++i;
  *name = s.substr(0, i);
  // The scan above also accepts digits and underscores, so a statement starting with one, such as
  // 2+3, is turned away here.
  if (name->empty() || !std::isalpha(static_cast<unsigned char>((*name)[0]))) return false;
  std::string rest = trim(s.substr(i));
  if (rest.empty()) return true;
  if (rest[0] == '(') {
    size_t j = 1;
    for (;;) {
      while (j < rest.size() && std::isspace(static_cast<unsigned char>(rest[j]))) ++j;
      if (j >= rest.size()) return false;
      // An immediate closing parenthesis is accepted for an empty list, as in f(). After a comma
      // args is no longer empty, so f(1,) does not pass this way.
      if (rest[j] == ')' && args->empty()) {
        ++j;
        break;
      }
      if (rest[j] == '\'' || rest[j] == '"') {
        std::string text;
        if (!readQuoted(rest, j, &text)) return false;
        args->push_back(mxCreateString(text.c_str()));
      } else {
        // Commas inside brackets belong to the expression: in f([1,2],3) the scan passes the first
        // comma at depth 1 and stops at the second, giving [1,2] and then 3.
        int depth = 0;
        size_t start = j;
        while (j < rest.size() && !(depth == 0 && (rest[j] == ',' || rest[j] == ')'))) {
          if (rest[j] == '(' || rest[j] == '[') ++depth;
          if (rest[j] == ')' || rest[j] == ']') --depth;
          ++j;
        }
        // May throw EvaluationTooLarge. Arguments already created stay in args, where
        // mexEvalString frees them, as it does after a false return.
        const std::optional<NumericMatrix> value = evaluateNumeric(rest.substr(start, j - start));
        if (!value) return false;
        args->push_back(createDoubleArray(*value));
      }
      while (j < rest.size() && std::isspace(static_cast<unsigned char>(rest[j]))) ++j;
      if (j >= rest.size()) return false;
      if (rest[j] == ',') {
        ++j;
        continue;
      }
      if (rest[j] == ')') {
        ++j;
        break;
      }
      return false;
    }
    // Text after the closing parenthesis makes the statement invalid, so f(1)+2 is refused.
    return trim(rest.substr(j)).empty();
  }
  // Assignments such as x = 3 are refused before the rest could be taken for command words.
  if (rest[0] == '=' || rest[0] == '[' || rest[0] == '(') return false;
  size_t j = 0;
  while (j < rest.size()) {  // command syntax: every word is a text argument
    while (j < rest.size() && std::isspace(static_cast<unsigned char>(rest[j]))) ++j;
    if (j >= rest.size()) break;
    std::string word;
    if (rest[j] == '\'') {
      if (!readQuoted(rest, j, &word)) return false;
    } else {
      // An unquoted word runs to the next white space and is never evaluated: figure 3 passes the
      // text "3", not a number.
      while (j < rest.size() && !std::isspace(static_cast<unsigned char>(rest[j])))
        word += rest[j++];
    }
    args->push_back(mxCreateString(word.c_str()));
  }
  return true;
}

}  // namespace

extern "C" {

// The text is passed on verbatim, so a percent sign in it has no special meaning. Control does not
// return to the caller.
void mexErrMsgTxt(const char *errormsg) {
  checkThread("mexErrMsgTxt");
  raise(errormsg != nullptr ? errormsg : "");
}

void mexErrMsgIdAndTxt(const char *errorid, const char *errormsg, ...) {
  checkThread("mexErrMsgIdAndTxt");
  va_list args;
  va_start(args, errormsg);
  // Formatting is finished and va_end called before raise, which does not return.
  std::string text = vformat(errormsg, args);
  va_end(args);
  raise(text, errorid != nullptr ? errorid : "");
}

void mexWarnMsgTxt(const char *warningmsg) {
  checkThread("mexWarnMsgTxt");
  if (warningmsg == nullptr) return;
  appendToCommandWindow(std::string("Warning: ") + warningmsg + "\n");
}

void mexWarnMsgIdAndTxt(const char *warningid, const char *warningmsg, ...) {
  checkThread("mexWarnMsgIdAndTxt");
  if (warningmsg == nullptr) return;
  va_list args;
  va_start(args, warningmsg);
  std::string text = vformat(warningmsg, args);
  va_end(args);
  appendToCommandWindow("Warning: " + text + "\n");
}

// Returns the number of bytes in the formatted text, or 0 for a NULL format, which prints nothing.
int mexPrintf(const char *message, ...) {
  checkThread("mexPrintf");
  if (message == nullptr) return 0;
  va_list args;
  va_start(args, message);
  std::string text = vformat(message, args);
  va_end(args);
  appendToCommandWindow(text);
  return static_cast<int>(text.size());
}

// Returns 0 on success. On failure, a status of 1 comes back only outside a running call or with
// the trap switch set; otherwise failedCall throws and the caller's remaining code is skipped.
int mexCallMATLAB(int nlhs, mxArray *plhs[], int nrhs, mxArray *prhs[], const char *functionName) {
  checkThread("mexCallMATLAB");
  MatlabError error;
  if (callByName(nlhs, plhs, nrhs, prhs, functionName, &error)) return 0;
  return failedCall(error);
}

// Bypasses failedCall, so a failure reported by callByName does not end the caller whatever the
// trap switch says: it comes back as an exception array, and NULL means success. That is why
// lastError is recorded here.
mxArray *mexCallMATLABWithTrap(int nlhs, mxArray *plhs[], int nrhs, mxArray *prhs[],
                               const char *functionName) {
  checkThread("mexCallMATLABWithTrap");
  MatlabError error;
  if (callByName(nlhs, plhs, nrhs, prhs, functionName, &error)) return nullptr;
  state().lastError = error.message;
  return createException(error.message, error.identifier);
}

// Parses the statement, then calls the named function with no outputs. Parse failures, oversized
// evaluations and failures of the call all end in failedCall, like those of mexCallMATLAB.
int mexEvalString(const char *command) {
  checkThread("mexEvalString");
  std::string name;
  std::vector<mxArray *> args;
  MatlabError error;
  bool parsed = false, tooLarge = false;
  try {
    parsed = command != nullptr && parseStatement(command, &name, &args);
  } catch (const EvaluationTooLarge &) {
    tooLarge = true;
  }
  bool ok = false;
  if (tooLarge) {
    error = {kOutOfMemoryMessage, kOutOfMemoryIdentifier, ""};
  } else if (!parsed) {
    error = {"Error: Unexpected MATLAB expression.", "MATLAB:m_unexpected_expression", ""};
  } else if (name.empty()) {
    ok = true;
  } else {
    ok = callByName(0, nullptr, static_cast<int>(args.size()), args.data(), name.c_str(), &error);
  }
  // The arguments go before failedCall, which may throw past this loop and, through errorEndsCall,
  // makes freeing them from here a defect.
  for (mxArray *a : args) destroyTree(a, "freed by MATLAB (an argument of mexEvalString)");
  if (ok) return 0;
  return failedCall(error);
}

// The function is stored on the module, not the call, so it outlives the frame. A later
// registration replaces the earlier one, and NULL clears it.
int mexAtExit(void (*ExitFcn)(void)) {
  checkThread("mexAtExit");
  Frame *f = currentFrame();
  if (f != nullptr && f->module != nullptr) f->module->exitFn = ExitFcn;
  return 0;
}

// The pointer refers to the name held by the frame, so it must not be kept after the call ends.
const char *mexFunctionName(void) {
  checkThread("mexFunctionName");
  Frame *f = currentFrame();
  return f != nullptr ? f->name.c_str() : "";
}

// Locks are counted: two calls need two mexUnlock calls before mexIsLocked reports false.
void mexLock(void) {
  checkThread("mexLock");
  Frame *f = currentFrame();
  if (f != nullptr && f->module != nullptr) ++f->module->lockCount;
}

void mexUnlock(void) {
  checkThread("mexUnlock");
  Frame *f = currentFrame();
  // Stopping at zero keeps a surplus unlock from cancelling a later lock.
  if (f != nullptr && f->module != nullptr && f->module->lockCount > 0) --f->module->lockCount;
}

bool mexIsLocked(void) {
  checkThread("mexIsLocked");
  Frame *f = currentFrame();
  return f != nullptr && f->module != nullptr && f->module->lockCount > 0;
}

void mexMakeArrayPersistent(mxArray *pm) {
  checkThread("mexMakeArrayPersistent");
  // isLive comes first so that parent is read from a live array only. An array inside a cell or
  // struct is left alone, since it belongs to its parent.
  if (isLive(pm) && pm->parent == nullptr) adoptTemporary(pm, nullptr);
}

void mexMakeMemoryPersistent(void *ptr) {
  checkThread("mexMakeMemoryPersistent");
  auto &allocations = state().allocations;
  auto it = allocations.find(ptr);
  if (it == allocations.end() || it->second == nullptr) return;
  // Ownership is recorded twice, in the frame's set and in allocations. The set is updated first
  // because it is reached through the owner pointer cleared next; the entry itself stays, with no
  // owner.
  it->second->memory.erase(ptr);
  it->second = nullptr;
}

}  // extern "C"
