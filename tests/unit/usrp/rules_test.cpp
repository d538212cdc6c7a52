// The USRP1's rules as libusrp enforces them: opening (images, interfaces, USB buffering),
// rates and channel counts, multiplexer words and sample formats.
#include <sys/stat.h>
#include <unistd.h>
#include <usrp/usrp_dbid.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>

#include "usrp_test_support.h"

namespace {

using UsrpRules = UsrpTest;

// Each row pairs a decimation rate and channel count with an FPGA image. The image sets the
// limits: the default one takes even rates from 4 to 256 and one or two channels, so 258, 5 and 2
// fail. With std_4rx_0tx.rbf, which has no halfband filter, the odd rate 5 opens but 130 does not,
// and four channels open at 128. Three channels are refused by both images.
TEST_F(UsrpRules, DecimationChannelsAndImages) {
  struct Case {
    unsigned decim;
    int nchan;
    const char *fpga;
    bool opens;
  } cases[] = {
      {4, 1, "", true},
      {6, 1, "", true},
      {256, 1, "", true},
      {258, 1, "", false},
      {5, 1, "", false},
      {2, 1, "", false},
      {0, 1, "", false},
      {64, 2, "", true},
      {64, 3, "", false},
      {64, 4, "", false},
      {64, 0, "", false},
      {128, 4, "std_4rx_0tx.rbf", true},
      {130, 4, "std_4rx_0tx.rbf", false},
      {5, 1, "std_4rx_0tx.rbf", true},
      {64, 3, "std_4rx_0tx.rbf", false},
      {64, 2, "std_4rx_0tx.rbf", true},
  };
  // Refused rows print to stderr, so the text is captured and dropped. GoogleTest allows one
  // stderr capture at a time, so each CaptureStderr must be matched by a GetCapturedStderr before
  // the next pass.
  for (const Case &c : cases) {
    ::testing::internal::CaptureStderr();
    // The handle ends with the pass, which frees the receive interface. If it outlived the pass,
    // the next make on radio 0 would be refused whatever its rate.
    auto rx = usrp_standard_rx::make(0, c.decim, c.nchan, -1, 0, 0, 0, c.fpga);
    ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(static_cast<bool>(rx), c.opens) << c.decim << " " << c.nchan << " " << c.fpga;
    if (rx) {
      EXPECT_EQ(rx->decim_rate(), c.decim);
      EXPECT_EQ(rx->nchannels(), c.nchan);
    }
  }
  ::testing::internal::CaptureStderr();
  // One refusal gives two lines: first the setter states the rule that was broken, then make
  // reports which step failed. The rate 300 is even, so it fails on the range alone.
  EXPECT_FALSE(usrp_standard_rx::make(0, 300));
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "usrp_standard_rx::set_decim_rate: rate must be EVEN and in [4, 256]\n"
            "usrp_standard_rx: set_decim_rate failed\n");
}

// The rate must be a multiple of 4 in [4, 512]: 6 is in range but no multiple, while 516 is 4 *
// 129 and fails on the range only. Three channels are refused, and std_4rx_0tx.rbf cannot transmit
// even one channel because it has no upconverters.
TEST_F(UsrpRules, InterpolationAndTransmitChannels) {
  struct Case {
    unsigned interp;
    int nchan;
    const char *fpga;
    bool opens;
  } cases[] = {{4, 1, "", true},    {8, 2, "", true},
               {512, 1, "", true},  {6, 1, "", false},
               {516, 1, "", false}, {0, 1, "", false},
               {128, 3, "", false}, {128, 1, "std_4rx_0tx.rbf", false}};
  for (const Case &c : cases) {
    ::testing::internal::CaptureStderr();
    auto tx = usrp_standard_tx::make(0, c.interp, c.nchan, -1, 0, 0, c.fpga);
    ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(static_cast<bool>(tx), c.opens) << c.interp << " " << c.nchan << " " << c.fpga;
    if (tx) {
      EXPECT_EQ(tx->interp_rate(), c.interp);
      EXPECT_EQ(tx->mux(), c.nchan == 1 ? 0x0098 : 0xBA98);
      EXPECT_EQ(tx->dac_rate(), 128000000);
    }
  }
}

