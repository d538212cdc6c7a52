// Tuning as libusrp does it: daughterboard LO first, the DDC/DUC for the rest, with the
// converters' quantisation, the transmit limit of 44 MHz and the per-board synthesisers.
#include <usrp/usrp_dbid.h>

#include <cmath>
#include <limits>
#include <vector>

#include "usrp_test_support.h"

namespace {

using UsrpTuning = UsrpTest;

constexpr double kDdcStep = 64e6 / 4294967296.0;

TEST_F(UsrpTuning, CalcDxcFreq) {
  struct Case {
    double target, baseband, fs, dxc;
    bool inverted;
  } cases[] = {{10e6, 0, 64e6, -10e6, false},        {32e6, 0, 64e6, -32e6, false},
               {40e6, 0, 64e6, -24e6, true},         {100e6, 0, 64e6, -28e6, true},
               {-10e6, 0, 64e6, 10e6, false},        {-40e6, 0, 64e6, 24e6, true},
               {2.45e9, 2.448e9, 64e6, -2e6, false}, {50e6, 0, 128e6, -50e6, false},
               {100e6, 0, 128e6, -28e6, true},       {64e6, 0, 64e6, 0, true}};
  for (const Case &c : cases) {
    double dxc = 1;
    bool inverted = !c.inverted;
    usrp_standard_common::calc_dxc_freq(c.target, c.baseband, c.fs, &dxc, &inverted);
    EXPECT_DOUBLE_EQ(dxc, c.dxc) << c.target;
    EXPECT_EQ(inverted, c.inverted) << c.target;
  }
}

// libusrp's fold, one subtraction (or addition) of fs at a time.
void foldByRepeatedSubtraction(double target, double baseband, double fs, double *dxc,
                               bool *inverted) {
  double delta = target - baseband;
  if (delta >= 0) {
    while (delta > fs) delta -= fs;
    *inverted = delta > fs / 2;
    *dxc = *inverted ? delta - fs : -delta;
  } else {
    while (delta < -fs) delta += fs;
    *inverted = delta < -fs / 2;
    *dxc = *inverted ? delta + fs : -delta;
  }
}

TEST_F(UsrpTuning, CalcDxcFreqFoldsAsRepeatedSubtractionDoes) {
  const double cases[][3] = {{1e12 + 0.3, 0, 64e6},       {-1e12 - 0.7, 0, 64e6},
                             {64e6 * 1000, 0, 64e6},      {-64e6 * 1000, 0, 64e6},
                             {2.4e9 + 123.456, 0, 128e6}, {5.9e9, 2.4e9, 64e6},
                             {1e14 + 17e6, 0, 128e6},     {-3.3e13 - 40e6, 1e6, 64e6}};
  for (const auto &c : cases) {
    double dxc = 0, expected = 0;
    bool inverted = false, expectedInverted = false;
    usrp_standard_common::calc_dxc_freq(c[0], c[1], c[2], &dxc, &inverted);
    foldByRepeatedSubtraction(c[0], c[1], c[2], &expected, &expectedInverted);
    EXPECT_EQ(dxc, expected) << c[0];
    EXPECT_EQ(inverted, expectedInverted) << c[0];
  }
  // A NaN passes both folds and takes the last branch: NaN, inverted.
  double dxc = 0;
  bool inverted = false;
  usrp_standard_common::calc_dxc_freq(std::nan(""), 0, 64e6, &dxc, &inverted);
  EXPECT_TRUE(std::isnan(dxc));
  EXPECT_TRUE(inverted);
}

// Where libusrp's fold would never return (an infinite offset) or run for minutes, the stand-in
// ends the process instead of hanging the caller.
TEST_F(UsrpTuning, CalcDxcFreqEndsTheProcessWhereLibusrpWouldNotReturn) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const double inf = std::numeric_limits<double>::infinity();
  const double cases[][3] = {{inf, 0, 64e6},    {-inf, 0, 64e6},    {1e18, 0, 64e6},
                             {-2e18, 0, 128e6}, {1e300, 2e9, 64e6}, {0, -inf, 64e6},
                             {6.4e17, 0, 64e6}};
  for (const auto &c : cases) {
    double dxc;
    bool inverted;
    EXPECT_DEATH(usrp_standard_common::calc_dxc_freq(c[0], c[1], c[2], &dxc, &inverted),
                 "calc_dxc_freq.*would not return")
        << c[0] << " " << c[1];
  }
  // Just short of 1e10 folds (tens of seconds for libusrp) the stand-in still answers: a whole
  // multiple of fs ends at fs, as the loop does.
  double dxc = 1;
  bool inverted = false;
  usrp_standard_common::calc_dxc_freq(6.4e17 - 64e6, 0, 64e6, &dxc, &inverted);
  EXPECT_EQ(dxc, 0);
  EXPECT_TRUE(inverted);
}

