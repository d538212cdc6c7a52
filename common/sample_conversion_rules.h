// Element rules of the sample converters, and the plain loop over one channel built on them.
// Shared by the portable converters and the tails of the vector ones, so that both follow one
// definition of every conversion.
#ifndef ORVANE_COMMON_SAMPLE_CONVERSION_RULES_H
#define ORVANE_COMMON_SAMPLE_CONVERSION_RULES_H

#include <cstddef>
#include <cstdint>
#include <type_traits>

namespace sample_conversion {
namespace rules {

// USB values are little-endian whatever the host's byte order.
inline int value16(const unsigned char *p) {
  const int raw = p[0] | (p[1] << 8);
  return raw >= 0x8000 ? raw - 0x10000 : raw;
}
inline int value8(const unsigned char *p) { return p[0] >= 0x80 ? p[0] - 0x100 : p[0]; }
inline void storeValue16(unsigned char *p, unsigned value) {
  p[0] = static_cast<unsigned char>(value & 0xFF);
  p[1] = static_cast<unsigned char>((value >> 8) & 0xFF);
}

// Receiving: every type but int8 carries the 16-bit scale; int8 takes the low byte of a 16-bit
// value (not its high byte) and an 8-bit value as it is.
template <class T, int BytesPerValue>
inline T receivedElement(int value) {
  if constexpr (std::is_same_v<T, int8_t>) {
    const int low = value & 0xFF;
    return static_cast<int8_t>(low >= 0x80 ? low - 0x100 : low);
  } else if constexpr (BytesPerValue == 1) {
    return static_cast<T>(value * 256);
  } else {
    return static_cast<T>(value);
  }
}

// Transmitting: the low 16 bits of the integer value; floating values truncated toward zero
// first, and 0 for a NaN or a truncation outside int32.
template <class T>
inline unsigned transmittedValue(T element) {
  if constexpr (std::is_floating_point_v<T>) {
    const double value = static_cast<double>(element);
    if (!(value > -2147483649.0 && value < 2147483648.0)) return 0;
    return static_cast<unsigned>(static_cast<int64_t>(static_cast<int32_t>(value))) & 0xFFFFu;
  } else {
    return static_cast<unsigned>(static_cast<int64_t>(element)) & 0xFFFFu;
  }
}

// Samples [begin, end) of one channel, from a buffer of channelCount interleaved channels.
template <class T, bool Complex, int BytesPerValue>
inline void receiveSamples(const unsigned char *buffer, int channelCount, int channel, size_t begin,
                           size_t end, void *first, void *second) {
  T *out = static_cast<T *>(first);
  T *outQ = static_cast<T *>(second);
  const size_t stride = static_cast<size_t>(channelCount) * 2 * BytesPerValue;
  const unsigned char *p =
      buffer + begin * stride + static_cast<size_t>(channel) * 2 * BytesPerValue;
  for (size_t t = begin; t < end; ++t, p += stride) {
    const int i = BytesPerValue == 2 ? value16(p) : value8(p);
    const int q = BytesPerValue == 2 ? value16(p + 2) : value8(p + 1);
    if constexpr (Complex) {
      out[2 * t] = receivedElement<T, BytesPerValue>(i);
      out[2 * t + 1] = receivedElement<T, BytesPerValue>(q);
    } else {
      out[t] = receivedElement<T, BytesPerValue>(i);
      outQ[t] = receivedElement<T, BytesPerValue>(q);
    }
  }
}

template <class T, bool Complex>
inline void transmitSamples(unsigned char *buffer, int channelCount, int channel, size_t begin,
                            size_t end, const void *first, const void *second) {
  const T *in = static_cast<const T *>(first);
  const T *inQ = static_cast<const T *>(second);
  const size_t stride = static_cast<size_t>(channelCount) * 4;
  unsigned char *p = buffer + begin * stride + static_cast<size_t>(channel) * 4;
  for (size_t t = begin; t < end; ++t, p += stride) {
    if constexpr (Complex) {
      storeValue16(p, transmittedValue(in[2 * t]));
      storeValue16(p + 2, transmittedValue(in[2 * t + 1]));
    } else {
      storeValue16(p, transmittedValue(in[t]));
      storeValue16(p + 2, transmittedValue(inQ[t]));
    }
  }
}

}  // namespace rules
}  // namespace sample_conversion

#endif
