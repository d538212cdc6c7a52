// The daughterboards of the simulated USRP1: libusrp's board table (names, subdevices, gain and
// frequency ranges, antennas) and one db_base subclass that behaves as the board's class in
// libusrp does, including the places where libusrp refuses, throws or clamps.
#include "boards.h"

#include <usrp/db_base.h>
#include <usrp/usrp_basic.h>
#include <usrp/usrp_dbid.h>
#include <usrp/usrp_prims.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <stdexcept>

#include "messages.h"
#include "sim.h"

namespace orvane {
namespace usrp_sim {
namespace detail {

namespace {

constexpr double kWide = 90e9;
constexpr float kTxPgaStep = 20.0f / 255;

// How long a board's set_freq keeps its caller on hardware, charged on the simulator's clock in
// real-time mode. libusrp sleeps in two places: a Flex board waits 10 ms between the latches of
// the first programming of its synthesiser (the power-up sequence) and 100 ms before it looks at
// a lock bit that was not set at once; a WBX waits 10 ms after every setting. The rest is
// register traffic over the USB's control pipe, one request per SPI or I2C transfer or register
// read: figures of its order, not measured (one USB 2.0 microframe per request; an I2C tuner
// adds its bus time, the DBS Rx its VCO search).
constexpr double kControlRequestSeconds = 125e-6;
constexpr double kSynthesiserSeconds = 4 * kControlRequestSeconds;  // three latches, a lock read
constexpr double kFlexPowerUpSeconds = 10e-3;
constexpr double kFlexLockRetrySeconds = 100e-3 + kControlRequestSeconds;
constexpr double kWbxSettleSeconds = 10e-3 + kSynthesiserSeconds;
constexpr double kTunerI2cSeconds = 2e-3;
constexpr double kDbsSearchSeconds = 5e-3;

// Flex boards: one subdevice; the receivers swap I and Q and have antennas to choose.
BoardSpec flex(int dbid, const char *name, Direction direction, GainRange gain, Band band,
               double loStep) {
  BoardSpec b{dbid, name, direction, Kind::flex, 1, gain, band};
  if (direction == Direction::rx) b.quirks = kIqSwapped | kAntennas;
  b.loStep = loStep;
  return b;
}

// TV tuners: one real subdevice, 0..115 dB (an assert in libusrp), an LO in 50 kHz steps above
// the target by the first IF, the wanted signal at the second IF on the ADC.
BoardSpec tvTuner(int dbid, const char *name, Band band, double firstIf, double secondIf,
                  const char *boardClass) {
  BoardSpec b{dbid, name, Direction::rx, Kind::tv, 1, {0, 115, 1}, band};
  b.loStep = 50e3;
  b.firstIf = firstIf;
  b.secondIf = secondIf;
  b.boardClass = boardClass;
  return b;
}

std::vector<BoardSpec> buildTable() {
  const Direction rx = Direction::rx, tx = Direction::tx;
  const GainRange flexRxGain{0, 90, 0.05f}, flexTxGain{0, 0, 1};
  const GainRange wbxRxGain{0, 50.5f, 0.05f}, wbxTxGain{0, 25, 25.0f / 1118.09f};
  const GainRange xcvrTxGain{0, 30, 30.0f / 63};
  const Band wbxBand{68.75e6, 2.2e9}, xcvrBand{2.4e9, 6.0e9};
  // id, name, direction, kind, subdevices, gain (min, max, step), band (min, max), quirks
  const Band tvBand{50e6, 860e6}, sharkBand{300e6, 4e9};
  std::vector<BoardSpec> t = {
      {USRP_DBID_BASIC_RX, "Basic Rx", rx, Kind::basic, 3, {0, 20, 1}, {-kWide, kWide}},
      {USRP_DBID_LF_RX, "LF Rx", rx, Kind::lf, 3, {0, 20, 1}, {0, 32e6}},
      tvTuner(USRP_DBID_TV_RX, "TV Rx", tvBand, 43.75e6, 5.75e6, "db_tv_rx"),
      tvTuner(USRP_DBID_TV_RX_REV_2, "TV Rx Rev 2", tvBand, 44e6, 20e6, "db_tv_rx"),
      tvTuner(USRP_DBID_TV_RX_REV_3, "TV Rx Rev 3", tvBand, 44e6, 20e6, "db_tv_rx"),
      // Tuned here as a TV Rx Rev 2 (their own synthesiser steps are not modelled).
      tvTuner(USRP_DBID_DTT754, "DTT754", {44e6, 900e6}, 44e6, 20e6, "db_dtt754"),
      tvTuner(USRP_DBID_DTT768, "DTT768", {44e6, 900e6}, 44e6, 20e6, "db_dtt768"),
      {USRP_DBID_DBS_RX, "DBS Rx", rx, Kind::dbs, 1, {0, 104, 1}, {500e6, 2.6e9}},
      flex(USRP_DBID_FLEX_400_RX, "Flex 400 Rx", rx, {0, 65, 0.035f}, {400e6, 500e6}, 2e6),
      flex(USRP_DBID_FLEX_900_RX, "Flex 900 Rx", rx, flexRxGain, {750e6, 1050e6}, 2e6),
      flex(USRP_DBID_FLEX_1200_RX, "Flex 1200 Rx", rx, flexRxGain, {1150e6, 1450e6}, 2e6),
      flex(USRP_DBID_FLEX_1800_RX, "Flex 1800 Rx", rx, flexRxGain, {1500e6, 2100e6}, 4e6),
      flex(USRP_DBID_FLEX_2400_RX, "Flex 2400 Rx", rx, flexRxGain, {2300e6, 2900e6}, 4e6),
      {USRP_DBID_WBX_NG_RX, "WBX NG RX", rx, Kind::wbx, 1, wbxRxGain, wbxBand, kAntennas},
      {USRP_DBID_XCVR2450_RX, "XCVR2450 Rx", rx, Kind::xcvr, 1, {0, 92, 1}, xcvrBand},
      // Tuned here as the XCVR2450 is: the LO at the target, locked within the band.
      {USRP_DBID_BITSHARK_RX, "Bitshark Rx", rx, Kind::xcvr, 1, {0, 42, 6}, sharkBand, kIqSwapped},
      {USRP_DBID_BASIC_TX, "Basic Tx", tx, Kind::basic, 1, {-20, 0, kTxPgaStep}, {-kWide, kWide}},
      {USRP_DBID_LF_TX, "LF Tx", tx, Kind::lf, 1, {-20, 0, kTxPgaStep}, {-32e6, 32e6}},
      flex(USRP_DBID_FLEX_400_TX, "Flex 400 Tx", tx, flexTxGain, {400e6, 500e6}, 2e6),
      flex(USRP_DBID_FLEX_900_TX, "Flex 900 Tx", tx, flexTxGain, {750e6, 1050e6}, 2e6),
      flex(USRP_DBID_FLEX_1200_TX, "Flex 1200 Tx", tx, flexTxGain, {1150e6, 1450e6}, 2e6),
      flex(USRP_DBID_FLEX_1800_TX, "Flex 1800 Tx", tx, flexTxGain, {1500e6, 2100e6}, 4e6),
      flex(USRP_DBID_FLEX_2400_TX, "Flex 2400 Tx", tx, flexTxGain, {2300e6, 2900e6}, 4e6),
      {USRP_DBID_WBX_NG_TX, "WBX NG TX", tx, Kind::wbx, 1, wbxTxGain, wbxBand},
      {USRP_DBID_XCVR2450_TX, "XCVR2450 Tx", tx, Kind::xcvr, 1, xcvrTxGain, xcvrBand, kIqSwapped},
  };
  // MIMO variants of the Flex and TV Rx boards behave like their base boards.
  const std::size_t base = t.size();
  for (std::size_t i = 0; i < base; ++i) {
    const BoardSpec b = t[i];
    auto variant = [&](int id, const char *suffix) {
      static std::deque<std::string> names;  // stable storage for the table's names
      names.push_back(std::string(b.name) + suffix);
      BoardSpec v = b;
      v.dbid = id;
      v.name = names.back().c_str();
      t.push_back(v);
    };
    if (b.kind == Kind::flex && b.dbid >= 0x04 && b.dbid <= 0x0b) {
      variant(b.dbid + 0x10, " MIMO A");
      variant(b.dbid + 0x20, " MIMO B");
    } else if (b.dbid == USRP_DBID_FLEX_1800_RX) {
      variant(0x32, " MIMO A");
      variant(0x34, " MIMO B");
    } else if (b.dbid == USRP_DBID_FLEX_1800_TX) {
      variant(0x33, " MIMO A");
      variant(0x35, " MIMO B");
    } else if (b.dbid == USRP_DBID_TV_RX) {
      variant(USRP_DBID_TV_RX_MIMO, " MIMO");
    } else if (b.dbid == USRP_DBID_TV_RX_REV_2) {
      variant(USRP_DBID_TV_RX_REV_2_MIMO, " MIMO");
    } else if (b.dbid == USRP_DBID_TV_RX_REV_3) {
      variant(USRP_DBID_TV_RX_REV_3_MIMO, " MIMO");
    }
  }
  return t;
}

// Ids with a name but no board class: libusrp falls back to a Basic board for them.
struct NamedId {
  int dbid;
  const char *name;
};
const NamedId kNamedOnly[] = {
    {USRP_DBID_DBS_RX_CLKMOD, "DBS Rx ClkMod"},
    {USRP_DBID_WBX_LO_TX, "WBX LO TX"},
    {USRP_DBID_WBX_LO_RX, "WBX LO RX"},
    {USRP_DBID_EXPERIMENTAL_TX, "Experimental Tx"},
    {USRP_DBID_EXPERIMENTAL_RX, "Experimental Rx"},
};

BoardSpec basicModel(int dbid, Direction d, Kind kind) {
  if (d == Direction::tx) return {dbid, nullptr, d, kind, 1, {-20, 0, kTxPgaStep}, {-kWide, kWide}};
  // Without a board (or with one libusrp cannot use) a receive side offers the two real
  // inputs of a Basic Rx, but not its I&Q pair.
  return {dbid, nullptr, d, kind, 2, {0, 20, 1}, {-kWide, kWide}};
}

}  // namespace

double clamp(double v, double lo, double hi) {
  if (!(v >= lo)) return lo;  // NaN clamps to the minimum
  return v > hi ? hi : v;
}

double pgaValue(double gain, const PgaRange &range) {
  const double g = clamp(gain, range.min, range.max);
  return range.min + std::round((g - range.min) / range.step) * range.step;
}

const std::vector<BoardSpec> &boardTable() {
  static const std::vector<BoardSpec> table = buildTable();
  return table;
}

const char *knownName(int dbid) {
  if (unknownToThisSeries(dbid)) return nullptr;
  for (const BoardSpec &b : boardTable())
    if (b.dbid == dbid) return b.name;
  for (const NamedId &n : kNamedOnly)
    if (n.dbid == dbid) return n.name;
  return nullptr;
}

BoardSpec boardFor(int dbid, Direction direction) {
  if (dbid == kNoBoard) return basicModel(dbid, direction, Kind::none);
  if (unknownToThisSeries(dbid)) return basicModel(dbid, direction, Kind::fallback);
  for (const BoardSpec &b : boardTable())
    if (b.dbid == dbid && b.direction == direction) return b;
  return basicModel(dbid, direction, Kind::fallback);
}

namespace {

// One subdevice of a daughterboard. The board's shared state (LO, gain, antenna, enable) lives
// in the radio's record, so the simulation and the tests see it.
class SimBoard : public db_base {
 public:
  SimBoard(usrp_basic_sptr usrp, int which, int subdev, Direction direction,
           std::shared_ptr<Radio> radio)
      : db_base(usrp, which),
        spec_(boardFor(d_dbid, direction)),
        subdev_(subdev),
        direction_(direction),
        radio_(std::move(radio)) {
    if (spec_.kind == Kind::flex) d_lo_offset = direction == Direction::rx ? -4e6 : 4e6;
  }

