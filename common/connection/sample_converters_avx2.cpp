// AVX2 sample converters for 1, 2 and 4 channels. Only the functions below are compiled for
// AVX2 (per-function target attribute), and they are used only after the processor has been
// asked, so the library still runs on any x86 processor; others get the portable converters.
// The block, the transmit sources and the transmit loop are in sample_converters_avx2.h, which
// the AVX-512 loops share.
#include "sample_converters_avx2.h"

#include "sample_conversion_rules.h"
#include "sample_converters.h"

#if defined(ORVANE_HAVE_AVX2_CONVERTERS)

namespace sample_conversion {
namespace avx2 {
namespace {

// ---- receive sources: one channel's block out of the radio buffer ----

template <int BytesPerValue, int Channels>
struct ReceiveSource;

template <>
struct ReceiveSource<2, 1> {
  ORVANE_AVX2 explicit ReceiveSource(int) {}
  ORVANE_AVX2 Block load(const unsigned char *buffer, size_t t) const {
    const unsigned char *p = buffer + t * 4;
    return {load256(p), load256(p + 32)};
  }
};

template <>
struct ReceiveSource<2, 2> {
  bool odd;
  ORVANE_AVX2 explicit ReceiveSource(int c) : odd(c != 0) {}
  // Eight samples from 64 bytes: with time steps 0-1|4-5 and 2-3|6-7 in two registers, one
  // in-lane shuffle takes the channel's 32-bit word of each step, in order.
  ORVANE_AVX2 __m256i eight(const unsigned char *p) const {
    const __m256 a = _mm256_castsi256_ps(_mm256_loadu2_m128i(
        reinterpret_cast<const __m128i *>(p + 32), reinterpret_cast<const __m128i *>(p)));
    const __m256 b = _mm256_castsi256_ps(_mm256_loadu2_m128i(
        reinterpret_cast<const __m128i *>(p + 48), reinterpret_cast<const __m128i *>(p + 16)));
    return _mm256_castps_si256(odd ? _mm256_shuffle_ps(a, b, _MM_SHUFFLE(3, 1, 3, 1))
                                   : _mm256_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0)));
  }
  ORVANE_AVX2 Block load(const unsigned char *buffer, size_t t) const {
    const unsigned char *p = buffer + t * 8;
    return {eight(p), eight(p + 64)};
  }
};

template <>
struct ReceiveSource<2, 4> {
  bool high, odd;
  ORVANE_AVX2 explicit ReceiveSource(int c) : high(c >= 2), odd((c & 1) != 0) {}
  // Two 16-byte time steps (four channels' 32-bit words each), four steps apart, as one register.
  ORVANE_AVX2 static __m256i steps(const unsigned char *p) {
    return _mm256_loadu2_m128i(reinterpret_cast<const __m128i *>(p + 64),
                               reinterpret_cast<const __m128i *>(p));
  }
  // Eight samples from 128 bytes: with steps 0|4, 1|5, 2|6 and 3|7 in four registers, the
  // channel's word of each is gathered per lane by a 4x4 transpose of 32-bit words, so the lanes
  // hold samples 0-3 and 4-7 in order.
  ORVANE_AVX2 __m256i eight(const unsigned char *p) const {
    const __m256i a = steps(p), b = steps(p + 16), c = steps(p + 32), d = steps(p + 48);
    const __m256i ab = high ? _mm256_unpackhi_epi32(a, b) : _mm256_unpacklo_epi32(a, b);
    const __m256i cd = high ? _mm256_unpackhi_epi32(c, d) : _mm256_unpacklo_epi32(c, d);
    return odd ? _mm256_unpackhi_epi64(ab, cd) : _mm256_unpacklo_epi64(ab, cd);
  }
  ORVANE_AVX2 Block load(const unsigned char *buffer, size_t t) const {
    const unsigned char *p = buffer + t * 16;
    return {eight(p), eight(p + 128)};
  }
};

// 8-bit values carry the 16-bit scale in every type but int8 (whose converters move the bytes
// themselves, below): each byte interleaved above a zero byte is its value times 256, so two
// unpacks make the block, given the channel's bytes with samples 0-3 and 4-7 in the low halves of
// the two lanes and 8-11 and 12-15 in the high halves (`paired`), the order in which each source
// delivers them most cheaply.
ORVANE_AVX2 Block scale8(__m256i paired) {
  const __m256i zero = _mm256_setzero_si256();
  return {_mm256_unpacklo_epi8(zero, paired), _mm256_unpackhi_epi8(zero, paired)};
}

template <>
struct ReceiveSource<1, 1> {
  ORVANE_AVX2 explicit ReceiveSource(int) {}
  ORVANE_AVX2 __m256i bytes(const unsigned char *buffer, size_t t) const {
    return load256(buffer + t * 2);
  }
  ORVANE_AVX2 Block scaled(const unsigned char *buffer, size_t t) const {
    return scale8(_mm256_permute4x64_epi64(bytes(buffer, t), 0xD8));
  }
};

template <>
struct ReceiveSource<1, 2> {
  __m256i pickLow, pickHigh;
  // Per 16-byte lane (four time steps of both channels): channel c's four 16-bit words into the
  // low or the high half of the lane; every other byte zero.
  ORVANE_AVX2 explicit ReceiveSource(int c) {
    alignas(32) signed char low[32], high[32];
    for (int k = 0; k < 32; ++k) low[k] = high[k] = -1;
    for (int lane = 0; lane < 2; ++lane) {
      for (int j = 0; j < 4; ++j) {
        const int from = 2 * (2 * j + c);
        low[16 * lane + 2 * j] = static_cast<signed char>(from);
        low[16 * lane + 2 * j + 1] = static_cast<signed char>(from + 1);
        high[16 * lane + 8 + 2 * j] = static_cast<signed char>(from);
        high[16 * lane + 8 + 2 * j + 1] = static_cast<signed char>(from + 1);
      }
    }
    pickLow = load256(low);
    pickHigh = load256(high);
  }
  // Samples 0-3 | 4-7 in the low halves of the lanes, 8-11 | 12-15 in the high halves.
  ORVANE_AVX2 __m256i paired(const unsigned char *buffer, size_t t) const {
    const unsigned char *p = buffer + t * 4;
    return _mm256_or_si256(_mm256_shuffle_epi8(load256(p), pickLow),
                           _mm256_shuffle_epi8(load256(p + 32), pickHigh));
  }
  ORVANE_AVX2 __m256i bytes(const unsigned char *buffer, size_t t) const {
    return _mm256_permute4x64_epi64(paired(buffer, t), 0xD8);
  }
  ORVANE_AVX2 Block scaled(const unsigned char *buffer, size_t t) const {
    return scale8(paired(buffer, t));
  }
};

// Sixteen samples out of frames with 8-byte time steps, the channel's I and Q byte at iByte and
// qByte of each step: per 16-byte lane (two steps) they go into 32-bit word k of the k-th of four
// loads, so that the words hold samples 0-1 4-5 8-9 12-13 | 2-3 6-7 10-11 14-15.
struct StepGather {
  __m256i pick[4];
  __m256i order;
  ORVANE_AVX2 StepGather(int iByte, int qByte) : order(_mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7)) {
    for (int k = 0; k < 4; ++k) {
      alignas(32) signed char m[32];
      for (int j = 0; j < 32; ++j) m[j] = -1;
      for (int lane = 0; lane < 2; ++lane) {
        for (int step = 0; step < 2; ++step) {
          m[16 * lane + 4 * k + 2 * step] = static_cast<signed char>(8 * step + iByte);
          m[16 * lane + 4 * k + 2 * step + 1] = static_cast<signed char>(8 * step + qByte);
        }
      }
      pick[k] = load256(m);
    }
  }
  ORVANE_AVX2 __m256i gathered(const unsigned char *buffer, size_t t) const {
    const unsigned char *p = buffer + t * 8;
    __m256i r = _mm256_shuffle_epi8(load256(p), pick[0]);
    r = _mm256_or_si256(r, _mm256_shuffle_epi8(load256(p + 32), pick[1]));
    r = _mm256_or_si256(r, _mm256_shuffle_epi8(load256(p + 64), pick[2]));
    return _mm256_or_si256(r, _mm256_shuffle_epi8(load256(p + 96), pick[3]));
  }
  // The channel's 32 bytes, I and Q of each sample in turn.
  ORVANE_AVX2 __m256i bytes(const unsigned char *buffer, size_t t) const {
    return _mm256_permutevar8x32_epi32(gathered(buffer, t), order);
  }
};