// What libusrp itself prints when make fails or falls back, word for word.
TEST_F(UsrpRules, LibusrpsOwnTextsOnStderr) {
  const std::string basicWarning =
      "\n\aWarning: Treating daughterboard with invalid EEPROM contents as if it were a "
      "\"Basic %s.\"\nWarning: This is almost certainly wrong...  Use appropriate "
      "burn-*-eeprom utility.\n\n";
  // The lambda works on its own copy, so the %s in the template survives for the next call. The
  // direction is the only part of the warning that differs between receive and transmit.
  auto warning = [&](const char *direction) {
    std::string text = basicWarning;
    return text.replace(text.find("%s"), 2, direction);
  };
  // The four ids go to attach in the order receive A, receive B, transmit A, transmit B. In the
  // expected texts -1 is an empty slot and draws no warning, while -2 is a board with an
  // unreadable EEPROM and draws one. Two unknown boards give the warning twice, once per side.
  struct Case {
    const char *name;
    int rxA, rxB, txA, txB;
    bool transmit;
    int board;
    unsigned rate;
    std::string err;
  } cases[] = {
      {"no radio 1", 0x0001, 0x0007, 0x0000, 0x000b, false, 1, 64,
       "usrp: failed to find usrp[1]\n"},
      {"no radio 5 to transmit", 0x0001, 0x0007, 0x0000, 0x000b, true, 5, 128,
       "usrp: failed to find usrp[5]\n"},
      {"negative number", 0x0001, 0x0007, 0x0000, 0x000b, false, -1, 64,
       "usrp: failed to find usrp[-1]\n"},
      {"interpolation", 0x0001, 0x0007, 0x0000, 0x000b, true, 0, 130,
       "usrp_standard_tx::set_interp_rate: rate must be in [4, 512] and a multiple of 4.\n"
       "usrp_standard_tx: set_interp_rate failed\n"},
      {"invalid EEPROM", -2, -1, -1, -1, false, 0, 64, warning("Rx")},
      {"unknown ids on both sides", 0x1234, 0x00ab, -1, -1, false, 0, 64,
       warning("Rx") + warning("Rx")},
      {"named id without a class", -1, -1, USRP_DBID_WBX_LO_TX, -1, true, 0, 128, warning("Tx")},
      {"no board", -1, -1, -1, -1, true, 0, 128, ""},
  };
  for (const Case &c : cases) {
    attach(c.rxA, c.rxB, c.txA, c.txB);
    ::testing::internal::CaptureStderr();
    // The handle is a temporary that is gone at the end of this statement, so the radio is free
    // again for the next row and anything printed on closing still falls inside the capture.
    const bool opened = c.transmit ? static_cast<bool>(usrp_standard_tx::make(c.board, c.rate))
                                   : static_cast<bool>(usrp_standard_rx::make(c.board, c.rate));
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), c.err) << c.name;
    // The expected result is worked out instead of stored: only a radio number other than 0 or the
    // rate 130 stops the open. The rows with daughterboard warnings must therefore still open.
    EXPECT_EQ(opened, c.board == 0 && c.rate != 130) << c.name;
  }
}

TEST_F(UsrpRules, FpgaCapabilities) {
  auto rx = usrp_standard_rx::make(0, 64);
  ASSERT_TRUE(rx);
  EXPECT_EQ(rx->nddcs(), 2);
  EXPECT_TRUE(rx->has_rx_halfband());
  EXPECT_EQ(rx->nducs(), 2);
  // The old handle has to go first. In a plain assignment make would run while rx still held the
  // receive interface, and the open would be refused.
  rx.reset();
  rx = usrp_standard_rx::make(0, 64, 4, -1, 0, 0, 0, "std_4rx_0tx.rbf");
  ASSERT_TRUE(rx);
  EXPECT_EQ(rx->nddcs(), 4);
  EXPECT_FALSE(rx->has_rx_halfband());
  EXPECT_EQ(rx->nducs(), 0);
}