  float gain_min() override { return spec_.gain.min; }
  float gain_max() override { return spec_.gain.max; }
  float gain_db_per_step() override { return spec_.gain.step; }
  double freq_min() override { return spec_.band.min; }
  double freq_max() override { return spec_.band.max; }

  bool is_quadrature() override {
    if (spec_.direction == Direction::tx) return true;
    switch (spec_.kind) {
      case Kind::none:
      case Kind::fallback:
      case Kind::tv:
        return false;
      case Kind::basic:
      case Kind::lf:
        return subdev_ == 2;
      default:
        return true;
    }
  }
  bool i_and_q_swapped() override { return spec_.iqSwapped(); }

  freq_result_t set_freq(double target) override {
    freq_result_t fr = {false, 0.0};
    double busy = 0;
    CallRecord rec = record("set_freq");
    rec.value = target;
    call(rec, [&] {
      fr = boardFreq(target);
      // A synthesiser is written whether or not it locks; a target it cannot compute registers
      // for (not finite) writes nothing.
      const bool written =
          (spec_.kind == Kind::flex || spec_.kind == Kind::xcvr) && std::isfinite(target);
      if (fr.ok || written) {
        state().baseband = fr.baseband_freq;
        ++registry().airVersion;
        busy = tuningSeconds(fr.ok);
      }
      return fr.ok;
    });
    spendRealTime(busy);
    return fr;
  }