// Four channels of 8-bit values: a step holds the four channels' I and Q bytes.
template <>
struct ReceiveSource<1, 4> : StepGather {
  __m256i pairedOrder;
  ORVANE_AVX2 explicit ReceiveSource(int c)
      : StepGather(2 * c, 2 * c + 1), pairedOrder(_mm256_setr_epi32(0, 4, 2, 6, 1, 5, 3, 7)) {}
  ORVANE_AVX2 Block scaled(const unsigned char *buffer, size_t t) const {
    return scale8(_mm256_permutevar8x32_epi32(gathered(buffer, t), pairedOrder));
  }
};

// int8 from two channels of 16-bit values takes each value's low byte: a step holds the two
// channels' I and Q words, so the bytes are gathered as from 8-bit values, without widening.
struct LowBytesOfTwoChannels : StepGather {
  ORVANE_AVX2 explicit LowBytesOfTwoChannels(int c) : StepGather(4 * c, 4 * c + 2) {}
};

// ---- receive sinks: a block into the model's arrays ----

// I and Q of 8 samples as two vectors of eight 32-bit values.
struct Split32 {
  __m256i i, q;
};
ORVANE_AVX2 Split32 split32(__m256i v) {
  return {_mm256_srai_epi32(_mm256_slli_epi32(v, 16), 16), _mm256_srai_epi32(v, 16)};
}

