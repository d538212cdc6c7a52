// The USB side of the simulated USRP1: opening an interface (images, claim, buffering rules),
// starting and stopping, and the sample streams. Receivers hear the configured air through
// their daughterboard, multiplexer and DDC; transmitters feed a per-channel record that also
// loops back to a receiver of the same radio tuned to the same frequency and rate.
// Overrun and underrun bits are sticky, as in the firmware, and polled the way libusrp polls.
#include <usrp/db_base.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "messages.h"
#include "noise.h"
#include "sim.h"

namespace orvane {
namespace usrp_sim {
namespace detail {

namespace {

constexpr double kAdcRate = 64e6;
constexpr double kUsbBytesPerSecond = 32e6;  // what the USRP1's USB 2.0 link sustains
constexpr double kTwoPi = 6.283185307179586476925286766559;
constexpr double kLoopbackTolerance = 10.0;  // Hz between transmit and receive centre

}  // namespace

// --- the receive generator ---------------------------------------------------------------------

namespace {

inline int transmitSide(std::uint32_t mux, int channel) {
  // DAC 0 (side A) in bits 0-3, DAC 2 (side B) in bits 8-11; bit 3 enables, bits 0-2 pick
  // channel I/Q (source / 2 = channel).
  const unsigned a = mux & 0xF, b = (mux >> 8) & 0xF;
  if ((a & 8) && static_cast<int>((a & 7) / 2) == channel) return 0;
  if ((b & 8) && static_cast<int>((b & 7) / 2) == channel) return 1;
  return -1;
}

bool streaming(const Interface *i) { return i && i->endpointStarted && i->pathEnabled; }

// Share of its demand that the USB gives the radio: 1 below 32 MB/s in total, less above.
double usbRatio(const Radio &radio) {
  double total = 0;
  if (streaming(radio.rx)) total += radio.rx->sampleRate() * radio.rx->bytesPerSampleTime();
  if (streaming(radio.tx)) total += radio.tx->sampleRate() * radio.tx->bytesPerSampleTime();
  return total > kUsbBytesPerSecond ? kUsbBytesPerSecond / total : 1.0;
}

double usbDataRate(const Interface &i) {
  if (i.direction == Direction::rx)
    return i.rxRegs.decim ? 64000000 / i.rxRegs.decim * i.rxRegs.nchan * 4 : 16e6;
  return i.txRegs.interp ? 128000000 / i.txRegs.interp * i.txRegs.nchan * 4 : 16e6;
}

}  // namespace

class RxGenerator {
 public:
  static constexpr int kBlock = 256;  // sample times per block; phasors are re-synced per block

  RxGenerator(std::uint64_t seed, int radio, std::uint64_t opening)
      : radio_(radio), opening_(opening) {
    reseed(seed);
  }

  void skip(double samples) {
    carry_ += samples;
    const double whole = std::floor(carry_);
    carry_ -= whole;
    pos_ += static_cast<std::uint64_t>(whole);
    resync();
  }

  // Writes `times` sample times of every channel to out, in the interface's format.
  void produce(Registry &reg, Radio &radio, Interface &iface, std::uint8_t *out, int times,
               double ratio) {
    rebuildIfNeeded(reg, radio, iface);
    const int bps = iface.bytesPerSampleTime();
    if (ratio >= 1.0) {
      for (int done = 0; done < times;) {
        const int n = std::min(kBlock, times - done);
        block(radio, iface, n, out + static_cast<std::size_t>(done) * bps);
        done += n;
      }
      return;
    }
    // Above the USB's rate the FPGA's FIFO fills and drops what does not fit: of each packet's
    // worth of samples only one packet reaches the host.
    const int packet = 512 / bps;
    for (int done = 0; done < times;) {
      const int n = std::min(packet, times - done);
      block(radio, iface, n, out + static_cast<std::size_t>(done) * bps);
      done += n;
      skip(n * (1.0 / ratio - 1.0));
    }
  }

