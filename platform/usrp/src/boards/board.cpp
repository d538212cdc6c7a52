// The daughterboard handle's calls as every board makes them: recorded, refused on a handle whose
// radio is gone, failed by an injected fault, and otherwise handed to the family's rules.
#include "board.h"

#include <cmath>

namespace orvane {
namespace usrp_sim {
namespace detail {

SimBoard::SimBoard(const BoardSite &site)
    : db_base(site.usrp, site.side),
      spec_(site.spec),
      subdev_(site.subdev),
      direction_(site.direction),
      radio_(site.radio) {}

// One call of the board, recorded, under the registry's lock: a handle whose radio is gone
// reports the use and does nothing; an injected fault fails the call; otherwise `apply` gives
// the result.
template <typename Apply>
bool SimBoard::call(CallRecord rec, Apply apply) {
  std::lock_guard<std::mutex> lock(registry().mutex);
  if (!alive(rec.operation.c_str())) return false;
  if (faultLocked(*radio_, rec.operation, direction_)) return recordLocked(*radio_, rec);
  rec.result = apply();
  return recordLocked(*radio_, rec);
}

freq_result_t SimBoard::set_freq(double target) {
  freq_result_t fr = {false, 0.0};
  double busy = 0;
  CallRecord rec = record("set_freq");
  rec.value = target;
  call(rec, [&] {
    fr = tune(target);
    // A synthesiser is written whether or not it locks; a target it cannot compute registers
    // for (not finite) writes nothing.
    if (fr.ok || writesSynthesiser(target)) {
      state().baseband = fr.baseband_freq;
      ++registry().airVersion;
      busy = tuningSeconds(fr.ok);
    }
    return fr.ok;
  });
  spendRealTime(busy);
  return fr;
}

bool SimBoard::set_gain(float gain) {
  refuseGain(gain);
  CallRecord rec = record("set_gain");
  rec.value = gain;
  return call(rec, [&] { return applyGain(gain); });
}

bool SimBoard::select_rx_antenna(int which) {
  CallRecord rec = record("select_rx_antenna");
  rec.value = which;
  return call(rec, [&] { return selectAntenna(which, which == 0); });
}

bool SimBoard::select_rx_antenna(const std::string &which) {
  CallRecord rec = record("select_rx_antenna");
  rec.text = which;
  const int index = which == "TX/RX" ? 0 : which == "RX2" ? 1 : -1;
  return call(rec, [&] { return selectAntenna(index, which.empty()); });
}

bool SimBoard::set_enable(bool on) {
  CallRecord rec = record("set_enable");
  rec.value = on;
  return call(rec, [&] {
    if (direction_ == Direction::tx && hasTransmitSwitch()) {
      state().enabled = on;
      ++registry().airVersion;
    }
    return true;
  });
}

bool SimBoard::set_auto_tr(bool on) {
  CallRecord rec = record("set_auto_tr");
  rec.value = on;
  return call(rec, [&] {
    if (hasTransmitSwitch()) state().autoTr = on;
    return true;
  });
}

void SimBoard::initialise() {
  BoardRuntime &s = state();
  s.dbid = d_dbid;
  if (subdev_ != 0) return;  // per-board state is set up once per side
  s.baseband = 0;
  s.antenna = 0;
  s.enabled = direction_ == Direction::tx && !hasTransmitSwitch();
  s.autoTr = false;
  s.loOffset = d_lo_offset;
  powerUpGain();
}

void SimBoard::shutdown() {
  if (!d_is_shutdown) {
    std::lock_guard<std::mutex> lock(registry().mutex);
    CallRecord rec = record("shutdown");
    rec.result = true;
    recordLocked(*radio_, rec);
    if (subdev_ == 0 && direction_ == Direction::tx) state().enabled = false;
    ++registry().airVersion;
  }
  db_base::shutdown();
}

bool SimBoard::writesSynthesiser(double) const { return false; }
double SimBoard::tuningSeconds(bool) { return 0; }  // no synthesiser: the converter tunes
void SimBoard::refuseGain(float) {}

bool SimBoard::applyGain(double gain) {
  state().gain = clamp(gain, spec_.gain.min, spec_.gain.max);
  return true;
}

void SimBoard::powerUpGain() { applyGain((spec_.gain.min + spec_.gain.max) / 2); }

bool SimBoard::hasTransmitSwitch() const { return false; }

void SimBoard::recordRefusal(const char *operation, double value) {
  std::lock_guard<std::mutex> lock(registry().mutex);
  if (!alive(operation)) return;
  CallRecord rec = record(operation);
  rec.value = value;
  recordLocked(*radio_, rec);
}

bool SimBoard::selectAntenna(int index, bool isDefault) {
  if (!spec_.antennas()) return isDefault;
  if (index != 0 && index != 1) return false;
  state().antenna = index;
  return true;
}

CallRecord SimBoard::record(const char *operation) const {
  CallRecord rec;
  rec.direction = direction_;
  rec.operation = operation;
  rec.side = d_which;
  rec.subdev = subdev_;
  return rec;
}

bool SimBoard::alive(const char *what) {
  if (!d_is_shutdown) return true;
  reportDangling(what);
  return false;
}

std::optional<AdcView> hearBelowNyquist(const BoardSpec &, bool, std::complex<double> inPhase,
                                        double offset) {
  if (std::fabs(offset) >= kAdcRate / 2) return std::nullopt;
  return AdcView{inPhase, offset};
}

std::optional<AdcView> hearQuadrature(const BoardSpec &spec, bool secondAdc,
                                      std::complex<double> inPhase, double offset) {
  const std::complex<double> quadrature = inPhase * std::complex<double>(0, -1);
  return hearBelowNyquist(spec, secondAdc, (secondAdc != spec.iqSwapped()) ? quadrature : inPhase,
                          offset);
}

}  // namespace detail
}  // namespace usrp_sim
}  // namespace orvane
