// The receive signal model of the simulated USRP1. A channel hears the ADCs its multiplexer
// field selects: a quadrature board puts I and Q of the signal relative to its LO on its two ADCs,
// a real board the real signal. The DDC shifts by its quantised frequency, the 64 MHz sampling
// folds everything into +-32 MHz and the decimation filter keeps |f| < rate / 2 (ideal). Each
// emitter component is a phasor recurrence; noise and loopback are added per block of samples.
#include "receive_signal.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstring>
#include <optional>
#include <utility>

#include "boards/board.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace orvane {
namespace usrp_sim {
namespace detail {

namespace {

constexpr double kTwoPi = 6.283185307179586476925286766559;
constexpr double kLoopbackTolerance = 10.0;  // Hz between transmit and receive centre

// Transmit side whose DAC carries channel `channel` under the transmit mux, -1 for none. DAC 0
// (side A) in bits 0-3, DAC 2 (side B) in bits 8-11; bit 3 enables, bits 0-2 pick channel I/Q
// (source / 2 = channel).
int transmitSide(std::uint32_t mux, int channel) {
  const unsigned a = mux & 0xF, b = (mux >> 8) & 0xF;
  if ((a & 8) && static_cast<int>((a & 7) / 2) == channel) return 0;
  if ((b & 8) && static_cast<int>((b & 7) / 2) == channel) return 1;
  return -1;
}

// Nothing when the board does not pass the emitter to that ADC (its family's rule).
std::optional<AdcView> adcView(const Radio &radio, unsigned adc, const Emitter &e) {
  const int side = static_cast<int>(adc / 2);
  const bool second = (adc & 1) != 0;
  const BoardRuntime &b = radio.rxBoards[side];
  const BoardSpec spec = boardFor(b.dbid, Direction::rx);
  return spec.family->hear(spec, second, std::polar(e.amplitude, e.phase),
                           e.frequency - b.baseband);
}

inline std::int16_t round16(double x) {
  x = std::min(32767.0, std::max(-32768.0, x));
  // Adding 1.5 x 2^52 leaves x rounded to the nearest integer in the low mantissa bits.
  const double shifted = x + 6755399441055744.0;
  std::int64_t bits;
  std::memcpy(&bits, &shifted, sizeof bits);
  return static_cast<std::int16_t>(bits);
}

void storeLittleEndian(const std::int16_t *values, std::size_t count, std::uint8_t *out) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  std::memcpy(out, values, count * sizeof *values);
#else
  for (std::size_t i = 0; i < count; ++i) {
    out[2 * i] = static_cast<std::uint8_t>(values[i]);
    out[2 * i + 1] = static_cast<std::uint8_t>(static_cast<std::uint16_t>(values[i]) >> 8);
  }
#endif
}

// Rounds to 16 bits (nearest, saturating), then applies the format's shift and width: the
// 8-bit values are the rounded upper bytes, as the FPGA packs them.
void convert(std::uint32_t format, const double *w, std::size_t count, std::uint8_t *out) {
  const int width = (format >> 4) & 0x1F, shift = format & 0xF;
  if (width == 16 && shift == 0) {
    std::int16_t values[ReceiveSignal::kBlock * 8];
    std::size_t i = 0;
#if defined(__SSE2__)
    const __m128d lo = _mm_set1_pd(-32768.0), hi = _mm_set1_pd(32767.0);
    for (; i + 4 <= count; i += 4) {
      const __m128d a = _mm_min_pd(_mm_max_pd(_mm_loadu_pd(w + i), lo), hi);
      const __m128d b = _mm_min_pd(_mm_max_pd(_mm_loadu_pd(w + i + 2), lo), hi);
      const __m128i ints = _mm_unpacklo_epi64(_mm_cvtpd_epi32(a), _mm_cvtpd_epi32(b));
      _mm_storel_epi64(reinterpret_cast<__m128i *>(values + i), _mm_packs_epi32(ints, ints));
    }
#endif
    for (; i < count; ++i) values[i] = round16(w[i]);
    storeLittleEndian(values, count, out);
    return;
  }
  const int round = shift > 0 ? 1 << (shift - 1) : 0;
  const int lo = width == 8 ? -128 : -32768, hi = width == 8 ? 127 : 32767;
  for (std::size_t i = 0; i < count; ++i) {
    int v = round16(w[i]);
    if (shift) v = std::min(hi, std::max(lo, (v + round) >> shift));
    if (width == 8) {
      out[i] = static_cast<std::uint8_t>(v);
    } else {
      out[2 * i] = static_cast<std::uint8_t>(v);
      out[2 * i + 1] = static_cast<std::uint8_t>(v >> 8);
    }
  }
}

}  // namespace

// The members below that only this file calls are inline: the library exports its classes'
// members, and an exported function is called through the PLT rather than inlined.

ReceiveSignal::ReceiveSignal(std::uint64_t seed, int radio, std::uint64_t opening)
    : radio_(radio), opening_(opening) {
  reseed(seed);
}

std::uint64_t ReceiveSignal::skip(double samples) {
  carry_ += samples;
  const double whole = std::floor(carry_);
  carry_ -= whole;
  pos_ += static_cast<std::uint64_t>(whole);
  resync();
  return static_cast<std::uint64_t>(whole);
}

void ReceiveSignal::produce(Interface &iface, std::uint8_t *out, int times, double usbShare) {
  Radio &radio = *iface.radio;
  rebuildIfNeeded(registry(), radio, iface);
  const int bps = iface.bytesPerSampleTime();
  if (usbShare >= 1.0) {
    for (int done = 0; done < times;) {
      const int n = std::min(kBlock, times - done);
      block(radio, iface, n, out + static_cast<std::size_t>(done) * bps);
      done += n;
    }
    return;
  }
  // Above the USB's rate the FPGA's FIFO fills and drops what does not fit: of each packet's
  // worth of samples only one packet reaches the host.
  const int packet = kUsbPacketBytes / bps;
  for (int done = 0; done < times;) {
    const int n = std::min(packet, times - done);
    block(radio, iface, n, out + static_cast<std::size_t>(done) * bps);
    done += n;
    radio.droppedSamples += skip(n * (1.0 / usbShare - 1.0));
  }
}

inline void ReceiveSignal::reseed(std::uint64_t seed) {
  seed_ = seed;
  noise_.clear();
  for (int c = 0; c < 4; ++c)
    noise_.emplace_back(mixSeed(mixSeed(mixSeed(seed, radio_ + 1), opening_), c + 1));
}

inline void ReceiveSignal::rebuildIfNeeded(Registry &reg, Radio &radio, Interface &iface) {
  if (built_ && version_ == reg.airVersion) return;
  built_ = true;
  version_ = reg.airVersion;
  if (reg.air.seed != seed_) reseed(reg.air.seed);
  sigma_ = reg.air.noise;
  const RxRegisters &regs = iface.rxRegs;
  const double fsOut = regs.decim ? kAdcRate / regs.decim : kAdcRate;
  for (int c = 0; c < 4; ++c) {
    auto &comps = channels_[c];
    comps.clear();
    const unsigned iSrc = (regs.mux >> (8 * c)) & 0xF, qSrc = (regs.mux >> (8 * c + 4)) & 0xF;
    // Terms (frequency, amplitude) of I + jQ at the DDC input; equal frequencies merge so
    // that a quadrature pair cancels its mirror exactly.
    std::vector<std::pair<double, std::complex<double>>> terms;
    auto add = [&terms](double f, std::complex<double> a) {
      for (auto &t : terms)
        if (t.first == f) {
          t.second += a;
          return;
        }
      terms.emplace_back(f, a);
    };
    for (const Emitter &e : reg.air.emitters) {
      terms.clear();
      if (iSrc <= 3)
        if (const auto view = adcView(radio, iSrc, e)) {
          add(view->offset, view->amplitude / 2.0);
          add(-view->offset, std::conj(view->amplitude) / 2.0);
        }
      if (qSrc <= 3)
        if (const auto view = adcView(radio, qSrc, e)) {
          const std::complex<double> j(0, 1);
          add(view->offset, j * view->amplitude / 2.0);
          add(-view->offset, j * std::conj(view->amplitude) / 2.0);
        }
      for (const auto &t : terms) {
        if (std::abs(t.second) < 1e-9 * (std::fabs(e.amplitude) + 1e-300)) continue;
        // Down-conversion by the DDC, then the ADC's 64 MHz sampling folds it into
        // [-32 MHz, 32 MHz); the decimation filters keep the output band.
        double f = std::fmod(t.first + regs.ddcFreq[c] + kAdcRate / 2, kAdcRate);
        if (f < 0) f += kAdcRate;
        f -= kAdcRate / 2;
        if (!(std::fabs(f) < fsOut / 2)) continue;
        Component comp{};
        comp.coefRe = t.second.real();
        comp.coefIm = t.second.imag();
        comp.nu = f / fsOut;
        comp.rotRe = std::cos(kTwoPi * comp.nu);
        comp.rotIm = std::sin(kTwoPi * comp.nu);
        comps.push_back(comp);
      }
    }
  }
  resync();
}

// Exact phasors at the current position, which also removes the recurrence's drift.
inline void ReceiveSignal::resync() {
  for (auto &comps : channels_)
    for (auto &k : comps) {
      double cycles = k.nu * static_cast<double>(pos_);
      cycles -= std::floor(cycles);
      const double s = std::sin(kTwoPi * cycles), co = std::cos(kTwoPi * cycles);
      k.pRe = k.coefRe * co - k.coefIm * s;
      k.pIm = k.coefRe * s + k.coefIm * co;
    }
}

// One emitter component: four interleaved phasor recurrences (rotation by rot^4), so that
// consecutive samples do not wait on each other.
inline void ReceiveSignal::addTone(const Component &k, int n, double *w, std::size_t stride) {
  double pr[4], pi[4];
  pr[0] = k.pRe;
  pi[0] = k.pIm;
  for (int j = 1; j < 4; ++j) {
    pr[j] = pr[j - 1] * k.rotRe - pi[j - 1] * k.rotIm;
    pi[j] = pr[j - 1] * k.rotIm + pi[j - 1] * k.rotRe;
  }
  const double r2r = k.rotRe * k.rotRe - k.rotIm * k.rotIm, r2i = 2 * k.rotRe * k.rotIm;
  const double r4r = r2r * r2r - r2i * r2i, r4i = 2 * r2r * r2i;
  int t = 0;
  for (; t + 4 <= n; t += 4) {
    for (int j = 0; j < 4; ++j) {
      w[(t + j) * stride] += pr[j];
      w[(t + j) * stride + 1] += pi[j];
      const double nr = pr[j] * r4r - pi[j] * r4i;
      pi[j] = pr[j] * r4i + pi[j] * r4r;
      pr[j] = nr;
    }
  }
  for (int j = 0; t < n; ++t, ++j) {
    w[t * stride] += pr[j];
    w[t * stride + 1] += pi[j];
  }
}

inline void ReceiveSignal::block(Radio &radio, Interface &iface, int n, std::uint8_t *out) {
  const RxRegisters &regs = iface.rxRegs;
  const int nchan = regs.nchan;
  const std::size_t stride = 2 * static_cast<std::size_t>(nchan);
  // Values in output order: sample t of channel c at (t * nchan + c) * 2, I then Q.
  const std::size_t count = static_cast<std::size_t>(n) * stride;
  std::fill_n(work_, count, 0.0);
  for (int c = 0; c < nchan; ++c) {
    double *w = work_ + 2 * static_cast<std::size_t>(c);
    for (auto &k : channels_[c]) addTone(k, n, w, stride);
    if (sigma_ > 0) {
      // The generator works on a local copy so that its state stays in registers.
      Normal rng = noise_[c];
      double deviates[2 * kBlock];
      rng.fill(deviates, 2 * n);
      noise_[c] = rng;
      const double s = sigma_;
      for (int t = 0; t < n; ++t) {
        w[t * stride] += s * deviates[2 * t];
        w[t * stride + 1] += s * deviates[2 * t + 1];
      }
    }
    loopback(radio, iface, c, n, w, stride);
  }
  pos_ += static_cast<std::uint64_t>(n);
  resync();
  convert(regs.format, work_, count, out);
}

// Adds what the radio's transmitter sent in the same span of stream. Samples sent while the
// receiver listens elsewhere (or the transmitter is off) pass unheard.
inline void ReceiveSignal::loopback(Radio &radio, Interface &iface, int c, int n, double *w,
                                    std::size_t stride) {
  const Interface *tx = radio.tx;
  if (!streaming(tx)) return;
  const RxRegisters &regs = iface.rxRegs;
  const unsigned iSrc = (regs.mux >> (8 * c)) & 0xF;
  const bool sameRate = tx->txRegs.interp == 2 * regs.decim;
  const double centreRx = iSrc <= 3 ? radio.rxBoards[iSrc / 2].baseband - regs.ddcFreq[c] : 0;
  for (int k = 0; k < tx->txRegs.nchan && k < 2; ++k) {
    TransmitChannel &sent = radio.transmitted[k];
    std::uint64_t &cursor = iface.loopCursor[static_cast<std::size_t>(c) * 2 + k];
    if (cursor < sent.firstKept()) cursor = sent.firstKept();
    const int take = static_cast<int>(std::min<std::uint64_t>(sent.count - cursor, n));
    auto it = sent.kept.begin() + static_cast<std::ptrdiff_t>(cursor - sent.firstKept());
    cursor += static_cast<std::uint64_t>(take);
    const int side = transmitSide(tx->txRegs.mux, k);
    if (!sameRate || iSrc > 3 || side < 0) continue;
    const BoardRuntime &tb = radio.txBoards[side];
    if (!tb.enabled) continue;
    const bool swapped = boardFor(tb.dbid, Direction::tx).iqSwapped();
    const double centreTx = tb.baseband + (swapped ? -1 : 1) * tx->txRegs.ducFreq[k];
    if (!(std::fabs(centreTx - centreRx) <= kLoopbackTolerance)) continue;
    for (int t = 0; t < take; ++t, ++it) {
      w[t * stride] += it->real();
      w[t * stride + 1] += it->imag();
    }
  }
}

}  // namespace detail
}  // namespace usrp_sim
}  // namespace orvane