template <class T, bool Complex>
struct ReceiveSink;

template <>
struct ReceiveSink<int16_t, true> {
  ORVANE_AVX2 void store(void *first, void *, size_t t, Block s) const {
    int16_t *out = static_cast<int16_t *>(first) + 2 * t;
    store256(out, s.a);
    store256(out + 16, s.b);
  }
};

template <>
struct ReceiveSink<int8_t, true> {
  ORVANE_AVX2 void store(void *first, void *, size_t t, Block s) const {
    const __m256i mask = _mm256_set1_epi16(0xFF);
    const __m256i bytes =
        _mm256_packus_epi16(_mm256_and_si256(s.a, mask), _mm256_and_si256(s.b, mask));
    store256(static_cast<int8_t *>(first) + 2 * t, _mm256_permute4x64_epi64(bytes, 0xD8));
  }
};

template <>
struct ReceiveSink<int32_t, true> {
  ORVANE_AVX2 void store(void *first, void *, size_t t, Block s) const {
    int32_t *out = static_cast<int32_t *>(first) + 2 * t;
    store256(out, _mm256_cvtepi16_epi32(low128(s.a)));
    store256(out + 8, _mm256_cvtepi16_epi32(high128(s.a)));
    store256(out + 16, _mm256_cvtepi16_epi32(low128(s.b)));
    store256(out + 24, _mm256_cvtepi16_epi32(high128(s.b)));
  }
};

template <>
struct ReceiveSink<float, true> {
  ORVANE_AVX2 static void four(float *out, __m128i v) {
    _mm256_storeu_ps(out, _mm256_cvtepi32_ps(_mm256_cvtepi16_epi32(v)));
  }
  ORVANE_AVX2 void store(void *first, void *, size_t t, Block s) const {
    float *out = static_cast<float *>(first) + 2 * t;
    four(out, low128(s.a));
    four(out + 8, high128(s.a));
    four(out + 16, low128(s.b));
    four(out + 24, high128(s.b));
  }
};

template <>
struct ReceiveSink<double, true> {
  ORVANE_AVX2 static void four(double *out, __m128i v) {
    const __m256i wide = _mm256_cvtepi16_epi32(v);
    _mm256_storeu_pd(out, _mm256_cvtepi32_pd(low128(wide)));
    _mm256_storeu_pd(out + 4, _mm256_cvtepi32_pd(high128(wide)));
  }
  ORVANE_AVX2 void store(void *first, void *, size_t t, Block s) const {
    double *out = static_cast<double *>(first) + 2 * t;
    four(out, low128(s.a));
    four(out + 8, high128(s.a));
    four(out + 16, low128(s.b));
    four(out + 24, high128(s.b));
  }
};

