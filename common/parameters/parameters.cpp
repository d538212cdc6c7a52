// Validating readers for dialog and S-function parameters, and the rules that map dialog texts to
// the system's enumerations. Failed checks raise MATLAB errors through one static message buffer
// per deliverable; nothing owned by a reader is alive when it raises.
#include "parameters.h"

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <type_traits>

namespace SimulinkOrvaneSetup {

namespace {

// The readers' message buffer. Each deliverable links its own copy of this library, so each
// has its own buffer; mexErrMsgTxt reads it before the call unwinds.
char readerMessage[256];

const char kScalarMessage[] =
    "Parameter '%s' must be a scalar, not an array. The parameter has %d elements.\n";
const char kCharTypeMessage[] = "Parameter '%s' must be of type 'char', '%s' given.\n";

// What every numeric reader checks before its range, in this order: one element, not complex, a
// double array. Returns the value of that one real double element.
double readRealDoubleScalar(const mxArray *array, const char *name) {
  // A parameter that does not exist reads as an empty one rather than crashing the host.
  if (array == nullptr) raiseReaderError(kScalarMessage, name, 0);
  const size_t count = mxGetNumberOfElements(array);
  if (count != 1) raiseReaderError(kScalarMessage, name, static_cast<int>(count));
  if (mxIsComplex(array)) raiseReaderError("Parameter '%s' must not be complex.\n", name);
  if (!mxIsDouble(array)) {
    raiseReaderError("Parameter '%s' must be %s, '%s' given.\n", name, "of type 'double'",
                     mxGetClassName(array));
  }
  return mxGetPr(array)[0];
}

void requireCharArray(const mxArray *array, const char *name) {
  if (array == nullptr) raiseReaderError(kCharTypeMessage, name, "unknown");
  if (!mxIsChar(array)) raiseReaderError(kCharTypeMessage, name, mxGetClassName(array));
}

// mxChar is a UTF-16 unit on MATLAB and a byte (UTF-8) on GNU Octave; both become UTF-16 here.
template <size_t Width>
struct WideText {
  static std::u16string from(const mxChar *chars, size_t count) {
    std::u16string text;
    text.reserve(count);
    for (size_t k = 0; k < count; ++k) {
      text.push_back(static_cast<char16_t>(static_cast<std::make_unsigned_t<mxChar>>(chars[k])));
    }
    return text;
  }
};

template <>
struct WideText<1> {
  static std::u16string from(const mxChar *chars, size_t count) {
    std::u16string text;
    text.reserve(count);
    size_t k = 0;
    while (k < count) {
      const size_t length = sequenceLength(chars, k, count);
      const unsigned char lead = static_cast<unsigned char>(chars[k]);
      if (length == 1) {
        // ASCII, or a byte that starts no valid sequence: taken as the code point of its value.
        text.push_back(static_cast<char16_t>(lead));
      } else {
        char32_t point = lead & (0x7F >> length);
        for (size_t j = 1; j < length; ++j) {
          point = (point << 6) | (static_cast<unsigned char>(chars[k + j]) & 0x3F);
        }
        if (point >= 0x10000) {
          point -= 0x10000;
          text.push_back(static_cast<char16_t>(0xD800 + (point >> 10)));
          text.push_back(static_cast<char16_t>(0xDC00 + (point & 0x3FF)));
        } else {
          text.push_back(static_cast<char16_t>(point));
        }
      }
      k += length;
    }
    return text;
  }

