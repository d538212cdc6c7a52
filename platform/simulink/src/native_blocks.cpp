// The helper blocks. constant: a fixed double value. step: a double scalar that changes at given
// simulation steps (frequency ports). source: a tone or a ramp, frames of vector_length samples in
// one of the five data types, complex or as an I/Q pair of ports. sink: records every input
// sample and writes a .mat or .cfile at the end of the run.
#include "native_blocks.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "mask.h"

namespace orvane::simulink::detail {

namespace {

constexpr double kPi = 3.14159265358979323846;

std::string fieldOf(const Block &b, const std::string &name) {
  auto it = b.dialog.find(name);
  return it != b.dialog.end() ? it->second : std::string();
}

[[noreturn]] void badSetting(const SimStruct *S, const std::string &field, const std::string &value,
                             const std::string &why) {
  throw NativeError("Invalid setting in '" + S->path + "' for parameter '" + field + "': '" +
                    value + "' " + why);
}

// A real double array from a dialog text, through str2num as the masks evaluate numbers.
std::vector<double> realNumbers(const SimStruct *S, const Block &b, const std::string &field,
                                size_t *rows = nullptr, size_t *cols = nullptr) {
  std::string text = fieldOf(b, field);
  host::ArrayPtr value;
  try {
    value = evaluateNumber(text, field, S->path);
  } catch (const MaskError &e) {
    throw NativeError(e.what());
  }
  if (!mxIsDouble(value.get()) || mxIsComplex(value.get()) || mxIsEmpty(value.get()))
    badSetting(S, field, text, "is not a real number");
  const double *pr = mxGetPr(value.get());
  if (rows != nullptr) *rows = mxGetM(value.get());
  if (cols != nullptr) *cols = mxGetN(value.get());
  return std::vector<double>(pr, pr + mxGetNumberOfElements(value.get()));
}

double realScalar(const SimStruct *S, const Block &b, const std::string &field) {
  std::vector<double> v = realNumbers(S, b, field);
  if (v.size() != 1) badSetting(S, field, fieldOf(b, field), "is not a scalar");
  return v[0];
}

int64_t integerScalar(const SimStruct *S, const Block &b, const std::string &field, int64_t min,
                      int64_t max) {
  double v = realScalar(S, b, field);
  if (!(v >= static_cast<double>(min) && v <= static_cast<double>(max)) || v != std::trunc(v))
    badSetting(S, field, fieldOf(b, field),
               "must be an integer from " + std::to_string(min) + " to " + std::to_string(max));
  return static_cast<int64_t>(v);
}

void declareOutput(SimStruct *S, int port, DTypeId type, int width, bool complex, Frame_T frame) {
  PortAttributes &p = S->outputs[port].attrs;
  p.dataType = type;
  p.width = width;
  p.rows = width;
  p.cols = 1;
  p.complexSignal = complex ? COMPLEX_YES : COMPLEX_NO;
  p.frameData = frame;
}

template <typename T>
T saturate(double v) {
  if (std::isnan(v)) return 0;
  double r = std::round(v);
  if (r <= static_cast<double>(std::numeric_limits<T>::min())) return std::numeric_limits<T>::min();
  if (r >= static_cast<double>(std::numeric_limits<T>::max())) return std::numeric_limits<T>::max();
  return static_cast<T>(r);
}

// Stores element `index` (counting re and im separately) of a buffer of the given type.
void store(void *buffer, DTypeId type, size_t index, double v) {
  switch (type) {
    case SS_DOUBLE:
      static_cast<double *>(buffer)[index] = v;
      break;
    case SS_SINGLE:
      static_cast<float *>(buffer)[index] = static_cast<float>(v);
      break;
    case SS_INT8:
      static_cast<int8_t *>(buffer)[index] = saturate<int8_t>(v);
      break;
    case SS_INT16:
      static_cast<int16_t *>(buffer)[index] = saturate<int16_t>(v);
      break;
    case SS_INT32:
      static_cast<int32_t *>(buffer)[index] = saturate<int32_t>(v);
      break;
    default:
      break;
  }
}

double load(const void *buffer, DTypeId type, size_t index) {
  switch (type) {
    case SS_DOUBLE:
      return static_cast<const double *>(buffer)[index];
    case SS_SINGLE:
      return static_cast<const float *>(buffer)[index];
    case SS_INT8:
      return static_cast<const int8_t *>(buffer)[index];
    case SS_UINT8:
      return static_cast<const uint8_t *>(buffer)[index];
    case SS_INT16:
      return static_cast<const int16_t *>(buffer)[index];
    case SS_UINT16:
      return static_cast<const uint16_t *>(buffer)[index];
    case SS_INT32:
      return static_cast<const int32_t *>(buffer)[index];
    case SS_UINT32:
      return static_cast<const uint32_t *>(buffer)[index];
    case SS_BOOLEAN:
      return static_cast<const uint8_t *>(buffer)[index];
    default:
      return 0;
  }
}

class Constant : public NativeBlock {
 public:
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
  void outputs(SimStruct *, int64_t) override {}

