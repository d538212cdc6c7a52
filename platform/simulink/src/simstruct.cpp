// The ss* functions of simstruc.h over the emulated SimStruct. Each checks what the real macros
// leave unchecked (port index, the callback it is called from, the contiguous/pointer view of an
// input) and sets an error status naming the call instead of crashing; the engine reads it after
// the callback as it reads any error status.
#include <climits>
#include <cstdio>
#include <unordered_set>

#include "simstruct_impl.h"

using orvane::simulink::detail::InputPort;
using orvane::simulink::detail::misuse;
using orvane::simulink::detail::OutputPort;
using orvane::simulink::detail::Phase;
using orvane::simulink::detail::PortAttributes;

namespace orvane::simulink::detail {

namespace {

// The set is built on the first call, so it exists before any SimStruct is entered in it.
std::unordered_set<const SimStruct *> &liveSimStructs() {
  static std::unordered_set<const SimStruct *> live;
  return live;
}

}  // namespace

const char *phaseName(Phase phase) {
  switch (phase) {
    case Phase::None:
      return "no callback";
    case Phase::Sizes:
      return "mdlInitializeSizes";
    case Phase::SampleTimes:
      return "mdlInitializeSampleTimes";
    case Phase::Start:
      return "mdlStart";
    case Phase::Outputs:
      return "mdlOutputs";
    case Phase::Terminate:
      return "mdlTerminate";
    case Phase::Native:
      return "the engine";
  }
  return "?";
}

// The caller owns the result and must hand it to destroySimStruct, not to a plain delete, or its
// address would stay in the live set.
SimStruct *createSimStruct() {
  SimStruct *S = new SimStruct_tag;
  liveSimStructs().insert(S);
  return S;
}

void destroySimStruct(SimStruct *S) {
  if (S == nullptr) return;
  // Removed before the delete, so the set does not keep the address of freed memory.
  liveSimStructs().erase(S);
  S->magic = 0;
  delete S;
}

// Compares the address without reading through it, so it can be asked about a pointer whose
// SimStruct is already gone. The valid() check below reads the magic field and so needs memory
// that still exists.
bool isLiveSimStruct(const SimStruct *S) { return liveSimStructs().count(S) != 0; }

size_t elementSize(DTypeId id) {
  switch (id) {
    case SS_DOUBLE:
      return 8;
    case SS_SINGLE:
    case SS_INT32:
    case SS_UINT32:
      return 4;
    case SS_INT16:
    case SS_UINT16:
      return 2;
    case SS_INT8:
    case SS_UINT8:
    case SS_BOOLEAN:
      return 1;
    default:
      // Zero doubles as "not a built-in type": setDataType rejects such ids, and portBytes gives 0
      // for a port whose type is still undecided.
      return 0;
  }
}

// Counts in 64 bits, since a width near INT_MAX times 16 bytes for complex double does not fit in
// 32. A complex int16 port of width 1024 takes 1024 * 2 * 2 = 4096 bytes. A width not yet decided
// counts as 0, and inherited complexity counts as real.
uint64_t portBytes(const PortAttributes &attrs) {
  uint64_t width = attrs.width > 0 ? static_cast<uint64_t>(attrs.width) : 0;
  return width * elementSize(attrs.dataType) * (attrs.complexSignal == COMPLEX_YES ? 2 : 1);
}

// Records the problem and returns; nothing is thrown, so the caller must still hand back a
// harmless value. A second misuse in the same callback replaces the text of the first.
void misuse(SimStruct *S, const char *call, const std::string &problem) {
  S->misuseText = std::string(call) + ": " + problem + " (block '" + S->path + "', in " +
                  phaseName(S->phase) + ").";
  // errorStatus points into misuseText, so the text has to live in the SimStruct; a local string
  // would be gone before the engine reads it. It must also be set again after each assignment,
  // which may move the characters.
  S->errorStatus = S->misuseText.c_str();
}

}  // namespace orvane::simulink::detail

