// Daughterboards of the simulated USRP1: names, subdevices, ranges, antennas, gains and enable,
// as libusrp reports them for each board.
#include <usrp/usrp_dbid.h>
#include <usrp/usrp_prims.h>

#include <cmath>
#include <limits>
#include <sstream>
#include <stdexcept>

#include "usrp_test_support.h"

namespace {

// Negative ids stand for states of the slot and not for boards: -1 is an empty one, -2 one whose
// EEPROM can't be used. A number without a name comes back as "Unknown (0x....)" padded to four
// hex digits, so 0xab must read 0x00ab.
TEST(UsrpNames, DbidToString) {
  struct Case {
    int dbid;
    const char *name;
  } cases[] = {{-1, "<none>"},
               {-2, "<invalid EEPROM contents>"},
               {0x0000, "Basic Tx"},
               {0x0001, "Basic Rx"},
               {0x0002, "DBS Rx"},
               {0x0003, "TV Rx"},
               {0x000c, "TV Rx Rev 2"},
               {0x0040, "TV Rx Rev 3"},
               {0x000d, "DBS Rx ClkMod"},
               {0x000e, "LF Tx"},
               {0x000f, "LF Rx"},
               {0x0004, "Flex 400 Rx"},
               {0x0030, "Flex 1800 Rx"},
               {0x000b, "Flex 2400 Tx"},
               {0x0052, "WBX NG TX"},
               {0x0053, "WBX NG RX"},
               {0x0050, "WBX LO TX"},
               {0x0060, "XCVR2450 Tx"},
               {0x0061, "XCVR2450 Rx"},
               {0x0041, "DTT754"},
               {0x0042, "DTT768"},
               {0x0070, "Bitshark Rx"},
               {0xfffe, "Experimental Tx"},
               {0xffff, "Experimental Rx"},
               {0x1234, "Unknown (0x1234)"},
               {0x00ab, "Unknown (0x00ab)"}};
  // The failure note prints the id in decimal, so the 0x1234 row would show as 4660.
  for (const Case &c : cases) EXPECT_EQ(usrp_dbid_to_string(c.dbid), c.name) << c.dbid;
}

// The ids of usrp_dbid.h beyond the base boards, with the names libusrp gives them.
TEST(UsrpNames, VariantsAndLaterBoardsInTheIdHeader) {
  struct Case {
    int dbid;   // the header's macro
    int value;  // libusrp's number for it
    const char *name;
  } cases[] = {{USRP_DBID_FLEX_400_RX_MIMO_A, 0x14, "Flex 400 Rx MIMO A"},
               {USRP_DBID_FLEX_900_RX_MIMO_A, 0x15, "Flex 900 Rx MIMO A"},
               {USRP_DBID_FLEX_1200_RX_MIMO_A, 0x16, "Flex 1200 Rx MIMO A"},
               {USRP_DBID_FLEX_2400_RX_MIMO_A, 0x17, "Flex 2400 Rx MIMO A"},
               {USRP_DBID_FLEX_400_TX_MIMO_A, 0x18, "Flex 400 Tx MIMO A"},
               {USRP_DBID_FLEX_900_TX_MIMO_A, 0x19, "Flex 900 Tx MIMO A"},
               {USRP_DBID_FLEX_1200_TX_MIMO_A, 0x1a, "Flex 1200 Tx MIMO A"},
               {USRP_DBID_FLEX_2400_TX_MIMO_A, 0x1b, "Flex 2400 Tx MIMO A"},
               {USRP_DBID_FLEX_400_RX_MIMO_B, 0x24, "Flex 400 Rx MIMO B"},
               {USRP_DBID_FLEX_900_RX_MIMO_B, 0x25, "Flex 900 Rx MIMO B"},
               {USRP_DBID_FLEX_1200_RX_MIMO_B, 0x26, "Flex 1200 Rx MIMO B"},
               {USRP_DBID_FLEX_2400_RX_MIMO_B, 0x27, "Flex 2400 Rx MIMO B"},
               {USRP_DBID_FLEX_400_TX_MIMO_B, 0x28, "Flex 400 Tx MIMO B"},
               {USRP_DBID_FLEX_900_TX_MIMO_B, 0x29, "Flex 900 Tx MIMO B"},
               {USRP_DBID_FLEX_1200_TX_MIMO_B, 0x2a, "Flex 1200 Tx MIMO B"},
               {USRP_DBID_FLEX_2400_TX_MIMO_B, 0x2b, "Flex 2400 Tx MIMO B"},
               {USRP_DBID_FLEX_1800_RX_MIMO_A, 0x32, "Flex 1800 Rx MIMO A"},
               {USRP_DBID_FLEX_1800_TX_MIMO_A, 0x33, "Flex 1800 Tx MIMO A"},
               {USRP_DBID_FLEX_1800_RX_MIMO_B, 0x34, "Flex 1800 Rx MIMO B"},
               {USRP_DBID_FLEX_1800_TX_MIMO_B, 0x35, "Flex 1800 Tx MIMO B"},
               {USRP_DBID_DTT754, 0x41, "DTT754"},
               {USRP_DBID_DTT768, 0x42, "DTT768"},
               {USRP_DBID_TV_RX_MIMO, 0x43, "TV Rx MIMO"},
               {USRP_DBID_TV_RX_REV_2_MIMO, 0x44, "TV Rx Rev 2 MIMO"},
               {USRP_DBID_TV_RX_REV_3_MIMO, 0x45, "TV Rx Rev 3 MIMO"},
               {USRP_DBID_BITSHARK_RX, 0x70, "Bitshark Rx"}};
  for (const Case &c : cases) {
    // The macro is checked against a plain number first, so a renumbered header fails here even if
    // the name lookup follows the same wrong macro.
    EXPECT_EQ(c.dbid, c.value) << c.name;
    EXPECT_EQ(usrp_dbid_to_string(c.dbid), c.name);
    // The way back from name to id must give the same number, which also means that no two rows
    // may share a name.
    EXPECT_EQ(sim::dbidFromName(c.name), c.dbid);
  }
}

// Two spellings lead to -1, and the "Unknown" text is parsed back into its number, so the strings
// of usrp_dbid_to_string can be used as input. A name that matches nothing throws, because -1
// already means an empty slot and couldn't signal an error.
TEST(UsrpNames, FromName) {
  EXPECT_EQ(sim::dbidFromName("None"), -1);
  EXPECT_EQ(sim::dbidFromName("<none>"), -1);
  EXPECT_EQ(sim::dbidFromName("Flex 2400 Rx"), USRP_DBID_FLEX_2400_RX);
  EXPECT_EQ(sim::dbidFromName("Unknown (0x1234)"), 0x1234);
  EXPECT_THROW(sim::dbidFromName("Flex 9000 Rx"), std::invalid_argument);
}

using UsrpBoards = UsrpTest;

// Nothing is attached here, so this pins the default radio that other tests count on: Basic boards
// on side A and Flex 2400 on side B, in both directions.
TEST_F(UsrpBoards, DefaultRadio) {
  auto rx = usrp_standard_rx::make(0, 64);
  ASSERT_TRUE(rx);
  EXPECT_EQ(rx->serial_number(), "4f3a0b12");
  EXPECT_EQ(rx->daughterboard_id(0), USRP_DBID_BASIC_RX);
  EXPECT_EQ(rx->daughterboard_id(1), USRP_DBID_FLEX_2400_RX);
  // db() is indexed by side and then by subdevice, so [1][0] is the first subdevice of side B.
  EXPECT_EQ(rx->db()[0][0]->name(), "Basic Rx");
  EXPECT_EQ(rx->db()[1][0]->name(), "Flex 2400 Rx");
  auto tx = usrp_standard_tx::make(0, 128);
  ASSERT_TRUE(tx);
  EXPECT_EQ(tx->daughterboard_id(0), USRP_DBID_BASIC_TX);
  EXPECT_EQ(tx->daughterboard_id(1), USRP_DBID_FLEX_2400_TX);
  ::testing::internal::CaptureStderr();
  // Just radio 0 exists. Both a number past the end and a negative one give a null pointer instead
  // of an exception, and the message goes to stderr, which is captured to keep it out of the
  // test's output.
  EXPECT_FALSE(usrp_standard_rx::make(1, 64));
  EXPECT_FALSE(usrp_standard_tx::make(1, 128));
  EXPECT_FALSE(usrp_standard_rx::make(-1, 64));
  ::testing::internal::GetCapturedStderr();
}

// Test hooks beyond libusrp: a side that lists no subdevice, and the USB settings make was given.
TEST_F(UsrpBoards, SideWithoutSubdevicesAndTheUsbSettingsOfMake) {
  // The order is receive side A, receive side B, transmit side A, transmit side B.
  attach(USRP_DBID_BASIC_RX, sim::kNoSubdevices, USRP_DBID_BASIC_TX, sim::kNoSubdevices);
  // After the radio number and the interpolation come one channel, -1 for the default multiplexer
  // word, then the USB block size and block count that are looked up in the log below.
  auto tx = usrp_standard_tx::make(0, 128, 1, -1, 4096, 8);
  ASSERT_TRUE(tx);
  EXPECT_EQ(tx->db()[0].size(), 1u);
  EXPECT_TRUE(tx->db()[1].empty());
  const auto makes = sim::calls(0, "make");
  ASSERT_EQ(makes.size(), 1u);
  EXPECT_EQ(makes[0].blockSize, 4096);
  EXPECT_EQ(makes[0].blockCount, 8);
}

// One row of expected values for a board on side A. Gains are in dB and frequencies in Hz.
struct BoardCase {
  int dbid;
  bool transmit;
  const char *name;
  // The number of subdevices side A must list, asserted before anything is indexed.
  std::size_t subdevs;
  // Kept for the first subdevice alone because they can differ: the first two of a Basic Rx are
  // real, while its third pairs both converters.
  bool quadrature;  // of subdevice 0
  float gainMin, gainMax, gainStep;
  double freqMin, freqMax;
  bool swapped;
};
// Shown by gtest beside the case name (instead of the record's bytes).
void PrintTo(const BoardCase &c, std::ostream *os) { *os << c.name; }

// Joins the common set-up of UsrpTest with a table row, so each row runs as a test of its own on a
// freshly prepared simulator.
class UsrpBoardTable : public UsrpTest, public ::testing::WithParamInterface<BoardCase> {};

TEST_P(UsrpBoardTable, SubdevicesAndRanges) {
  const BoardCase c = GetParam();
  // The board under test goes on side A of its own direction and side B stays empty. An empty side
  // gives no warning (the -1 rows expect none), so a warning found below is due to side A.
  if (c.transmit)
    attach(-1, -1, c.dbid, -1);
  else
    attach(c.dbid, -1);
  ::testing::internal::CaptureStderr();
  // The base class pointer lets one set of checks serve receive and transmit radios.
  usrp_basic_sptr radio;
  if (c.transmit)
    radio = usrp_standard_tx::make(0, 128);
  else
    radio = usrp_standard_rx::make(0, 64);
  // The capture is ended before the first ASSERT. A failed ASSERT returns from the test at once
  // and would otherwise leave stderr captured.
  const std::string warnings = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(radio);
  const auto boards = radio->db();
  ASSERT_EQ(boards.size(), 2u);
  ASSERT_EQ(boards[0].size(), c.subdevs);
  // The subdevices of a board share its name, id and ranges, so the same row is applied to all of
  // them, for instance three times for Basic Rx.
  for (const auto &b : boards[0]) {
    EXPECT_EQ(b->name(), c.name);
    EXPECT_EQ(b->dbid(), c.dbid);
    EXPECT_EQ(b->which(), 0);
    // The float comparison allows a few units in the last place, since steps such as 20/255 have
    // no exact binary value.
    EXPECT_FLOAT_EQ(b->gain_min(), c.gainMin);
    EXPECT_FLOAT_EQ(b->gain_max(), c.gainMax);
    EXPECT_FLOAT_EQ(b->gain_db_per_step(), c.gainStep);
    EXPECT_DOUBLE_EQ(b->freq_min(), c.freqMin);
    EXPECT_DOUBLE_EQ(b->freq_max(), c.freqMax);
    EXPECT_EQ(b->i_and_q_swapped(), c.swapped);
    EXPECT_FALSE(b->spectrum_inverted());
  }
  EXPECT_EQ(boards[0][0]->is_quadrature(), c.quadrature);
  // Side B has no board: "<none>" with the Basic model of the direction.
  EXPECT_EQ(boards[1].size(), c.transmit ? 1u : 2u);
  EXPECT_EQ(boards[1][0]->name(), "<none>");
  // With a start position of 0, rfind can match just at the beginning, so this is a prefix test.
  // Unnamed ids and -2 fall back to the Basic model with a warning; -1 uses that model silently.
  const bool fallback = std::string(c.name).rfind("Unknown", 0) == 0 || c.dbid == -2;
  // Comparing the two booleans catches a missing warning as well as an unexpected one.
  EXPECT_EQ(warnings.find("Warning") != std::string::npos, fallback) << warnings;
}

// 20 dB spread over 255 steps, about 0.078 dB each.
constexpr float kTxStep = 20.0f / 255;
// The fallback rows (-1, -2, 0x1234) take the ranges of the Basic board but not always its layout:
// on receive they list two subdevices, where a real Basic Rx lists three. Swapping also depends on
// the direction: the Flex receivers are swapped and the Flex transmitters are not, while for
// XCVR2450 it is the other way round.
INSTANTIATE_TEST_SUITE_P(
    Table, UsrpBoardTable,
    ::testing::Values(
        BoardCase{0x0001, false, "Basic Rx", 3, false, 0, 20, 1, -90e9, 90e9, false},
        BoardCase{0x000f, false, "LF Rx", 3, false, 0, 20, 1, 0, 32e6, false},
        BoardCase{0x0003, false, "TV Rx", 1, false, 0, 115, 1, 50e6, 860e6, false},
        BoardCase{0x0040, false, "TV Rx Rev 3", 1, false, 0, 115, 1, 50e6, 860e6, false},
        BoardCase{0x0041, false, "DTT754", 1, false, 0, 115, 1, 44e6, 900e6, false},
        BoardCase{0x0042, false, "DTT768", 1, false, 0, 115, 1, 44e6, 900e6, false},
        BoardCase{0x0044, false, "TV Rx Rev 2 MIMO", 1, false, 0, 115, 1, 50e6, 860e6, false},
        BoardCase{0x0002, false, "DBS Rx", 1, true, 0, 104, 1, 500e6, 2.6e9, false},
        BoardCase{0x0004, false, "Flex 400 Rx", 1, true, 0, 65, 0.035f, 400e6, 500e6, true},
        BoardCase{0x0005, false, "Flex 900 Rx", 1, true, 0, 90, 0.05f, 750e6, 1050e6, true},
        BoardCase{0x0030, false, "Flex 1800 Rx", 1, true, 0, 90, 0.05f, 1500e6, 2100e6, true},
        BoardCase{0x0007, false, "Flex 2400 Rx", 1, true, 0, 90, 0.05f, 2300e6, 2900e6, true},
        BoardCase{0x0053, false, "WBX NG RX", 1, true, 0, 50.5f, 0.05f, 68.75e6, 2.2e9, false},
        BoardCase{0x0061, false, "XCVR2450 Rx", 1, true, 0, 92, 1, 2.4e9, 6.0e9, false},
        BoardCase{0x0070, false, "Bitshark Rx", 1, true, 0, 42, 6, 300e6, 4e9, true},
        BoardCase{-1, false, "<none>", 2, false, 0, 20, 1, -90e9, 90e9, false},
        BoardCase{-2, false, "<invalid EEPROM contents>", 2, false, 0, 20, 1, -90e9, 90e9, false},
        BoardCase{0x1234, false, "Unknown (0x1234)", 2, false, 0, 20, 1, -90e9, 90e9, false},
        BoardCase{0x0000, true, "Basic Tx", 1, true, -20, 0, kTxStep, -90e9, 90e9, false},
        BoardCase{0x000e, true, "LF Tx", 1, true, -20, 0, kTxStep, -32e6, 32e6, false},
        BoardCase{0x000b, true, "Flex 2400 Tx", 1, true, 0, 0, 1, 2300e6, 2900e6, false},
        BoardCase{0x0008, true, "Flex 400 Tx", 1, true, 0, 0, 1, 400e6, 500e6, false},
        BoardCase{0x0035, true, "Flex 1800 Tx MIMO B", 1, true, 0, 0, 1, 1500e6, 2100e6, false},
        BoardCase{0x0052, true, "WBX NG TX", 1, true, 0, 25, 25.0f / 1118.09f, 68.75e6, 2.2e9,
                  false},
        BoardCase{0x0060, true, "XCVR2450 Tx", 1, true, 0, 30, 30.0f / 63, 2.4e9, 6.0e9, true},
        BoardCase{-1, true, "<none>", 1, true, -20, 0, kTxStep, -90e9, 90e9, false},
        BoardCase{0x1234, true, "Unknown (0x1234)", 1, true, -20, 0, kTxStep, -90e9, 90e9, false}),
    [](const ::testing::TestParamInfo<BoardCase> &info) {
      // "Flex 2400 Rx" -> Flex2400Rx, "<none>" -> none; the direction keeps the names apart.
      std::string name;
      // gtest doesn't accept spaces or punctuation in test names, so "Unknown (0x1234)" becomes
      // Unknown0x1234.
      for (const char *c = info.param.name; *c != '\0'; ++c) {
        // The cast is needed because isalnum is undefined for negative values, which a plain char
        // can hold.
        if (std::isalnum(static_cast<unsigned char>(*c))) name += *c;
      }
      return name + (info.param.transmit ? "_tx" : "_rx");
    });

TEST_F(UsrpBoards, BasicRxSubdevicesAndStream) {
  auto rx = usrp_standard_rx::make(0, 64);
  ASSERT_TRUE(rx);
  auto a = rx->db(0);
  // An ASSERT, since the lines below index up to a[2].
  ASSERT_EQ(a.size(), 3u);
  EXPECT_FALSE(a[0]->is_quadrature());
  EXPECT_FALSE(a[1]->is_quadrature());
  EXPECT_TRUE(a[2]->is_quadrature());  // "AB": A is I, B is Q
  std::ostringstream text;
  text << *a[0];
  // Streaming a subdevice writes its side letter and its name, the same form side_and_name() gives
  // for side B below.
  EXPECT_EQ(text.str(), "A: Basic Rx");
  EXPECT_EQ(rx->db(1)[0]->side_and_name(), "B: Flex 2400 Rx");
  // A spec is (side, subdevice). (0, 2) is the third subdevice of Basic Rx, (1, 1) fails because
  // the Flex board has just one, and (2, 0) names a side that doesn't exist.
  EXPECT_TRUE(rx->is_valid(usrp_subdev_spec(0, 2)));
  EXPECT_FALSE(rx->is_valid(usrp_subdev_spec(1, 1)));
  EXPECT_FALSE(rx->is_valid(usrp_subdev_spec(2, 0)));
  // A spec that is_valid refuses throws here instead of giving a null pointer, so callers with
  // unchecked input must test it first.
  EXPECT_THROW(rx->selected_subdev(usrp_subdev_spec(1, 1)), std::invalid_argument);
  // This compares pointers: the result is the very object listed by db(), not a copy of it.
  EXPECT_EQ(rx->selected_subdev(usrp_subdev_spec(0, 1)), a[1]);
  EXPECT_EQ(rx->fpga_master_clock_freq(), 64000000);
  EXPECT_EQ(rx->adc_rate(), 64000000);
  // On receive the converter rate is the ADC rate, 64 MS/s. The transmit side runs its DACs at 128
  // MS/s.
  EXPECT_EQ(rx->converter_rate(), 64000000);
}

TEST_F(UsrpBoards, Antennas) {
  auto rx = usrp_standard_rx::make(0, 64);
  ASSERT_TRUE(rx);
  db_base_sptr flex = rx->db(1)[0], basic = rx->db(0)[0];
  // The antenna in use before any selection was made.
  EXPECT_EQ(sim::boardState(0, sim::Direction::rx, 1).antenna, "TX/RX");
  EXPECT_TRUE(flex->select_rx_antenna("RX2"));
  EXPECT_EQ(sim::boardState(0, sim::Direction::rx, 1).antenna, "RX2");
  EXPECT_TRUE(flex->select_rx_antenna("TX/RX"));
  // Names that aren't in the board's own list are refused, and so is the empty string on a board
  // whose antennas have names.
  EXPECT_FALSE(flex->select_rx_antenna("RX1"));
  EXPECT_FALSE(flex->select_rx_antenna(""));
  EXPECT_FALSE(flex->select_rx_antenna("Not applicable"));
  // Antennas can also be chosen by index. The Flex receiver has two, so 1 is the last valid index
  // and 2 is refused.
  EXPECT_TRUE(flex->select_rx_antenna(1));
  EXPECT_FALSE(flex->select_rx_antenna(2));
  // Basic Rx has a single antenna whose name is the empty string, so "" and index 0 select it and
  // all else fails.
  EXPECT_TRUE(basic->select_rx_antenna(""));
  EXPECT_FALSE(basic->select_rx_antenna("TX/RX"));
  EXPECT_TRUE(basic->select_rx_antenna(0));
  EXPECT_FALSE(basic->select_rx_antenna(1));
  auto antennaCalls = sim::calls(0, "select_rx_antenna");
  // Seven calls on the Flex board and four on the Basic one. Refused calls are recorded too, and
  // calls by index share the log with calls by name.
  ASSERT_EQ(antennaCalls.size(), 11u);
  EXPECT_EQ(antennaCalls[0].text, "RX2");
  EXPECT_EQ(antennaCalls[0].side, 1);
  EXPECT_TRUE(antennaCalls[0].result);
}

TEST_F(UsrpBoards, GainRules) {
  attach(USRP_DBID_BASIC_RX, USRP_DBID_BASIC_RX);
  auto rx = usrp_standard_rx::make(0, 64);
  ASSERT_TRUE(rx);
  // Basic Rx gains land on the PGA 2 x side + subdevice; "AB" on side B has no PGA 4.
  EXPECT_TRUE(rx->db(0)[1]->set_gain(7.4f));
  // Side 0, subdevice 1 gives PGA 2 x 0 + 1 = 1. The steps are 1 dB, so 7.4 ends up as 7.
  EXPECT_DOUBLE_EQ(rx->pga(1), 7);
  EXPECT_TRUE(rx->db(0)[2]->set_gain(30));  // clamped, lands on side B's first ADC
  // 2 x 0 + 2 = 2, and 30 dB is cut to the 20 dB maximum while the call still reports success.
  EXPECT_DOUBLE_EQ(rx->pga(2), 20);
  EXPECT_FALSE(rx->db(1)[2]->set_gain(5));
  EXPECT_DOUBLE_EQ(rx->pga(0), 0);  // codec initialisation
  // The PGAs are numbered 0 to 3. A write outside them returns false and a read returns the
  // READ_FAILED marker, so a caller must not take that value for a gain.
  EXPECT_FALSE(rx->set_pga(4, 1));
  EXPECT_EQ(rx->pga(4), usrp_basic::READ_FAILED);
}

// Basic Rx clamps a gain that is out of range; this board refuses it with an exception, so callers
// have to limit the value themselves.
TEST_F(UsrpBoards, DbsRxGainThrowsOutsideItsRange) {
  attach(USRP_DBID_DBS_RX, -1);
  auto rx = usrp_standard_rx::make(0, 64);
  ASSERT_TRUE(rx);
  db_base_sptr dbs = rx->db(0)[0];
  EXPECT_TRUE(dbs->set_gain(0));
  // gain_max() reports 104, yet 104.9 is accepted: the limit lies just below 105.
  EXPECT_TRUE(dbs->set_gain(104.9f));
  EXPECT_THROW(dbs->set_gain(105), std::runtime_error);
  EXPECT_THROW(dbs->set_gain(-0.5f), std::runtime_error);
  // NaN compares false with every number, so a check written as "below 0 or at least 105" would
  // let it through.
  EXPECT_THROW(dbs->set_gain(std::numeric_limits<float>::quiet_NaN()), std::runtime_error);
}

TEST_F(UsrpBoards, OtherGains) {
  attach(USRP_DBID_TV_RX_REV_2, USRP_DBID_FLEX_900_RX, USRP_DBID_BASIC_TX, USRP_DBID_FLEX_900_TX);
  auto rx = usrp_standard_rx::make(0, 64);
  auto tx = usrp_standard_tx::make(0, 128);
  ASSERT_TRUE(rx && tx);
  EXPECT_TRUE(rx->db(0)[0]->set_gain(115));  // TV Rx: the top of its range
  EXPECT_EQ(sim::boardState(0, sim::Direction::rx, 0).gain, 115);
  // Half of the range 0 to 90 dB, set before any set_gain call.
  EXPECT_EQ(sim::boardState(0, sim::Direction::rx, 1).gain, 45);  // constructor: mid-range
  EXPECT_TRUE(rx->db(1)[0]->set_gain(120));
  EXPECT_EQ(sim::boardState(0, sim::Direction::rx, 1).gain, 90);           // clamped
  // The middle of -20 to 0 is -10, but the PGA moves in steps of 20/255, about 0.078 dB. The
  // nearest step can be half of that away, about 0.039, hence the tolerance of 0.04.
  EXPECT_NEAR(sim::boardState(0, sim::Direction::tx, 0).gain, -10, 0.04);  // PGA steps
  EXPECT_TRUE(tx->db(0)[0]->set_gain(-25));
  EXPECT_DOUBLE_EQ(tx->pga(0), -20);
  EXPECT_DOUBLE_EQ(tx->pga(1), -20);
  // The call reports success although the gain stays at 0, so the return value doesn't prove that
  // a gain was applied.
  EXPECT_TRUE(tx->db(1)[0]->set_gain(5));  // Flex Tx: no gain control, 0 dB
  EXPECT_EQ(sim::boardState(0, sim::Direction::tx, 1).gain, 0);
  auto gains = sim::calls(0, "set_gain");
  // The four explicit calls above, in order. The mid-range gains set while the radios were opened
  // aren't in the log.
  ASSERT_EQ(gains.size(), 4u);
  // The log keeps the gain that was asked for, 120, and not the 90 it was clamped to.
  EXPECT_EQ(gains[1].value, 120);
  EXPECT_EQ(gains[1].side, 1);
  EXPECT_EQ(gains[3].direction, sim::Direction::tx);
}

// libusrp's TV tuners assert their gain range, and its builds keep asserts: a gain outside it
// ends the process, with a line that names the call.
struct TunerGainCase {
  // Used unchanged as the gtest name, so it may hold letters and digits but no spaces or
  // punctuation.
  const char *name;
  int dbid;
  float gain;
  // The start of a regular expression matched against the child's stderr, which is why the
  // parentheses are escaped.
  const char *call;
};
void PrintTo(const TunerGainCase &c, std::ostream *os) { *os << c.name; }

class UsrpTunerGain : public UsrpTest, public ::testing::WithParamInterface<TunerGainCase> {};

TEST_P(UsrpTunerGain, OutsideTheRangeEndsTheProcess) {
  // In this style the child process starts the test binary again and runs this test from its top
  // up to the death statement. It must be set before EXPECT_DEATH, and the attach and make below
  // run in the child as well.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const TunerGainCase &c = GetParam();
  attach(c.dbid, -1);
  auto rx = usrp_standard_rx::make(0, 64);
  ASSERT_TRUE(rx);
  db_base_sptr tuner = rx->db(0)[0];
  // Both ends of the range are accepted first, so the death below is due to the value and not to
  // the board or the call.
  EXPECT_TRUE(tuner->set_gain(0));
  EXPECT_TRUE(tuner->set_gain(115));
  // Passes when the child dies and its stderr has the name of the call followed by the text of a
  // failed assertion. The parent process lives on.
  EXPECT_DEATH(tuner->set_gain(c.gain), std::string(c.call) + ".*Assertion.*failed");
}

// Values are taken from above the range, from below it and from neither (NaN). The NaN row matches
// the function name alone, without a printed number.
INSTANTIATE_TEST_SUITE_P(
    Tuners, UsrpTunerGain,
    ::testing::Values(
        TunerGainCase{"TvRxAbove", USRP_DBID_TV_RX, 115.5f, "db_tv_rx::set_gain\\(115.5\\)"},
        TunerGainCase{"TvRxRev3Below", USRP_DBID_TV_RX_REV_3, -1, "db_tv_rx::set_gain\\(-1\\)"},
        TunerGainCase{"TvRxMimoNaN", USRP_DBID_TV_RX_MIMO, std::numeric_limits<float>::quiet_NaN(),
                      "db_tv_rx::set_gain"},
        TunerGainCase{"Dtt754", USRP_DBID_DTT754, 200, "db_dtt754::set_gain\\(200\\)"},
        TunerGainCase{"Dtt768", USRP_DBID_DTT768, -0.5f, "db_dtt768::set_gain\\(-0.5\\)"}),
    [](const ::testing::TestParamInfo<TunerGainCase> &info) { return info.param.name; });

TEST_F(UsrpBoards, EnableAndAutoTr) {
  auto tx = usrp_standard_tx::make(0, 128);
  ASSERT_TRUE(tx);
  EXPECT_FALSE(sim::boardState(0, sim::Direction::tx, 1).enabled);  // Flex starts off
  EXPECT_TRUE(sim::boardState(0, sim::Direction::tx, 0).enabled);   // Basic Tx is always on
  EXPECT_TRUE(tx->db(1)[0]->set_enable(true));
  EXPECT_TRUE(sim::boardState(0, sim::Direction::tx, 1).enabled);
  // Switching off a board that is always on reports success but changes nothing, as the next line
  // shows.
  EXPECT_TRUE(tx->db(0)[0]->set_enable(false));
  EXPECT_TRUE(sim::boardState(0, sim::Direction::tx, 0).enabled);
  EXPECT_TRUE(tx->db(1)[0]->set_auto_tr(true));
  EXPECT_TRUE(sim::boardState(0, sim::Direction::tx, 1).autoTr);
  // The Flex transmitter refuses to set a bandwidth, and says so with false instead of an
  // exception.
  EXPECT_FALSE(tx->db(1)[0]->set_bw(1e6));
  // tx is the sole owner, so this closes the radio. The board state is looked up by radio number
  // and not through the handle, so it can still be read afterwards.
  tx.reset();
  EXPECT_FALSE(sim::boardState(0, sim::Direction::tx, 1).enabled);  // powered down on release
}

TEST_F(UsrpBoards, HandleOutlivingItsRadio) {
  auto rx = usrp_standard_rx::make(0, 64);
  ASSERT_TRUE(rx);
  db_base_sptr flex = rx->db(1)[0];
  rx.reset();
  // Holding a subdevice doesn't hold its radio: the receive interface is released although flex is
  // still alive.
  EXPECT_EQ(sim::openHandles(0).rx, 0);
  ::testing::internal::CaptureStderr();
  // 10 dB is inside the range, so the false comes from the missing radio. The call fails with a
  // message and doesn't touch freed state.
  EXPECT_FALSE(flex->set_gain(10));
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("radio is gone"), std::string::npos);
  // The simulator counts such late calls, so a test can notice them even when the caller ignores
  // the result.
  EXPECT_EQ(sim::danglingHandleUses(), 1);
  EXPECT_FLOAT_EQ(flex->gain_max(), 90);  // constants need no radio
}

}  // namespace