  bool set_gain(float gain) override {
    if (spec_.kind == Kind::tv && !(gain >= spec_.gain.min && gain <= spec_.gain.max)) {
      // libusrp asserts the range, and its builds keep their asserts: the process ends.
      messages::gainAssertionFailed(spec_.boardClass, gain, spec_.gain.min, spec_.gain.max);
      std::abort();
    }
    if (spec_.kind == Kind::dbs && !(gain >= 0 && gain < 105)) {
      // libusrp's DBS Rx refuses by throwing, NaN included.
      {
        std::lock_guard<std::mutex> lock(registry().mutex);
        if (alive("set_gain")) {
          CallRecord rec = record("set_gain");
          rec.value = gain;
          recordLocked(*radio_, rec);
        }
      }
      throw std::runtime_error("db_dbs_rx::set_gain: gain out of range");
    }
    CallRecord rec = record("set_gain");
    rec.value = gain;
    return call(rec, [&] { return applyGain(gain); });
  }

  bool select_rx_antenna(int which) override {
    CallRecord rec = record("select_rx_antenna");
    rec.value = which;
    return call(rec, [&] { return selectAntenna(which, which == 0); });
  }

  bool select_rx_antenna(const std::string &which) override {
    CallRecord rec = record("select_rx_antenna");
    rec.text = which;
    const int index = which == "TX/RX" ? 0 : which == "RX2" ? 1 : -1;
    return call(rec, [&] { return selectAntenna(index, which.empty()); });
  }