template <>
struct ReceiveSink<int16_t, false> {
  __m256i split = _mm256_setr_epi8(0, 1, 4, 5, 8, 9, 12, 13, 2, 3, 6, 7, 10, 11, 14, 15,  //
                                   0, 1, 4, 5, 8, 9, 12, 13, 2, 3, 6, 7, 10, 11, 14, 15);
  ORVANE_AVX2 ReceiveSink() {}
  ORVANE_AVX2 void store(void *first, void *second, size_t t, Block s) const {
    // Per lane: I of four samples, then their Q.
    const __m256i a = _mm256_shuffle_epi8(s.a, split);
    const __m256i b = _mm256_shuffle_epi8(s.b, split);
    store256(static_cast<int16_t *>(first) + t,
             _mm256_permute4x64_epi64(_mm256_unpacklo_epi64(a, b), 0xD8));
    store256(static_cast<int16_t *>(second) + t,
             _mm256_permute4x64_epi64(_mm256_unpackhi_epi64(a, b), 0xD8));
  }
};

template <>
struct ReceiveSink<int8_t, false> {
  __m256i pickA = _mm256_setr_epi8(0, 4, 8, 12, 2, 6, 10, 14, -1, -1, -1, -1, -1, -1, -1, -1,  //
                                   0, 4, 8, 12, 2, 6, 10, 14, -1, -1, -1, -1, -1, -1, -1, -1);
  __m256i pickB = _mm256_setr_epi8(-1, -1, -1, -1, -1, -1, -1, -1, 0, 4, 8, 12, 2, 6, 10, 14,  //
                                   -1, -1, -1, -1, -1, -1, -1, -1, 0, 4, 8, 12, 2, 6, 10, 14);
  __m256i order = _mm256_setr_epi32(0, 4, 2, 6, 1, 5, 3, 7);
  ORVANE_AVX2 ReceiveSink() {}
  // The low bytes of the block's I values, then of its Q values.
  ORVANE_AVX2 __m256i split(Block s) const {
    const __m256i bytes =
        _mm256_or_si256(_mm256_shuffle_epi8(s.a, pickA), _mm256_shuffle_epi8(s.b, pickB));
    return _mm256_permutevar8x32_epi32(bytes, order);
  }
  ORVANE_AVX2 void store(void *first, void *second, size_t t, Block s) const {
    const __m256i ordered = split(s);
    store128(static_cast<int8_t *>(first) + t, low128(ordered));
    store128(static_cast<int8_t *>(second) + t, high128(ordered));
  }
  // Two blocks make whole 32-byte stores of I and of Q.
  static constexpr bool kTwoBlocks = true;
  ORVANE_AVX2 void store2(void *first, void *second, size_t t, Block s0, Block s1) const {
    const __m256i a = split(s0), b = split(s1);
    store256(static_cast<int8_t *>(first) + t, _mm256_permute2x128_si256(a, b, 0x20));
    store256(static_cast<int8_t *>(second) + t, _mm256_permute2x128_si256(a, b, 0x31));
  }
};

template <class Sink, class = void>
struct TakesTwoBlocks : std::false_type {};
template <class Sink>
struct TakesTwoBlocks<Sink, std::void_t<decltype(Sink::kTwoBlocks)>> : std::true_type {};

template <>
struct ReceiveSink<int32_t, false> {
  ORVANE_AVX2 void store(void *first, void *second, size_t t, Block s) const {
    const Split32 a = split32(s.a), b = split32(s.b);
    int32_t *i = static_cast<int32_t *>(first) + t;
    int32_t *q = static_cast<int32_t *>(second) + t;
    store256(i, a.i);
    store256(i + 8, b.i);
    store256(q, a.q);
    store256(q + 8, b.q);
  }
};

template <>
struct ReceiveSink<float, false> {
  ORVANE_AVX2 void store(void *first, void *second, size_t t, Block s) const {
    const Split32 a = split32(s.a), b = split32(s.b);
    float *i = static_cast<float *>(first) + t;
    float *q = static_cast<float *>(second) + t;
    _mm256_storeu_ps(i, _mm256_cvtepi32_ps(a.i));
    _mm256_storeu_ps(i + 8, _mm256_cvtepi32_ps(b.i));
    _mm256_storeu_ps(q, _mm256_cvtepi32_ps(a.q));
    _mm256_storeu_ps(q + 8, _mm256_cvtepi32_ps(b.q));
  }
};