  // Bytes of the well-formed UTF-8 sequence at k, or 1 when there is none.
  static size_t sequenceLength(const mxChar *chars, size_t k, size_t count) {
    const unsigned char lead = static_cast<unsigned char>(chars[k]);
    size_t length = 1;
    unsigned char low = 0x80, high = 0xBF;  // allowed range of the second byte
    if (lead >= 0xC2 && lead <= 0xDF) {
      length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      length = 3;
      if (lead == 0xE0) low = 0xA0;
      if (lead == 0xED) high = 0x9F;  // no surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      length = 4;
      if (lead == 0xF0) low = 0x90;
      if (lead == 0xF4) high = 0x8F;
    }
    if (length == 1 || count - k < length) return 1;
    for (size_t j = 1; j < length; ++j) {
      const unsigned char next = static_cast<unsigned char>(chars[k + j]);
      const bool ok = j == 1 ? next >= low && next <= high : (next & 0xC0) == 0x80;
      if (!ok) return 1;
    }
    return length;
  }
};

}  // namespace

void raiseReaderError(const char *format, ...) {
  va_list arguments;
  va_start(arguments, format);
  std::vsnprintf(readerMessage, sizeof readerMessage, format, arguments);
  va_end(arguments);
  mexErrMsgTxt(readerMessage);
  // Not reached: mexErrMsgTxt never returns, though not every host's header says so.
  std::abort();
}

int32_t readIntParam(const mxArray *array, const char *name, int32_t min, int32_t max) {
  const double value = readRealDoubleScalar(array, name);
  // The range test on the double comes first: converting a NaN or a value beyond int32 would be
  // undefined.
  bool inRange = !std::isnan(value) && value >= -2147483648.0 && value <= 2147483647.0;
  int32_t truncated = 0;
  if (inRange) {
    truncated = static_cast<int32_t>(value);
    inRange = truncated >= min && truncated <= max;
  }
  if (!inRange) {
    raiseReaderError("Parameter '%s' is out of range. Must be between %d and %d.\n", name,
                     static_cast<int>(min), static_cast<int>(max));
  }
  return truncated;
}

double readDoubleParam(const mxArray *array, const char *name, double min, double max) {
  const double value = readRealDoubleScalar(array, name);
  // Written as two comparisons on purpose: a NaN fails neither and passes.
  if (value < min || value > max) {
    raiseReaderError("Parameter '%s' is out of range. Must be between %f and %f.\n", name, min,
                     max);
  }
  return value;
}

float readSingleParam(const mxArray *array, const char *name, float min, float max) {
  return static_cast<float>(
      readDoubleParam(array, name, static_cast<double>(min), static_cast<double>(max)));
}

std::string readCharParam(const mxArray *array, const char *name) {
  requireCharArray(array, name);
  const size_t columns = mxGetN(array);
  // The result is what MATLAB's mxGetString leaves in a buffer of columns + 1 bytes: the first
  // `columns` characters, column by column, when the text has several rows. The copy is made into
  // a buffer for the whole text and cut here, because GNU Octave's mxGetString writes nothing at
  // all into a buffer that is too small.
  const size_t size = std::max(columns, mxGetNumberOfElements(array)) + 1;
  std::unique_ptr<char, void (*)(void *)> text(static_cast<char *>(std::calloc(size, 1)),
                                               std::free);
  if (!text) raiseReaderError("Parameter '%s' is too long to be read.\n", name);
  // A failed copy still leaves a terminated prefix in the buffer, which is what we take.
  mxGetString(array, text.get(), static_cast<mwSize>(size));
  text.get()[columns] = '\0';
  return std::string(text.get());
}

std::u16string readWideCharParam(const mxArray *array, const char *name) {
  requireCharArray(array, name);
  const size_t columns = mxGetN(array);
  const mxChar *chars = mxGetChars(array);
  if (chars == nullptr || columns == 0) return std::u16string();
  const size_t available = mxGetNumberOfElements(array);
  return WideText<sizeof(mxChar)>::from(chars, columns < available ? columns : available);
}

bool dataTypeFromName(const std::string &text, DTypeId *id) {
  static const struct {
    const char *name;
    DTypeId id;
  } kTypes[] = {{"DOUBLE", SS_DOUBLE},
                {"SINGLE", SS_SINGLE},
                {"INT8", SS_INT8},
                {"INT16", SS_INT16},
                {"INT32", SS_INT32}};
  for (const auto &type : kTypes) {
    if (text == type.name) {
      *id = type.id;
      return true;
    }
  }
  return false;
}

int sampleWidthFromText(const std::string &text) {
  if (text == "16 Bit") return 2;
  if (text == "8 Bit") return 1;
  mexPrintf("Unknown 'sample_width' specified. Using 16 Bit.\n");
  return 2;
}

bool isTransmitBlock(const std::string &functionName) {
  if (functionName == "orvane_tx") return true;
  if (functionName == "orvane_rx") return false;
  mexPrintf("Unknown block type specified: '%s'. Assuming an RX block.\n", functionName.c_str());
  return false;
}

}  // namespace SimulinkOrvaneSetup
