// The helper blocks that the engine computes itself, by type: constant, step, source, sink (one
// file each, their shared parts in native_support.cpp).
#include "native_blocks.h"

#include "native_support.h"

namespace orvane::simulink::detail {

std::unique_ptr<NativeBlock> makeNativeBlock(const std::string &type) {
  if (type == "constant") return makeConstant();
  if (type == "step") return makeStep();
  if (type == "source") return makeSource();
  if (type == "sink") return makeSink();
  return nullptr;
}

}  // namespace orvane::simulink::detail