template <>
struct ReceiveSink<double, false> {
  ORVANE_AVX2 static void eight(double *out, __m256i v) {
    _mm256_storeu_pd(out, _mm256_cvtepi32_pd(low128(v)));
    _mm256_storeu_pd(out + 4, _mm256_cvtepi32_pd(high128(v)));
  }
  ORVANE_AVX2 void store(void *first, void *second, size_t t, Block s) const {
    const Split32 a = split32(s.a), b = split32(s.b);
    double *i = static_cast<double *>(first) + t;
    double *q = static_cast<double *>(second) + t;
    eight(i, a.i);
    eight(i + 8, b.i);
    eight(q, a.q);
    eight(q + 8, b.q);
  }
};

template <class T, bool Complex, int BytesPerValue, int Channels>
ORVANE_AVX2_KERNEL void receiveAvx2(const unsigned char *buffer, int channelCount, int channel,
                                    int n, void *first, void *second) {
  const ReceiveSource<BytesPerValue, Channels> source(channel);
  const ReceiveSink<T, Complex> sink;
  // 8-bit values carry the 16-bit scale (int8 from 8-bit values has its own loop).
  constexpr bool kScale = BytesPerValue == 1;
  static_assert(!kScale || !std::is_same_v<T, int8_t>, "int8 from 8-bit values moves bytes");
  const size_t count = static_cast<size_t>(n);
  const size_t whole = count - count % kBlock;
  size_t t = 0;
  if constexpr (TakesTwoBlocks<ReceiveSink<T, Complex>>::value) {
    for (; t + 2 * kBlock <= whole; t += 2 * kBlock) {
      sink.store2(first, second, t, source.load(buffer, t), source.load(buffer, t + kBlock));
    }
  }
  for (; t < whole; t += kBlock) {
    if constexpr (kScale) {
      sink.store(first, second, t, source.scaled(buffer, t));
    } else {
      sink.store(first, second, t, source.load(buffer, t));
    }
  }
  rules::receiveSamples<T, Complex, BytesPerValue>(buffer, channelCount, channel, whole, count,
                                                   first, second);
}

// int8 from 8-bit values is a byte move, and so is int8 from two channels of 16-bit values once
// the source has gathered the low bytes: the channel's 32 bytes of a block are written as they
// are (complex), or split into I and Q (pair), without widening.
template <bool Complex, class Source, int BytesPerValue = 1>
ORVANE_AVX2_KERNEL void receiveBytesAvx2(const unsigned char *buffer, int channelCount, int channel,
                                         int n, void *first, void *second) {
  const Source source(channel);
  const __m256i split = _mm256_setr_epi8(0, 2, 4, 6, 8, 10, 12, 14, 1, 3, 5, 7, 9, 11, 13, 15,  //
                                         0, 2, 4, 6, 8, 10, 12, 14, 1, 3, 5, 7, 9, 11, 13, 15);
  const size_t count = static_cast<size_t>(n);
  const size_t whole = count - count % kBlock;
  size_t t = 0;
  if constexpr (!Complex) {
    // Two blocks make whole 32-byte stores of I and of Q.
    for (; t + 2 * kBlock <= whole; t += 2 * kBlock) {
      const __m256i a =
          _mm256_permute4x64_epi64(_mm256_shuffle_epi8(source.bytes(buffer, t), split), 0xD8);
      const __m256i b = _mm256_permute4x64_epi64(
          _mm256_shuffle_epi8(source.bytes(buffer, t + kBlock), split), 0xD8);
      store256(static_cast<int8_t *>(first) + t, _mm256_permute2x128_si256(a, b, 0x20));
      store256(static_cast<int8_t *>(second) + t, _mm256_permute2x128_si256(a, b, 0x31));
    }
  }
  for (; t < whole; t += kBlock) {
    const __m256i bytes = source.bytes(buffer, t);
    if constexpr (Complex) {
      store256(static_cast<int8_t *>(first) + 2 * t, bytes);
    } else {
      // Per lane I of eight samples, then their Q; the lanes' halves are then put in order.
      const __m256i halves = _mm256_permute4x64_epi64(_mm256_shuffle_epi8(bytes, split), 0xD8);
      store128(static_cast<int8_t *>(first) + t, low128(halves));
      store128(static_cast<int8_t *>(second) + t, high128(halves));
    }
  }
  rules::receiveSamples<int8_t, Complex, BytesPerValue>(buffer, channelCount, channel, whole, count,
                                                        first, second);
}