TEST_F(UsrpRules, ReceiveMuxWords) {
  auto rx = usrp_standard_rx::make(0, 64);
  ASSERT_TRUE(rx);
  EXPECT_EQ(rx->mux(), 0x32103210);
  struct Case {
    unsigned word;
    bool accepted;
  } cases[] = {{0x32103210, true},  {0xF0F0F0F0, true},  {0xF0F0F0F1, true},
               {0xF3F2F1F0, true},  {0x00000010, true},  {0x00000023, true},
               {0x00000001, true},  {0xF0F0F010, false},  // Q zero on some channels only
               {0x000000F0, false}, {0xF0F0F0F4, false},  // I source 4
               {0x00000050, false}, {0x40000000, false},  // unused channel 3 checked too
               {0xE0F0F0F0, false}, {0xFFFFFFFF, false}};
  for (const Case &c : cases) {
    // The previous word is kept because a refused word must leave the mux as it was. Accepted rows
    // change it, so the value to compare with moves along the table.
    const int before = rx->mux();
    EXPECT_EQ(rx->set_mux(static_cast<int>(c.word)), c.accepted) << std::hex << c.word;
    EXPECT_EQ(rx->mux(), c.accepted ? static_cast<int>(c.word) : before) << std::hex << c.word;
  }
  // Refused calls are recorded too, so the record has one entry per row and entry 1 belongs to the
  // second row. The word is compared as unsigned because 0xF0F0F0F0 is negative as an int.
  auto muxCalls = sim::calls(0, "set_mux");
  ASSERT_EQ(muxCalls.size(), std::size(cases));  // the one inside make is not recorded
  EXPECT_EQ(muxCalls[1].word, 0xF0F0F0F0u);
}

TEST_F(UsrpRules, DetermineRxMuxValue) {
  attach(USRP_DBID_BASIC_RX, USRP_DBID_BASIC_RX);
  auto rx = usrp_standard_rx::make(0, 64);
  ASSERT_TRUE(rx);
  struct Case {
    unsigned side, subdev;
    unsigned value;
  } basic[] = {{0, 0, 0xF0F0F0F0}, {0, 1, 0xF0F0F0F1}, {0, 2, 0x00000010},
               {1, 0, 0xF0F0F0F2}, {1, 1, 0xF0F0F0F3}, {1, 2, 0x00000032}};
  for (const Case &c : basic)
    EXPECT_EQ(static_cast<unsigned>(rx->determine_rx_mux_value(usrp_subdev_spec(c.side, c.subdev))),
              c.value)
        << c.side << c.subdev;
  // A subdevice or side that does not exist is an invalid_argument. Two valid subdevices that
  // cannot be used together give a runtime_error instead, as further down.
  EXPECT_THROW(rx->determine_rx_mux_value(usrp_subdev_spec(0, 3)), std::invalid_argument);
  EXPECT_THROW(rx->determine_rx_mux_value(usrp_subdev_spec(2, 0)), std::invalid_argument);
  // The first spec fills the lowest byte and the second the next one: 0xF0 for input 0, then 0xF3
  // for input 3, with 0xF0 in the two unused channels.
  EXPECT_EQ(static_cast<unsigned>(
                rx->determine_rx_mux_value(usrp_subdev_spec(0, 0), usrp_subdev_spec(1, 1))),
            0xF0F0F3F0u);
  EXPECT_EQ(rx->determine_rx_mux_value(usrp_subdev_spec(0, 2), usrp_subdev_spec(1, 2)), 0x3210);
  // One single input and one I/Q pair would need a zero Q on one channel and a real Q on the
  // other, which no valid word can express.
  EXPECT_THROW(rx->determine_rx_mux_value(usrp_subdev_spec(0, 0), usrp_subdev_spec(1, 2)),
               std::runtime_error);
  rx.reset();

  struct Board {
    int dbid;
    unsigned side;
    unsigned value;
  } boards[] = {{USRP_DBID_FLEX_2400_RX, 0, 0x01},
                {USRP_DBID_FLEX_2400_RX, 1, 0x23},
                {USRP_DBID_DBS_RX, 0, 0x10},
                {USRP_DBID_WBX_NG_RX, 1, 0x32},
                {USRP_DBID_XCVR2450_RX, 0, 0x10},
                {USRP_DBID_TV_RX, 0, 0xF0F0F0F0},
                {USRP_DBID_TV_RX_REV_3, 1, 0xF0F0F0F2},
                {-1, 1, 0xF0F0F0F2}};
  for (const Board &b : boards) {
    attach(b.side == 0 ? b.dbid : -1, b.side == 1 ? b.dbid : -1);
    rx = usrp_standard_rx::make(0, 64);
    ASSERT_TRUE(rx);
    EXPECT_EQ(static_cast<unsigned>(rx->determine_rx_mux_value(usrp_subdev_spec(b.side, 0))),
              b.value)
        << b.dbid;
    // Released before the next pass, because the assignment there calls make before it drops the
    // old handle.
    rx.reset();
  }
}

