// A simulated USRP1 unplugged from the USB in the middle of a stream: what its reads, writes,
// start, stop and other requests return and print, when a configured or injected unplug takes
// effect, and how make() numbers the radios left, as libusb-0.1 and libusb-1.0 scan the USB.
#include <cstdint>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "usrp_test_support.h"

namespace {

using UsrpUnplug = UsrpTest;

TEST_F(UsrpUnplug, EveryRequestFailsAsLibusrpReportsIt) {
  auto rx = usrp_standard_rx::make(0, 64);
  auto tx = usrp_standard_tx::make(0, 128);
  ASSERT_TRUE(rx && tx && rx->start() && tx->start());
  std::vector<char> buffer(4096);
  bool flag = true;
  ASSERT_EQ(rx->read(buffer.data(), 4096, &flag), 4096);
  ASSERT_EQ(tx->write(buffer.data(), 4096, &flag), 4096);
  EXPECT_TRUE(sim::pluggedIn(0));
  sim::recordStream(0, true);
  sim::unplug(0);
  EXPECT_FALSE(sim::pluggedIn(0));

  usrp_tune_result tuned;
  struct Case {
    const char *name;
    std::function<bool()> succeeds;
    std::string stderrText;
  } cases[] = {
      {"read", [&] { return rx->read(buffer.data(), 4096, &flag) != -1; },
       "fusb::_reap: No such device\n"},
      {"read again", [&] { return rx->read(buffer.data(), 4096, &flag) != -1; },
       "fusb::_reap: No such device\n"},
      {"write", [&] { return tx->write(buffer.data(), 4096, &flag) != -1; },
       "fusb::_submit_urb: No such device\n_submit_urb failed\n"},
      // The length rule is libusrp's own, checked before the USB is asked.
      {"read of a bad length", [&] { return rx->read(buffer.data(), 100, &flag) != -1; },
       "usrp_basic_rx::read: invalid length = 100\n"},
      {"tune", [&] { return rx->tune(0, rx->db(0)[0], 1e6, &tuned); }, ""},
      {"set_gain", [&] { return rx->db(1)[0]->set_gain(10); }, ""},
      {"set_mux", [&] { return rx->set_mux(0x10); }, ""},
      {"set_tx_freq", [&] { return tx->set_tx_freq(0, 1e6); }, ""},
      {"serial_number", [&] { return !rx->serial_number().empty(); }, ""},
      {"receiver stop", [&] { return rx->stop(); }, "usrp_basic_rx: failed to stop end point\n"},
      {"transmitter stop", [&] { return tx->stop(); }, "usrp_basic_tx: failed to stop end point\n"},
      {"receiver start", [&] { return rx->start(); }, "usrp_basic_rx: failed to start end point\n"},
      // libusb-0.1 keeps the radio in its list of the USB, which no longer leads to a board.
      {"make", [&] { return bool(usrp_standard_tx::make(0, 128)); },
       "open_nth_cmd_interface: open_cmd_interface failed\nusrp: failed to load firmware " +
           std::string(ORVANE_FIRMWARE_DIR) + "/rev4/std.ihx.\n"},
  };
  for (const Case &c : cases) {
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(c.succeeds()) << c.name;
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), c.stderrText) << c.name;
  }
  EXPECT_FALSE(flag) << "a failed transfer reports no overrun or underrun";
  std::vector<int> results;
  for (const sim::StreamRecord &r : sim::streamRecord(0)) results.push_back(r.result);
  EXPECT_EQ(results, (std::vector<int>{-1, -1, -1})) << "the bad length is refused unrecorded";
  EXPECT_EQ(sim::transmittedCount(0, 0), 1024u) << "only the write before the unplug";
  std::vector<bool> starts, stops;
  for (const sim::CallRecord &call : sim::calls(0, "start")) starts.push_back(call.result);
  for (const sim::CallRecord &call : sim::calls(0, "stop")) stops.push_back(call.result);
  EXPECT_EQ(starts, (std::vector<bool>{true, true, false}));
  EXPECT_EQ(stops, (std::vector<bool>{false, false}));
}