// The low halves of the words of a and then b, packed in lane order: the words of 16 bits for
// a T of 8, of 32 bits for a T of 16.
template <class T>
ORVANE_AVX2 __m256i packLowHalves(__m256i a, __m256i b) {
  if constexpr (sizeof(T) == 1) {
    const __m256i low = _mm256_set1_epi16(0xFF);
    return _mm256_packus_epi16(_mm256_and_si256(a, low), _mm256_and_si256(b, low));
  } else {
    const __m256i low = _mm256_set1_epi32(0xFFFF);
    return _mm256_packus_epi32(_mm256_and_si256(a, low), _mm256_and_si256(b, low));
  }
}
// Their high halves, likewise.
template <class T>
ORVANE_AVX2 __m256i packHighHalves(__m256i a, __m256i b) {
  if constexpr (sizeof(T) == 1) {
    return _mm256_packus_epi16(_mm256_srli_epi16(a, 8), _mm256_srli_epi16(b, 8));
  } else {
    return _mm256_packus_epi32(_mm256_srli_epi32(a, 16), _mm256_srli_epi32(b, 16));
  }
}

// One channel of values as wide as the pair's elements into that pair (int8 from 8-bit values,
// int16 from 16-bit ones): each sample is a word of twice the width, I in its low half and Q in
// its high half. With the 64 bytes of 32 / sizeof(T) samples loaded as bytes 0-15 | 32-47 and
// 16-31 | 48-63, one pack of the words' low halves gives their I values in order, and one of
// their high halves the Q values, without a shuffle across lanes.
template <class T>
ORVANE_AVX2_KERNEL void receiveHalvesPairAvx2(const unsigned char *buffer, int channelCount,
                                              int channel, int n, void *first, void *second) {
  constexpr size_t kSamples = 32 / sizeof(T);  // a pass: 64 bytes of the frame
  const size_t count = static_cast<size_t>(n);
  const size_t whole = count - count % kSamples;
  for (size_t t = 0; t < whole; t += kSamples) {
    const unsigned char *p = buffer + 2 * sizeof(T) * t;
    const __m256i a = _mm256_loadu2_m128i(reinterpret_cast<const __m128i *>(p + 32),
                                          reinterpret_cast<const __m128i *>(p));
    const __m256i b = _mm256_loadu2_m128i(reinterpret_cast<const __m128i *>(p + 48),
                                          reinterpret_cast<const __m128i *>(p + 16));
    store256(static_cast<T *>(first) + t, packLowHalves<T>(a, b));
    store256(static_cast<T *>(second) + t, packHighHalves<T>(a, b));
  }
  rules::receiveSamples<T, false, sizeof(T)>(buffer, channelCount, channel, whole, count, first,
                                             second);
}

// Two channels of 8-bit values into an int8 pair: a time step is four bytes, I and Q of channel
// 0, then of channel 1. Per 16-byte lane (four steps) one byte shuffle takes the channel's four I
// bytes into one quarter and its four Q bytes into another, and a second one those of the next
// 32 bytes into the other two quarters: a register holding I 0-3 8-11 Q 0-3 8-11 | I 4-7 12-15
// Q 4-7 12-15. One permute of 32-bit words puts 16 I values in the low lane and their Q values in
// the high one; two such registers make the 32 I values and the 32 Q values.
ORVANE_AVX2_KERNEL void receiveBytePairOfTwoChannelsAvx2(const unsigned char *buffer,
                                                         int channelCount, int channel, int n,
                                                         void *first, void *second) {
  alignas(32) signed char early[32], late[32];
  for (int k = 0; k < 32; ++k) early[k] = late[k] = -1;
  for (int lane = 0; lane < 2; ++lane) {
    for (int j = 0; j < 4; ++j) {
      const int i = 4 * j + 2 * channel;
      early[16 * lane + j] = static_cast<signed char>(i);
      early[16 * lane + 8 + j] = static_cast<signed char>(i + 1);
      late[16 * lane + 4 + j] = static_cast<signed char>(i);
      late[16 * lane + 12 + j] = static_cast<signed char>(i + 1);
    }
  }
  const __m256i pickEarly = load256(early), pickLate = load256(late);
  const __m256i order = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
  const size_t count = static_cast<size_t>(n);
  const size_t whole = count - count % (2 * kBlock);
  for (size_t t = 0; t < whole; t += 2 * kBlock) {
    const unsigned char *p = buffer + 4 * t;
    const __m256i x =
        _mm256_permutevar8x32_epi32(_mm256_or_si256(_mm256_shuffle_epi8(load256(p), pickEarly),
                                                    _mm256_shuffle_epi8(load256(p + 32), pickLate)),
                                    order);
    const __m256i y =
        _mm256_permutevar8x32_epi32(_mm256_or_si256(_mm256_shuffle_epi8(load256(p + 64), pickEarly),
                                                    _mm256_shuffle_epi8(load256(p + 96), pickLate)),
                                    order);
    store256(static_cast<int8_t *>(first) + t, _mm256_permute2x128_si256(x, y, 0x20));
    store256(static_cast<int8_t *>(second) + t, _mm256_permute2x128_si256(x, y, 0x31));
  }
  rules::receiveSamples<int8_t, false, 1>(buffer, channelCount, channel, whole, count, first,
                                          second);
}

