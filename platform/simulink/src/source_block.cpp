// The source block: a tone or a ramp, frames of vector_length samples in one of five data types,
// complex or as an I/Q pair of ports.
#include <cmath>

#include "native_support.h"
#include "orvane/text.h"

namespace orvane::simulink::detail {

namespace {

// Fills each output frame with a cosine and sine pair or a rising and falling ramp, computed from
// a running sample count. initialize checks the settings and declares the ports, start rewinds the
// count, and each outputs call writes one frame and leaves the count where the next frame begins,
// so frames join without a gap. The data type, complex flag and length read in initialize decide
// both the declared ports and how outputs writes into them, so the two must agree.
constexpr double kPi = 3.14159265358979323846;

// Matches exactly, case included: "INT16 Complex" gives SS_INT16 with complex true, while "int16"
// fails. On failure *type is left as it was, but *complex may already be changed.
bool parseDataType(const std::string &text, DTypeId *type, bool *complex) {
  std::string name = text;
  *complex = false;
  const std::string suffix = " Complex";
  if (name.size() > suffix.size() && endsWith(name, suffix)) {
    *complex = true;
    name.erase(name.size() - suffix.size());
  }
  static const std::pair<const char *, DTypeId> names[] = {{"DOUBLE", SS_DOUBLE},
                                                           {"SINGLE", SS_SINGLE},
                                                           {"INT8", SS_INT8},
                                                           {"INT16", SS_INT16},
                                                           {"INT32", SS_INT32}};
  for (const auto &n : names)
    if (name == n.first) {
      *type = n.second;
      return true;
    }
  return false;
}

class Source : public NativeBlock {
 public:
  void initialize(SimStruct *S, const Block &b) override {
    std::string signal = fieldOf(b, "signal");
    if (signal == "tone")
      tone_ = true;
    else if (signal == "ramp")
      tone_ = false;
    else
      badSetting(S, "signal", signal, "must be 'tone' or 'ramp'");
    frequency_ = realScalar(S, b, "frequency");
    amplitude_ = realScalar(S, b, "amplitude");
    sampleRate_ = realScalar(S, b, "sample_rate");
    // Written as a negated comparison so that NaN is refused too; outputs divides by this rate.
    if (!(sampleRate_ > 0) || !std::isfinite(sampleRate_))
      badSetting(S, "sample_rate", fieldOf(b, "sample_rate"), "must be a positive number");
    // A frame holds at least one sample: a source of empty frames feeds nothing.
    length_ = static_cast<int>(integerScalar(S, b, "vector_length", 1, 1 << 24));
    std::string datatype = fieldOf(b, "datatype");
    if (!parseDataType(datatype, &type_, &complex_))
      badSetting(S, "datatype", datatype,
                 "is not DOUBLE, SINGLE, INT8, INT16 or INT32, optionally followed by ' Complex'");
    S->outputs.assign(complex_ ? 1 : 2, OutputPort{});
    for (size_t p = 0; p < S->outputs.size(); ++p)
      declareOutput(S, static_cast<int>(p), type_, length_, complex_, FRAME_YES);
  }
  void start(SimStruct *, int64_t) override { sample_ = 0; }
  void outputs(SimStruct *S, int64_t) override {
    void *first = S->outputs[0].buffer.data();
    void *second = complex_ ? nullptr : S->outputs[1].buffer.data();
    for (int i = 0; i < length_; ++i, ++sample_) {
      double n = static_cast<double>(sample_), iv, qv;
      if (tone_) {
        // Phase from the sample count modulo one period, so that long runs keep their precision.
        double cycles = std::fmod(n * frequency_ / sampleRate_, 1.0);
        iv = amplitude_ * std::cos(2 * kPi * cycles);
        qv = amplitude_ * std::sin(2 * kPi * cycles);
      } else {
        // The ramp grows with the sample count and does not wrap here: amplitude 0.5 gives 1.5 and
        // -1.5 at sample 3.
        iv = amplitude_ * n;
        qv = -amplitude_ * n;
      }
      if (complex_) {
        // Indices count real values, not complex samples: sample 3 fills elements 6 and 7.
        store(first, type_, 2 * static_cast<size_t>(i), iv);
        store(first, type_, 2 * static_cast<size_t>(i) + 1, qv);
      } else {
        store(first, type_, i, iv);
        store(second, type_, i, qv);
      }
    }
  }

 private:
  bool tone_ = true, complex_ = true;
  double frequency_ = 0, amplitude_ = 0, sampleRate_ = 1;
  int length_ = 0;
  DTypeId type_ = SS_DOUBLE;
  int64_t sample_ = 0;
};

}  // namespace

std::unique_ptr<NativeBlock> makeSource() { return std::make_unique<Source>(); }

}  // namespace orvane::simulink::detail
