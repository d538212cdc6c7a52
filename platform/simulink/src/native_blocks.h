// Helper blocks that the engine computes itself (no MEX module): constant, step, source, sink.
// They keep their ports in a SimStruct like S-function blocks, so lines and buffers work alike.
#ifndef ORVANE_SIMULINK_NATIVE_BLOCKS_H
#define ORVANE_SIMULINK_NATIVE_BLOCKS_H

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "orvane/simulink.h"
#include "simstruct_impl.h"

namespace orvane::simulink::detail {

// A bad setting of a helper block, or a file it cannot write; the text is the model's error.
struct NativeError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

class NativeBlock {
 public:
  virtual ~NativeBlock() = default;
  // Declares the ports on S from the dialog (during model update).
  virtual void initialize(SimStruct *S, const Block &block) = 0;
  // After the input ports have been resolved from the lines.
  virtual void check(SimStruct *S) {}
  virtual void start(SimStruct *S, int64_t steps) {}
  virtual void outputs(SimStruct *S, int64_t step) = 0;
  // End of a simulation in which start ran (the sink writes its file).
  virtual void finish(SimStruct *S) {}
  virtual std::vector<Recording> *recordings() { return nullptr; }
};

std::unique_ptr<NativeBlock> makeNativeBlock(const std::string &type);

// Writing what a sink recorded (sink_files.cpp).
void writeMatFile(const std::string &file, const std::string &variable,
                  const std::vector<Recording> &ports);
void writeCfile(const std::string &file, const std::vector<Recording> &ports);
std::string matVariableName(const std::string &blockName);

}  // namespace orvane::simulink::detail

#endif