TEST_F(UsrpRules, TransmitMux) {
  attach(-1, -1, USRP_DBID_XCVR2450_TX, USRP_DBID_BASIC_TX);
  auto tx = usrp_standard_tx::make(0, 128, 2);
  ASSERT_TRUE(tx);
  EXPECT_EQ(tx->determine_tx_mux_value(usrp_subdev_spec(0, 0)), 0x0089);  // I/Q swapped
  EXPECT_EQ(tx->determine_tx_mux_value(usrp_subdev_spec(1, 0)), 0x9800);
  EXPECT_EQ(tx->determine_tx_mux_value(usrp_subdev_spec(1, 0), usrp_subdev_spec(0, 0)),
            0x9800 | 0x00AB);
  EXPECT_THROW(tx->determine_tx_mux_value(usrp_subdev_spec(0, 1)), std::invalid_argument);
  // Naming the same side twice would put two channels on the same pair of DACs, so it is refused.
  EXPECT_THROW(tx->determine_tx_mux_value(usrp_subdev_spec(1, 0), usrp_subdev_spec(1, 0)),
               std::runtime_error);
  EXPECT_TRUE(tx->set_mux(0x12345678));  // no validation on transmit
  EXPECT_EQ(tx->mux(), 0x12345678);
  tx.reset();
  tx = usrp_standard_tx::make(0, 128, 2);
  // Here tx is deliberately left open. Opening tx2 on radio 0 succeeds all the same, since the old
  // handle belongs to the detached radio and holds nothing on the newly attached one.
  sim::reset();  // the handle keeps its (now detached) radio
  attach(-1, -1, USRP_DBID_BASIC_TX, USRP_DBID_BASIC_TX);
  auto tx2 = usrp_standard_tx::make(0, 128, 2);
  ASSERT_TRUE(tx2);
  EXPECT_EQ(tx2->determine_tx_mux_value(usrp_subdev_spec(0, 0), usrp_subdev_spec(1, 0)), 0xBA98);
}

// The shift sits in bits 0 to 3, the width in bits 4 to 8, the wish for Q in bit 9 and the
// halfband bypass in bit 10. So 8, 8, true, false gives 0x008 + 0x080 + 0x200 = 0x288, and the
// defaults of 16 bits with Q give 0x100 + 0x200 = 0x300.
TEST_F(UsrpRules, FormatWords) {
  EXPECT_EQ(usrp_standard_rx::make_format(), 0x300u);
  EXPECT_EQ(usrp_standard_rx::make_format(8, 8, true, false), 0x288u);
  EXPECT_EQ(usrp_standard_rx::make_format(16, 3, false, true), 0x503u);
  const unsigned f = usrp_standard_rx::make_format(8, 8, true, true);
  EXPECT_EQ(usrp_standard_rx::format_width(f), 8);
  EXPECT_EQ(usrp_standard_rx::format_shift(f), 8);
  EXPECT_TRUE(usrp_standard_rx::format_want_q(f));
  EXPECT_TRUE(usrp_standard_rx::format_bypass_halfband(f));
  auto rx = usrp_standard_rx::make(0, 64);
  ASSERT_TRUE(rx);
  EXPECT_EQ(rx->format(), 0x300u);
  EXPECT_TRUE(rx->set_format(0x288));
  EXPECT_EQ(rx->format(), 0x288u);
  // make_format builds any word without checking it; set_format does the refusing, here a width of
  // 12 and a format without Q. After both refusals the last accepted word, 0x288, must still be in
  // force.
  EXPECT_FALSE(rx->set_format(usrp_standard_rx::make_format(12)));
  EXPECT_FALSE(rx->set_format(usrp_standard_rx::make_format(16, 0, false)));
  EXPECT_EQ(rx->format(), 0x288u);
}