  bool set_enable(bool on) override {
    CallRecord rec = record("set_enable");
    rec.value = on;
    return call(rec, [&] {
      if (direction_ == Direction::tx && (spec_.kind == Kind::flex || spec_.kind == Kind::wbx)) {
        state().enabled = on;
        ++registry().airVersion;
      }
      return true;
    });
  }

  bool set_auto_tr(bool on) override {
    CallRecord rec = record("set_auto_tr");
    rec.value = on;
    return call(rec, [&] {
      if (spec_.kind == Kind::flex || spec_.kind == Kind::wbx) state().autoTr = on;
      return true;
    });
  }

  int subdev() const { return subdev_; }

  // Sets the state the board's constructor leaves behind (no call record).
  void initialise() {
    BoardRuntime &s = state();
    s.dbid = d_dbid;
    if (subdev_ != 0) return;  // per-board state is set up once per side
    s.baseband = 0;
    s.antenna = 0;
    // Transmitters without an enable switch are always on.
    s.enabled = direction_ == Direction::tx && spec_.kind != Kind::flex && spec_.kind != Kind::wbx;
    s.autoTr = false;
    s.loOffset = d_lo_offset;
    const bool basicRx =
        direction_ == Direction::rx && (spec_.kind == Kind::basic || spec_.kind == Kind::lf ||
                                        spec_.kind == Kind::none || spec_.kind == Kind::fallback);
    if (basicRx) {
      s.gain = 0;  // codec initialisation; Basic boards set no gain of their own
    } else {
      applyGain((spec_.gain.min + spec_.gain.max) / 2);
    }
  }

