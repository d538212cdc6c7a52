// The helper blocks' shared parts (native_support.h).
#include "native_support.h"

#include <cmath>
#include <limits>

#include "mask.h"

namespace orvane::simulink::detail {

// A missing field comes back as an empty string, so callers cannot tell it from a field left
// blank.
std::string fieldOf(const Block &b, const std::string &name) {
  auto it = b.dialog.find(name);
  return it != b.dialog.end() ? it->second : std::string();
}

[[noreturn]] void badSetting(const SimStruct *S, const std::string &field, const std::string &value,
                             const std::string &why) {
  throw NativeError("Invalid setting in '" + S->path + "' for parameter '" + field + "': '" +
                    value + "' " + why);
}

// Elements come back in MATLAB's column-major order: [1 2; 3 4] gives 1, 3, 2, 4 with rows and
// cols both 2. The sizes are written after the checks, so a throw leaves them untouched.
std::vector<double> realNumbers(const SimStruct *S, const Block &b, const std::string &field,
                                size_t *rows, size_t *cols) {
  std::string text = fieldOf(b, field);
  host::ArrayPtr value;
  try {
    value = evaluateNumber(text, field, S->path);
  } catch (const MaskError &e) {
    // Callers then have one exception type to handle for a bad setting, whether the text fails to
    // evaluate or has the wrong shape.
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
  // The range test is negated so that NaN, which fails both comparisons, is rejected too; the
  // trunc test rejects 2.5. Both must pass before the cast below, which is undefined for values
  // outside int64_t.
  if (!(v >= static_cast<double>(min) && v <= static_cast<double>(max)) || v != std::trunc(v))
    badSetting(S, field, fieldOf(b, field),
               "must be an integer from " + std::to_string(min) + " to " + std::to_string(max));
  return static_cast<int64_t>(v);
}

// Writes the attributes directly, without the index and phase checks of the ss* setters, so the
// output ports must already exist. Width counts elements: a complex port of width 4 holds 8 stored
// numbers.
void declareOutput(SimStruct *S, int port, DTypeId type, int width, bool complex, Frame_T frame) {
  PortAttributes &p = S->outputs[port].attrs;
  p.dataType = type;
  p.width = width;
  p.rows = width;
  p.cols = 1;
  p.complexSignal = complex ? COMPLEX_YES : COMPLEX_NO;
  p.frameData = frame;
}

namespace {

template <typename T>
T saturate(double v) {
  // NaN would fail both limit tests below and reach the cast, where its conversion is undefined.
  if (std::isnan(v)) return 0;
  // Halves round away from zero (2.5 to 3, -2.5 to -3). Clamping comes after rounding, so for
  // int8_t 127.6 becomes 128 and then 127.
  double r = std::round(v);
  if (r <= static_cast<double>(std::numeric_limits<T>::min())) return std::numeric_limits<T>::min();
  if (r >= static_cast<double>(std::numeric_limits<T>::max())) return std::numeric_limits<T>::max();
  return static_cast<T>(r);
}

}  // namespace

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
    // Unsigned and boolean buffers are left unchanged, although load reads them.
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

}  // namespace orvane::simulink::detail
