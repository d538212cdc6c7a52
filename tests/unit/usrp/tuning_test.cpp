// Tuning as libusrp does it: daughterboard LO first, the DDC/DUC for the rest, with the
// converters' quantisation, the transmit limit of 44 MHz and the per-board synthesisers.
#include <usrp/usrp_dbid.h>

#include <cmath>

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
  double dxc;
  bool inverted;
  usrp_standard_common::calc_dxc_freq(1e300, 0, 64e6, &dxc, &inverted);  // returns at all
  EXPECT_LE(std::fabs(dxc), 64e6);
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