TEST_F(UsrpTuning, TuneToAnInfiniteFrequencyEndsTheProcessOnEveryBoard) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The converter is programmed even when the board refuses, so a refusing TV Rx folds too.
  for (int dbid : {USRP_DBID_BASIC_RX, USRP_DBID_TV_RX, USRP_DBID_FLEX_2400_RX}) {
    attach(dbid, -1);
    auto rx = usrp_standard_rx::make(0, 64);
    ASSERT_TRUE(rx);
    usrp_tune_result r;
    EXPECT_DEATH(rx->tune(0, rx->db(0)[0], std::numeric_limits<double>::infinity(), &r),
                 "would not return")
        << dbid;
  }
}

// A NaN target reaches the DDC where the board's set_freq says ok: the word computed from NaN is
// INT_MIN, the -32 MHz edge, and tune is true.
TEST_F(UsrpTuning, NaNTargetGoesThroughWhereTheBoardAcceptsIt) {
  struct Case {
    int dbid;
    bool ok;
  } cases[] = {
      {USRP_DBID_BASIC_RX, true},     {USRP_DBID_LF_RX, true},        {-1, true},
      {USRP_DBID_WBX_NG_RX, true},    {USRP_DBID_TV_RX_REV_2, false}, {USRP_DBID_DBS_RX, false},
      {USRP_DBID_FLEX_900_RX, false}, {USRP_DBID_XCVR2450_RX, false}};
  for (const Case &c : cases) {
    attach(c.dbid, -1);
    auto rx = usrp_standard_rx::make(0, 64);
    ASSERT_TRUE(rx);
    usrp_tune_result r;
    EXPECT_EQ(rx->tune(0, rx->db(0)[0], std::nan(""), &r), c.ok) << c.dbid;
    EXPECT_DOUBLE_EQ(rx->rx_freq(0), -32e6) << c.dbid;
    EXPECT_TRUE(std::isfinite(sim::boardState(0, sim::Direction::rx, 0).baseband)) << c.dbid;
  }
}

TEST_F(UsrpTuning, ReceiveTuneResults) {
  struct Case {
    int dbid;
    double target;
    bool ok;
    double baseband, dxc;
    bool inverted;
  } cases[] = {
      {USRP_DBID_BASIC_RX, 10e6, true, 0, -10e6, false},
      {USRP_DBID_BASIC_RX, 40e6, true, 0, 24e6, false},  // real sampling: flip back
      {USRP_DBID_LF_RX, 1.5e6, true, 0, -1.5e6, false},
      {USRP_DBID_FLEX_2400_RX, 2.45e9, true, 2.448e9, -2e6, false},
      {USRP_DBID_FLEX_400_RX, 450e6, true, 446e6, -4e6, false},
      {USRP_DBID_FLEX_2400_RX, 1e9, false, 0.996e9, -4e6, false},  // PLL does not lock
      {USRP_DBID_TV_RX_REV_3, 100e6, true, 80e6, -20e6, false},
      {USRP_DBID_TV_RX, 100e6, true, 94.25e6, -5.75e6, false},
      {USRP_DBID_TV_RX, 40e6, false, 0, 24e6, false},
      {USRP_DBID_DBS_RX, 1.2345e9, true, 1.2345e9, 0, false},
      {USRP_DBID_DBS_RX, 1.2346e9, true, 1.2345e9, -0.1e6, false},
      {USRP_DBID_DBS_RX, 400e6, false, 0, -16e6, false},
      {USRP_DBID_WBX_NG_RX, 3e9, true, 2.2e9, -32e6, false},  // clamped into range
      {USRP_DBID_XCVR2450_RX, 2.412e9, true, 2.412e9, 0, false},
      {-1, 5e6, true, 0, -5e6, false},
  };
  for (const Case &c : cases) {
    attach(c.dbid, -1);
    auto rx = usrp_standard_rx::make(0, 64);
    ASSERT_TRUE(rx);
    usrp_tune_result r;
    const bool ok = rx->tune(0, rx->db(0)[0], c.target, &r);
    EXPECT_EQ(ok, c.ok) << c.dbid << " " << c.target;
    EXPECT_DOUBLE_EQ(r.baseband_freq, c.baseband) << c.dbid << " " << c.target;
    EXPECT_NEAR(r.dxc_freq, c.dxc, 1e-6) << c.dbid << " " << c.target;
    EXPECT_EQ(r.inverted, c.inverted) << c.dbid << " " << c.target;
    EXPECT_NEAR(r.residual_freq, r.dxc_freq - rx->rx_freq(0), 1e-9);
    EXPECT_LE(std::fabs(r.residual_freq), kDdcStep / 2);
    auto tunes = sim::calls(0, "tune");
    ASSERT_EQ(tunes.size(), 1u);
    EXPECT_EQ(tunes[0].value, c.target);
    EXPECT_EQ(tunes[0].side, 0);
    EXPECT_EQ(tunes[0].subdev, 0);
    EXPECT_EQ(tunes[0].result, c.ok);
  }
}

