// The SimStruct of the emulated Simulink and the internals the engine shares with the ss*
// functions and the entry glue. Not installed: blocks see only simstruc.h.
#ifndef ORVANE_SIMULINK_SIMSTRUCT_IMPL_H
#define ORVANE_SIMULINK_SIMSTRUCT_IMPL_H

#include <cstdint>
#include <string>
#include <vector>

#include "simstruc.h"

namespace orvane::simulink::detail {

constexpr uint32_t kSimStructMagic = 0x53536f72;  // "roSS"

// Which callback is running on a SimStruct; decides which ss* calls are allowed.
enum class Phase { None, Sizes, SampleTimes, Start, Outputs, Terminate, Native };

const char *phaseName(Phase phase);

struct PortAttributes {
  DTypeId dataType = SS_DOUBLE;
  int width = DYNAMICALLY_SIZED;
  int rows = DYNAMICALLY_SIZED;
  int cols = DYNAMICALLY_SIZED;
  CSignal_T complexSignal = COMPLEX_NO;
  Frame_T frameData = FRAME_NO;
  int directFeedThrough = 0;
  int requiredContiguous = 0;
};

struct OutputPort {
  PortAttributes attrs;
  // Interleaved re/im for a complex port: 2 * width * element size bytes. Never empty, so that a
  // zero-width port still has a valid address.
  std::vector<unsigned char> buffer;
};

struct InputPort {
  PortAttributes attrs;
  const void *signal = nullptr;           // first element of the driving buffer (contiguous view)
  std::vector<const void *> elementPtrs;  // one pointer per element (pointer-array view)
  std::vector<unsigned char> zeros;       // what an unconnected port reads
  // Handed out instead of the real signal when the block reads the port the wrong way, so that
  // the misuse reads zeros until the engine stops after the callback.
  std::vector<unsigned char> misuseZeros;
  std::vector<const void *> misusePtrs;
};

struct SampleTime {
  double period = INHERITED_SAMPLE_TIME;
  double offset = 0.0;
};

}  // namespace orvane::simulink::detail

struct SimStruct_tag {
  uint32_t magic = orvane::simulink::detail::kSimStructMagic;
  std::string path;          // block path; the S-function name in MATLAB mode
  std::string functionName;  // the S-function (MEX module) Simulink expects to answer
  const OrvaneSFunctionMethods *methods = nullptr;  // stored by the glue at the first call
  bool awaitingFirstCall = false;
  SS_SimMode simMode = SS_SIMMODE_NORMAL;
  orvane::simulink::detail::Phase phase = orvane::simulink::detail::Phase::None;

  std::vector<const mxArray *> params;  // supplied by the mask; owned by the engine
  int numSFcnParams = 0;                // declared by the block

  std::vector<orvane::simulink::detail::InputPort> inputs;
  std::vector<orvane::simulink::detail::OutputPort> outputs;
  bool portsAllocated = false;

  int numSampleTimes = 1;
  std::vector<orvane::simulink::detail::SampleTime> sampleTimes{1};

  int numPWork = 0;
  std::vector<void *> pwork;
  void *userData = nullptr;
  uint_T options = 0;

  const char_T *errorStatus = nullptr;
  std::string misuseText;  // error status set by the library itself (a call it does not support)

  double time = 0.0;
  int tid = 0;
};

namespace orvane::simulink::detail {

// SimStructs alive in this process; the glue accepts only these at Simulink's first call.
SimStruct *createSimStruct();
void destroySimStruct(SimStruct *S);
bool isLiveSimStruct(const SimStruct *S);

struct SimStructDeleter {
  void operator()(SimStruct *S) const { destroySimStruct(S); }
};

size_t elementSize(DTypeId id);  // 0 for an unknown id
// Width * element size, twice for a complex port; in 64 bits, which a port of any width fits.
uint64_t portBytes(const PortAttributes &attrs);

// Sets an error status of the library's own, naming the call.
void misuse(SimStruct *S, const char *call, const std::string &problem);

// The first-call encoding of a SimStruct pointer in x, and its reading in the glue.
mxArray *encodeSimStruct(SimStruct *S);
SimStruct *decodeSimStruct(const mxArray *x);

// Call codes in prhs[3] of the calls with nlhs < 0 (see simstruc.h).
int callCode(const mxArray *code);

std::string paramCountMessage(const std::string &path, const std::string &function, int expected,
                              int given);

}  // namespace orvane::simulink::detail

#endif
