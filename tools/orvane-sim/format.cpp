// Formatting of texts and numbers for orvane-sim's own output.
#include "format.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "orvane/text.h"

namespace orvane::sim {
namespace {

// One row of a UTF-16 char array as a JSON string; a lone surrogate stays visible as \uXXXX.
std::string jsonFromUtf16(const mxChar *chars, size_t count, size_t stride) {
  std::string out = "\"";
  for (size_t i = 0; i < count; ++i) {
    uint32_t unit = chars[i * stride];
    // A high surrogate joins the unit after it only when that unit is a low one; the bound on i +
    // 1 keeps the look-ahead inside this row. Units D83D DE00 give 0x10000 + (0x3D << 10) + 0x200
    // = 0x1F600, written as one UTF-8 character.
    if (unit >= 0xD800 && unit < 0xDC00 && i + 1 < count) {
      uint32_t low = chars[(i + 1) * stride];
      if (low >= 0xDC00 && low < 0xE000) {
        appendUtf8(out, 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00));
        ++i;
        continue;
      }
    }
    if (unit >= 0xD800 && unit < 0xE000) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\u%04X", static_cast<unsigned>(unit));
      out += buf;
    } else if (unit < 0x80) {
      std::string one(1, static_cast<char>(unit));
      std::string escaped = jsonString(one);
      // jsonString returns its text in quotes, so the first and last characters are dropped: a tab
      // comes back as four characters and the middle two are appended.
      out.append(escaped, 1, escaped.size() - 2);
    } else {
      appendUtf8(out, unit);
    }
  }
  out += '"';
  return out;
}

// T must match the array's class, since the data pointer is cast to it unchecked; elements() makes
// that choice. Without data for the requested part, the result is all zeros, still one per
// element.
template <typename T>
std::vector<double> realParts(const mxArray *a, bool imaginary) {
  const T *p = static_cast<const T *>(imaginary ? mxGetImagData(a) : mxGetData(a));
  size_t n = mxGetNumberOfElements(a);
  std::vector<double> v(n, 0.0);
  if (p != nullptr)
    for (size_t i = 0; i < n; ++i) v[i] = static_cast<double>(p[i]);
  return v;
}

std::vector<double> elements(const mxArray *a, bool imaginary) {
  switch (mxGetClassID(a)) {
    case mxDOUBLE_CLASS:
      return realParts<double>(a, imaginary);
    case mxSINGLE_CLASS:
      return realParts<float>(a, imaginary);
    case mxINT8_CLASS:
      return realParts<int8_t>(a, imaginary);
    case mxUINT8_CLASS:
      return realParts<uint8_t>(a, imaginary);
    case mxINT16_CLASS:
      return realParts<int16_t>(a, imaginary);
    case mxUINT16_CLASS:
      return realParts<uint16_t>(a, imaginary);
    case mxINT32_CLASS:
      return realParts<int32_t>(a, imaginary);
    case mxUINT32_CLASS:
      return realParts<uint32_t>(a, imaginary);
    case mxINT64_CLASS:
      return realParts<int64_t>(a, imaginary);
    case mxUINT64_CLASS:
      return realParts<uint64_t>(a, imaginary);
    case mxLOGICAL_CLASS:
      return realParts<mxLogical>(a, imaginary);
    default:
      return {};
  }
}

bool isFloatClass(const mxArray *a) { return mxIsDouble(a) || mxIsSingle(a); }

// The callers pass whole numbers below 1e9 or values of integer and logical classes, at most 20
// digits and a sign, which fits the buffer.
std::string integerText(double v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.0f", v);
  return buf;
}

}  // namespace

std::string jsonString(const std::string &utf8) {
  std::string out = "\"";
  // The unsigned type matters: as negative chars, UTF-8 bytes from 0x80 up would pass the c < 0x20
  // test and be escaped.
  for (unsigned char c : utf8) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      default:
        if (c < 0x20 || c == 0x7F) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\u%04X", c);
          out += buf;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  out += '"';
  return out;
}

std::string matlabShort(double v) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v < 0 ? "-Inf" : "Inf";
  double magnitude = std::fabs(v);
  // Whole numbers print as integers up to nine digits; everything else keeps five significant
  // digits, in fixed point between 0.001 and 1000 and in exponent form outside.
  if (v == std::floor(v) && magnitude < 1e9) return integerText(v);
  char buf[48];
  // Fixed point means four decimals (12.5 gives 12.5000); the exponent form has four after the
  // leading digit (123456.7 gives 1.2346e+05).
  if (magnitude >= 1e-3 && magnitude < 1e3)
    std::snprintf(buf, sizeof buf, "%.4f", v);
  else
    std::snprintf(buf, sizeof buf, "%.4e", v);
  return buf;
}

std::string exactNumber(double v) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v < 0 ? "-Inf" : "Inf";
  char buf[40];
  // Seventeen significant digits identify any finite double, so the loop ends with a text that
  // reads back exactly. 0.25 fails at precision 1 and stops at 2.
  for (int precision = 1; precision <= 17; ++precision) {
    std::snprintf(buf, sizeof buf, "%.*g", precision, v);
    if (std::strtod(buf, nullptr) == v) break;
  }
  return buf;
}

std::string describeArray(const mxArray *a) {
  if (a == nullptr) return "[]";
  size_t rows = mxGetM(a);
  size_t count = mxGetNumberOfElements(a);
  if (mxIsChar(a)) {
    const mxChar *chars = mxGetChars(a);
    // Catching empty arrays here also keeps the division below from a zero row count; an empty
    // char array prints as "".
    if (rows <= 1 || count == 0) return jsonFromUtf16(chars, count, 1);
    size_t cols = count / rows;  // column-major: row r is chars[r], chars[r + rows], ...
    std::string out = "[";
    for (size_t r = 0; r < rows; ++r) {
      if (r > 0) out += ", ";
      out += jsonFromUtf16(chars + r, cols, rows);
    }
    return out + "]";
  }
  if (!mxIsNumeric(a) && !mxIsLogical(a)) return std::string("<") + mxGetClassName(a) + ">";
  // Past this point rows is at least 1, which the division for cols relies on.
  if (count == 0) return "[]";
  std::vector<double> re = elements(a, false);
  std::vector<double> im;
  if (mxIsComplex(a)) im = elements(a, true);
  auto one = [&](size_t i) {
    auto part = [&](double x) { return isFloatClass(a) ? matlabShort(x) : integerText(x); };
    std::string text = part(re[i]);
    if (!im.empty()) {
      double y = im[i];
      // The sign goes into the separator and the magnitude follows, so real 1 and imaginary -2
      // read "1 - 2i". signbit also sees a negative zero.
      text += std::signbit(y) ? " - " : " + ";
      text += part(std::fabs(y)) + "i";
    }
    return text;
  };
  if (count == 1) return one(0);
  // Dimensions beyond the second are laid out as further columns: 2x3x2 prints as 2 rows of 6.
  size_t cols = count / rows;
  std::string out = "[";
  for (size_t r = 0; r < rows; ++r) {
    if (r > 0) out += "; ";
    for (size_t c = 0; c < cols; ++c) {
      if (c > 0) out += ' ';
      // Storage is column-major: [1 2; 3 4] is held as 1, 3, 2, 4, so row 0, column 1 is index 0 +
      // 1 * 2, the value 2.
      out += one(r + c * rows);
    }
  }
  return out + "]";
}

}  // namespace orvane::sim