 private:
  struct Component {
    double coefRe, coefIm;  // complex amplitude at stream sample 0
    double nu;              // cycles per output sample
    double rotRe, rotIm;
    double pRe, pIm;  // current phasor (amplitude included)
  };

  void reseed(std::uint64_t seed) {
    seed_ = seed;
    noise_.clear();
    for (int c = 0; c < 4; ++c)
      noise_.emplace_back(mixSeed(mixSeed(mixSeed(seed, radio_ + 1), opening_), c + 1));
  }

  // Complex amplitude that ADC `adc` sees of an emitter, with the frequency it appears at
  // behind the daughterboard; false when the board does not pass it.
  static bool adcView(const Radio &radio, unsigned adc, const Emitter &e, std::complex<double> *c,
                      double *g) {
    const int side = static_cast<int>(adc / 2);
    const bool second = (adc & 1) != 0;
    const BoardRuntime &b = radio.rxBoards[side];
    const BoardSpec spec = boardFor(b.dbid, Direction::rx);
    *g = e.frequency - b.baseband;
    const std::complex<double> inPhase = std::polar(e.amplitude, e.phase);
    const std::complex<double> quadrature = inPhase * std::complex<double>(0, -1);
    switch (spec.kind) {
      case Kind::none:
        return false;
      case Kind::basic:
      case Kind::fallback:
        *c = inPhase;  // no filter in front of the ADCs: everything aliases in
        return true;
      case Kind::lf:
        if (std::fabs(*g) >= kAdcRate / 2) return false;
        *c = inPhase;
        return true;
      case Kind::tv:
        if (second || std::fabs(*g) >= kAdcRate / 2) return false;
        *c = inPhase;
        return true;
      default:  // quadrature boards: I on the first ADC, Q on the second (or swapped)
        if (std::fabs(*g) >= kAdcRate / 2) return false;
        *c = (second != spec.iqSwapped) ? quadrature : inPhase;
        return true;
    }
  }