TEST_F(UsrpRules, OneInterfaceOfEachDirectionPerRadio) {
  auto rx = usrp_standard_rx::make(0, 64);
  auto tx = usrp_standard_tx::make(0, 128);
  ASSERT_TRUE(rx && tx);
  EXPECT_EQ(sim::openHandles(0).rx, 1);
  EXPECT_EQ(sim::openHandles(0).tx, 1);
  ::testing::internal::CaptureStderr();
  EXPECT_FALSE(usrp_standard_rx::make(0, 64));
  EXPECT_FALSE(usrp_standard_tx::make(0, 128));
  const std::string err = ::testing::internal::GetCapturedStderr();
  // Receiving claims USB interface 2 and transmitting interface 1. That is why one handle of each
  // kind can be open together, while a second of the same kind fails.
  EXPECT_NE(err.find("usb_claim_interface: failed interface 2"), std::string::npos) << err;
  EXPECT_NE(err.find("usb_claim_interface: failed interface 1"), std::string::npos) << err;
  usrp_basic_sptr share = rx;  // the radio stays open while any share lives
  rx.reset();
  EXPECT_EQ(sim::openHandles(0).rx, 1);
  share.reset();
  tx.reset();
  EXPECT_EQ(sim::openHandles(0).rx, 0);
  EXPECT_EQ(sim::openHandles(0).tx, 0);
  rx = usrp_standard_rx::make(0, 64);
  EXPECT_TRUE(rx);
  // Refused opens are recorded as well. The five entries are receive, transmit, the two refusals
  // and the reopened receiver, so entry 2 is the refused receiver and entry 4 the last success.
  auto makes = sim::calls(0, "make");
  ASSERT_EQ(makes.size(), 5u);
  EXPECT_FALSE(makes[2].result);
  EXPECT_TRUE(makes[4].result);
}

// The odd rate 63 makes the open fail. The handle count and the successful open afterwards show
// that the failed attempt gave the interface back.
TEST_F(UsrpRules, FailedOpenLeavesNothingOpen) {
  ::testing::internal::CaptureStderr();
  EXPECT_FALSE(usrp_standard_rx::make(0, 63));
  ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(sim::openHandles(0).rx, 0);
  EXPECT_TRUE(usrp_standard_rx::make(0, 64));
}

// A block size of 0 asks for the default of the USB layer, which on Linux differs by direction:
// 4096 to receive and 16384 to transmit. The largest accepted block is 16384 on Linux and 65536 on
// Windows, so the same 65536 fails on one and opens on the other. Negative sizes and counts are
// refused. The sizes in refused rows are not compared.
TEST_F(UsrpRules, UsbBuffering) {
  struct Case {
    sim::Fusb fusb;
    int block, nblocks;
    bool opens;
    int rxBlock, txBlock;
  } cases[] = {
      {sim::Fusb::linux_libusb0, 0, 0, true, 4096, 16384},
      {sim::Fusb::linux_libusb0, 16384, 0, true, 16384, 16384},
      {sim::Fusb::linux_libusb0, 1000, 3, true, 1000, 1000},  // libusrp does not check 512
      {sim::Fusb::linux_libusb0, 16385, 0, false, 0, 0},
      {sim::Fusb::linux_libusb0, 65536, 0, false, 0, 0},
      {sim::Fusb::linux_libusb0, -1, 0, false, 0, 0},
      {sim::Fusb::linux_libusb0, 0, -1, false, 0, 0},
      {sim::Fusb::windows, 65536, 0, true, 65536, 65536},
      {sim::Fusb::windows, 0, 0, true, 65536, 65536},
      {sim::Fusb::windows, 65537, 0, false, 0, 0},
      {sim::Fusb::darwin, 0, 0, true, 32768, 32768},
  };
  for (const Case &c : cases) {
    sim::setFusb(c.fusb);
    // The receive make has one more argument, the 0 before the block size, so the two argument
    // lists do not line up.
    auto rx = usrp_standard_rx::make(0, 64, 1, -1, 0, c.block, c.nblocks);
    auto tx = usrp_standard_tx::make(0, 128, 1, -1, c.block, c.nblocks);
    EXPECT_EQ(static_cast<bool>(rx), c.opens) << c.block << " " << c.nblocks;
    EXPECT_EQ(static_cast<bool>(tx), c.opens) << c.block << " " << c.nblocks;
    if (rx && tx) {
      EXPECT_EQ(rx->block_size(), c.rxBlock);
      EXPECT_EQ(tx->block_size(), c.txBlock);
    }
  }
#if defined(_WIN32)
  EXPECT_EQ(sim::nativeFusb(), sim::Fusb::windows);
#else
  EXPECT_EQ(sim::nativeFusb(), sim::Fusb::linux_libusb0);
#endif
}

