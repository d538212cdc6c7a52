// The daughterboards of the simulated USRP1: libusrp's board table (names, subdevices, gain and
// frequency ranges, antennas, and the family whose class behaves as the board's class in libusrp
// does, in boards/) and the board factory that makes a side's handles from it.
#include "boards.h"

#include <usrp/db_base.h>
#include <usrp/usrp_basic.h>
#include <usrp/usrp_dbid.h>
#include <usrp/usrp_prims.h>

#include <cmath>
#include <deque>

#include "boards/board.h"
#include "messages.h"
#include "sim.h"

namespace orvane {
namespace usrp_sim {
namespace detail {

namespace {

constexpr double kWide = 90e9;
constexpr float kTxPgaStep = 20.0f / 255;

// Flex boards: one subdevice; the receivers swap I and Q and have antennas to choose.
BoardSpec flex(int dbid, const char *name, Direction direction, GainRange gain, Band band,
               double loStep) {
  BoardSpec b{dbid, name, direction, &kFlexFamily, 1, gain, band};
  if (direction == Direction::rx) b.quirks = kIqSwapped | kAntennas;
  b.loStep = loStep;
  return b;
}

// TV tuners: one real subdevice, 0..115 dB (an assert in libusrp), an LO in 50 kHz steps above
// the target by the first IF, the wanted signal at the second IF on the ADC.
BoardSpec tvTuner(int dbid, const char *name, Band band, double firstIf, double secondIf,
                  const char *boardClass) {
  BoardSpec b{dbid, name, Direction::rx, &kTvFamily, 1, {0, 115, 1}, band};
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
  // id, name, direction, family, subdevices, gain (min, max, step), band (min, max), quirks
  const Band tvBand{50e6, 860e6}, sharkBand{300e6, 4e9};
  std::vector<BoardSpec> t = {
      {USRP_DBID_BASIC_RX, "Basic Rx", rx, &kBasicFamily, 3, {0, 20, 1}, {-kWide, kWide}},
      {USRP_DBID_LF_RX, "LF Rx", rx, &kLfFamily, 3, {0, 20, 1}, {0, 32e6}},
      tvTuner(USRP_DBID_TV_RX, "TV Rx", tvBand, 43.75e6, 5.75e6, "db_tv_rx"),
      tvTuner(USRP_DBID_TV_RX_REV_2, "TV Rx Rev 2", tvBand, 44e6, 20e6, "db_tv_rx"),
      tvTuner(USRP_DBID_TV_RX_REV_3, "TV Rx Rev 3", tvBand, 44e6, 20e6, "db_tv_rx"),
      // Tuned here as a TV Rx Rev 2 (their own synthesiser steps are not modelled).
      tvTuner(USRP_DBID_DTT754, "DTT754", {44e6, 900e6}, 44e6, 20e6, "db_dtt754"),
      tvTuner(USRP_DBID_DTT768, "DTT768", {44e6, 900e6}, 44e6, 20e6, "db_dtt768"),
      {USRP_DBID_DBS_RX, "DBS Rx", rx, &kDbsFamily, 1, {0, 104, 1}, {500e6, 2.6e9}},
      flex(USRP_DBID_FLEX_400_RX, "Flex 400 Rx", rx, {0, 65, 0.035f}, {400e6, 500e6}, 2e6),
      flex(USRP_DBID_FLEX_900_RX, "Flex 900 Rx", rx, flexRxGain, {750e6, 1050e6}, 2e6),
      flex(USRP_DBID_FLEX_1200_RX, "Flex 1200 Rx", rx, flexRxGain, {1150e6, 1450e6}, 2e6),
      flex(USRP_DBID_FLEX_1800_RX, "Flex 1800 Rx", rx, flexRxGain, {1500e6, 2100e6}, 4e6),
      flex(USRP_DBID_FLEX_2400_RX, "Flex 2400 Rx", rx, flexRxGain, {2300e6, 2900e6}, 4e6),
      {USRP_DBID_WBX_NG_RX, "WBX NG RX", rx, &kWbxFamily, 1, wbxRxGain, wbxBand, kAntennas},
      {USRP_DBID_XCVR2450_RX, "XCVR2450 Rx", rx, &kXcvrFamily, 1, {0, 92, 1}, xcvrBand},
      // Tuned here as the XCVR2450 is: the LO at the target, locked within the band.
      {USRP_DBID_BITSHARK_RX,
       "Bitshark Rx",
       rx,
       &kXcvrFamily,
       1,
       {0, 42, 6},
       sharkBand,
       kIqSwapped},
      {USRP_DBID_BASIC_TX, "Basic Tx", tx, &kBasicFamily, 1, {-20, 0, kTxPgaStep}, {-kWide, kWide}},
      {USRP_DBID_LF_TX, "LF Tx", tx, &kLfFamily, 1, {-20, 0, kTxPgaStep}, {-32e6, 32e6}},
      flex(USRP_DBID_FLEX_400_TX, "Flex 400 Tx", tx, flexTxGain, {400e6, 500e6}, 2e6),
      flex(USRP_DBID_FLEX_900_TX, "Flex 900 Tx", tx, flexTxGain, {750e6, 1050e6}, 2e6),
      flex(USRP_DBID_FLEX_1200_TX, "Flex 1200 Tx", tx, flexTxGain, {1150e6, 1450e6}, 2e6),
      flex(USRP_DBID_FLEX_1800_TX, "Flex 1800 Tx", tx, flexTxGain, {1500e6, 2100e6}, 4e6),
      flex(USRP_DBID_FLEX_2400_TX, "Flex 2400 Tx", tx, flexTxGain, {2300e6, 2900e6}, 4e6),
      {USRP_DBID_WBX_NG_TX, "WBX NG TX", tx, &kWbxFamily, 1, wbxTxGain, wbxBand},
      {USRP_DBID_XCVR2450_TX, "XCVR2450 Tx", tx, &kXcvrFamily, 1, xcvrTxGain, xcvrBand, kIqSwapped},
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
    if (b.family == &kFlexFamily && b.dbid >= 0x04 && b.dbid <= 0x0b) {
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

BoardSpec basicModel(int dbid, Direction d, const BoardFamily *family) {
  BoardSpec b{dbid, nullptr, d, family, 1, {-20, 0, kTxPgaStep}, {-kWide, kWide}};
  // Without a board (or with one libusrp cannot use) a receive side offers the two real
  // inputs of a Basic Rx, but not its I&Q pair.
  if (d == Direction::rx) b = {dbid, nullptr, d, family, 2, {0, 20, 1}, {-kWide, kWide}};
  b.fallback = dbid != kNoBoard;
  return b;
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
  if (dbid == kNoBoard) return basicModel(dbid, direction, &kNoBoardFamily);
  if (unknownToThisSeries(dbid)) return basicModel(dbid, direction, &kBasicFamily);
  for (const BoardSpec &b : boardTable())
    if (b.dbid == dbid && b.direction == direction) return b;
  return basicModel(dbid, direction, &kBasicFamily);
}

int subdevOf(db_base *board) {
  auto *sim = dynamic_cast<SimBoard *>(board);
  return sim ? sim->subdev() : -1;
}

std::vector<db_base_sptr> makeBoards(usrp_basic_sptr usrp, Direction direction, int side,
                                     const std::shared_ptr<Radio> &radio) {
  const int dbid = usrp->daughterboard_id(side);
  if (dbid == kNoSubdevices) return {};
  const BoardSpec spec = boardFor(dbid, direction);
  if (spec.fallback) messages::treatedAsBasic(direction);
  std::vector<db_base_sptr> boards;
  for (int subdev = 0; subdev < spec.subdevs; ++subdev) {
    const BoardSite site{usrp, side, subdev, direction, radio, spec};
    auto board = boost::shared_ptr<SimBoard>(spec.family->make(site));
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