 protected:
  void shutdown() override {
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

 private:
  BoardRuntime &state() { return radio_->board(direction_, d_which); }

  CallRecord record(const char *operation) const {
    CallRecord rec;
    rec.direction = direction_;
    rec.operation = operation;
    rec.side = d_which;
    rec.subdev = subdev_;
    return rec;
  }

  bool alive(const char *what) {
    if (!d_is_shutdown) return true;
    reportDangling(what);
    return false;
  }

  // One call of the board, recorded, under the registry's lock: a handle whose radio is gone
  // reports the use and does nothing; an injected fault fails the call; otherwise `apply` gives
  // the result.
  template <typename Apply>
  bool call(CallRecord rec, Apply apply) {
    std::lock_guard<std::mutex> lock(registry().mutex);
    if (!alive(rec.operation.c_str())) return false;
    if (faultLocked(*radio_, rec.operation, direction_)) return recordLocked(*radio_, rec);
    rec.result = apply();
    return recordLocked(*radio_, rec);
  }

  // Antenna `index` (0 "TX/RX", 1 "RX2") on a board that has antennas; elsewhere only the
  // default choice (`isDefault`) is accepted.
  bool selectAntenna(int index, bool isDefault) {
    if (!spec_.antennas()) return isDefault;
    if (index != 0 && index != 1) return false;
    state().antenna = index;
    return true;
  }

  bool inBand(double f) const { return f >= spec_.band.min && f <= spec_.band.max; }

  // The first programming of a Flex synthesiser waits for its power-up; a lock bit not seen at
  // once is looked at again after a wait.
  double tuningSeconds(bool locked) {
    switch (spec_.kind) {
      case Kind::flex: {
        double seconds = kSynthesiserSeconds;
        if (!synthesiserStarted_) seconds += kFlexPowerUpSeconds;
        synthesiserStarted_ = true;
        if (!locked) seconds += kFlexLockRetrySeconds;
        return seconds;
      }
      case Kind::xcvr:
        return kSynthesiserSeconds;
      case Kind::wbx:
        return kWbxSettleSeconds;
      case Kind::dbs:
        return kDbsSearchSeconds;
      case Kind::tv:
        return kTunerI2cSeconds;
      default:
        return 0;  // no synthesiser: the converter does the tuning
    }
  }

  freq_result_t boardFreq(double target) {
    freq_result_t fr = {false, 0.0};
    switch (spec_.kind) {
      case Kind::none:
      case Kind::fallback:
      case Kind::basic:
      case Kind::lf:
        return {true, 0.0};
      case Kind::tv: {
        if (!inBand(target)) return fr;
        const double lo = std::round((target + spec_.firstIf) / spec_.loStep) * spec_.loStep;
        return {true, lo - spec_.firstIf - spec_.secondIf};
      }
      case Kind::dbs: {
        if (!inBand(target)) return fr;
        // Synthesiser: n x 4 MHz / r; r = 8 gives the finest grid.
        return {true, std::round(target / 0.5e6) * 0.5e6};
      }
      case Kind::flex: {
        if (!std::isfinite(target)) return fr;
        const double lo = std::round((target + d_lo_offset) / spec_.loStep) * spec_.loStep;
        // The simulated PLL locks for targets inside the board's band.
        return {inBand(target), lo};
      }
      case Kind::wbx: {
        double f = target;
        if (!(f >= spec_.band.min)) f = spec_.band.min;
        if (f > spec_.band.max) f = spec_.band.max;
        return {true, f};
      }
      case Kind::xcvr:
        if (!std::isfinite(target)) return fr;
        return {inBand(target), target};
    }
    return fr;
  }

  bool applyGain(double gain) {
    BoardRuntime &s = state();
    const int side = d_which;
    if (direction_ == Direction::rx) {
      switch (spec_.kind) {
        case Kind::none:
        case Kind::fallback:
        case Kind::basic:
        case Kind::lf: {
          const int amp = 2 * side + subdev_;  // subdev 2 ("AB") lands on the next side's ADC
          if (amp > 3) return false;
          radio_->rxPga[amp] = pgaValue(gain, kRxPga);
          s.gain = radio_->rxPga[amp];
          return true;
        }
        case Kind::tv:
          s.gain = gain;  // within the range: set_gain has asserted it
          return true;
        case Kind::dbs:
          s.gain = gain;
          return true;
        default:
          s.gain = clamp(gain, spec_.gain.min, spec_.gain.max);
          return true;
      }
    }
    switch (spec_.kind) {
      case Kind::none:
      case Kind::fallback:
      case Kind::basic:
      case Kind::lf: {
        const double v = pgaValue(gain, kTxPga);
        radio_->txPga[2 * side] = v;
        radio_->txPga[2 * side + 1] = v;
        s.gain = v;
        return true;
      }
      case Kind::flex:
        s.gain = 0;  // the Flex transmitters have no gain control
        return true;
      default:
        s.gain = clamp(gain, spec_.gain.min, spec_.gain.max);
        return true;
    }
  }

  BoardSpec spec_;
  int subdev_;
  Direction direction_;
  std::shared_ptr<Radio> radio_;
  bool synthesiserStarted_ = false;
};

}  // namespace

int subdevOf(db_base *board) {
  auto *sim = dynamic_cast<SimBoard *>(board);
  return sim ? sim->subdev() : -1;
}

std::vector<db_base_sptr> makeBoards(usrp_basic_sptr usrp, Direction direction, int side,
                                     const std::shared_ptr<Radio> &radio) {
  const int dbid = usrp->daughterboard_id(side);
  if (dbid == kNoSubdevices) return {};
  const BoardSpec spec = boardFor(dbid, direction);
  if (spec.kind == Kind::fallback) messages::treatedAsBasic(direction);
  std::vector<db_base_sptr> boards;
  for (int subdev = 0; subdev < spec.subdevs; ++subdev) {
    auto board = boost::shared_ptr<SimBoard>(new SimBoard(usrp, side, subdev, direction, radio));
    {
      std::lock_guard<std::mutex> lock(registry().mutex);
      board->initialise();
    }
    boards.push_back(board);
  }
  return boards;
}

}  // namespace detail
}  // namespace usrp_sim
}  // namespace orvane
