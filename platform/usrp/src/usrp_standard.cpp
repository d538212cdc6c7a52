// usrp_standard_rx / usrp_standard_tx: opening with the USRP1's rules for decimation,
// interpolation, channels, multiplexers and sample formats; DDC/DUC programming and tuning.
#include <usrp/usrp_standard.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <initializer_list>
#include <limits>
#include <stdexcept>

#include "messages.h"
#include "sim.h"

using orvane::usrp_sim::CallRecord;
using orvane::usrp_sim::Direction;
namespace detail = orvane::usrp_sim::detail;

namespace {

constexpr double kMasterClock = detail::kAdcRate;  // the DDCs' clock
constexpr double kTxFreqLimit = 44e6;
constexpr double kFineNcoStep = 32e6 / (1 << 24);  // fine modulator at fDAC/4, 24-bit

// True when an injected fault makes this call fail (the failure is then recorded).
bool injected(detail::Interface &iface, const CallRecord &rec) {
  std::lock_guard<std::mutex> lock(detail::registry().mutex);
  if (iface.opening) return false;
  return detail::injectedFailure(*iface.radio, rec.operation, iface.direction, rec);
}

bool note(detail::Interface &iface, const CallRecord &rec) {
  std::lock_guard<std::mutex> lock(detail::registry().mutex);
  if (!iface.opening) detail::recordLocked(*iface.radio, rec);
  return rec.result;
}

// Whether a register write changes the components a receiver hears (rates, channel count, mux,
// converter frequencies), so that its receive signal rebuilds them. The sample format and the
// transmit channel count are read as the stream goes.
enum class Rebuild { no, yes };

// Writes FPGA registers of the interface under the registry's lock.
template <typename Write>
void program(detail::Interface &iface, Rebuild rebuild, Write write) {
  std::lock_guard<std::mutex> lock(detail::registry().mutex);
  write(iface);
  if (rebuild == Rebuild::yes) ++detail::registry().airVersion;
}

// The DDC phase increment is a 32-bit word at the master clock. libusrp converts the rounded
// number of steps to int; a value int cannot hold (NaN included) becomes INT_MIN there, as x86
// converts, which is the -32 MHz edge.
double quantiseDdc(double freq) {
  const double steps = std::nearbyint(freq / kMasterClock * 4294967296.0);
  const std::int32_t word = steps >= -2147483648.0 && steps < 2147483648.0
                                ? static_cast<std::int32_t>(steps)
                                : std::numeric_limits<std::int32_t>::min();
  return word * (kMasterClock / 4294967296.0);
}

// libusrp folds by repeated subtraction of the converter rate, one step per rate; from this many
// steps on (tens of seconds at the least), and for an infinite offset, it would not return.
constexpr double kFoldStepsThatHang = 1e10;

// --- make() of both directions

// One configuration step of make(), named as libusrp names it on stderr when it fails.
struct MakeStep {
  const char *name;
  std::function<bool()> run;
};

// The steps in order; the first that fails is named on stderr and fails make().
bool runSteps(Direction direction, std::initializer_list<MakeStep> steps) {
  for (const MakeStep &step : steps)
    if (!step.run()) {
      detail::messages::makeStepFailed(direction, step.name);
      return false;
    }
  return true;
}

// Opens the interface, lets `build` construct and configure the object on it, and records the
// outcome. make() never throws: every failure, an exception included, is false here.
template <typename Build>
bool openStandard(const detail::OpenRequest &request, Build build) {
  try {
    const std::shared_ptr<detail::Interface> iface = detail::openInterface(request);
    if (!iface) return false;
    const bool ok = build(iface);
    detail::finishOpening(*iface, request, ok);
    return ok;
  } catch (...) {
    return false;
  }
}

// --- tune() of both directions

bool programConverter(usrp_standard_rx &u, int chan, double freq) {
  return u.set_rx_freq(chan, freq);
}
bool programConverter(usrp_standard_tx &u, int chan, double freq) {
  return u.set_tx_freq(chan, freq);
}
double converterFreq(const usrp_standard_rx &u, int chan) { return u.rx_freq(chan); }
double converterFreq(const usrp_standard_tx &u, int chan) { return u.tx_freq(chan); }

// libusrp's tune, the same for both directions but one step: the board's set_freq; the DDC or
// DUC frequency that brings the target to DC at the converter's rate (calc_dxc_freq); a flip for
// boards with an inverted spectrum, undone by negation on real-sampling boards; on transmit the
// DUC turns the other way unless the board swaps I and Q. The converter is programmed even when
// the board refused; the result is true only when both took their frequency.
template <typename Standard>
bool tuneChannel(Standard &u, detail::Interface &iface, int chan, const db_base_sptr &db,
                 double target, usrp_tune_result *result) {
  CallRecord rec = detail::callRecord(iface, "tune");
  rec.channel = chan;
  rec.value = target;
  if (db) {
    rec.side = db->which();
    rec.subdev = detail::subdevOf(db.get());
  }
  if (injected(iface, rec) || !db) return false;
  usrp_tune_result local;
  if (!result) result = &local;
  const freq_result_t fr = db->set_freq(target);
  result->baseband_freq = fr.baseband_freq;
  double dxc = 0;
  bool inverted = false;
  usrp_standard_common::calc_dxc_freq(target, fr.baseband_freq, u.converter_rate(), &dxc,
                                      &inverted);
  if (db->spectrum_inverted()) inverted = !inverted;
  if (inverted && !db->is_quadrature()) {
    dxc = -dxc;
    inverted = false;
  }
  if (iface.direction == Direction::tx && !db->i_and_q_swapped()) dxc = -dxc;
  const bool programmed = programConverter(u, chan, dxc);
  result->dxc_freq = dxc;
  result->residual_freq = dxc - converterFreq(u, chan);
  result->inverted = inverted;
  rec.result = fr.ok && programmed;
  return note(iface, rec);
}

}  // namespace

