// AVX-512 converters, chosen before the AVX2 ones where the processor has the extensions. They
// use 256-bit registers (VL): the 512-bit forms ran slower on the Zen 4 measured, and the loops
// that read most are bound by the caches, not by instructions. Compiled per function for these
// extensions and used only after the processor has been asked.
//   transmitting at 2 and 4 channels (F, VL): the channel's words are written by masked stores,
//     so the other channels' words are neither loaded nor blended; the sources are the AVX2 ones
//   receiving into int8 (F, BW, VL, VBMI; x86-64): one two-register byte permute picks the
//     channel's low bytes out of 64 bytes of the frame, where the AVX2 loops need a chain of
//     shuffles; and one channel of 8-bit values into an int16 pair likewise
#include "sample_conversion_rules.h"
#include "sample_converters.h"
#include "sample_converters_avx2.h"

// ---- transmit with masked stores (AVX-512 F, VL) ----

#if defined(ORVANE_HAVE_AVX2_CONVERTERS)

namespace sample_conversion::avx512 {
namespace {

// The extensions this processor has, asked once: F and VL for the transmits, and BW and VBMI
// besides for the receives (AVX2 under both, whose loads and shuffles the loops share).
struct Support {
  bool vl;
  bool vbmi;
};

const Support &support() {
  static const Support has = [] {
    __builtin_cpu_init();
    const bool vl = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("avx512f") &&
                    __builtin_cpu_supports("avx512vl");
    return Support{
        vl, vl && __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512vbmi")};
  }();
  return has;
}

}  // namespace
}  // namespace sample_conversion::avx512

#define ORVANE_AVX512VL_KERNEL __attribute__((target("avx2,avx512f,avx512vl")))

namespace sample_conversion {
namespace avx512 {
namespace {

using avx2::Block;

template <int Channels>
struct MaskedTransmitSink {
  __mmask8 mine;
  __m256i spread[Channels];
  ORVANE_AVX512VL_KERNEL explicit MaskedTransmitSink(int c) {
    unsigned bits = 0;
    for (int k = c; k < 8; k += Channels) bits |= 1u << k;
    mine = static_cast<__mmask8>(bits);
    // Eight samples' words spread over Channels destination vectors of eight 32-bit words.
    for (int k = 0; k < Channels; ++k) {
      alignas(32) int from[8];
      for (int w = 0; w < 8; ++w) from[w] = k * (8 / Channels) + w / Channels;
      spread[k] = _mm256_load_si256(reinterpret_cast<const __m256i *>(from));
    }
  }
  ORVANE_AVX512VL_KERNEL void eight(unsigned char *p, __m256i v) const {
    for (int k = 0; k < Channels; ++k) {
      _mm256_mask_storeu_epi32(p + 32 * k, mine, _mm256_permutevar8x32_epi32(v, spread[k]));
    }
  }
  ORVANE_AVX512VL_KERNEL void store(unsigned char *buffer, size_t t, Block s) const {
    unsigned char *p = buffer + t * 4 * Channels;
    eight(p, s.a);
    eight(p + 32 * Channels, s.b);
  }
};

template <class T, bool Complex, int Channels>
ORVANE_AVX512VL_KERNEL void transmitMasked(unsigned char *buffer, int channelCount, int channel,
                                           int n, const void *first, const void *second) {
  avx2::transmitBlocks<T, Complex, MaskedTransmitSink<Channels>>(buffer, channelCount, channel, n,
                                                                 first, second);
}

struct MaskedTransmit {
  template <class T, bool Complex, int, int Channels>
  static constexpr TransmitKernel loop() {
    return transmitMasked<T, Complex, Channels>;
  }
};

}  // namespace
}  // namespace avx512

namespace table {

Implementation avx512VlImplementation() {
  return {InstructionSet::Avx512Vl,
          avx512::support().vl,
          {},
          TransmitTable<avx512::MaskedTransmit, Ints<2, 4>>::rows()};
}

}  // namespace table
}  // namespace sample_conversion

#else  // no AVX-512 converters on this processor family

namespace sample_conversion::table {

Implementation avx512VlImplementation() { return {InstructionSet::Avx512Vl, false, {}, {}}; }

}  // namespace sample_conversion::table

#endif

// ---- receive with byte permutes (AVX-512 F, BW, VL, VBMI) ----

#if defined(__GNUC__) && defined(__x86_64__)

#include <immintrin.h>

#define ORVANE_AVX512_KERNEL __attribute__((target("avx512f,avx512bw,avx512vl,avx512vbmi")))

namespace sample_conversion {
namespace avx512 {
namespace {

constexpr size_t kSamples = 16;  // per round: 32 bytes of int8 output

ORVANE_AVX512_KERNEL inline __m256i load(const unsigned char *p) {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p));
}

// Per round the frame holds 16 * stride bytes of the channels, read as pieces of 64 bytes (two
// registers); piece j gives the output bytes of its samples, the others zeroed by its mask.
template <bool Complex, int BytesPerValue, int Channels>
struct Picks {
  static constexpr int kStride = Channels * 2 * BytesPerValue;
  static constexpr int kPieces = static_cast<int>(kSamples) * kStride / 64;
  static constexpr int kPerPiece = 64 / kStride;
  static_assert(kPieces >= 1, "a round reads at least 64 bytes");
  __m256i index[kPieces];
  __mmask32 mask[kPieces];
  ORVANE_AVX512_KERNEL explicit Picks(int channel) {
    for (int j = 0; j < kPieces; ++j) {
      alignas(32) unsigned char bytes[32];
      unsigned bits = 0;
      for (int o = 0; o < 32; ++o) {
        // Complex: I and Q of each sample in turn. Pair: the 16 I bytes, then the 16 Q bytes.
        const int sample = Complex ? o / 2 : o % 16;
        const int part = Complex ? o % 2 : o / 16;
        const int local = sample - j * kPerPiece;
        bytes[o] = 0;
        if (local >= 0 && local < kPerPiece) {
          bytes[o] = static_cast<unsigned char>(local * kStride + channel * 2 * BytesPerValue +
                                                part * BytesPerValue);
          bits |= 1u << o;
        }
      }
      index[j] = _mm256_load_si256(reinterpret_cast<const __m256i *>(bytes));
      mask[j] = static_cast<__mmask32>(bits);
    }
  }
  // The round's 32 output bytes out of the frame at p.
  ORVANE_AVX512_KERNEL __m256i round(const unsigned char *p) const {
    __m256i bytes = _mm256_maskz_permutex2var_epi8(mask[0], load(p), index[0], load(p + 32));
    for (int j = 1; j < kPieces; ++j) {
      const unsigned char *q = p + 64 * j;
      bytes = _mm256_or_si256(
          bytes, _mm256_maskz_permutex2var_epi8(mask[j], load(q), index[j], load(q + 32)));
    }
    return bytes;
  }
};

template <bool Complex, int BytesPerValue, int Channels>
ORVANE_AVX512_KERNEL void receiveInt8Avx512(const unsigned char *buffer, int channelCount,
                                            int channel, int n, void *first, void *second) {
  using P = Picks<Complex, BytesPerValue, Channels>;
  const P picks(channel);
  const size_t count = static_cast<size_t>(n);
  const size_t whole = count - count % kSamples;
  int8_t *out = static_cast<int8_t *>(first);
  int8_t *outQ = static_cast<int8_t *>(second);
  size_t t = 0;
  if constexpr (!Complex) {
    // Two rounds make whole 32-byte stores of I and of Q.
    for (; t + 2 * kSamples <= whole; t += 2 * kSamples) {
      const __m256i a = picks.round(buffer + t * P::kStride);
      const __m256i b = picks.round(buffer + (t + kSamples) * P::kStride);
      _mm256_storeu_si256(reinterpret_cast<__m256i *>(out + t),
                          _mm256_permute2x128_si256(a, b, 0x20));
      _mm256_storeu_si256(reinterpret_cast<__m256i *>(outQ + t),
                          _mm256_permute2x128_si256(a, b, 0x31));
    }
  }
  for (; t < whole; t += kSamples) {
    const __m256i bytes = picks.round(buffer + t * P::kStride);
    if constexpr (Complex) {
      _mm256_storeu_si256(reinterpret_cast<__m256i *>(out + 2 * t), bytes);
    } else {
      _mm_storeu_si128(reinterpret_cast<__m128i *>(out + t), _mm256_castsi256_si128(bytes));
      _mm_storeu_si128(reinterpret_cast<__m128i *>(outQ + t), _mm256_extracti128_si256(bytes, 1));
    }
  }
  rules::receiveSamples<int8_t, Complex, BytesPerValue>(buffer, channelCount, channel, whole, count,
                                                        first, second);
}

// int16 pair from one channel of 8-bit values: each value becomes the high byte of its 16-bit
// element (the 16-bit scale), its low byte zero; one byte permute per array and 16 samples.
ORVANE_AVX512_KERNEL void receiveInt16PairFrom8Avx512(const unsigned char *buffer, int channelCount,
                                                      int channel, int n, void *first,
                                                      void *second) {
  alignas(32) unsigned char pickI[32], pickQ[32];
  for (int k = 0; k < 16; ++k) {
    pickI[2 * k] = pickQ[2 * k] = 0;
    pickI[2 * k + 1] = static_cast<unsigned char>(2 * k);
    pickQ[2 * k + 1] = static_cast<unsigned char>(2 * k + 1);
  }
  const __m256i indexI = load(pickI), indexQ = load(pickQ);
  const __mmask32 highBytes = 0xAAAAAAAAu;
  const size_t count = static_cast<size_t>(n);
  const size_t whole = count - count % kSamples;
  int16_t *out = static_cast<int16_t *>(first);
  int16_t *outQ = static_cast<int16_t *>(second);
  for (size_t t = 0; t < whole; t += kSamples) {
    const __m256i bytes = load(buffer + 2 * t);
    _mm256_storeu_si256(reinterpret_cast<__m256i *>(out + t),
                        _mm256_maskz_permutexvar_epi8(highBytes, indexI, bytes));
    _mm256_storeu_si256(reinterpret_cast<__m256i *>(outQ + t),
                        _mm256_maskz_permutexvar_epi8(highBytes, indexQ, bytes));
  }
  rules::receiveSamples<int16_t, false, 1>(buffer, channelCount, channel, whole, count, first,
                                           second);
}

struct Receive {
  template <class T, bool Complex, int BytesPerValue, int Channels>
  static constexpr auto loop() {
    if constexpr (std::is_same_v<T, int8_t>) {
      // One channel of 8-bit values is a plain byte move, left to the AVX2 loop.
      if constexpr (BytesPerValue == 1 && Channels == 1) {
        return table::kNoLoop;
      } else {
        return receiveInt8Avx512<Complex, BytesPerValue, Channels>;
      }
    } else if constexpr (std::is_same_v<T, int16_t> && !Complex && BytesPerValue == 1 &&
                         Channels == 1) {
      return receiveInt16PairFrom8Avx512;
    } else {
      return table::kNoLoop;
    }
  }
};

}  // namespace
}  // namespace avx512

namespace table {

Implementation avx512VbmiImplementation() {
  return {InstructionSet::Avx512Vbmi,
          avx512::support().vbmi,
          ReceiveTable<avx512::Receive, Ints<1, 2>, Ints<1, 2, 4>>::rows(),
          {}};
}

}  // namespace table
}  // namespace sample_conversion

#else  // no AVX-512 VBMI converters on this processor family

namespace sample_conversion::table {

Implementation avx512VbmiImplementation() { return {InstructionSet::Avx512Vbmi, false, {}, {}}; }

}  // namespace sample_conversion::table

#endif