  void rebuildIfNeeded(Registry &reg, Radio &radio, Interface &iface) {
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
        std::complex<double> a;
        double g;
        if (iSrc <= 3 && adcView(radio, iSrc, e, &a, &g)) {
          add(g, a / 2.0);
          add(-g, std::conj(a) / 2.0);
        }
        if (qSrc <= 3 && adcView(radio, qSrc, e, &a, &g)) {
          const std::complex<double> j(0, 1);
          add(g, j * a / 2.0);
          add(-g, j * std::conj(a) / 2.0);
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
  void resync() {
    for (auto &comps : channels_)
      for (auto &k : comps) {
        double cycles = k.nu * static_cast<double>(pos_);
        cycles -= std::floor(cycles);
        const double s = std::sin(kTwoPi * cycles), co = std::cos(kTwoPi * cycles);
        k.pRe = k.coefRe * co - k.coefIm * s;
        k.pIm = k.coefRe * s + k.coefIm * co;
      }
  }

  void block(Radio &radio, Interface &iface, int n, std::uint8_t *out) {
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

  // One emitter component: four interleaved phasor recurrences (rotation by rot^4), so that
  // consecutive samples do not wait on each other.
  static void addTone(const Component &k, int n, double *w, std::size_t stride) {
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

  // Rounds to 16 bits (nearest, saturating), then applies the format's shift and width: the
  // 8-bit values are the rounded upper bytes, as the FPGA packs them.
  static void convert(std::uint32_t format, const double *w, std::size_t count, std::uint8_t *out) {
    const int width = (format >> 4) & 0x1F, shift = format & 0xF;
    if (width == 16 && shift == 0) {
      std::int16_t values[kBlock * 8];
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

  static inline std::int16_t round16(double x) {
    x = std::min(32767.0, std::max(-32768.0, x));
    // Adding 1.5 x 2^52 leaves x rounded to the nearest integer in the low mantissa bits.
    const double shifted = x + 6755399441055744.0;
    std::int64_t bits;
    std::memcpy(&bits, &shifted, sizeof bits);
    return static_cast<std::int16_t>(bits);
  }

  static void storeLittleEndian(const std::int16_t *values, std::size_t count, std::uint8_t *out) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    std::memcpy(out, values, count * sizeof *values);
#else
    for (std::size_t i = 0; i < count; ++i) {
      out[2 * i] = static_cast<std::uint8_t>(values[i]);
      out[2 * i + 1] = static_cast<std::uint8_t>(static_cast<std::uint16_t>(values[i]) >> 8);
    }
#endif
  }

  // Adds what the radio's transmitter sent in the same span of stream. Samples sent while the
  // receiver listens elsewhere (or the transmitter is off) pass unheard.
  void loopback(Radio &radio, Interface &iface, int c, int n, double *w, std::size_t stride) {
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
      const bool swapped = boardFor(tb.dbid, Direction::tx).iqSwapped;
      const double centreTx = tb.baseband + (swapped ? -1 : 1) * tx->txRegs.ducFreq[k];
      if (!(std::fabs(centreTx - centreRx) <= kLoopbackTolerance)) continue;
      for (int t = 0; t < take; ++t, ++it) {
        w[t * stride] += it->real();
        w[t * stride + 1] += it->imag();
      }
    }
  }

  int radio_;
  std::uint64_t opening_;
  std::uint64_t seed_ = 0;
  std::vector<Normal> noise_;
  double sigma_ = 0;
  std::array<std::vector<Component>, 4> channels_;
  std::uint64_t pos_ = 0;
  double carry_ = 0;
  std::uint64_t version_ = 0;
  bool built_ = false;
  double work_[kBlock * 8];  // 4 channels x I/Q
};

// --- interfaces --------------------------------------------------------------------------------

Interface::Interface(std::shared_ptr<Radio> r, Direction d, int block, int blocks)
    : radio(std::move(r)), direction(d), blockSize(block), nblocks(blocks), loopCursor(8, 0) {
  Registry &reg = registry();  // lock held by openInterface
  if (direction == Direction::rx) {
    radio->rx = this;
    ++reg.liveRx;
  } else {
    radio->tx = this;
    ++reg.liveTx;
  }
}

Interface::~Interface() {
  Registry &reg = registry();
  std::lock_guard<std::mutex> lock(reg.mutex);
  if (direction == Direction::rx) {
    if (radio->rx == this) radio->rx = nullptr;
    --reg.liveRx;
  } else {
    if (radio->tx == this) radio->tx = nullptr;
    --reg.liveTx;
  }
  ++reg.airVersion;
}

double Interface::sampleRate() const {
  if (direction == Direction::rx) return rxRegs.decim ? kAdcRate / rxRegs.decim : 0;
  return txRegs.interp ? 2 * kAdcRate / txRegs.interp : 0;
}

int Interface::bytesPerSampleTime() const {
  if (direction == Direction::rx) {
    const int width = (rxRegs.format >> 4) & 0x1F;
    return rxRegs.nchan * 2 * (width == 8 ? 1 : 2);
  }
  return txRegs.nchan * 4;
}

std::shared_ptr<Interface> openInterface(int which, Direction direction, int blockSize, int nblocks,
                                         const std::string &fpga, const std::string &firmware,
                                         CallRecord makeRecord) {
  Registry &reg = registry();
  std::lock_guard<std::mutex> lock(reg.mutex);
  if (which < 0 || which >= static_cast<int>(reg.radios.size())) {
    messages::noSuchRadio(which);
    return nullptr;
  }
  std::shared_ptr<Radio> radio = reg.radios[which];
  auto fail = [&] {
    makeRecord.result = false;
    recordLocked(*radio, makeRecord);
    return nullptr;
  };
  if (faultLocked(*radio, "make", direction)) return fail();

  // Images: the names given, else $USRP_FIRMWARE / $USRP_FPGA, else the defaults.
  auto pick = [](const std::string &given, const char *variable, const char *fallback) {
    if (!given.empty()) return given;
    const char *v = std::getenv(variable);
    return std::string(v && *v ? v : fallback);
  };
  const std::string firmwareName = pick(firmware, "USRP_FIRMWARE", "std.ihx");
  const std::string fpgaName = pick(fpga, "USRP_FPGA", "std_2rxhb_2tx.rbf");
  std::string name, reason;
  FpgaCaps caps, ignored;
  const std::string firmwarePath = findImage(firmwareName);
  if (firmwarePath.empty()) {
    messages::imageNotFound(messages::ImageKind::firmware, firmwareName);
    return fail();
  }
  if (!readImage(firmwarePath, &name, &ignored, &reason)) {
    messages::imageNotLoadable(messages::ImageKind::firmware, firmwarePath, reason);
    return fail();
  }
  const std::string fpgaPath = findImage(fpgaName);
  if (fpgaPath.empty()) {
    messages::imageNotFound(messages::ImageKind::fpga, fpgaName);
    return fail();
  }
  if (!readImage(fpgaPath, &name, &caps, &reason)) {
    messages::imageNotLoadable(messages::ImageKind::fpga, fpgaPath, reason);
    return fail();
  }
  messages::imageLoaded(messages::ImageKind::firmware, firmwarePath,
                        radio->firmware == firmwarePath);
  messages::imageLoaded(messages::ImageKind::fpga, fpgaPath, radio->fpga == fpgaPath);
  radio->firmware = firmwarePath;
  radio->fpga = fpgaPath;
  radio->caps = caps;

  // One claim per interface and board.
  if ((direction == Direction::rx ? radio->rx : radio->tx) != nullptr) {
    messages::interfaceBusy(direction);
    return fail();
  }

  // USB buffering: 0 picks the defaults of the build's libusb flavour.
  const FusbRules rules = fusbRules(reg.fusb);
  if (blockSize < 0 || blockSize > rules.maxBlock || nblocks < 0) return fail();
  if (blockSize == 0)
    blockSize = direction == Direction::rx ? rules.rxDefaultBlock : rules.txDefaultBlock;
  if (nblocks == 0) nblocks = std::max(1, rules.bufferBytes / blockSize);

  auto iface = std::make_shared<Interface>(radio, direction, blockSize, nblocks);
  iface->caps = caps;
  iface->maxBlock = rules.maxBlock;
  if (direction == Direction::rx)
    iface->generator.reset(new RxGenerator(reg.air.seed, radio->number, radio->rxOpenings++));
  ++reg.airVersion;
  return iface;
}

void finishOpening(Interface &iface, CallRecord makeRecord, bool ok) {
  std::lock_guard<std::mutex> lock(registry().mutex);
  makeRecord.result = ok;
  recordLocked(*iface.radio, makeRecord);
  iface.opening = false;
}

bool streamStart(Interface &iface) {
  Registry &reg = registry();
  std::lock_guard<std::mutex> lock(reg.mutex);
  Radio &radio = *iface.radio;
  CallRecord rec;
  rec.direction = iface.direction;
  rec.operation = "start";
  if (injectedFailure(radio, "start", iface.direction, rec)) {
    messages::endpointFailed(iface.direction, "start");
    return false;
  }
  if (!iface.endpointStarted) {
    iface.endpointStarted = true;
    iface.pathEnabled = true;
    iface.startTime = clockLocked().now();
    iface.delivered = 0;
    iface.queueEnd = iface.startTime;
    if (iface.direction == Direction::tx) {
      iface.sticky = true;  // the FPGA flags an underrun when transmission starts
    } else {
      for (int c = 0; c < 4; ++c)
        for (int k = 0; k < 2; ++k) iface.loopCursor[c * 2 + k] = radio.transmitted[k].count;
    }
    ++reg.airVersion;
  }
  rec.result = true;
  return recordLocked(radio, rec);
}

bool streamStop(Interface &iface, bool record) {
  Registry &reg = registry();
  std::lock_guard<std::mutex> lock(reg.mutex);
  Radio &radio = *iface.radio;
  CallRecord rec;
  rec.direction = iface.direction;
  rec.operation = "stop";
  if (record && injectedFailure(radio, "stop", iface.direction, rec)) {
    messages::endpointFailed(iface.direction, "stop");
    return false;
  }
  iface.endpointStarted = false;
  iface.pathEnabled = false;
  ++reg.airVersion;
  if (record) {
    rec.result = true;
    recordLocked(radio, rec);
  }
  return true;
}

namespace {

struct TakenFaults {
  bool shortTransfer = false, flag = false, error = false;
};

TakenFaults takeStreamFaults(Radio &radio, Direction direction) {
  TakenFaults taken;
  for (auto it = radio.streamFaults.begin(); it != radio.streamFaults.end();) {
    if (it->direction != direction || --it->nth > 0) {
      ++it;
      continue;
    }
    switch (it->fault) {
      case StreamFault::shortRead:
        taken.shortTransfer = true;
        break;
      case StreamFault::overrun:
      case StreamFault::underrun:
        taken.flag = true;
        break;
      case StreamFault::error:
        taken.error = true;
        break;
    }
    it = radio.streamFaults.erase(it);
  }
  return taken;
}

void recordTransfer(Radio &radio, Direction direction, int len, int result, const bool *flag,
                    const void *bytes) {
  if (!radio.recordStream) return;
  StreamRecord r;
  r.direction = direction;
  r.length = len;
  r.result = result;
  r.flag = flag && *flag;
  if (result > 0) {
    const auto *b = static_cast<const std::uint8_t *>(bytes);
    r.bytes.assign(b, b + result);
  }
  radio.stream.push_back(std::move(r));
}

// Polls the sticky bit as libusrp does: once at least 0.1 s of stream at the nominal USB
// rate has passed since the last poll.
void poll(Interface &iface, int moved, bool *flag) {
  iface.bytesSincePoll += moved;
  if (!flag) return;
  if (iface.bytesSincePoll >= static_cast<long long>(usbDataRate(iface) * 0.1)) {
    iface.bytesSincePoll = 0;
    if (iface.sticky) *flag = true;
    iface.sticky = false;
  }
}

}  // namespace

int streamRead(Interface &iface, void *buf, int len, bool *overrun) {
  if (overrun) *overrun = false;
  if (len < 0 || len % 512 != 0) {
    messages::invalidLength(Direction::rx, len);
    return -1;
  }
  Registry &reg = registry();
  std::unique_lock<std::mutex> lock(reg.mutex);
  Radio &radio = *iface.radio;
  const TakenFaults faults = takeStreamFaults(radio, Direction::rx);
  if (!iface.endpointStarted) {
    messages::notStarted(Direction::rx);
    recordTransfer(radio, Direction::rx, len, -1, overrun, buf);
    return -1;
  }
  if (faults.error) {
    recordTransfer(radio, Direction::rx, len, -1, overrun, buf);
    return -1;
  }
  const int n = faults.shortTransfer ? len / 2 / 512 * 512 : len;
  const int bps = iface.bytesPerSampleTime();
  const int times = n / bps;
  const double ratio = usbRatio(radio);
  if (ratio < 1.0) iface.sticky = true;
  if (reg.realtime && times > 0) {
    // The radio fills the host's ring of USB blocks at its rate; what does not fit is lost.
    const double rate = iface.sampleRate() * ratio;
    Clock &clock = clockLocked();
    const double now = clock.now();
    const double produced = (now - iface.startTime) * rate;
    const double capacity = static_cast<double>(iface.nblocks) * iface.blockSize / bps;
    if (produced - iface.delivered > capacity) {
      const double dropped = produced - iface.delivered - capacity;
      iface.delivered += dropped;
      iface.generator->skip(dropped / ratio);
      iface.sticky = true;
    }
    const double end = iface.delivered + times;
    if (produced < end) {
      const double until = iface.startTime + end / rate;
      lock.unlock();
      clock.sleepUntil(until);
      lock.lock();
    }
    iface.delivered = end;
  }
  iface.generator->produce(reg, radio, iface, static_cast<std::uint8_t *>(buf), times, ratio);
  poll(iface, n, overrun);
  if (overrun && faults.flag) *overrun = true;
  recordTransfer(radio, Direction::rx, len, n, overrun, buf);
  return n;
}

int streamWrite(Interface &iface, const void *buf, int len, bool *underrun) {
  if (underrun) *underrun = false;
  if (len < 0 || len % 512 != 0) {
    messages::invalidLength(Direction::tx, len);
    return -1;
  }
  Registry &reg = registry();
  std::unique_lock<std::mutex> lock(reg.mutex);
  Radio &radio = *iface.radio;
  const TakenFaults faults = takeStreamFaults(radio, Direction::tx);
  if (!iface.endpointStarted) {
    messages::notStarted(Direction::tx);
    recordTransfer(radio, Direction::tx, len, -1, underrun, buf);
    return -1;
  }
  if (faults.error) {
    recordTransfer(radio, Direction::tx, len, -1, underrun, buf);
    return -1;
  }
  const int n = faults.shortTransfer ? len / 2 / 512 * 512 : len;
  const int bps = iface.bytesPerSampleTime();
  const int times = n / bps;
  const double ratio = usbRatio(radio);
  if (ratio < 1.0) iface.sticky = true;
  if (reg.realtime && times > 0) {
    // The DAC drains the queue at its rate; an empty queue is an underrun, a full one blocks.
    const double rate = iface.sampleRate() * ratio;
    Clock &clock = clockLocked();
    const double now = clock.now();
    if (iface.queueEnd < now) {
      iface.sticky = true;
      iface.queueEnd = now;
    }
    iface.queueEnd += times / rate;
    const double capacity = static_cast<double>(iface.nblocks) * iface.blockSize / bps / rate;
    if (iface.queueEnd - now > capacity) {
      const double until = iface.queueEnd - capacity;
      lock.unlock();
      clock.sleepUntil(until);
      lock.lock();
    }
  }
  // Keep what was sent, per channel: sample t of channel k is value pair t * nchan + k.
  const int nchan = iface.txRegs.nchan;
  const auto *b = static_cast<const std::uint8_t *>(buf);
  for (int k = 0; k < nchan && k < 2; ++k) {
    TransmitChannel &sent = radio.transmitted[k];
    for (int t = 0; t < times; ++t) {
      const std::size_t at = (static_cast<std::size_t>(t) * nchan + k) * 4;
      const auto i = static_cast<std::int16_t>(b[at] | (b[at + 1] << 8));
      const auto q = static_cast<std::int16_t>(b[at + 2] | (b[at + 3] << 8));
      sent.kept.emplace_back(i, q);
    }
    sent.count += static_cast<std::uint64_t>(times);
    while (sent.kept.size() > reg.retention) sent.kept.pop_front();
  }
  iface.totalBytes += n;
  if (iface.firstWritePending && iface.totalBytes >= 4LL * iface.maxBlock) {
    // libusrp reads the bit once here and throws it away: the FPGA flags one at start-up.
    iface.firstWritePending = false;
    iface.sticky = false;
  }
  poll(iface, n, underrun);
  if (underrun && faults.flag) *underrun = true;
  recordTransfer(radio, Direction::tx, len, n, underrun, buf);
  return n;
}

void streamWaitForCompletion(Interface &iface) {
  Registry &reg = registry();
  std::unique_lock<std::mutex> lock(reg.mutex);
  if (!reg.realtime) return;
  Clock &clock = clockLocked();
  const double until = iface.queueEnd;
  lock.unlock();
  clock.sleepUntil(until);
}

}  // namespace detail
}  // namespace usrp_sim
}  // namespace orvane