// --- usrp_standard_common ------------------------------------------------------------------

usrp_standard_common::usrp_standard_common(usrp_basic *parent)
    : d_fpga_caps(parent->d_iface->caps.word()) {}

bool usrp_standard_common::has_rx_halfband() const { return (d_fpga_caps & 0x08) != 0; }
int usrp_standard_common::nddcs() const { return d_fpga_caps & 0x07; }
bool usrp_standard_common::has_tx_halfband() const { return (d_fpga_caps & 0x80) != 0; }
int usrp_standard_common::nducs() const { return (d_fpga_caps >> 4) & 0x07; }

void usrp_standard_common::calc_dxc_freq(double target_freq, double baseband_freq, double fs,
                                         double *dxc_freq, bool *inverted) {
  double delta = target_freq - baseband_freq;
  const double folds = std::fabs(delta) / fs;  // NaN for a NaN offset, which folds at once
  if (std::isinf(delta) || folds >= kFoldStepsThatHang) {
    detail::messages::foldWouldNotReturn(target_freq, baseband_freq, fs);
    std::abort();
  }
  // The repeated subtraction (or addition) in one step: every subtraction of fs is exact at
  // these magnitudes, so the remainder is the same, with the sign of delta (a whole multiple of
  // fs ends at ±fs, as the loop does). A NaN passes both of libusrp's folds and takes the last
  // branch, as in libusrp.
  if (std::fabs(delta) > fs) {
    const double folded = std::fmod(delta, fs);
    delta = folded == 0 ? std::copysign(fs, delta) : folded;
  }
  if (delta >= 0) {
    if (delta <= fs / 2) {
      *dxc_freq = -delta;
      *inverted = false;
    } else {
      *dxc_freq = delta - fs;
      *inverted = true;
    }
  } else {
    if (delta >= -fs / 2) {
      *dxc_freq = -delta;
      *inverted = false;
    } else {
      *dxc_freq = delta + fs;
      *inverted = true;
    }
  }
}

// --- usrp_standard_rx ----------------------------------------------------------------------