// int16 pairs from 8-bit values need no shuffle: each 16-bit word of the channel's bytes holds a
// sample's I in its low byte and Q in its high byte, so the word shifted up by 8 is I scaled to
// 16 bits and the word with its low byte cleared is Q scaled.
template <int Channels>
ORVANE_AVX2_KERNEL void receiveScaledPairAvx2(const unsigned char *buffer, int channelCount,
                                              int channel, int n, void *first, void *second) {
  const ReceiveSource<1, Channels> source(channel);
  const __m256i high = _mm256_set1_epi16(static_cast<short>(0xFF00));
  const size_t count = static_cast<size_t>(n);
  const size_t whole = count - count % kBlock;
  for (size_t t = 0; t < whole; t += kBlock) {
    const __m256i words = source.bytes(buffer, t);
    store256(static_cast<int16_t *>(first) + t, _mm256_slli_epi16(words, 8));
    store256(static_cast<int16_t *>(second) + t, _mm256_and_si256(words, high));
  }
  rules::receiveSamples<int16_t, false, 1>(buffer, channelCount, channel, whole, count, first,
                                           second);
}

// ---- transmit sinks: a block into one channel of the radio buffer ----

template <int Channels>
struct TransmitSink;

template <>
struct TransmitSink<1> {
  ORVANE_AVX2 explicit TransmitSink(int) {}
  ORVANE_AVX2 void store(unsigned char *buffer, size_t t, Block s) const {
    unsigned char *p = buffer + t * 4;
    store256(p, s.a);
    store256(p + 32, s.b);
  }
};

// The other channels' words of the buffer are kept: each destination vector is read, the
// channel's words blended in, and written back. With two channels the channel is a template
// argument, so that the blend is an immediate one: a permute puts each of four samples' words in
// both places of its time step, and the blend keeps the other channel's.
template <int Channel>
struct TransmitSinkOfTwo {
  __m256i early, late;
  ORVANE_AVX2 explicit TransmitSinkOfTwo(int)
      : early(_mm256_setr_epi32(0, 0, 1, 1, 2, 2, 3, 3)),
        late(_mm256_setr_epi32(4, 4, 5, 5, 6, 6, 7, 7)) {}
  static constexpr int kMine = Channel == 0 ? 0x55 : 0xAA;
  ORVANE_AVX2 void eight(unsigned char *p, __m256i v) const {
    store256(p, _mm256_blend_epi32(load256(p), _mm256_permutevar8x32_epi32(v, early), kMine));
    store256(p + 32,
             _mm256_blend_epi32(load256(p + 32), _mm256_permutevar8x32_epi32(v, late), kMine));
  }
  ORVANE_AVX2 void store(unsigned char *buffer, size_t t, Block s) const {
    unsigned char *p = buffer + t * 8;
    eight(p, s.a);
    eight(p + 64, s.b);
  }
};