namespace {

// Has to come before any other use of S, including misuse, which writes to it. A pointer that
// fails here therefore gives a neutral return value and no error text.
bool valid(const SimStruct *S) {
  return S != nullptr && S->magic == orvane::simulink::detail::kSimStructMagic;
}

// Expects an S that has passed valid(). Phase::Native is let through because the helper blocks,
// which have no mdl callbacks, declare their ports through the same SimStruct.
bool inSizes(SimStruct *S, const char *call) {
  if (S->phase == Phase::Sizes || S->phase == Phase::Native) return true;
  misuse(S, call, "may only be called in mdlInitializeSizes");
  return false;
}

bool inSizesOrSampleTimes(SimStruct *S, const char *call) {
  if (S->phase == Phase::Sizes || S->phase == Phase::SampleTimes || S->phase == Phase::Native)
    return true;
  misuse(S, call, "may only be called in mdlInitializeSizes or mdlInitializeSampleTimes");
  return false;
}

// The phase alone is not enough: portsAllocated must be set as well, so a signal request before
// allocation is reported instead of returning a pointer from unfilled port data.
bool inRun(SimStruct *S, const char *call) {
  if (S->portsAllocated && (S->phase == Phase::Start || S->phase == Phase::Outputs ||
                            S->phase == Phase::Terminate || S->phase == Phase::Native))
    return true;
  misuse(S, call, "port signals exist only in mdlStart, mdlOutputs and mdlTerminate");
  return false;
}

std::string portText(const char *direction, int port, size_t count) {
  return std::string(direction) + " port index " + std::to_string(port) +
         " out of range (the block has " + std::to_string(count) + " " + direction + " port" +
         (count == 1 ? "" : "s") + ")";
}

// Covers both the null or bad S and the index, so callers need to test just the result. Nullptr
// means either that misuse has set an error or that S itself was not valid. The pointer goes into
// the inputs vector and is lost when ssSetNumInputPorts assigns it again.
InputPort *inputPort(SimStruct *S, int_T port, const char *call) {
  if (!valid(S)) return nullptr;
  if (port < 0 || static_cast<size_t>(port) >= S->inputs.size()) {
    misuse(S, call, portText("input", port, S->inputs.size()));
    return nullptr;
  }
  return &S->inputs[port];
}

OutputPort *outputPort(SimStruct *S, int_T port, const char *call) {
  if (!valid(S)) return nullptr;
  if (port < 0 || static_cast<size_t>(port) >= S->outputs.size()) {
    misuse(S, call, portText("output", port, S->outputs.size()));
    return nullptr;
  }
  return &S->outputs[port];
}

// Tests the phase before the index, so a setter called too late is reported as such even when its
// port number is wrong as well. The value setters take a nullptr from here as "already reported"
// and change nothing.
PortAttributes *inputAttrsForSet(SimStruct *S, int_T port, const char *call) {
  if (!valid(S) || !inSizes(S, call)) return nullptr;
  InputPort *p = inputPort(S, port, call);
  return p != nullptr ? &p->attrs : nullptr;
}

PortAttributes *outputAttrsForSet(SimStruct *S, int_T port, const char *call) {
  if (!valid(S) || !inSizes(S, call)) return nullptr;
  OutputPort *p = outputPort(S, port, call);
  return p != nullptr ? &p->attrs : nullptr;
}

// The attrs argument comes straight from inputAttrsForSet or outputAttrsForSet, so one body serves
// both directions. A rejected id leaves the earlier type in place and returns DYNAMICALLY_TYPED.
DTypeId setDataType(SimStruct *S, PortAttributes *attrs, DTypeId id, const char *call) {
  if (attrs == nullptr) return DYNAMICALLY_TYPED;
  // DYNAMICALLY_TYPED has no element size, so it is excepted by name; without that, a port could
  // not ask to inherit its type.
  if (id != DYNAMICALLY_TYPED && orvane::simulink::detail::elementSize(id) == 0) {
    misuse(S, call, "data type id " + std::to_string(id) + " is not a built-in type");
    return DYNAMICALLY_TYPED;
  }
  attrs->dataType = id;
  return id;
}

CSignal_T setComplex(SimStruct *S, PortAttributes *attrs, CSignal_T csig, const char *call) {
  if (attrs == nullptr) return COMPLEX_INHERITED;
  // Callers from C can pass any integer here, so the three legal values are compared one by one.
  if (csig != COMPLEX_INHERITED && csig != COMPLEX_NO && csig != COMPLEX_YES) {
    misuse(S, call,
           "complexity " + std::to_string(csig) +
               " is not COMPLEX_NO, COMPLEX_YES or "
               "COMPLEX_INHERITED");
    return COMPLEX_INHERITED;
  }
  attrs->complexSignal = csig;
  return csig;
}

// Returns nothing, as the ss* calls built on it do, so a rejected value shows up in the error
// status alone and the previous setting stays.
void setFrame(SimStruct *S, PortAttributes *attrs, Frame_T val, const char *call) {
  if (attrs == nullptr) return;
  if (val != FRAME_INHERITED && val != FRAME_NO && val != FRAME_YES) {
    misuse(S, call,
           "frame setting " + std::to_string(static_cast<int>(val)) +
               " is not FRAME_NO, FRAME_YES or FRAME_INHERITED");
    return;
  }
  attrs->frameData = val;
}

// Returns 1 on success and 0 on failure, and changes the port only after all checks, so rows, cols
// and width stay consistent with each other.
int_T setDimensions(SimStruct *S, PortAttributes *attrs, int_T m, int_T n, const char *call) {
  if (attrs == nullptr) return 0;
  if ((m < 0 && m != DYNAMICALLY_SIZED) || (n < 0 && n != DYNAMICALLY_SIZED)) {
    misuse(S, call, "dimensions " + std::to_string(m) + "x" + std::to_string(n) + " are invalid");
    return 0;
  }
  // The product is formed in 64 bits, before m * n is computed as int below. 65536 x 65536 gives
  // 4294967296, above INT_MAX, and is refused; in int arithmetic it would already have overflowed.
  if (m >= 0 && n >= 0 && static_cast<long long>(m) * n > INT_MAX) {
    misuse(
        S, call,
        "dimensions " + std::to_string(m) + "x" + std::to_string(n) + " overflow the port width");
    return 0;
  }
  attrs->rows = m;
  attrs->cols = n;
  // One open dimension leaves the whole width open: 4 x 8 gives 32, but 4 x DYNAMICALLY_SIZED
  // gives DYNAMICALLY_SIZED, not a negative product.
  attrs->width = (m < 0 || n < 0) ? DYNAMICALLY_SIZED : m * n;
  return 1;
}

// Sets all three sizes, so a width replaces any matrix shape given before: width 5 becomes 5 x 1,
// and an open width leaves both dimensions open. Width 0 is accepted.
int_T setWidth(SimStruct *S, PortAttributes *attrs, int_T width, const char *call) {
  if (attrs == nullptr) return 0;
  if (width < 0 && width != DYNAMICALLY_SIZED) {
    misuse(S, call, "width " + std::to_string(width) + " is invalid");
    return 0;
  }
  attrs->width = width;
  attrs->rows = width;
  attrs->cols = width < 0 ? DYNAMICALLY_SIZED : 1;
  return 1;
}

// Bounds the vectors that the port-count setters allocate, so a garbage count is reported instead
// of attempted.
constexpr int kMaxPorts = 1 << 16;

bool checkPortCount(SimStruct *S, int_T n, const char *call) {
  if (n < 0 || n > kMaxPorts) {
    misuse(S, call, "invalid number of ports " + std::to_string(n));
    return false;
  }
  return true;
}

// Does not check S; the callers do that first. The list is sized by ssSetNumSampleTimes, which
// must therefore run before a period or offset is set.
orvane::simulink::detail::SampleTime *sampleTime(SimStruct *S, int_T index, const char *call) {
  if (index < 0 || static_cast<size_t>(index) >= S->sampleTimes.size()) {
    misuse(S, call,
           "sample time index " + std::to_string(index) +
               " out of range (the block "
               "registered " +
               std::to_string(S->numSampleTimes) + ")");
    return nullptr;
  }
  return &S->sampleTimes[index];
}

}  // namespace