usrp_standard_rx::usrp_standard_rx(std::shared_ptr<detail::Interface> iface)
    : usrp_basic_rx(std::move(iface)),
      usrp_standard_common(this),
      d_decim_rate(0),
      d_nchan(1),
      d_sw_mux(0x32103210),
      d_hw_mux(0),
      d_rx_freq{0, 0, 0, 0},
      d_format(0x300) {}

usrp_standard_rx::~usrp_standard_rx() {}

usrp_standard_rx_sptr usrp_standard_rx::make(int which_board, unsigned int decim_rate, int nchan,
                                             int mux, int mode, int fusb_block_size,
                                             int fusb_nblocks, const std::string fpga_filename,
                                             const std::string firmware_filename) {
  const detail::OpenRequest request{which_board,  Direction::rx, decim_rate,
                                    nchan,        mux,           fusb_block_size,
                                    fusb_nblocks, fpga_filename, firmware_filename};
  usrp_standard_rx_sptr u;
  const bool ok = openStandard(request, [&](std::shared_ptr<detail::Interface> iface) {
    u.reset(new usrp_standard_rx(std::move(iface)));
    const bool configured = runSteps(
        Direction::rx, {{"set_format", [&] { return u->set_format(make_format()); }},
                        {"set_nchannels", [&] { return u->set_nchannels(nchan); }},
                        {"set_decim_rate", [&] { return u->set_decim_rate(decim_rate); }},
                        {"set_mux", [&] { return u->set_mux(mux == -1 ? 0x32103210 : mux); }},
                        {"set_fpga_mode", [&] { return u->set_fpga_mode(mode); }}});
    if (!configured) return false;
    for (int i = 0; i < MAX_CHAN; ++i) {
      u->set_rx_freq(i, 0);
      u->set_ddc_phase(i, 0);
    }
    u->init_db(u);
    return true;
  });
  return ok ? u : usrp_standard_rx_sptr();
}

bool usrp_standard_rx::set_decim_rate(unsigned int rate) {
  CallRecord rec = detail::callRecord(*d_iface, "set_decim_rate");
  rec.value = rate;
  if (injected(*d_iface, rec)) return false;
  const bool halfband = has_rx_halfband();
  rec.result = halfband ? (rate & 1) == 0 && rate >= 4 && rate <= 256 : rate >= 4 && rate <= 128;
  if (!rec.result) detail::messages::decimationRefused(halfband);
  if (rec.result) {
    d_decim_rate = rate;
    program(*d_iface, Rebuild::yes, [&](detail::Interface &i) { i.rxRegs.decim = rate; });
  }
  return note(*d_iface, rec);
}

bool usrp_standard_rx::set_nchannels(int nchannels) {
  CallRecord rec = detail::callRecord(*d_iface, "set_nchannels");
  rec.value = nchannels;
  if (injected(*d_iface, rec)) return false;
  rec.result = (nchannels == 1 || nchannels == 2 || nchannels == 4) && nchannels <= nddcs();
  if (rec.result) {
    d_nchan = nchannels;
    program(*d_iface, Rebuild::yes, [&](detail::Interface &i) { i.rxRegs.nchan = nchannels; });
  }
  return note(*d_iface, rec);
}

bool usrp_standard_rx::set_mux(int mux) {
  CallRecord rec = detail::callRecord(*d_iface, "set_mux");
  const std::uint32_t word = static_cast<std::uint32_t>(mux);
  rec.word = word;
  rec.value = word;
  if (injected(*d_iface, rec)) return false;
  // Every one of the four channel fields must be valid, used or not; Q is a constant zero
  // (0xF) on all channels or on none.
  bool valid = true;
  int zeroQ = 0;
  int hw = 0;
  for (int c = 0; c < MAX_CHAN; ++c) {
    const unsigned i = (word >> (8 * c)) & 0xF, q = (word >> (8 * c + 4)) & 0xF;
    if (i > 3) valid = false;
    if (q == 0xF)
      ++zeroQ;
    else if (q > 3)
      valid = false;
    hw |= static_cast<int>((i & 3) << (4 + 4 * c)) | static_cast<int>((q & 3) << (6 + 4 * c));
  }
  rec.result = valid && (zeroQ == 0 || zeroQ == MAX_CHAN);
  if (rec.result) {
    d_sw_mux = mux;
    d_hw_mux = hw | (zeroQ ? 0x8 : 0) | (d_nchan & 0x7);
    program(*d_iface, Rebuild::yes, [&](detail::Interface &i) { i.rxRegs.mux = word; });
  }
  return note(*d_iface, rec);
}