TEST_F(UsrpTuning, DdcQuantisation) {
  auto rx = usrp_standard_rx::make(0, 64);
  ASSERT_TRUE(rx);
  EXPECT_TRUE(rx->set_rx_freq(1, 1e6 + 0.3));
  const double actual = rx->rx_freq(1);
  EXPECT_NEAR(actual, 1e6 + 0.3, kDdcStep / 2);
  EXPECT_DOUBLE_EQ(std::round(actual / kDdcStep) * kDdcStep, actual);
  // libusrp converts the rounded steps to int: what int cannot hold becomes INT_MIN on x86.
  EXPECT_TRUE(rx->set_rx_freq(2, std::nan("")));
  EXPECT_DOUBLE_EQ(rx->rx_freq(2), -32e6);
  EXPECT_TRUE(rx->set_rx_freq(2, 40e6));
  EXPECT_DOUBLE_EQ(rx->rx_freq(2), -32e6);
  EXPECT_TRUE(rx->set_rx_freq(2, 32e6 - kDdcStep));
  EXPECT_DOUBLE_EQ(rx->rx_freq(2), 32e6 - kDdcStep);
  EXPECT_TRUE(rx->set_rx_freq(4, 1e6));  // off by one in libusrp: accepted
  EXPECT_DOUBLE_EQ(rx->rx_freq(4), 0);
  EXPECT_FALSE(rx->set_rx_freq(5, 1e6));
  EXPECT_FALSE(rx->set_rx_freq(-1, 1e6));
}

TEST_F(UsrpTuning, TransmitLimitOf44MHz) {
  struct Case {
    int dbid;
    double target;
    bool ok;
    double dxc;
  } cases[] = {
      {USRP_DBID_BASIC_TX, 10e6, true, 10e6},
      {USRP_DBID_BASIC_TX, 44e6, true, 44e6},
      {USRP_DBID_BASIC_TX, 50e6, false, 50e6},
      {USRP_DBID_BASIC_TX, 84e6, true, 44e6},
      {USRP_DBID_BASIC_TX, 100e6, true, 28e6},
      {USRP_DBID_BASIC_TX, 180e6, false, 52e6},
      {USRP_DBID_BASIC_TX, 212e6, true, 44e6},
      {USRP_DBID_BASIC_TX, -50e6, false, -50e6},
      {USRP_DBID_LF_TX, 30e6, true, 30e6},
      {USRP_DBID_FLEX_2400_TX, 2.45e9, true, -6e6},  // LO 2.456 GHz
      {USRP_DBID_XCVR2450_TX, 2.45e9, true, 0},      // swapped: not negated
      {USRP_DBID_FLEX_900_TX, 2.45e9, false, -4e6},  // out of band: no lock
  };
  for (const Case &c : cases) {
    attach(-1, -1, c.dbid, -1);
    auto tx = usrp_standard_tx::make(0, 128);
    ASSERT_TRUE(tx);
    usrp_tune_result r;
    EXPECT_EQ(tx->tune(0, tx->db(0)[0], c.target, &r), c.ok) << c.dbid << " " << c.target;
    EXPECT_NEAR(r.dxc_freq, c.dxc, 1e-6) << c.dbid << " " << c.target;
    if (std::fabs(c.dxc) <= 44e6) {
      EXPECT_NEAR(tx->tx_freq(0), c.dxc, 2.0);  // fine NCO steps of about 1.9 Hz
      EXPECT_NEAR(r.residual_freq, c.dxc - tx->tx_freq(0), 1e-9);
    }
  }
}

