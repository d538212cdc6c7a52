// The step block: a double scalar that changes at given simulation steps (frequency ports).
#include <cmath>

#include "native_support.h"

namespace orvane::simulink::detail {

namespace {

class Step : public NativeBlock {
 public:
  void initialize(SimStruct *S, const Block &b) override {
    size_t rows = 0, cols = 0;
    std::vector<double> v = realNumbers(S, b, "steps", &rows, &cols);
    const std::string text = fieldOf(b, "steps");
    if (cols == 2 && rows > 1) {
      // One row per change: [step value; step value; ...] (column-major).
      for (size_t r = 0; r < rows; ++r) changes_.push_back({v[r], v[rows + r]});
    } else if ((rows == 1 || cols == 1) && v.size() % 2 == 0) {
      // Pairs in a row: [[step, value], [step, value]] concatenates to [step value step value].
      for (size_t i = 0; i < v.size(); i += 2) changes_.push_back({v[i], v[i + 1]});
    } else {
      badSetting(S, "steps", text, "must list pairs [step, value]");
    }
    double last = -1;
    for (const Change &c : changes_) {
      if (!(c.step >= 0) || c.step != std::trunc(c.step) || c.step <= last)
        badSetting(S, "steps", text, "must list increasing step numbers from 0");
      last = c.step;
    }
    S->outputs.assign(1, OutputPort{});
    declareOutput(S, 0, SS_DOUBLE, 1, false, FRAME_NO);
  }
  void start(SimStruct *, int64_t) override { next_ = 0; }
  void outputs(SimStruct *S, int64_t step) override {
    auto *y = reinterpret_cast<double *>(S->outputs[0].buffer.data());
    while (next_ < changes_.size() && changes_[next_].step <= static_cast<double>(step)) {
      *y = changes_[next_].value;
      ++next_;
    }
  }

 private:
  struct Change {
    double step, value;
  };
  std::vector<Change> changes_;
  size_t next_ = 0;
};

// "DOUBLE", "INT16 Complex", ...: false for anything else.
}  // namespace

std::unique_ptr<NativeBlock> makeStep() { return std::make_unique<Step>(); }

}  // namespace orvane::simulink::detail