int usrp_standard_rx::determine_rx_mux_value(const usrp_subdev_spec &ss) {
  if (!is_valid(ss)) throw std::invalid_argument("subdev spec not valid");
  db_base_sptr subdev = selected_subdev(ss);
  bool first = false, second = false;
  if (subdev->is_quadrature()) {
    first = second = true;
  } else if (ss.subdev == 0) {
    first = true;
  } else if (ss.subdev == 1) {
    second = true;
  } else {
    throw std::runtime_error("Invalid subdevice for real sampling");
  }
  const bool swapped = subdev->i_and_q_swapped();
  const unsigned base = 2 * ss.side;  // first ADC of the side
  if (first && second) {
    const unsigned i = swapped ? base + 1 : base, q = swapped ? base : base + 1;
    return static_cast<int>((q << 4) | i);
  }
  if (swapped) throw std::runtime_error("I/Q swap with real sampling is not supported");
  return static_cast<int>(0xF0F0F0F0u | (first ? base : base + 1));
}

int usrp_standard_rx::determine_rx_mux_value(const usrp_subdev_spec &ss_a,
                                             const usrp_subdev_spec &ss_b) {
  if (!is_valid(ss_a) || !is_valid(ss_b)) throw std::invalid_argument("subdev spec not valid");
  if (selected_subdev(ss_a)->is_quadrature() != selected_subdev(ss_b)->is_quadrature())
    throw std::runtime_error("Cannot compute rx mux value with mixed real and complex subdevices");
  const std::uint32_t a = static_cast<std::uint32_t>(determine_rx_mux_value(ss_a));
  const std::uint32_t b = static_cast<std::uint32_t>(determine_rx_mux_value(ss_b));
  return static_cast<int>((a & 0xFFFF00FFu) | ((b & 0xFF) << 8));
}

bool usrp_standard_rx::set_rx_freq(int channel, double freq) {
  CallRecord rec = detail::callRecord(*d_iface, "set_rx_freq");
  rec.channel = channel;
  rec.value = freq;
  if (injected(*d_iface, rec)) return false;
  // Channel 4 passes as in libusrp (it writes a register after the last DDC); any frequency is
  // taken.
  rec.result = !(channel < 0 || channel > MAX_CHAN);
  if (rec.result && channel < MAX_CHAN) {
    d_rx_freq[channel] = quantiseDdc(freq);
    program(*d_iface, Rebuild::yes,
            [&](detail::Interface &i) { i.rxRegs.ddcFreq[channel] = d_rx_freq[channel]; });
  }
  return note(*d_iface, rec);
}

double usrp_standard_rx::rx_freq(int channel) const {
  if (channel < 0 || channel >= MAX_CHAN) return 0;
  return d_rx_freq[channel];
}

bool usrp_standard_rx::set_fpga_mode(int mode) {
  CallRecord rec = detail::callRecord(*d_iface, "set_fpga_mode");
  rec.word = static_cast<std::uint32_t>(mode);
  rec.value = mode;
  rec.result = true;
  return note(*d_iface, rec);
}

bool usrp_standard_rx::set_ddc_phase(int channel, int phase) {
  CallRecord rec = detail::callRecord(*d_iface, "set_ddc_phase");
  rec.channel = channel;
  rec.value = phase;
  rec.result = channel >= 0 && channel < MAX_CHAN;
  return note(*d_iface, rec);
}