// Firmware and FPGA images are looked up as $USRP_PATH/rev4/<name>.
class UsrpImages : public UsrpTest {
 protected:
  // USRP_PATH points to a fresh folder with an empty rev4, so a test finds there just the images
  // it has put in itself. mkdtemp writes the final name into pattern, which must therefore be a
  // writable array and not a string literal.
  void SetUp() override {
    UsrpTest::SetUp();
    char pattern[] = "/tmp/usrp_test_XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    dir_ = pattern;
    ::mkdir((dir_ + "/rev4").c_str(), 0755);
    ::setenv("USRP_PATH", dir_.c_str(), 1);
  }
  void TearDown() override {
    ::unsetenv("USRP_VERBOSE");
    // Files go before folders, since rmdir removes empty folders only. The call for rev2 simply
    // fails in tests that never made that folder, and the result is ignored.
    for (const std::string &f : files_) std::remove(f.c_str());
    ::rmdir((dir_ + "/rev4").c_str());
    ::rmdir((dir_ + "/rev2").c_str());
    ::rmdir(dir_.c_str());
    UsrpTest::TearDown();
  }
  // The project's image `from` of a revision's folder, as `to` in the same folder under dir_.
  void copyImage(const std::string &from, const std::string &to, const std::string &rev = "rev4") {
    std::ifstream in(std::string(ORVANE_FIRMWARE_SOURCE_DIR) + "/" + rev + "/" + from);
    // A failed ASSERT returns from this helper only, so the calling test carries on without the
    // image and fails again at its own checks.
    ASSERT_TRUE(in) << from;
    write(to, std::string(std::istreambuf_iterator<char>(in), {}), rev);
  }
  // The temporary stream is closed at the end of its statement, so the text is on disk before the
  // next open reads it. The revision folder must already exist. An existing file is truncated,
  // which lets a test swap an image's content under the same path.
  void write(const std::string &name, const std::string &text, const std::string &rev = "rev4") {
    const std::string path = dir_ + "/" + rev + "/" + name;
    std::ofstream(path) << text;
    files_.push_back(path);
  }
  // Returns what the attempt wrote to stderr and, if asked, whether it succeeded. The handle is
  // local and closed on return, so calls can follow one another on the same radio.
  static std::string open(const std::string &fpga = "", const std::string &firmware = "",
                          bool *opened = nullptr) {
    ::testing::internal::CaptureStderr();
    auto rx = usrp_standard_rx::make(0, 64, 1, -1, 0, 0, 0, fpga, firmware);
    if (opened) *opened = static_cast<bool>(rx);
    return ::testing::internal::GetCapturedStderr();
  }
  std::string dir_;
  std::vector<std::string> files_;
};

// The firmware is looked up before the bitstream, so with both missing only the firmware is named.
// Adding the images one at a time moves the failure on to the next step.
TEST_F(UsrpImages, MissingImagesFailTheOpen) {
  bool opened = true;
  EXPECT_EQ(open("", "", &opened), "Can't find firmware: std.ihx\n");
  EXPECT_FALSE(opened);
  copyImage("std.ihx", "std.ihx");
  EXPECT_EQ(open("", "", &opened), "Can't find fpga bitstream: std_2rxhb_2tx.rbf\n");
  EXPECT_FALSE(opened);
  copyImage("std_2rxhb_2tx.rbf", "std_2rxhb_2tx.rbf");
  EXPECT_EQ(open("", "", &opened), "");
  EXPECT_TRUE(opened);
  EXPECT_EQ(sim::openHandles(0).rx, 0);
}

TEST_F(UsrpImages, NamesAndEnvironment) {
  copyImage("std.ihx", "mine.ihx");
  copyImage("std_4rx_0tx.rbf", "four.rbf");  // the image's content decides its channels
  bool opened = false;
  EXPECT_EQ(open("four.rbf", "mine.ihx", &opened), "");
  EXPECT_TRUE(opened);
  ::setenv("USRP_FIRMWARE", "mine.ihx", 1);
  ::setenv("USRP_FPGA", "four.rbf", 1);
  EXPECT_EQ(open("", "", &opened), "");
  EXPECT_TRUE(opened);
  // Four channels open only with the four-channel image, so this shows that the name in USRP_FPGA
  // was really used and not the default one.
  auto rx = usrp_standard_rx::make(0, 64, 4);
  EXPECT_TRUE(rx);
  rx.reset();
  ::unsetenv("USRP_FIRMWARE");
  ::unsetenv("USRP_FPGA");
  EXPECT_EQ(open("", "mine.ihx", &opened), "Can't find fpga bitstream: std_2rxhb_2tx.rbf\n");
  // A name is used inside the rev folder as given, so an absolute path is not found.
  ::setenv("USRP_FPGA", (dir_ + "/rev4/four.rbf").c_str(), 1);
  EXPECT_EQ(open("", "mine.ihx", &opened),
            "Can't find fpga bitstream: " + dir_ + "/rev4/four.rbf\n");
  EXPECT_FALSE(opened);
  // An empty variable counts as unset.
  ::setenv("USRP_FPGA", "", 1);
  EXPECT_EQ(open("", "mine.ihx", &opened), "Can't find fpga bitstream: std_2rxhb_2tx.rbf\n");
  ::unsetenv("USRP_FPGA");
}

