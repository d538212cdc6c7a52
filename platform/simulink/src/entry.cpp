// The template's own handling of the calls that reach a block's mexFunction (simulink.c):
// Simulink's first call (SimStruct pointer encoded in x; the block's callbacks are registered),
// Simulink's later calls (nlhs < 0, SimStruct in plhs[1], call code in prhs[3]) and the
// MATLAB-mode sizes query sizes = sfun(t, x, u, 0, p1, ...).
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <string>

#include "simstruct_impl.h"

namespace orvane::simulink::detail {

namespace {

// First row of x in Simulink's first call; rows 2 and 3 hold the low and high 32 bits of the
// SimStruct pointer. Doubles carry 32-bit integers exactly.
constexpr double kFirstCallMarker = 87290906670419.0;  // 0x4F52564E5353, "ORVNSS"
constexpr double kTwo32 = 4294967296.0;

// mexErrMsgTxt copies the text before it unwinds; the buffer only keeps it off the stack.
char g_message[1024];

[[noreturn]] void raiseError(const std::string &text) {
  std::snprintf(g_message, sizeof g_message, "%s", text.c_str());
  mexErrMsgTxt(g_message);
  std::abort();  // for hosts whose mexErrMsgTxt is not declared noreturn
}

class PhaseGuard {
 public:
  PhaseGuard(SimStruct *S, Phase phase) : S_(S) { S_->phase = phase; }
  ~PhaseGuard() { S_->phase = Phase::None; }
  PhaseGuard(const PhaseGuard &) = delete;
  PhaseGuard &operator=(const PhaseGuard &) = delete;

 private:
  SimStruct *S_;
};

void callTerminate(const OrvaneSFunctionMethods *m, SimStruct *S) {
  PhaseGuard guard(S, Phase::Terminate);
  m->mdlTerminate(S);
}

// Simulink's calls with nlhs < 0.
void laterCall(const OrvaneSFunctionMethods *m, mxArray *plhs[], int nrhs, const mxArray *prhs[]) {
  SimStruct *S = plhs != nullptr ? reinterpret_cast<SimStruct *>(plhs[1]) : nullptr;
  if (S == nullptr || S->magic != kSimStructMagic || nrhs < 4 || prhs[3] == nullptr)
    raiseError(std::string("S-function '") + m->name +
               "' was called with nlhs < 0 without a SimStruct; only Simulink makes such calls.");
  switch (callCode(prhs[3])) {
    case ORVANE_SS_CALL_INITIALIZE_SIZES: {
      PhaseGuard guard(S, Phase::Sizes);
      m->mdlInitializeSizes(S);
      return;
    }
    case ORVANE_SS_CALL_INITIALIZE_SAMPLE_TIMES: {
      PhaseGuard guard(S, Phase::SampleTimes);
      m->mdlInitializeSampleTimes(S);
      return;
    }
    case ORVANE_SS_CALL_START:
      if (m->mdlStart != nullptr) {
        PhaseGuard guard(S, Phase::Start);
        m->mdlStart(S);
      }
      return;
    case ORVANE_SS_CALL_OUTPUTS: {
      PhaseGuard guard(S, Phase::Outputs);
      m->mdlOutputs(S, S->tid);
      return;
    }
    case ORVANE_SS_CALL_TERMINATE:
      callTerminate(m, S);
      return;
    default:
      raiseError(std::string("S-function '") + m->name + "' was called with an unknown call code.");
  }
}

// Simulink's first call: register the callbacks in the SimStruct.
void firstCall(const OrvaneSFunctionMethods *m, SimStruct *S, int nlhs, mxArray *plhs[]) {
  if (S->functionName != m->name)
    raiseError("S-function name mismatch: the MEX-file '" + S->functionName +
               "' was built with S_FUNCTION_NAME '" + m->name +
               "'. S_FUNCTION_NAME must be the name of the MEX-file.");
  S->methods = m;
  S->awaitingFirstCall = false;
  if (nlhs >= 1) plhs[0] = mxCreateDoubleMatrix(0, 0, mxREAL);
}

bool isRealIntegerScalar(const mxArray *a) {
  if (a == nullptr || !mxIsNumeric(a) || mxIsComplex(a) || mxGetNumberOfElements(a) != 1)
    return false;
  double v = mxGetScalar(a);
  return std::isfinite(v) && v == std::trunc(v);
}

mxArray *sizesVector(SimStruct *S) {
  auto sum = [](const auto &ports) {
    double total = 0;
    for (const auto &p : ports) {
      if (p.attrs.width < 0) return static_cast<double>(DYNAMICALLY_SIZED);
      total += p.attrs.width;
    }
    return total;
  };
  bool feedthrough = false;
  for (const auto &p : S->inputs) feedthrough = feedthrough || p.attrs.directFeedThrough;
  const double rows[] = {0,  // continuous states
                         0,  // discrete states
                         sum(S->outputs),
                         sum(S->inputs),
                         0,  // unused (level-1 layout)
                         feedthrough ? 1.0 : 0.0,
                         static_cast<double>(S->numSampleTimes),
                         static_cast<double>(S->numSFcnParams),
                         static_cast<double>(S->inputs.size()),
                         static_cast<double>(S->outputs.size()),
                         static_cast<double>(S->numPWork),
                         static_cast<double>(S->options)};
  constexpr size_t n = sizeof rows / sizeof rows[0];
  mxArray *sizes = mxCreateDoubleMatrix(n, 1, mxREAL);
  std::memcpy(mxGetPr(sizes), rows, sizeof rows);
  return sizes;
}

// sizes = sfun(t, x, u, 0, p1, ...) typed by a user.
void matlabModeCall(const OrvaneSFunctionMethods *m, int nlhs, mxArray *plhs[], int nrhs,
                    const mxArray *prhs[]) {
  const std::string name = m->name;
  if (nrhs < 4)
    raiseError("S-function '" + name +
               "' called from MATLAB needs at least 4 input arguments: sizes = " + name +
               "(t, x, u, flag, p1, ...).");
  if (nlhs > 1)
    raiseError("S-function '" + name +
               "' called from MATLAB returns at most one output argument (the sizes vector).");
  if (!isRealIntegerScalar(prhs[3]))
    raiseError("The flag (fourth input argument) of S-function '" + name +
               "' must be a real numeric integer scalar.");
  double flag = mxGetScalar(prhs[3]);
  if (flag != 0) {
    char text[64];
    std::snprintf(text, sizeof text, "%.0f", flag);
    raiseError("S-function '" + name +
               "' called from MATLAB answers only flag 0 (the sizes query), "
               "not flag " +
               text + ".");
  }

  std::unique_ptr<SimStruct, SimStructDeleter> holder(createSimStruct());
  SimStruct *S = holder.get();
  S->path = name;
  S->functionName = name;
  S->methods = m;
  S->simMode = SS_SIMMODE_SIZES_CALL_ONLY;
  for (int i = 4; i < nrhs; ++i) S->params.push_back(prhs[i]);

  // With SS_OPTION_CALL_TERMINATE_ON_EXIT the block is promised mdlTerminate before its
  // SimStruct goes away, whichever way the sizes call ended.
  auto terminateIfPromised = [&] {
    if ((S->options & SS_OPTION_CALL_TERMINATE_ON_EXIT) != 0) callTerminate(m, S);
  };
  try {
    PhaseGuard guard(S, Phase::Sizes);
    m->mdlInitializeSizes(S);
  } catch (...) {
    if ((S->options & SS_OPTION_CALL_TERMINATE_ON_EXIT) != 0) {
      // The MATLAB error in flight is the one to report; a second one from mdlTerminate is not.
      try {
        callTerminate(m, S);
      } catch (...) {
      }
    }
    throw;
  }
  if (S->errorStatus != nullptr) {
    std::string text = S->errorStatus;
    terminateIfPromised();
    holder.reset();
    raiseError(text);
  }
  if (S->numSFcnParams != static_cast<int>(S->params.size())) {
    std::string text =
        paramCountMessage("", name, S->numSFcnParams, static_cast<int>(S->params.size()));
    terminateIfPromised();
    holder.reset();
    raiseError(text);
  }
  mxArray *sizes = sizesVector(S);
  terminateIfPromised();
  plhs[0] = sizes;
}

}  // namespace

mxArray *encodeSimStruct(SimStruct *S) {
  auto bits = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(S));
  mxArray *x = mxCreateDoubleMatrix(3, 1, mxREAL);
  double *pr = mxGetPr(x);
  pr[0] = kFirstCallMarker;
  pr[1] = static_cast<double>(bits & 0xffffffffu);
  pr[2] = static_cast<double>(bits >> 32);
  return x;
}