bool usrp_standard_rx::set_format(unsigned int format) {
  CallRecord rec = detail::callRecord(*d_iface, "set_format");
  rec.word = format;
  rec.value = format;
  if (injected(*d_iface, rec)) return false;
  const int width = format_width(format);
  rec.result = (width == 8 || width == 16) && format_want_q(format);
  if (rec.result) {
    d_format = format;
    program(*d_iface, Rebuild::no, [&](detail::Interface &i) { i.rxRegs.format = format; });
  }
  return note(*d_iface, rec);
}

bool usrp_standard_rx::tune(int chan, db_base_sptr db, double target_freq,
                            usrp_tune_result *result) {
  return tuneChannel(*this, *d_iface, chan, db, target_freq, result);
}

bool usrp_standard_rx::start() { return usrp_basic_rx::start(); }
bool usrp_standard_rx::stop() { return usrp_basic_rx::stop(); }

// --- usrp_standard_tx ----------------------------------------------------------------------

usrp_standard_tx::usrp_standard_tx(std::shared_ptr<detail::Interface> iface)
    : usrp_basic_tx(std::move(iface)),
      usrp_standard_common(this),
      d_interp_rate(0),
      d_nchan(1),
      d_sw_mux(0x0098),
      d_hw_mux(0),
      d_tx_freq{0, 0},
      d_coarse_mod{CM_OFF, CM_OFF},
      d_tx_modulator_shadow(0) {}

usrp_standard_tx::~usrp_standard_tx() {}

usrp_standard_tx_sptr usrp_standard_tx::make(int which_board, unsigned int interp_rate, int nchan,
                                             int mux, int fusb_block_size, int fusb_nblocks,
                                             const std::string fpga_filename,
                                             const std::string firmware_filename) {
  const detail::OpenRequest request{which_board,  Direction::tx, interp_rate,
                                    nchan,        mux,           fusb_block_size,
                                    fusb_nblocks, fpga_filename, firmware_filename};
  usrp_standard_tx_sptr u;
  const bool ok = openStandard(request, [&](std::shared_ptr<detail::Interface> iface) {
    u.reset(new usrp_standard_tx(std::move(iface)));
    const int defaultMux = nchan == 1 ? 0x0098 : 0xBA98;
    const bool configured = runSteps(
        Direction::tx, {{"set_nchannels", [&] { return u->set_nchannels(nchan); }},
                        {"set_interp_rate", [&] { return u->set_interp_rate(interp_rate); }},
                        {"set_mux", [&] { return u->set_mux(mux == -1 ? defaultMux : mux); }}});
    if (!configured) return false;
    for (int i = 0; i < MAX_CHAN; ++i) u->set_tx_freq(i, 0);
    u->init_db(u);
    return true;
  });
  return ok ? u : usrp_standard_tx_sptr();
}

bool usrp_standard_tx::set_interp_rate(unsigned int rate) {
  CallRecord rec = detail::callRecord(*d_iface, "set_interp_rate");
  rec.value = rate;
  if (injected(*d_iface, rec)) return false;
  rec.result = (rate & 3) == 0 && rate >= 4 && rate <= 512;
  if (!rec.result) detail::messages::interpolationRefused();
  if (rec.result) {
    d_interp_rate = rate;
    program(*d_iface, Rebuild::yes, [&](detail::Interface &i) { i.txRegs.interp = rate; });
  }
  return note(*d_iface, rec);
}

bool usrp_standard_tx::set_nchannels(int nchannels) {
  CallRecord rec = detail::callRecord(*d_iface, "set_nchannels");
  rec.value = nchannels;
  if (injected(*d_iface, rec)) return false;
  rec.result = (nchannels == 1 || nchannels == 2) && nchannels <= nducs();
  if (rec.result) {
    d_nchan = nchannels;
    program(*d_iface, Rebuild::no, [&](detail::Interface &i) { i.txRegs.nchan = nchannels; });
  }
  return note(*d_iface, rec);
}