TEST_F(UsrpTuning, TransmitFrequencyRegister) {
  auto tx = usrp_standard_tx::make(0, 128, 2);
  ASSERT_TRUE(tx);
  EXPECT_TRUE(tx->set_tx_freq(0, 44e6));
  EXPECT_EQ(tx->coarse_modulator(0), usrp_standard_tx::CM_POS_FDAC_OVER_4);
  EXPECT_FALSE(tx->set_tx_freq(0, 44.5e6));
  EXPECT_DOUBLE_EQ(tx->tx_freq(0), 44e6);
  EXPECT_TRUE(tx->set_tx_freq(1, -17e6));
  EXPECT_EQ(tx->coarse_modulator(1), usrp_standard_tx::CM_NEG_FDAC_OVER_8);
  EXPECT_NEAR(tx->tx_freq(1), -17e6, 1.0);
  EXPECT_FALSE(tx->set_tx_freq(2, 1e6));
  EXPECT_EQ(tx->converter_rate(), 128000000);
}

// In real-time mode a board's set_freq takes on the simulator's clock what it takes on hardware;
// in virtual time it takes nothing.
TEST_F(UsrpTuning, TuningTakesTheBoardsTimeInRealTimeOnly) {
  struct Step {
    double target;
    double seconds;
  };
  struct Case {
    const char *name;
    int dbid;
    std::vector<Step> steps;
  } cases[] = {
      // Flex: 10 ms power-up on the first programming, 100 ms more when the lock is not seen.
      {"Flex", USRP_DBID_FLEX_2400_RX, {{2.45e9, 10.5e-3}, {2.46e9, 0.5e-3}, {1e9, 100.625e-3}}},
      {"WBX", USRP_DBID_WBX_NG_RX, {{100e6, 10.5e-3}, {101e6, 10.5e-3}}},
      {"DBS Rx", USRP_DBID_DBS_RX, {{1.2e9, 5e-3}, {100e6, 0}}},
      {"TV Rx", USRP_DBID_TV_RX, {{100e6, 2e-3}, {10e6, 0}}},
      {"XCVR2450", USRP_DBID_XCVR2450_RX, {{2.412e9, 0.5e-3}}},
      {"Basic Rx", USRP_DBID_BASIC_RX, {{10e6, 0}}},
  };
  for (const bool realtime : {false, true}) {
    for (const Case &c : cases) {
      attach(c.dbid, -1);
      TestClock clock;
      sim::setClock(&clock);
      sim::setRealtime(realtime);
      auto rx = usrp_standard_rx::make(0, 64);
      ASSERT_TRUE(rx);
      for (const Step &step : c.steps) {
        const double before = clock.t;
        usrp_tune_result r;
        rx->tune(0, rx->db(0)[0], step.target, &r);
        EXPECT_NEAR(clock.t - before, realtime ? step.seconds : 0, 1e-12)
            << c.name << " " << step.target << (realtime ? " real time" : " virtual time");
      }
      rx.reset();
      sim::setClock(nullptr);
    }
  }
}

TEST_F(UsrpTuning, BoardStateFollowsTheLo) {
  auto rx = usrp_standard_rx::make(0, 64);
  ASSERT_TRUE(rx);
  usrp_tune_result r;
  ASSERT_TRUE(rx->tune(0, rx->db(1)[0], 2.4e9, &r));
  EXPECT_DOUBLE_EQ(sim::boardState(0, sim::Direction::rx, 1).baseband, 2.396e9);
  ASSERT_TRUE(rx->db(1)[0]->set_lo_offset(8e6));
  ASSERT_TRUE(rx->tune(0, rx->db(1)[0], 2.4e9, &r));
  EXPECT_DOUBLE_EQ(r.baseband_freq, 2.408e9);
  EXPECT_DOUBLE_EQ(rx->db(1)[0]->lo_offset(), 8e6);
}

}  // namespace