 private:
  std::vector<double> re_, im_;
  bool complex_ = false;
};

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
bool parseDataType(const std::string &text, DTypeId *type, bool *complex) {
  std::string name = text;
  *complex = false;
  const std::string suffix = " Complex";
  if (name.size() > suffix.size() &&
      name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0) {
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
    if (!(sampleRate_ > 0) || !std::isfinite(sampleRate_))
      badSetting(S, "sample_rate", fieldOf(b, "sample_rate"), "must be a positive number");
    length_ = static_cast<int>(integerScalar(S, b, "vector_length", 0, 1 << 24));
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
        iv = amplitude_ * n;
        qv = -amplitude_ * n;
      }
      if (complex_) {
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

enum class FileKind { None, Mat, Cfile };

bool endsWith(const std::string &s, const std::string &suffix) {
  return s.size() >= suffix.size() &&
         s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

class Sink : public NativeBlock {
 public:
  void initialize(SimStruct *S, const Block &b) override {
    name_ = b.name;
    file_ = fieldOf(b, "file");
    if (file_.empty())
      kind_ = FileKind::None;
    else if (endsWith(file_, ".mat"))
      kind_ = FileKind::Mat;
    else if (endsWith(file_, ".cfile"))
      kind_ = FileKind::Cfile;
    else
      badSetting(S, "file", file_, "must name a .mat or .cfile file (or be empty)");
    int n = static_cast<int>(integerScalar(S, b, "inputs", 1, 64));
    S->inputs.assign(n, InputPort{});
    for (InputPort &p : S->inputs) {
      // Everything is taken from the driving port.
      p.attrs.dataType = DYNAMICALLY_TYPED;
      p.attrs.complexSignal = COMPLEX_INHERITED;
      p.attrs.frameData = FRAME_INHERITED;
      p.attrs.directFeedThrough = 1;
      p.attrs.requiredContiguous = 1;
    }
  }
  void check(SimStruct *S) override {
    if (kind_ != FileKind::Cfile) return;
    const auto &in = S->inputs;
    bool one = in.size() == 1;
    bool pair = in.size() == 2 && in[0].attrs.complexSignal != COMPLEX_YES &&
                in[1].attrs.complexSignal != COMPLEX_YES && in[0].attrs.width == in[1].attrs.width;
    if (!one && !pair)
      throw NativeError("Sink '" + S->path +
                        "' writes a .cfile from one port (real or complex) "
                        "or from two real ports of equal width (I and Q).");
  }
  void start(SimStruct *S, int64_t steps) override {
    recordings_.assign(S->inputs.size(), Recording{});
    for (size_t j = 0; j < S->inputs.size(); ++j) {
      const PortAttributes &attrs = S->inputs[j].attrs;
      Recording &r = recordings_[j];
      r.dataType = attrs.dataType;
      r.complex = attrs.complexSignal == COMPLEX_YES;
      size_t perStep = static_cast<size_t>(std::max(attrs.width, 0)) * (r.complex ? 2 : 1);
      size_t planned = steps > 0 ? static_cast<size_t>(steps) * perStep : 0;
      // Reserve what the run will record, within reason, so that steps do not allocate.
      if (planned <= (size_t(1) << 26)) {
        r.values.reserve(planned);
        r.raw.reserve(planned * elementSize(attrs.dataType));
      }
    }
    started_ = true;
  }
  void outputs(SimStruct *S, int64_t) override {
    for (size_t j = 0; j < S->inputs.size(); ++j) {
      const InputPort &p = S->inputs[j];
      Recording &r = recordings_[j];
      size_t count = static_cast<size_t>(std::max(p.attrs.width, 0)) * (r.complex ? 2 : 1);
      const auto *bytes = static_cast<const unsigned char *>(p.signal);
      r.raw.insert(r.raw.end(), bytes, bytes + count * elementSize(p.attrs.dataType));
      for (size_t i = 0; i < count; ++i) r.values.push_back(load(p.signal, p.attrs.dataType, i));
    }
  }
  void finish(SimStruct *S) override {
    if (!started_) return;
    try {
      if (kind_ == FileKind::Mat) writeMatFile(file_, matVariableName(name_), recordings_);
      if (kind_ == FileKind::Cfile) writeCfile(file_, recordings_);
    } catch (const NativeError &e) {
      throw NativeError("Sink '" + S->path + "': " + e.what());
    }
  }
  std::vector<Recording> *recordings() override { return &recordings_; }

 private:
  std::string name_, file_;
  FileKind kind_ = FileKind::None;
  std::vector<Recording> recordings_;
  bool started_ = false;
};

}  // namespace

std::unique_ptr<NativeBlock> makeNativeBlock(const std::string &type) {
  if (type == "constant") return std::make_unique<Constant>();
  if (type == "step") return std::make_unique<Step>();
  if (type == "source") return std::make_unique<Source>();
  if (type == "sink") return std::make_unique<Sink>();
  return nullptr;
}

}  // namespace orvane::simulink::detail