bool usrp_standard_tx::set_mux(int mux) {
  CallRecord rec = detail::callRecord(*d_iface, "set_mux");
  rec.word = static_cast<std::uint32_t>(mux);
  rec.value = rec.word;
  if (injected(*d_iface, rec)) return false;
  // The FPGA takes any value: no validation.
  d_sw_mux = mux;
  d_hw_mux = static_cast<int>((rec.word << 4) | (static_cast<unsigned>(d_nchan) & 0xF));
  program(*d_iface, Rebuild::yes, [&](detail::Interface &i) { i.txRegs.mux = rec.word; });
  rec.result = true;
  return note(*d_iface, rec);
}

int usrp_standard_tx::determine_tx_mux_value(const usrp_subdev_spec &ss) {
  if (!is_valid(ss)) throw std::invalid_argument("subdev spec not valid");
  const bool swapped = selected_subdev(ss)->i_and_q_swapped();
  if (ss.side == 0) return swapped ? 0x0089 : 0x0098;
  return swapped ? 0x8900 : 0x9800;
}

int usrp_standard_tx::determine_tx_mux_value(const usrp_subdev_spec &ss_a,
                                             const usrp_subdev_spec &ss_b) {
  if (!is_valid(ss_a) || !is_valid(ss_b)) throw std::invalid_argument("subdev spec not valid");
  const int a = determine_tx_mux_value(ss_a);
  const int b = determine_tx_mux_value(ss_b);
  if (a == b) throw std::runtime_error("Cannot use the same subdevice for both channels");
  return a | (b + (ss_b.side == 0 ? 0x0022 : 0x2200));
}

bool usrp_standard_tx::set_coarse_modulator(int channel, coarse_mod_t cm) {
  if (channel < 0 || channel >= MAX_CHAN) return false;
  d_coarse_mod[channel] = cm;
  return true;
}

bool usrp_standard_tx::set_tx_freq(int channel, double freq) {
  CallRecord rec = detail::callRecord(*d_iface, "set_tx_freq");
  rec.channel = channel;
  rec.value = freq;
  if (injected(*d_iface, rec)) return false;
  rec.result = channel >= 0 && channel < MAX_CHAN && std::fabs(freq) <= kTxFreqLimit;
  if (rec.result) {
    // Coarse modulator (0, +-16, +-32 MHz) plus the fine NCO for the rest.
    static const double coarse[] = {-32e6, -16e6, 0, 16e6, 32e6};
    static const coarse_mod_t modes[] = {CM_NEG_FDAC_OVER_4, CM_NEG_FDAC_OVER_8, CM_OFF,
                                         CM_POS_FDAC_OVER_8, CM_POS_FDAC_OVER_4};
    int best = 2;
    for (int i = 0; i < 5; ++i)
      if (std::fabs(freq - coarse[i]) < std::fabs(freq - coarse[best])) best = i;
    set_coarse_modulator(channel, modes[best]);
    const double fine = std::nearbyint((freq - coarse[best]) / kFineNcoStep) * kFineNcoStep;
    d_tx_freq[channel] = coarse[best] + fine;
    program(*d_iface, Rebuild::yes,
            [&](detail::Interface &i) { i.txRegs.ducFreq[channel] = d_tx_freq[channel]; });
  }
  return note(*d_iface, rec);
}

double usrp_standard_tx::tx_freq(int channel) const {
  if (channel < 0 || channel >= MAX_CHAN) return 0;
  return d_tx_freq[channel];
}

usrp_standard_tx::coarse_mod_t usrp_standard_tx::coarse_modulator(int channel) const {
  if (channel < 0 || channel >= MAX_CHAN) return CM_OFF;
  return d_coarse_mod[channel];
}

bool usrp_standard_tx::tune(int chan, db_base_sptr db, double target_freq,
                            usrp_tune_result *result) {
  return tuneChannel(*this, *d_iface, chan, db, target_freq, result);
}

bool usrp_standard_tx::start() { return usrp_basic_tx::start(); }
bool usrp_standard_tx::stop() { return usrp_basic_tx::stop(); }