SimStruct *decodeSimStruct(const mxArray *x) {
  if (x == nullptr || !mxIsDouble(x) || mxIsComplex(x) || mxGetM(x) != 3 || mxGetN(x) != 1)
    return nullptr;
  const double *pr = mxGetPr(x);
  if (pr[0] != kFirstCallMarker) return nullptr;
  for (int i = 1; i < 3; ++i)
    if (!(pr[i] >= 0 && pr[i] < kTwo32 && pr[i] == std::trunc(pr[i]))) return nullptr;
  uint64_t bits = static_cast<uint64_t>(pr[1]) | (static_cast<uint64_t>(pr[2]) << 32);
  auto *S = reinterpret_cast<SimStruct *>(static_cast<uintptr_t>(bits));
  // Only a SimStruct that Simulink created and has not yet introduced counts; anything else in
  // x is a user's MATLAB-mode call.
  if (!isLiveSimStruct(S) || !S->awaitingFirstCall) return nullptr;
  return S;
}

int callCode(const mxArray *code) {
  if (code == nullptr || !mxIsDouble(code) || mxGetNumberOfElements(code) != 1) return 0;
  return static_cast<int>(mxGetPr(code)[0]);
}

std::string paramCountMessage(const std::string &path, const std::string &function, int expected,
                              int given) {
  std::string text;
  if (!path.empty()) text = "Error in '" + path + "' while executing MEX-file '" + function + "': ";
  text += "S-function '" + function + "' is expecting " + std::to_string(expected) +
          " parameters but " + (given < expected ? "only " : "") + std::to_string(given) +
          " were specified";
  if (!path.empty()) text += " in its dialog";
  return text;
}

}  // namespace orvane::simulink::detail

extern "C" void orvaneSFunctionEntry(const OrvaneSFunctionMethods *methods, int nlhs,
                                     mxArray *plhs[], int nrhs, const mxArray *prhs[]) {
  using namespace orvane::simulink::detail;
  if (nlhs < 0) {
    laterCall(methods, plhs, nrhs, prhs);
    return;
  }
  if (nrhs >= 4) {
    SimStruct *S = decodeSimStruct(prhs[1]);
    if (S != nullptr && isRealIntegerScalar(prhs[3]) && mxGetScalar(prhs[3]) == 0) {
      firstCall(methods, S, nlhs, plhs);
      return;
    }
  }
  matlabModeCall(methods, nlhs, plhs, nrhs, prhs);
}