extern "C" {

/* ---- parameters ---- */

int_T ssSetNumSFcnParams(SimStruct *S, int_T nSFcnParams) {
  if (!valid(S) || !inSizes(S, "ssSetNumSFcnParams")) return 0;
  if (nSFcnParams < 0) {
    misuse(S, "ssSetNumSFcnParams", "negative count " + std::to_string(nSFcnParams));
    return 0;
  }
  // This is the number the S-function expects. It is kept apart from the number of parameters the
  // dialog supplied, which ssGetSFcnParamsCount returns, so that the two can be compared.
  S->numSFcnParams = nSFcnParams;
  return nSFcnParams;
}

int_T ssGetNumSFcnParams(SimStruct *S) { return valid(S) ? S->numSFcnParams : 0; }

int_T ssGetSFcnParamsCount(SimStruct *S) {
  return valid(S) ? static_cast<int_T>(S->params.size()) : 0;
}

// The index is checked against what the dialog supplied, not against the expected count, because
// only supplied entries exist in params.
const mxArray *ssGetSFcnParam(SimStruct *S, int_T index) {
  if (!valid(S)) return nullptr;
  if (index < 0 || static_cast<size_t>(index) >= S->params.size()) {
    misuse(S, "ssGetSFcnParam",
           "parameter index " + std::to_string(index) + " out of range (the dialog supplied " +
               std::to_string(S->params.size()) + ")");
    return nullptr;
  }
  return S->params[index];
}

/* ---- ports ---- */

boolean_T ssSetNumInputPorts(SimStruct *S, int_T nInputPorts) {
  if (!valid(S) || !inSizes(S, "ssSetNumInputPorts")) return 0;
  if (!checkPortCount(S, nInputPorts, "ssSetNumInputPorts")) return 0;
  // Replaces all ports with default ones, so a repeated call discards attributes set earlier. The
  // count has to be set before any attribute, since until then every index is out of range.
  S->inputs.assign(nInputPorts, InputPort{});
  return 1;
}

boolean_T ssSetNumOutputPorts(SimStruct *S, int_T nOutputPorts) {
  if (!valid(S) || !inSizes(S, "ssSetNumOutputPorts")) return 0;
  if (!checkPortCount(S, nOutputPorts, "ssSetNumOutputPorts")) return 0;
  S->outputs.assign(nOutputPorts, OutputPort{});
  return 1;
}

int_T ssGetNumInputPorts(SimStruct *S) {
  return valid(S) ? static_cast<int_T>(S->inputs.size()) : 0;
}

int_T ssGetNumOutputPorts(SimStruct *S) {
  return valid(S) ? static_cast<int_T>(S->outputs.size()) : 0;
}

DTypeId ssSetInputPortDataType(SimStruct *S, int_T port, DTypeId id) {
  // The attribute lookup does the validity, phase and index checks; setDataType then sees either a
  // usable port or nullptr. The other port setters follow the same pattern.
  return setDataType(S, inputAttrsForSet(S, port, "ssSetInputPortDataType"), id,
                     "ssSetInputPortDataType");
}

DTypeId ssSetOutputPortDataType(SimStruct *S, int_T port, DTypeId id) {
  return setDataType(S, outputAttrsForSet(S, port, "ssSetOutputPortDataType"), id,
                     "ssSetOutputPortDataType");
}

DTypeId ssGetInputPortDataType(SimStruct *S, int_T port) {
  // Getters have no phase check, but a bad index still sets the error status, and the value
  // returned then is the same as for an undecided port.
  InputPort *p = inputPort(S, port, "ssGetInputPortDataType");
  return p != nullptr ? p->attrs.dataType : DYNAMICALLY_TYPED;
}

DTypeId ssGetOutputPortDataType(SimStruct *S, int_T port) {
  OutputPort *p = outputPort(S, port, "ssGetOutputPortDataType");
  return p != nullptr ? p->attrs.dataType : DYNAMICALLY_TYPED;
}

CSignal_T ssSetInputPortComplexSignal(SimStruct *S, int_T port, CSignal_T csig) {
  return setComplex(S, inputAttrsForSet(S, port, "ssSetInputPortComplexSignal"), csig,
                    "ssSetInputPortComplexSignal");
}

CSignal_T ssSetOutputPortComplexSignal(SimStruct *S, int_T port, CSignal_T csig) {
  return setComplex(S, outputAttrsForSet(S, port, "ssSetOutputPortComplexSignal"), csig,
                    "ssSetOutputPortComplexSignal");
}

CSignal_T ssGetInputPortComplexSignal(SimStruct *S, int_T port) {
  InputPort *p = inputPort(S, port, "ssGetInputPortComplexSignal");
  return p != nullptr ? p->attrs.complexSignal : COMPLEX_INHERITED;
}

CSignal_T ssGetOutputPortComplexSignal(SimStruct *S, int_T port) {
  OutputPort *p = outputPort(S, port, "ssGetOutputPortComplexSignal");
  return p != nullptr ? p->attrs.complexSignal : COMPLEX_INHERITED;
}

void ssSetInputPortFrameData(SimStruct *S, int_T port, Frame_T val) {
  setFrame(S, inputAttrsForSet(S, port, "ssSetInputPortFrameData"), val, "ssSetInputPortFrameData");
}

void ssSetOutputPortFrameData(SimStruct *S, int_T port, Frame_T val) {
  setFrame(S, outputAttrsForSet(S, port, "ssSetOutputPortFrameData"), val,
           "ssSetOutputPortFrameData");
}

Frame_T ssGetInputPortFrameData(SimStruct *S, int_T port) {
  InputPort *p = inputPort(S, port, "ssGetInputPortFrameData");
  return p != nullptr ? p->attrs.frameData : FRAME_INHERITED;
}

Frame_T ssGetOutputPortFrameData(SimStruct *S, int_T port) {
  OutputPort *p = outputPort(S, port, "ssGetOutputPortFrameData");
  return p != nullptr ? p->attrs.frameData : FRAME_INHERITED;
}

int_T ssSetInputPortMatrixDimensions(SimStruct *S, int_T port, int_T m, int_T n) {
  return setDimensions(S, inputAttrsForSet(S, port, "ssSetInputPortMatrixDimensions"), m, n,
                       "ssSetInputPortMatrixDimensions");
}

int_T ssSetOutputPortMatrixDimensions(SimStruct *S, int_T port, int_T m, int_T n) {
  return setDimensions(S, outputAttrsForSet(S, port, "ssSetOutputPortMatrixDimensions"), m, n,
                       "ssSetOutputPortMatrixDimensions");
}

int_T ssSetInputPortWidth(SimStruct *S, int_T port, int_T width) {
  return setWidth(S, inputAttrsForSet(S, port, "ssSetInputPortWidth"), width,
                  "ssSetInputPortWidth");
}

int_T ssSetOutputPortWidth(SimStruct *S, int_T port, int_T width) {
  return setWidth(S, outputAttrsForSet(S, port, "ssSetOutputPortWidth"), width,
                  "ssSetOutputPortWidth");
}

int_T ssGetInputPortWidth(SimStruct *S, int_T port) {
  InputPort *p = inputPort(S, port, "ssGetInputPortWidth");
  // 0 stands for a bad port here, while a port still to be sized gives DYNAMICALLY_SIZED, so
  // callers should not treat the result as a count before sizes are settled.
  return p != nullptr ? p->attrs.width : 0;
}

int_T ssGetOutputPortWidth(SimStruct *S, int_T port) {
  OutputPort *p = outputPort(S, port, "ssGetOutputPortWidth");
  return p != nullptr ? p->attrs.width : 0;
}

void ssSetInputPortDirectFeedThrough(SimStruct *S, int_T port, int_T dirFeed) {
  // Any nonzero flag is normalised to true, so the getter does not return the caller's original
  // number.
  if (PortAttributes *attrs = inputAttrsForSet(S, port, "ssSetInputPortDirectFeedThrough"))
    attrs->directFeedThrough = dirFeed != 0;
}

int_T ssGetInputPortDirectFeedThrough(SimStruct *S, int_T port) {
  InputPort *p = inputPort(S, port, "ssGetInputPortDirectFeedThrough");
  return p != nullptr ? p->attrs.directFeedThrough : 0;
}

void ssSetInputPortRequiredContiguous(SimStruct *S, int_T port, int_T flag) {
  if (PortAttributes *attrs = inputAttrsForSet(S, port, "ssSetInputPortRequiredContiguous"))
    attrs->requiredContiguous = flag != 0;
}

int_T ssGetInputPortRequiredContiguous(SimStruct *S, int_T port) {
  InputPort *p = inputPort(S, port, "ssGetInputPortRequiredContiguous");
  return p != nullptr ? p->attrs.requiredContiguous : 0;
}

// The contiguous view of an input. It is available just for ports declared contiguous in
// mdlInitializeSizes; the others are read through signalPtrs, and each view refuses the ports of
// the other.
const void *ssGetInputPortSignal(SimStruct *S, int_T port) {
  static const char *const call = "ssGetInputPortSignal";
  InputPort *p = inputPort(S, port, call);
  // The order matters: inputPort has already rejected a null S by the time inRun reads its fields.
  if (p == nullptr || !inRun(S, call)) return nullptr;
  if (!p->attrs.requiredContiguous) {
    misuse(S, call,
           "input port " + std::to_string(port) +
               " is not contiguous (declare it with ssSetInputPortRequiredContiguous, or "
               "read it through ssGetInputPortSignalPtrs)");
    // The port's own buffer had this size, so it fits.
    p->misuseZeros.assign(static_cast<size_t>(orvane::simulink::detail::portBytes(p->attrs)) + 16,
                          0);
    // The block may read the result before it returns to the engine, so it gets a buffer of zeros
    // rather than nullptr. The 16 extra bytes keep the pointer non-null even when the port size is
    // 0. The buffer belongs to the port and stays until it is next assigned.
    return p->misuseZeros.data();
  }
  return p->signal;
}

// Shared by the two pointer-view calls. With realOnly set, a port that is not double is refused as
// well, which is what makes the cast in ssGetInputPortRealSignalPtrs valid.
static InputPtrsType signalPtrs(SimStruct *S, int_T port, const char *call, bool realOnly) {
  InputPort *p = inputPort(S, port, call);
  if (p == nullptr || !inRun(S, call)) return nullptr;
  const char *problem = nullptr;
  if (p->attrs.requiredContiguous)
    problem = " is contiguous (read it through ssGetInputPortSignal)";
  else if (realOnly && p->attrs.dataType != SS_DOUBLE)
    problem = " is not of type double (read it through ssGetInputPortSignalPtrs)";
  // Contiguity is tested first, so a contiguous int16 port is told about the contiguous call, not
  // about its type.
  if (problem != nullptr) {
    misuse(S, call, "input port " + std::to_string(port) + problem);
    // Every pointer points at the same zeros, one element of the widest type (complex double).
    size_t width = p->attrs.width > 0 ? static_cast<size_t>(p->attrs.width) : 0;
    // 2 * 8 bytes for a complex double plus 16 spare gives 32 bytes, enough for whatever element
    // type the block believes it is reading.
    p->misuseZeros.assign(2 * sizeof(real_T) + 16, 0);
    // One pointer per element, so loops over the port width stay in bounds; the extra one keeps
    // data() non-null for width 0. The zeros must be assigned first, because the assignment can
    // move the buffer these pointers refer to.
    p->misusePtrs.assign(width + 1, p->misuseZeros.data());
    return p->misusePtrs.data();
  }
  return p->elementPtrs.data();
}

InputRealPtrsType ssGetInputPortRealSignalPtrs(SimStruct *S, int_T port) {
  return reinterpret_cast<InputRealPtrsType>(
      signalPtrs(S, port, "ssGetInputPortRealSignalPtrs", true));
}

InputPtrsType ssGetInputPortSignalPtrs(SimStruct *S, int_T port) {
  return signalPtrs(S, port, "ssGetInputPortSignalPtrs", false);
}

// Returns the port's own buffer, so what the block writes is stored in place. Writing past the
// declared size is not detected here.
void *ssGetOutputPortSignal(SimStruct *S, int_T port) {
  static const char *const call = "ssGetOutputPortSignal";
  OutputPort *p = outputPort(S, port, call);
  if (p == nullptr || !inRun(S, call)) return nullptr;
  return p->buffer.data();
}

/* ---- sample times ---- */

int_T ssSetNumSampleTimes(SimStruct *S, int_T nSampleTimes) {
  static const char *const call = "ssSetNumSampleTimes";
  if (!valid(S) || !inSizes(S, call)) return 0;
  // Tested ahead of the range check so that the message names the real reason. The return value
  // echoes the request, so the failure is visible in the error status alone.
  if (nSampleTimes == PORT_BASED_SAMPLE_TIMES) {
    misuse(S, call, "port-based sample times are not supported");
    return PORT_BASED_SAMPLE_TIMES;
  }
  if (nSampleTimes < 1 || nSampleTimes > 64) {
    misuse(S, call, "invalid number of sample times " + std::to_string(nSampleTimes));
    return 0;
  }
  S->numSampleTimes = nSampleTimes;
  // Resets all periods and offsets to their defaults, so repeating the call loses times set before
  // it.
  S->sampleTimes.assign(nSampleTimes, orvane::simulink::detail::SampleTime{});
  return nSampleTimes;
}

int_T ssGetNumSampleTimes(SimStruct *S) { return valid(S) ? S->numSampleTimes : 0; }

time_T ssSetSampleTime(SimStruct *S, int_T st_index, time_T period) {
  static const char *const call = "ssSetSampleTime";
  // Unlike the port setters, this is also allowed in mdlInitializeSampleTimes, the callback meant
  // for it.
  if (!valid(S) || !inSizesOrSampleTimes(S, call)) return 0;
  auto *st = sampleTime(S, st_index, call);
  if (st == nullptr) return 0;
  // The period is stored without checking its value; offset and period are set by separate calls
  // and are not compared here.
  st->period = period;
  return period;
}

time_T ssSetOffsetTime(SimStruct *S, int_T st_index, time_T offset) {
  static const char *const call = "ssSetOffsetTime";
  if (!valid(S) || !inSizesOrSampleTimes(S, call)) return 0;
  auto *st = sampleTime(S, st_index, call);
  if (st == nullptr) return 0;
  st->offset = offset;
  return offset;
}

time_T ssGetSampleTime(SimStruct *S, int_T st_index) {
  if (!valid(S)) return 0;
  // An index out of range sets the error status even though this is a getter, and the 0 returned
  // is not a real period.
  auto *st = sampleTime(S, st_index, "ssGetSampleTime");
  return st != nullptr ? st->period : 0;
}

time_T ssGetOffsetTime(SimStruct *S, int_T st_index) {
  if (!valid(S)) return 0;
  auto *st = sampleTime(S, st_index, "ssGetOffsetTime");
  return st != nullptr ? st->offset : 0;
}

/* ---- work data, options, mode ---- */

int_T ssSetNumPWork(SimStruct *S, int_T nPWork) {
  static const char *const call = "ssSetNumPWork";
  if (!valid(S) || !inSizes(S, call)) return 0;
  // Separated from the range check below, which would otherwise refuse it with a less useful
  // message about the count.
  if (nPWork == DYNAMICALLY_SIZED) {
    misuse(S, call, "dynamically sized work vectors are not supported");
    return 0;
  }
  if (nPWork < 0 || nPWork > (1 << 20)) {
    misuse(S, call, "invalid number of pointer work slots " + std::to_string(nPWork));
    return 0;
  }
  S->numPWork = nPWork;
  // All slots start as nullptr, so a block can tell in mdlTerminate which ones it filled. Earlier
  // contents are dropped without being freed; what the slots point to belongs to the block.
  S->pwork.assign(nPWork, nullptr);
  return nPWork;
}

int_T ssGetNumPWork(SimStruct *S) { return valid(S) ? S->numPWork : 0; }

void **ssGetPWork(SimStruct *S) {
  // With no slots there is no array, so callers that registered 0 must be ready for nullptr.
  if (!valid(S) || S->pwork.empty()) return nullptr;
  return S->pwork.data();
}

void *ssGetUserData(SimStruct *S) { return valid(S) ? S->userData : nullptr; }

void ssSetUserData(SimStruct *S, void *data) {
  // Keeps the bare pointer and does not free the one it replaces; a null or invalid S is ignored.
  if (valid(S)) S->userData = data;
}

uint_T ssGetOptions(SimStruct *S) { return valid(S) ? S->options : 0; }

void ssSetOptions(SimStruct *S, uint_T options) {
  if (valid(S)) S->options = options;  // assigns, as the real macro does
}

SS_SimMode ssGetSimMode(SimStruct *S) { return valid(S) ? S->simMode : SS_SIMMODE_NORMAL; }

// The pointer refers to the string inside the SimStruct, so it is valid while that string is
// unchanged. An invalid S gives an empty string, so the result can be printed without a null test.
const char_T *ssGetPath(SimStruct *S) { return valid(S) ? S->path.c_str() : ""; }

const char_T *ssGetModelName(SimStruct *S) {
  // For a block's SimStruct Simulink answers the S-function's name, not the model's.
  return valid(S) ? S->functionName.c_str() : "";
}

time_T ssGetT(SimStruct *S) { return valid(S) ? S->time : 0.0; }

/* ---- errors ---- */

void ssSetErrorStatus(SimStruct *S, const char_T *msg) {
  // A message built in a local buffer would be gone by then; it needs static or longer-lived
  // storage. A call here also replaces a text that misuse set earlier, and passing nullptr clears
  // it.
  if (valid(S)) S->errorStatus = msg;  // the pointer only; read after the callback returns
}

// Nullptr means no error, but it is also the answer for an invalid S.
const char_T *ssGetErrorStatus(SimStruct *S) { return valid(S) ? S->errorStatus : nullptr; }

}  // extern "C"
