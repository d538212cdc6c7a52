// Helper blocks that the engine computes itself (no MEX module): constant, step, source, sink.
// They keep their ports in a SimStruct like S-function blocks, so lines and buffers work alike.
#ifndef ORVANE_SIMULINK_NATIVE_BLOCKS_H
#define ORVANE_SIMULINK_NATIVE_BLOCKS_H

#include <cstdint>
#include <memory>
#include <optional>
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

// What drives an input port: the block, its SimStruct (whose own inputs a sink may read, as the
// frequency port of a receiver) and its output port from 0; block nullptr when unconnected.
struct Origin {
  const Block *block = nullptr;
  const SimStruct *S = nullptr;
  int port = -1;
};

class NativeBlock {
 public:
  virtual ~NativeBlock() = default;
  // Declares the ports on S from the dialog (during model update).
  virtual void initialize(SimStruct *S, const Block &block) = 0;
  // After the input ports have been resolved from the lines.
  virtual void check(SimStruct *S) {}
  // Before start: what drives each input port.
  virtual void connect(const std::vector<Origin> &origins) {}
  virtual void start(SimStruct *S, int64_t steps) {}
  virtual void outputs(SimStruct *S, int64_t step) = 0;
  // End of a simulation in which start ran (the sink completes its file); `complete` when every
  // step ran.
  virtual void finish(SimStruct *S, bool complete) {}
  // During the run, after this step's outputs: the block driving the first input port
  // reported an overrun on the read that delivered this step's frame (Engine::markOverrun).
  virtual void markOverrun(std::optional<std::uint64_t> lost) {}
  // Before start: whether markOverrun will be called for every overrun.
  virtual void setOverrunsTold(bool told) {}
  virtual std::vector<Recording> *recordings() { return nullptr; }
  virtual const SinkReport *report() const { return nullptr; }
};

std::unique_ptr<NativeBlock> makeNativeBlock(const std::string &type);

// The MAT-file variable named after a block (sink_files.cpp).
std::string matVariableName(const std::string &blockName);

}  // namespace orvane::simulink::detail

#endif