// libusrp reads a name argument of more than 15 bytes from freed memory (the C++11 string ABI
// keeps only names up to 15 bytes inside the string object): such a name is never found, and the
// lookup's message shows the same unreadable bytes each time. The environment's names are safe.
TEST_F(UsrpImages, ANameArgumentOfMoreThanFifteenBytesIsUnreadable) {
  const std::string freed = "\xe0\x9c\x4f\x55\x05";
  copyImage("std.ihx", "std.ihx");
  // Both firmware copies exist and have the same content, so the 16-byte name can fail only
  // because of its length, and the 15-byte name marks the longest that works.
  copyImage("std.ihx", "firmware_16_byte");
  copyImage("std.ihx", "firmware15bytes");
  copyImage("std_2rxhb_2tx.rbf", "std_2rxhb_2tx.rbf");
  copyImage("std_4rx_0tx.rbf", "std_4rx_0tx.rbf");
  const struct {
    const char *fpga, *firmware;
    std::string err;
  } cases[] = {
      {"std_2rxhb_2tx.rbf", "", "Can't find fpga bitstream: " + freed + "\n"},
      {"std_4rx_0tx.rbf", "", ""},  // 15 bytes
      {"", "firmware_16_byte", "Can't find firmware: " + freed + "\n"},
      {"", "firmware15bytes", ""},
      {"", "", ""},
  };
  for (const auto &c : cases) {
    bool opened = false;
    EXPECT_EQ(open(c.fpga, c.firmware, &opened), c.err) << c.fpga << c.firmware;
    EXPECT_EQ(opened, c.err.empty()) << c.fpga << c.firmware;
  }
  ::setenv("USRP_FPGA", "std_2rxhb_2tx.rbf", 1);
  ::setenv("USRP_FIRMWARE", "firmware_16_byte", 1);
  bool opened = false;
  // The same two names that failed as arguments, of 17 and 16 bytes, are found when they come from
  // the environment.
  EXPECT_EQ(open("", "", &opened), "");
  EXPECT_TRUE(opened);
}

// Under USRP_VERBOSE, libusrp says what it loaded; a failed load names the file without a reason
// (the loader's line comes first: the stand-in's own text).
TEST_F(UsrpImages, LoadMessages) {
  copyImage("std.ihx", "std.ihx");
  copyImage("std_2rxhb_2tx.rbf", "std_2rxhb_2tx.rbf");
  ::setenv("USRP_VERBOSE", "1", 1);
  const std::string firmware = dir_ + "/rev4/std.ihx", fpga = dir_ + "/rev4/std_2rxhb_2tx.rbf";
  EXPECT_EQ(open(), "usrp: firmware " + firmware + " loaded successfully.\nusrp: fpga bitstream " +
                        fpga + " loaded successfully.\n");
  // The radio keeps its firmware and bitstream after the first handle is closed, so a second open
  // with unchanged files loads nothing.
  EXPECT_EQ(open(), "usrp: firmware " + firmware + " already loaded.\nusrp: fpga bitstream " +
                        fpga + " already loaded.\n");
  ::unsetenv("USRP_VERBOSE");
  // The path stays the same and only the content changes, yet the firmware is loaded again instead
  // of being reported as already loaded. Its failure ends the open before the bitstream is
  // reached.
  write("std.ihx", "garbage\n");
  EXPECT_EQ(open(), firmware + ": not an image for this radio\nusrp: failed to load firmware " +
                        firmware + ".\n");
}

// The lookup takes whatever may be read: a folder named like the image is found, and its load
// fails; an unreadable file is passed over for the next folder.
TEST_F(UsrpImages, AFolderNamedLikeTheImageIsFoundAndFailsToLoad) {
  copyImage("std.ihx", "std.ihx");
  const std::string folder = dir_ + "/rev4/std_2rxhb_2tx.rbf";
  ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
  bool opened = true;
  EXPECT_EQ(open("", "", &opened),
            folder + ": Is a directory\nusrp: failed to load fpga bitstream " + folder + ".\n");
  EXPECT_FALSE(opened);
  ::rmdir(folder.c_str());
#if !defined(_WIN32)
  if (::geteuid() != 0) {  // root reads every file
    // This works only because the folder of the same name has just been removed. Taking away the
    // file's permissions does not hinder the cleanup, since deleting a file depends on the rights
    // of its folder.
    copyImage("std_2rxhb_2tx.rbf", "std_2rxhb_2tx.rbf");
    ::chmod(folder.c_str(), 0);
    EXPECT_EQ(open("", "", &opened), "Can't find fpga bitstream: std_2rxhb_2tx.rbf\n");
  }
#endif
}

