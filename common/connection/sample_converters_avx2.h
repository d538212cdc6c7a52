// The AVX2 building blocks shared by the AVX2 and AVX-512 converter files: the block of 16
// samples that every vector loop moves, loads and stores, the transmit sources, and the transmit
// loop around a sink. Everything here is inlined into the loops (per-function target attribute),
// which are used only after the processor has been asked.
//
// A block holds 16 samples of one channel in two registers of 16-bit values, I and Q interleaved
// (I0 Q0 I1 Q1 ... I7 Q7, then I8 ... Q15): a source reads it out of the interleaved buffer (or
// out of the model's arrays), a sink converts and writes it. The samples after the last whole
// block take the plain loop.
#ifndef ORVANE_COMMON_SAMPLE_CONVERTERS_AVX2_H
#define ORVANE_COMMON_SAMPLE_CONVERTERS_AVX2_H

#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
#define ORVANE_HAVE_AVX2_CONVERTERS 1
#endif

#if defined(ORVANE_HAVE_AVX2_CONVERTERS)

#include <immintrin.h>

#include "sample_conversion_rules.h"

#define ORVANE_AVX2 __attribute__((target("avx2"), always_inline)) inline
#define ORVANE_AVX2_KERNEL __attribute__((target("avx2")))

namespace sample_conversion {
namespace avx2 {

struct Block {
  __m256i a;  // samples 0 to 7
  __m256i b;  // samples 8 to 15
};

constexpr size_t kBlock = 16;

ORVANE_AVX2 __m256i load256(const void *p) {
  return _mm256_loadu_si256(static_cast<const __m256i *>(p));
}
ORVANE_AVX2 __m128i load128(const void *p) {
  return _mm_loadu_si128(static_cast<const __m128i *>(p));
}
ORVANE_AVX2 void store256(void *p, __m256i v) { _mm256_storeu_si256(static_cast<__m256i *>(p), v); }
ORVANE_AVX2 void store128(void *p, __m128i v) { _mm_storeu_si128(static_cast<__m128i *>(p), v); }
ORVANE_AVX2 __m128i low128(__m256i v) { return _mm256_castsi256_si128(v); }
ORVANE_AVX2 __m128i high128(__m256i v) { return _mm256_extracti128_si256(v, 1); }
ORVANE_AVX2 __m256i join128(__m128i low, __m128i high) {
  return _mm256_inserti128_si256(_mm256_castsi128_si256(low), high, 1);
}
// Low 16 bits of each 32-bit lane of x (samples 0-3) and y (samples 4-7), in order.
ORVANE_AVX2 __m256i low16Of32(__m256i x, __m256i y) {
  const __m256i mask = _mm256_set1_epi32(0xFFFF);
  return _mm256_permute4x64_epi64(
      _mm256_packus_epi32(_mm256_and_si256(x, mask), _mm256_and_si256(y, mask)), 0xD8);
}

// ---- transmit sources: a block out of the model's arrays ----

template <class T, bool Complex>
struct TransmitSource;

template <>
struct TransmitSource<int16_t, true> {
  ORVANE_AVX2 Block load(const void *first, const void *, size_t t) const {
    const int16_t *in = static_cast<const int16_t *>(first) + 2 * t;
    return {load256(in), load256(in + 16)};
  }
};

// Two 16-byte loads, each widened as it is loaded: one shuffle per 16 values, where a 32-byte load
// would need a third to take its high half.
template <>
struct TransmitSource<int8_t, true> {
  ORVANE_AVX2 Block load(const void *first, const void *, size_t t) const {
    const int8_t *in = static_cast<const int8_t *>(first) + 2 * t;
    return {_mm256_cvtepi8_epi16(load128(in)), _mm256_cvtepi8_epi16(load128(in + 16))};
  }
};

// 32 interleaved 32-bit values (16 samples), reduced to their low 16 bits.
ORVANE_AVX2 Block complexFrom32(__m256i v0, __m256i v1, __m256i v2, __m256i v3) {
  return {low16Of32(v0, v1), low16Of32(v2, v3)};
}

template <>
struct TransmitSource<int32_t, true> {
  ORVANE_AVX2 Block load(const void *first, const void *, size_t t) const {
    const int32_t *in = static_cast<const int32_t *>(first) + 2 * t;
    return complexFrom32(load256(in), load256(in + 8), load256(in + 16), load256(in + 24));
  }
};

// Truncation toward zero; a NaN or a value outside int32 gives 0x80000000, whose low 16 bits are
// the 0 that the rule asks for.
ORVANE_AVX2 __m256i truncate8(const float *in) { return _mm256_cvttps_epi32(_mm256_loadu_ps(in)); }
ORVANE_AVX2 __m256i truncate8(const double *in) {
  return join128(_mm256_cvttpd_epi32(_mm256_loadu_pd(in)),
                 _mm256_cvttpd_epi32(_mm256_loadu_pd(in + 4)));
}

template <class T>
struct TransmitFloatingComplex {
  ORVANE_AVX2 Block load(const void *first, const void *, size_t t) const {
    const T *in = static_cast<const T *>(first) + 2 * t;
    return complexFrom32(truncate8(in), truncate8(in + 8), truncate8(in + 16), truncate8(in + 24));
  }
};
template <>
struct TransmitSource<float, true> : TransmitFloatingComplex<float> {};
template <>
struct TransmitSource<double, true> : TransmitFloatingComplex<double> {};

template <>
struct TransmitSource<int16_t, false> {
  ORVANE_AVX2 Block load(const void *first, const void *second, size_t t) const {
    const __m256i i = load256(static_cast<const int16_t *>(first) + t);
    const __m256i q = load256(static_cast<const int16_t *>(second) + t);
    const __m256i low = _mm256_unpacklo_epi16(i, q);   // samples 0-3 | 8-11
    const __m256i high = _mm256_unpackhi_epi16(i, q);  // samples 4-7 | 12-15
    return {_mm256_permute2x128_si256(low, high, 0x20), _mm256_permute2x128_si256(low, high, 0x31)};
  }
};

template <>
struct TransmitSource<int8_t, false> {
  ORVANE_AVX2 Block load(const void *first, const void *second, size_t t) const {
    const __m128i i = load128(static_cast<const int8_t *>(first) + t);
    const __m128i q = load128(static_cast<const int8_t *>(second) + t);
    return {_mm256_cvtepi8_epi16(_mm_unpacklo_epi8(i, q)),
            _mm256_cvtepi8_epi16(_mm_unpackhi_epi8(i, q))};
  }
};

// Eight samples as one 32-bit word each: I's low 16 bits, then Q's.
ORVANE_AVX2 __m256i pairWords(__m256i i, __m256i q) {
  return _mm256_or_si256(_mm256_and_si256(i, _mm256_set1_epi32(0xFFFF)), _mm256_slli_epi32(q, 16));
}

template <>
struct TransmitSource<int32_t, false> {
  ORVANE_AVX2 Block load(const void *first, const void *second, size_t t) const {
    const int32_t *i = static_cast<const int32_t *>(first) + t;
    const int32_t *q = static_cast<const int32_t *>(second) + t;
    return {pairWords(load256(i), load256(q)), pairWords(load256(i + 8), load256(q + 8))};
  }
};

template <class T>
struct TransmitFloatingPair {
  ORVANE_AVX2 Block load(const void *first, const void *second, size_t t) const {
    const T *i = static_cast<const T *>(first) + t;
    const T *q = static_cast<const T *>(second) + t;
    return {pairWords(truncate8(i), truncate8(q)), pairWords(truncate8(i + 8), truncate8(q + 8))};
  }
};
template <>
struct TransmitSource<float, false> : TransmitFloatingPair<float> {};
template <>
struct TransmitSource<double, false> : TransmitFloatingPair<double> {};

// The transmit loop: whole blocks from the model's arrays into the channel through Sink, then
// the plain loop for the rest.
template <class T, bool Complex, class Sink>
ORVANE_AVX2 void transmitBlocks(unsigned char *buffer, int channelCount, int channel, int n,
                                const void *first, const void *second) {
  const TransmitSource<T, Complex> source;
  const Sink sink(channel);
  const size_t count = static_cast<size_t>(n);
  const size_t whole = count - count % kBlock;
  for (size_t t = 0; t < whole; t += kBlock) sink.store(buffer, t, source.load(first, second, t));
  rules::transmitSamples<T, Complex>(buffer, channelCount, channel, whole, count, first, second);
}

}  // namespace avx2
}  // namespace sample_conversion

#endif
#endif