// The fault hits the transfer of its step, in whichever direction comes first; the transfers of
// the steps before go through. A model moves one frame per step: here a read, then a write.
TEST_F(UsrpUnplug, ComesWithTheTransferOfItsStep) {
  struct Case {
    const char *name;
    std::function<void()> arm;
    std::vector<bool> moved;  // read, write of step 0, then of step 1, ...
  } cases[] = {
      {"unplugAtStep 2",
       [] {
         sim::Config config;
         config.radios[0].unplugAtStep = 2;
         sim::configure(config);
       },
       {true, true, true, true, false, false, false, false}},
      {"unplugAtStep 0",
       [] {
         sim::Config config;
         config.radios[0].unplugAtStep = 0;
         sim::configure(config);
       },
       {false, false, false, false, false, false, false, false}},
      {"third read",
       [] { sim::failStream(0, sim::Direction::rx, 3, sim::StreamFault::unplug); },
       {true, true, true, true, false, false, false, false}},
      {"third write",
       [] { sim::failStream(0, sim::Direction::tx, 3, sim::StreamFault::unplug); },
       {true, true, true, true, true, false, false, false}},
      {"cleared",
       [] {
         sim::Config config;
         config.radios[0].unplugAtStep = 1;
         sim::configure(config);
         sim::clearFaults();
       },
       {true, true, true, true, true, true, true, true}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    sim::reset();
    c.arm();
    auto rx = usrp_standard_rx::make(0, 64);
    auto tx = usrp_standard_tx::make(0, 128);
    ASSERT_TRUE(rx && tx && rx->start() && tx->start()) << "nothing is unplugged before a transfer";
    std::vector<char> buffer(4096);
    std::vector<bool> moved;
    ::testing::internal::CaptureStderr();
    for (int step = 0; step < 4; ++step) {
      moved.push_back(rx->read(buffer.data(), 4096, nullptr) == 4096);
      moved.push_back(tx->write(buffer.data(), 4096, nullptr) == 4096);
    }
    ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(moved, c.moved);
    EXPECT_EQ(sim::pluggedIn(0), c.moved.back());
  }
}

// In real time a transfer may wait on the clock; a radio that leaves meanwhile fails it.
class UnpluggingClock : public TestClock {
 public:
  void sleepUntil(double seconds) override {
    sim::unplug(0);
    TestClock::sleepUntil(seconds);
  }
};

TEST_F(UsrpUnplug, ATransferWaitingOnTheClockFailsAsItsWaitEnds) {
  UnpluggingClock clock;
  sim::setClock(&clock);
  sim::setRealtime(true);
  std::vector<char> buffer(4096);
  {
    auto rx = usrp_standard_rx::make(0, 64);
    ASSERT_TRUE(rx && rx->start());
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(rx->read(buffer.data(), 4096, nullptr), -1) << "the first read waits for samples";
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "fusb::_reap: No such device\n");
  }
  sim::reset();
  sim::setClock(&clock);
  sim::setRealtime(true);
  sim::setFusb(sim::Fusb::linux_libusb0);
  auto tx = usrp_standard_tx::make(0, 128);  // 1 MS/s, a queue of 64 blocks of 16 KiB
  ASSERT_TRUE(tx && tx->start());
  // The writes that go through fill the queue without waiting; the one that has to wait fails.
  int written = 0;
  bool waited = false;
  ::testing::internal::CaptureStderr();
  while (written < 1000) {
    const double before = clock.t;
    const int result = tx->write(buffer.data(), 4096, nullptr);
    waited = clock.t > before;
    if (result != 4096) break;
    ++written;
    if (waited) break;
  }
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "fusb::_submit_urb: No such device\n_submit_urb failed\n");
  EXPECT_TRUE(waited);
  EXPECT_NEAR(written, 256, 1) << "the queue holds 256 frames of 1024 samples";
  EXPECT_EQ(sim::transmittedCount(0, 0), static_cast<std::uint64_t>(written) * 1024);
}

TEST_F(UsrpUnplug, MakeCountsOnlyTheRadiosStillPluggedIn) {
  sim::Config config;
  config.radios.resize(2);
  config.radios[0].serial = "0000aaaa";
  config.radios[1].serial = "1111bbbb";
  sim::configure(config);
  sim::unplug(0);
  auto rx = usrp_standard_rx::make(0, 64);
  ASSERT_TRUE(rx);
  EXPECT_EQ(rx->serial_number(), "1111bbbb");
  ::testing::internal::CaptureStderr();
  EXPECT_FALSE(usrp_standard_tx::make(1, 128));
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "usrp: failed to find usrp[1]\n");
  // The test API keeps numbering by position.
  EXPECT_EQ(sim::openHandles(1).rx, 1);
  EXPECT_EQ(sim::openHandles(0).rx, 0);
  EXPECT_TRUE(sim::calls(0, "make").empty());
  EXPECT_EQ(sim::radioCount(), 2);
}

}  // namespace