template <>
struct TransmitSink<4> {
  __m256i mine;
  __m256i order;
  ORVANE_AVX2 explicit TransmitSink(int c)
      : mine(_mm256_setr_epi32(c == 0 ? -1 : 0, c == 1 ? -1 : 0, c == 2 ? -1 : 0, c == 3 ? -1 : 0,
                               c == 0 ? -1 : 0, c == 1 ? -1 : 0, c == 2 ? -1 : 0, c == 3 ? -1 : 0)),
        order(_mm256_setr_epi32(0, 2, 4, 6, 1, 3, 5, 7)) {}
  // With even samples in the low lane and odd ones in the high lane, an in-lane broadcast puts
  // samples 2k and 2k+1 in every place of their time steps; the blend keeps the other channels'.
  ORVANE_AVX2 void eight(unsigned char *p, __m256i v) const {
    const __m256i ordered = _mm256_permutevar8x32_epi32(v, order);
    store256(p, _mm256_blendv_epi8(load256(p), _mm256_shuffle_epi32(ordered, 0x00), mine));
    store256(p + 32,
             _mm256_blendv_epi8(load256(p + 32), _mm256_shuffle_epi32(ordered, 0x55), mine));
    store256(p + 64,
             _mm256_blendv_epi8(load256(p + 64), _mm256_shuffle_epi32(ordered, 0xAA), mine));
    store256(p + 96,
             _mm256_blendv_epi8(load256(p + 96), _mm256_shuffle_epi32(ordered, 0xFF), mine));
  }
  ORVANE_AVX2 void store(unsigned char *buffer, size_t t, Block s) const {
    unsigned char *p = buffer + t * 16;
    eight(p, s.a);
    eight(p + 128, s.b);
  }
};

template <class T, bool Complex, int Channels>
ORVANE_AVX2_KERNEL void transmitAvx2(unsigned char *buffer, int channelCount, int channel, int n,
                                     const void *first, const void *second) {
  if constexpr (Channels == 2) {
    if (channel == 0) {
      transmitBlocks<T, Complex, TransmitSinkOfTwo<0>>(buffer, channelCount, channel, n, first,
                                                       second);
    } else {
      transmitBlocks<T, Complex, TransmitSinkOfTwo<1>>(buffer, channelCount, channel, n, first,
                                                       second);
    }
  } else {
    transmitBlocks<T, Complex, TransmitSink<Channels>>(buffer, channelCount, channel, n, first,
                                                       second);
  }
}

// ---- rows ----

// int8 moves bytes where it can: from 8-bit values (a plain move, or the pack of the words' low
// and high bytes for one channel into a pair), and from two channels of 16-bit values once their
// low bytes are gathered. An int16 pair from 8-bit values takes the channel's words shifted and
// masked. Everything else goes through a source and a sink.
struct Receive {
  template <class T, bool Complex, int BytesPerValue, int Channels>
  static constexpr ReceiveKernel loop() {
    constexpr bool kInt8 = std::is_same_v<T, int8_t>;
    if constexpr (kInt8 && BytesPerValue == 1 && Channels == 1 && !Complex) {
      return receiveHalvesPairAvx2<int8_t>;
    } else if constexpr (kInt8 && BytesPerValue == 1 && Channels == 2 && !Complex) {
      return receiveBytePairOfTwoChannelsAvx2;
    } else if constexpr (kInt8 && BytesPerValue == 1) {
      return receiveBytesAvx2<Complex, ReceiveSource<1, Channels>>;
    } else if constexpr (kInt8 && BytesPerValue == 2 && Channels == 2) {
      return receiveBytesAvx2<Complex, LowBytesOfTwoChannels, 2>;
    } else if constexpr (std::is_same_v<T, int16_t> && BytesPerValue == 2 && Channels == 1 &&
                         !Complex) {
      return receiveHalvesPairAvx2<int16_t>;
    } else if constexpr (std::is_same_v<T, int16_t> && BytesPerValue == 1 && !Complex) {
      return receiveScaledPairAvx2<Channels>;
    } else {
      return receiveAvx2<T, Complex, BytesPerValue, Channels>;
    }
  }
};

struct Transmit {
  template <class T, bool Complex, int, int Channels>
  static constexpr TransmitKernel loop() {
    return transmitAvx2<T, Complex, Channels>;
  }
};

bool processorHasAvx2() {
  static const bool hasAvx2 = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") != 0;
  }();
  return hasAvx2;
}

}  // namespace
}  // namespace avx2

namespace table {

Implementation avx2Implementation() {
  return {InstructionSet::Avx2, avx2::processorHasAvx2(),
          ReceiveTable<avx2::Receive, Ints<1, 2>, Ints<1, 2, 4>>::rows(),
          TransmitTable<avx2::Transmit, Ints<1, 2, 4>>::rows()};
}

}  // namespace table
}  // namespace sample_conversion

#else  // no AVX2 converters on this processor family

namespace sample_conversion::table {

Implementation avx2Implementation() { return {InstructionSet::Avx2, false, {}, {}}; }

}  // namespace sample_conversion::table

#endif
