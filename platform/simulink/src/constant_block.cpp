// The constant block: a fixed double value (str2num of its dialog), real or complex, any number
// of elements.
#include "mask.h"
#include "native_support.h"

namespace orvane::simulink::detail {

namespace {

class Constant : public NativeBlock {
 public:
  // Evaluates the dialog text once and keeps the numbers for start(). A matrix is flattened to its
  // element count: a 2-by-3 value gives a port of width 6. The mask error is rethrown as
  // NativeError, the type the engine turns into a failure that names this block.
  void initialize(SimStruct *S, const Block &b) override {
    std::string text = fieldOf(b, "value");
    host::ArrayPtr value;
    try {
      value = evaluateNumber(text, "value", S->path);
    } catch (const MaskError &e) {
      throw NativeError(e.what());
    }
    if (!mxIsDouble(value.get()) || mxIsEmpty(value.get()))
      badSetting(S, "value", text, "is not a number");
    size_t n = mxGetNumberOfElements(value.get());
    re_.assign(mxGetPr(value.get()), mxGetPr(value.get()) + n);
    complex_ = mxIsComplex(value.get());
    if (complex_) im_.assign(mxGetPi(value.get()), mxGetPi(value.get()) + n);
    S->outputs.assign(1, OutputPort{});
    declareOutput(S, 0, SS_DOUBLE, static_cast<int>(n), complex_, FRAME_NO);
  }
  // Complex elements are interleaved in the port buffer: 1+3i and 2+4i are stored as 1, 3, 2, 4.
  void start(SimStruct *S, int64_t) override {
    auto *y = reinterpret_cast<double *>(S->outputs[0].buffer.data());
    for (size_t i = 0; i < re_.size(); ++i) {
      if (complex_) {
        y[2 * i] = re_[i];
        y[2 * i + 1] = im_[i];
      } else {
        y[i] = re_[i];
      }
    }
  }
  // Nothing to do per step, as the buffer keeps what start() wrote.
  void outputs(SimStruct *, int64_t) override {}

 private:
  std::vector<double> re_, im_;
  bool complex_ = false;
};

}  // namespace

std::unique_ptr<NativeBlock> makeConstant() { return std::make_unique<Constant>(); }

}  // namespace orvane::simulink::detail