namespace orvane::usrp_sim {
void PrintTo(Libusb libusb, std::ostream *out) {
  *out << (libusb == Libusb::v0_1 ? "libusb-0.1" : "libusb-1.0");
}
}  // namespace orvane::usrp_sim

namespace {

// Radios plugged in after libusrp first looked at the USB, and radios unplugged since: libusb-0.1
// scans the USB at the first make of the process and again only after a make loaded firmware;
// libusb-1.0 at every make.
class UsrpBusScan : public UsrpTest, public ::testing::WithParamInterface<sim::Libusb> {
 protected:
  void SetUp() override {
    UsrpTest::SetUp();
    sim::setLibusb(GetParam());
  }
  bool scansOnce() const { return GetParam() == sim::Libusb::v0_1; }
  // What a receive make of `board` prints; the radio's serial number, or "" when none opened.
  static std::string open(int board, std::string *serial = nullptr) {
    ::testing::internal::CaptureStderr();
    auto rx = usrp_standard_rx::make(board, 64);
    if (serial) *serial = rx ? rx->serial_number() : "";
    return ::testing::internal::GetCapturedStderr();
  }
  static sim::RadioConfig radio(const char *serial) {
    sim::RadioConfig config;
    config.serial = serial;
    return config;
  }
  // Radios 0000aaaa and 1111bbbb, radio 0 opened once (which scans the USB and loads firmware).
  void twoRadiosOpenedOnce() {
    sim::Config config;
    config.radios = {radio("0000aaaa"), radio("1111bbbb")};
    config.libusb = GetParam();
    sim::configure(config);
    EXPECT_EQ(open(0), "");
  }
};

TEST_P(UsrpBusScan, ARadioPluggedInLate) {
  sim::detachAll();
  EXPECT_EQ(open(0), "usrp: failed to find usrp[0]\n") << "nothing on the USB at the first make";
  sim::attachRadio(radio("0000aaaa"));
  std::string serial;
  if (scansOnce()) {
    EXPECT_EQ(open(0, &serial), "usrp: failed to find usrp[0]\n");
    EXPECT_EQ(open(0, &serial), "usrp: failed to find usrp[0]\n") << "nor at any later one";
    EXPECT_EQ(serial, "");
    sim::libraryReloaded();
  }
  EXPECT_EQ(open(0, &serial), "");
  EXPECT_EQ(serial, "0000aaaa");
}

TEST_P(UsrpBusScan, AFirmwareLoadScansTheUsbAgain) {
  twoRadiosOpenedOnce();
  std::string serial;
  sim::attachRadio(radio("2222cccc"));
  if (scansOnce()) {
    EXPECT_EQ(open(2), "usrp: failed to find usrp[2]\n");
    EXPECT_EQ(open(0), "") << "radio 0's firmware is loaded already: no new scan";
    EXPECT_EQ(open(2), "usrp: failed to find usrp[2]\n");
    EXPECT_EQ(open(1), "") << "radio 1 takes its firmware, and the USB is scanned again";
  }
  EXPECT_EQ(open(2, &serial), "");
  EXPECT_EQ(serial, "2222cccc");
}

TEST_P(UsrpBusScan, ARadioUnpluggedAfterTheScan) {
  twoRadiosOpenedOnce();
  sim::unplug(0);
  std::string serial;
  if (scansOnce()) {
    // The list still holds radio 0, whose board is gone; radio 1 keeps its number.
    EXPECT_EQ(open(0, &serial),
              "open_nth_cmd_interface: open_cmd_interface failed\nusrp: "
              "failed to load firmware " +
                  std::string(ORVANE_FIRMWARE_DIR) + "/rev4/std.ihx.\n");
    EXPECT_EQ(serial, "");
    EXPECT_EQ(open(1, &serial), "");
    EXPECT_EQ(serial, "1111bbbb");
  } else {
    // The radios after it move up a number.
    EXPECT_EQ(open(0, &serial), "");
    EXPECT_EQ(serial, "1111bbbb");
    EXPECT_EQ(open(1, &serial), "usrp: failed to find usrp[1]\n");
  }
  EXPECT_EQ(sim::calls(0, "make").size(), scansOnce() ? 2u : 1u)
      << "a make of the stale entry is radio 0's, and fails";
}

INSTANTIATE_TEST_SUITE_P(Libusb, UsrpBusScan,
                         ::testing::Values(sim::Libusb::v0_1, sim::Libusb::v1_0),
                         [](const ::testing::TestParamInfo<sim::Libusb> &info) {
                           return std::string(info.param == sim::Libusb::v0_1 ? "libusb0_1"
                                                                              : "libusb1_0");
                         });

}  // namespace