// A board of another hardware revision has its images looked up in rev<r>/.
TEST_F(UsrpImages, TheBoardsRevisionNamesTheFolder) {
  sim::Config config;
  config.radios[0].revision = 2;
  sim::configure(config);
  // These copies go to rev4, where a revision 2 board does not look. The failure that follows
  // shows that there is no fallback to that folder.
  copyImage("std.ihx", "std.ihx");
  copyImage("std_2rxhb_2tx.rbf", "std_2rxhb_2tx.rbf");
  bool opened = true;
  EXPECT_EQ(open("", "", &opened), "Can't find firmware: std.ihx\n") << "no rev2/ yet";
  EXPECT_FALSE(opened);
  ::mkdir((dir_ + "/rev2").c_str(), 0755);
  for (const char *image : {"std.ihx", "std_2rxhb_2tx.rbf"}) copyImage(image, image, "rev2");
  ::setenv("USRP_VERBOSE", "1", 1);
  EXPECT_EQ(open("", "", &opened), "usrp: firmware " + dir_ +
                                       "/rev2/std.ihx loaded successfully.\nusrp: fpga bitstream " +
                                       dir_ + "/rev2/std_2rxhb_2tx.rbf loaded successfully.\n");
  ::unsetenv("USRP_VERBOSE");
  EXPECT_TRUE(opened);
}

TEST_F(UsrpImages, FileThatIsNotAnImage) {
  copyImage("std.ihx", "std.ihx");
  write("std_2rxhb_2tx.rbf", "garbage\n");
  bool opened = true;
  // The firmware is valid and loads silently, so the whole text concerns the bitstream: the
  // loader's reason first, then libusrp's own line.
  const std::string err = open("", "", &opened);
  EXPECT_FALSE(opened);
  EXPECT_EQ(err, dir_ +
                     "/rev4/std_2rxhb_2tx.rbf: not an image for this radio\nusrp: failed to "
                     "load fpga bitstream " +
                     dir_ + "/rev4/std_2rxhb_2tx.rbf.\n");
}

#if defined(__linux__)
// Bytes this process has read so far, as the kernel counts them.
uint64_t bytesRead() {
  std::ifstream io("/proc/self/io");
  std::string key;
  uint64_t value = 0;
  while (io >> key >> value)
    if (key == "rchar:") return value;
  return 0;
}
#endif

// A 3 GiB image (a sparse file) whose first or a later line never ends is refused at that line,
// not read whole first.
TEST_F(UsrpImages, ALineLongerThanAnImageLineIsRefusedWhereItStarts) {
  // The shift is done in 64 bits because 3 * 2^30 = 3221225472 does not fit in a 32-bit int.
  const uint64_t size = uint64_t(3) << 30;
  const struct {
    const char *label, *start;
    int line;
  } cases[] = {
      {"no line end at all", "", 1},
      {"a marker, then no line end", "orvane simulated USRP1 image: std.ihx\nddcs: 2\n", 3},
  };
  copyImage("std_2rxhb_2tx.rbf", "std_2rxhb_2tx.rbf");
  for (const auto &c : cases) {
    write("std.ihx", c.start);
    std::filesystem::resize_file(dir_ + "/rev4/std.ihx", size);
#if defined(__linux__)
    const uint64_t before = bytesRead();
#endif
    bool opened = true;
    const std::string err = open("", "", &opened);
    EXPECT_FALSE(opened) << c.label;
    const std::string path = dir_ + "/rev4/std.ihx";
    EXPECT_EQ(err, path + ": not an image for this radio: line " + std::to_string(c.line) +
                       " is longer than any line of an image\nusrp: failed to load firmware " +
                       path + ".\n")
        << c.label;
#if defined(__linux__)
    // The limit of 1 MiB leaves room for the ordinary reads of an open, and for reading the
    // counter itself, but is far below the 3 GiB that reading the whole line would take.
    EXPECT_LT(bytesRead() - before, uint64_t(1) << 20) << c.label;
#endif
  }
}

}  // namespace
