// The layer over UHD through a fake device: libusrp's calls as the blocks make them, and what
// reached the device (subdevice specs, rates, gains, tunes, starts, samples).
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <link.h>
#include <usrp/usrp_prims.h>
#include <usrp/usrp_standard.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <map>
#include <vector>

#include "fake_device.h"

namespace {

using fake::State;
using orvane::uhd_layer::RxError;
using orvane::uhd_layer::Sample;

// Radio 0 is "fake=0", radio 1 "fake=1"; each argument string has a state of its own.
class UhdLayer : public ::testing::Test {
 protected:
  // The factory looks the state up when a radio is opened, so a test can change a radio's State,
  // or add an argument string, after this has run and before it calls make.
  void SetUp() override {
    setenv("ORVANE_UHD_DEVICES", "fake=0;fake=1", 1);
    states_["fake=0"] = std::make_shared<State>();
    states_["fake=1"] = std::make_shared<State>();
    orvane::uhd_layer::setDeviceFactory([this](const std::string &arguments) {
      auto it = states_.find(arguments);
      // An argument string without a State throws, which shows up any string the test did not
      // expect the layer to pass.
      if (it == states_.end()) throw std::runtime_error("no fake radio at " + arguments);
      return fake::makeDevice(it->second);
    });
  }
  void TearDown() override {
    // The factory holds a pointer to this fixture, so it is taken out before the fixture is
    // destroyed.
    orvane::uhd_layer::setDeviceFactory({});
    unsetenv("ORVANE_UHD_DEVICES");
  }
  // The state must already be in the map: for another number the lookup would insert an empty
  // pointer and this would dereference it.
  State &radio(int n = 0) { return *states_["fake=" + std::to_string(n)]; }

  std::map<std::string, std::shared_ptr<State> > states_;
};

// Builds the mux word for several channels from one byte each, channel 0 in the lowest. An int has
// room for four channels.
int rxMux(usrp_standard_rx &u, std::vector<usrp_subdev_spec> specs) {
  int mux = 0;
  for (std::size_t c = 0; c < specs.size(); ++c)
    mux |= (u.determine_rx_mux_value(specs[c]) & 0xFF) << (8 * c);
  return mux;
}

TEST_F(UhdLayer, TwoReceiveChannelsInterleaveInLibusrpsLayout) {
  usrp_standard_rx_sptr u = usrp_standard_rx::make(0, 64, 2);
  ASSERT_TRUE(u);
  ASSERT_TRUE(u->set_mux(rxMux(*u, {{0, 1}, {0, 0}})));
  // The order of the specs is the order of the channels, so channel 0 is on the second front end
  // here.
  EXPECT_EQ(radio().rxSpecs.back(), "A:1 A:0");
  ASSERT_TRUE(u->start());
  // The lengths of read and write are in bytes, so 1024 bytes are 512 values of 16 bits.
  std::vector<std::int16_t> buf(1024 / 2);
  // Starts as true so that the check below proves that read clears it.
  bool overrun = true;
  // One sample time of two channels takes 8 bytes, so this needs 128 times. The fake gives at most
  // 100 per call, so read has to join several receive calls without a seam.
  ASSERT_EQ(u->read(buf.data(), 1024, &overrun), 1024);
  EXPECT_FALSE(overrun);
  // 128 sample times of 2 channels, I then Q: channel c's sample t is c * 1000 + t.
  for (int t = 0; t < 128; ++t) {
    for (int c = 0; c < 2; ++c) {
      // For t = 3 and c = 1 the index is 14: buf[14] holds 1003 and buf[15] holds -1003.
      ASSERT_EQ(buf[4 * t + 2 * c], c * 1000 + t) << t << " " << c;
      ASSERT_EQ(buf[4 * t + 2 * c + 1], -(c * 1000 + t));
    }
  }
}

TEST_F(UhdLayer, NarrowValuesAreMadeFromSixteenBitOnesWithLibusrpsRounding) {
  const std::vector<Sample> in = {
      {0x1234, -0x1234}, {32767, -32768}, {0x017F, 0x0180}, {-129, -128}};
  std::vector<std::int8_t> out(in.size() * 2);
  orvane::uhd_layer::interleaveNarrow({in.data()}, in.size(), 8, out.data());
  // Each value is (v + 128) >> 8, held to the 8-bit range. 0x017F is 383, and 511 >> 8 gives 1,
  // while 0x0180 gives 512 >> 8 = 2. 32767 would become 128 and is held at 127; -129 gives -1 and
  // -128 gives 0.
  EXPECT_EQ(out, (std::vector<std::int8_t>{0x12, -0x12, 127, -128, 1, 2, -1, 0}));

  usrp_standard_rx_sptr u = usrp_standard_rx::make(0, 64, 1);
  ASSERT_TRUE(u);
  ASSERT_TRUE(u->set_format(usrp_standard_rx::make_format(8, 8, true, false)));
  ASSERT_TRUE(u->start());
  EXPECT_EQ(radio().wireFormat, "sc16");  // the fake, as the E320, has no sc8
  std::vector<std::int8_t> bytes(512);
  ASSERT_EQ(u->read(bytes.data(), 512, nullptr), 512);
  EXPECT_EQ(bytes[2 * 200], (200 + 128) >> 8);
  EXPECT_EQ(bytes[2 * 255 + 1], (-255 + 128) >> 8);
}

TEST_F(UhdLayer, TwoTransmitChannelsDeinterleave) {
  usrp_standard_tx_sptr u = usrp_standard_tx::make(1, 128, 2);
  ASSERT_TRUE(u);
  const int mux = u->determine_tx_mux_value(usrp_subdev_spec(0, 0)) |
                  u->determine_tx_mux_value(usrp_subdev_spec(1, 0)) | 0x2200;
  ASSERT_TRUE(u->set_mux(mux));
  EXPECT_EQ(radio(1).txSpecs.back(), "A:0 A:1");  // one slot: side B is its second front end
  ASSERT_TRUE(u->start());
  std::vector<std::int16_t> buf(256);
  for (int t = 0; t < 64; ++t)
    for (int c = 0; c < 2; ++c) {
      buf[4 * t + 2 * c] = static_cast<std::int16_t>(c * 100 + t);
      buf[4 * t + 2 * c + 1] = static_cast<std::int16_t>(-t);
    }
  ASSERT_EQ(u->write(buf.data(), 512, nullptr), 512);
  // Sizes are asserted before the elements below are indexed. Sample 7 of channel 1 was written as
  // 100 + 7 and -7.
  ASSERT_EQ(radio(1).sent.size(), 2u);
  ASSERT_EQ(radio(1).sent[1].size(), 64u);
  EXPECT_EQ(radio(1).sent[0][5], Sample(5, -5));
  EXPECT_EQ(radio(1).sent[1][7], Sample(107, -7));
  EXPECT_TRUE(radio(1).bursts.front().first);  // start of burst on the first send only
  ASSERT_EQ(u->write(buf.data(), 512, nullptr), 512);
  // A second write continues the burst that the first one opened, so its start flag must be off.
  EXPECT_FALSE(radio(1).bursts.back().first);
}

TEST_F(UhdLayer, MuxWordsDecodeToSubdeviceSpecsAndOthersAreRefused) {
  // One mux word, the number of channels it is set for, and the spec that should reach the device.
  struct Case {
    int channels;
    std::uint32_t word;
    const char *spec;  // nullptr: refused
  };
  const Case cases[] = {
      {1, 0xC0, "A:0"},         {1, 0xC1, "A:1"},
      {2, 0xC0C1, "A:1 A:0"},   {1, 0xF0F0F0C0, "A:0"},  // the blocks' fill beyond the channels
      {1, 0xC8, nullptr},                                // side B: the E320 has no slot B
      {2, 0xC0C0, nullptr},                              // one front end twice
      {1, 0x32103210, nullptr},                          // libusrp's own words
      {1, 0xF0F0F0F0, nullptr}, {1, 0x00000010, nullptr},
      {1, 0x00C100C0, nullptr},  // something beyond the channels
  };
  for (const Case &c : cases) {
    // A receiver is made anew for each word. The one before it is destroyed at the end of its
    // pass, which it must be, as a radio refuses a second open receiver.
    usrp_standard_rx_sptr u = usrp_standard_rx::make(0, 64, c.channels);
    ASSERT_TRUE(u);
    // Emptied after make, so that the spec checked below can come only from this set_mux.
    radio().rxSpecs.clear();
    EXPECT_EQ(u->set_mux(static_cast<int>(c.word)), c.spec != nullptr) << std::hex << c.word;
    if (c.spec) {
      EXPECT_EQ(radio().rxSpecs.back(), c.spec) << std::hex << c.word;
    }
  }
  // Side B is refused when the word is asked for too, by an exception and not by a special value.
  EXPECT_THROW(usrp_standard_rx::make(0, 64)->determine_rx_mux_value(usrp_subdev_spec(1, 0)),
               std::invalid_argument);

  // Transmit words for one channel. The last, 0x0441, is the two accepted words put together, and
  // is refused because it names two front ends for a single channel.
  const std::pair<std::uint32_t, const char *> tx[] = {
      {0x0041, "A:0"}, {0x0400, "A:1"}, {0x0098, nullptr}, {0x9800, nullptr}, {0x0441, nullptr}};
  for (const auto &c : tx) {
    usrp_standard_tx_sptr u = usrp_standard_tx::make(0, 128, 1);
    ASSERT_TRUE(u);
    radio().txSpecs.clear();
    EXPECT_EQ(u->set_mux(static_cast<int>(c.first)), c.second != nullptr) << std::hex << c.first;
    if (c.second) {
      EXPECT_EQ(radio().txSpecs.back(), c.second);
    }
  }
}

TEST_F(UhdLayer, StartsOfTwoChannelsAreTimedAndOfOneAreNow) {
  {
    // The inner scope closes this receiver, which stops its stream and frees the radio for the
    // two-channel one below.
    usrp_standard_rx_sptr u = usrp_standard_rx::make(0, 64, 1);
    ASSERT_TRUE(u && u->start());
  }
  ASSERT_EQ(radio().starts.size(), 1u);
  EXPECT_TRUE(radio().starts[0].first);
  {
    usrp_standard_rx_sptr u = usrp_standard_rx::make(0, 64, 2);
    ASSERT_TRUE(u && u->start());
    ASSERT_TRUE(u->stop());
    // Checked while the second receiver still exists: one stop came from the first object's end,
    // the other from the call just above.
    EXPECT_EQ(radio().stops, 2);  // the one-channel stream stopped with its object
  }
  ASSERT_EQ(radio().starts.size(), 2u);
  EXPECT_FALSE(radio().starts[1].first);
  // The fake's clock stands still at 5.0, so the start time must be 5.1 exactly. A time slightly
  // ahead lets both channels begin at the same instant.
  EXPECT_DOUBLE_EQ(radio().starts[1].second, radio().time + 0.1);
}

TEST_F(UhdLayer, TwoReceiveChannelsShareTheLoWithinTheMasterClock) {
  usrp_standard_rx_sptr u = usrp_standard_rx::make(0, 64, 2);
  ASSERT_TRUE(u);
  // The State began at 122.88 MHz, so this value shows that make itself set the clock.
  EXPECT_DOUBLE_EQ(radio().clock, 32e6);  // 32 MHz: every libusrp rate is exact
  ASSERT_TRUE(u->set_mux(rxMux(*u, {{0, 0}, {0, 1}})));
  const std::vector<db_base_sptr> a = u->db(0);
  usrp_tune_result r;
  ASSERT_TRUE(u->tune(0, a[0], 100e6, &r));
  // This second tune moves the shared LO, so channel 0 has to be tuned again as well. The device
  // sees channel 1 first and then channel 0, which is why the last record has the 100 MHz target.
  ASSERT_TRUE(u->tune(1, a[1], 110e6, &r));
  // Both on one LO halfway, each channel's offset by DSP.
  const fake::Tune last = radio().tunes.back(), before = radio().tunes[radio().tunes.size() - 2];
  EXPECT_DOUBLE_EQ(before.lo, 105e6);
  EXPECT_DOUBLE_EQ(before.target, 110e6);
  EXPECT_DOUBLE_EQ(last.lo, 105e6);
  EXPECT_DOUBLE_EQ(last.target, 100e6);
  // The result describes the channel asked for, not the one tuned again after it: 105 MHz less 110
  // MHz leaves -5 MHz for the DSP.
  EXPECT_DOUBLE_EQ(r.baseband_freq, 105e6);
  EXPECT_DOUBLE_EQ(r.dxc_freq, -5e6);
  // 40 MHz apart: more than 32 MHz less the 1 MS/s of a channel.
  const std::size_t tunes = radio().tunes.size();
  testing::internal::CaptureStderr();
  EXPECT_FALSE(u->tune(1, a[1], 140e6, &r));
  EXPECT_NE(testing::internal::GetCapturedStderr().find("too far apart"), std::string::npos);
  // The refusal is decided before the device is touched, so channel 0 keeps its tuning.
  EXPECT_EQ(radio().tunes.size(), tunes);
  // Channel 0 is still at 100 MHz, so the distance is 30 MHz, inside the limit of 31 MHz.
  EXPECT_TRUE(u->tune(1, a[1], 130e6, &r));
}

TEST_F(UhdLayer, OverflowAndUnderflowBecomeTheFlagsAndATimeoutFailsTheRead) {
  usrp_standard_rx_sptr rx = usrp_standard_rx::make(0, 64, 1);
  ASSERT_TRUE(rx && rx->start());
  std::vector<char> buf(4096);
  bool overrun = false;
  // The first receive call gives data, the second reports the overflow with no samples. The read
  // must carry on past it and still fill all 4096 bytes, with the flag as the only trace.
  radio().rxEvents = {RxError::none, RxError::overflow};
  EXPECT_EQ(rx->read(buf.data(), 4096, &overrun), 4096);
  EXPECT_TRUE(overrun);
  EXPECT_EQ(rx->read(buf.data(), 4096, &overrun), 4096);
  // The flag belongs to one read: the next one, without an overflow, clears it.
  EXPECT_FALSE(overrun);
  radio().rxEvents = {RxError::timeout};
  testing::internal::CaptureStderr();
  // A timeout, unlike an overflow, ends the read with -1 and a line that names the radio.
  EXPECT_EQ(rx->read(buf.data(), 4096, &overrun), -1);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("UHD radio 0: reading timed out"),
            std::string::npos);

  usrp_standard_tx_sptr tx = usrp_standard_tx::make(0, 128, 1);
  ASSERT_TRUE(tx && tx->start());
  bool underrun = true;
  EXPECT_EQ(tx->write(buf.data(), 4096, &underrun), 4096);
  EXPECT_FALSE(underrun);
  // The fake clears this once asked, so the flag returned must come from the write that follows.
  radio().underflow = true;
  EXPECT_EQ(tx->write(buf.data(), 4096, &underrun), 4096);
  EXPECT_TRUE(underrun);
}

TEST_F(UhdLayer, ReadAndWriteKeepLibusrpsLengthAndStartRules) {
  usrp_standard_rx_sptr rx = usrp_standard_rx::make(0, 64, 1);
  usrp_standard_tx_sptr tx = usrp_standard_tx::make(0, 128, 1);
  ASSERT_TRUE(rx && tx);
  std::vector<char> buf(1024);
  bool flag = true;
  EXPECT_EQ(rx->read(buf.data(), 512, &flag), -1);  // before start
  // Even a read that fails for want of a start sets the flag, here from true to false.
  EXPECT_FALSE(flag);
  EXPECT_EQ(tx->write(buf.data(), 512, nullptr), -1);
  ASSERT_TRUE(rx->start() && tx->start());
  testing::internal::CaptureStderr();
  // Lengths must be positive multiples of 512 bytes: 500 and 1000 are not multiples, and -512 is
  // one but is negative.
  EXPECT_EQ(rx->read(buf.data(), 500, nullptr), -1);
  EXPECT_EQ(tx->write(buf.data(), 1000, nullptr), -1);
  EXPECT_EQ(rx->read(buf.data(), -512, nullptr), -1);
  testing::internal::GetCapturedStderr();
  // The refused calls leave the stream usable, so a proper length still works.
  EXPECT_EQ(rx->read(buf.data(), 1024, nullptr), 1024);
}

TEST_F(UhdLayer, GainsAndFrequenciesOutsideTheRangeAreRefusedNotClipped) {
  usrp_standard_rx_sptr u = usrp_standard_rx::make(0, 64, 1);
  ASSERT_TRUE(u);
  db_base_sptr fe = u->db(0)[0];
  EXPECT_FLOAT_EQ(fe->gain_max(), 76);
  EXPECT_DOUBLE_EQ(fe->freq_min(), 70e6);
  // NaN belongs here because it compares false with both limits, so a test for "below or above"
  // alone would let it through.
  for (float g : {-0.5f, 76.5f, std::numeric_limits<float>::quiet_NaN(),
                  std::numeric_limits<float>::infinity()})
    EXPECT_FALSE(fe->set_gain(g)) << g;
  // Refused means that no gain reached the device, not even one moved to the nearest limit.
  EXPECT_TRUE(radio().gainsSet.empty());
  EXPECT_TRUE(fe->set_gain(76));
  EXPECT_EQ(radio().gainsSet, std::vector<double>{76});
  usrp_tune_result r;
  const std::size_t tunes = radio().tunes.size();
  for (double f : {10e6, 69.9e6, 7e9, std::nan(""), std::numeric_limits<double>::infinity()})
    EXPECT_FALSE(u->tune(0, fe, f, &r)) << f;
  EXPECT_EQ(radio().tunes.size(), tunes);
  // The limits themselves are allowed: 70 MHz is the lowest frequency of the fake.
  EXPECT_TRUE(u->tune(0, fe, 70e6, &r));
}

TEST_F(UhdLayer, ARateTheRadioCannotGiveExactlyIsRefusedAtMake) {
  radio().clockRange = {122.88e6, 122.88e6, 0};  // a fixed master clock
  testing::internal::CaptureStderr();
  // The nearest that 122.88 MHz can give is division by 123, about 999024 S/s. The radio is
  // refused instead of running at a rate slightly off.
  EXPECT_FALSE(usrp_standard_rx::make(0, 64, 1));  // 1 MS/s from 122.88 MHz
  const std::string line = testing::internal::GetCapturedStderr();
  EXPECT_NE(line.find("UHD radio 0: a receive rate of 1000000 S/s (64 MHz / 64) is not exact"),
            std::string::npos)
      << line;
  EXPECT_NE(line.find("it gives master clock / 1, 2, 3"), std::string::npos) << line;
  EXPECT_TRUE(usrp_standard_rx::make(0, 500, 1));  // 128 kS/s = 122.88 MHz / 960

  radio(1).clock = 64e6;
  radio(1).clockRange = {64e6, 64e6, 0};  // as the USRP1 under UHD
  EXPECT_TRUE(usrp_standard_rx::make(1, 250, 1));
  // 64 MHz / 250 is 256 kS/s, which a 64 MHz master clock divides to exactly.
  EXPECT_DOUBLE_EQ(radio(1).rxRate, 256e3);
}

TEST_F(UhdLayer, ARadioThatRefusesThirtyTwoMegahertzTakesSixteenOrKeepsItsOwn) {
  radio().clockLimit = 30.72e6;  // 32 MHz in the range, but not taken (two B210 channels)
  EXPECT_TRUE(usrp_standard_rx::make(0, 64, 1));
  // The fake throws at 32 MHz, and the layer goes on to 16 MHz instead of failing. 16 MHz / 16
  // still gives 1 MS/s exactly.
  EXPECT_DOUBLE_EQ(radio().clock, 16e6);
  EXPECT_DOUBLE_EQ(radio().rxRate, 1e6);

  radio(1).clock = 64e6;
  radio(1).clockLimit = 1e6;  // takes neither
  EXPECT_TRUE(usrp_standard_rx::make(1, 250, 1));
  // With both clocks refused the radio stays at 64 MHz, and make succeeds because that divides to
  // the rate as well.
  EXPECT_DOUBLE_EQ(radio(1).clock, 64e6);
  EXPECT_DOUBLE_EQ(radio(1).rxRate, 256e3);
}

TEST_F(UhdLayer, ImageNamesAreUhdsOwnOrRefused) {
  testing::internal::CaptureStderr();
  EXPECT_FALSE(usrp_standard_rx::make(0, 64, 1, -1, 0, 0, 0, "std_2rxhb_2tx.rbf", ""));
  EXPECT_FALSE(usrp_standard_tx::make(0, 128, 1, -1, 0, 0, "", "std.ihx"));
  EXPECT_FALSE(usrp_standard_tx::make(0, 128, 1, -1, 0, 0, "std_4rx_0tx.rbf", ""));
  std::string text = testing::internal::GetCapturedStderr();
  EXPECT_NE(text.find("UHD chooses the radio's images itself (from UHD_IMAGES_DIR"),
            std::string::npos)
      << text;
  EXPECT_EQ(radio().made, 0);  // refused before the radio is opened

  // The four-receiver image of a USRP1 is UHD's; on any other radio it is refused.
  states_["fake=0,fpga=usrp1_fpga_4rx.rbf"] = states_["fake=0"];
  testing::internal::CaptureStderr();
  // For this image the layer adds an fpga argument to the radio's string, so the same State is
  // entered under the longer name too. The product is known only from an opened device, so this
  // refusal comes after opening.
  EXPECT_FALSE(usrp_standard_rx::make(0, 64, 1, -1, 0, 0, 0, "std_4rx_0tx.rbf", ""));
  text = testing::internal::GetCapturedStderr();
  EXPECT_NE(text.find("this radio is a E320"), std::string::npos) << text;
  radio().product = "USRP1";
  EXPECT_TRUE(usrp_standard_rx::make(0, 64, 1, -1, 0, 0, 0, "std_4rx_0tx.rbf", ""));
}

TEST_F(UhdLayer, OneDevicePerRadioAndASecondReceiverIsRefused) {
  usrp_standard_rx_sptr rx = usrp_standard_rx::make(0, 64, 1);
  ASSERT_TRUE(rx);
  usrp_standard_tx_sptr tx = usrp_standard_tx::make(0, 128, 1);
  EXPECT_TRUE(tx);
  testing::internal::CaptureStderr();
  // A receiver and a transmitter may share a radio, but a second receiver is refused while the
  // first object lives.
  EXPECT_FALSE(usrp_standard_rx::make(0, 64, 1));
  const std::string text = testing::internal::GetCapturedStderr();
  EXPECT_NE(text.find("UHD radio 0: its receiver is already open in this process"),
            std::string::npos)
      << text;
  EXPECT_EQ(radio().made, 1);
  EXPECT_EQ(rx->serial_number(), "F00D");
  EXPECT_EQ(usrp_dbid_to_string(rx->daughterboard_id(0)), "E3xx");
  // The radio has one slot, shown as side A; side B has no board.
  EXPECT_EQ(usrp_dbid_to_string(rx->daughterboard_id(1)), "<none>");
  EXPECT_EQ(rx->db(0)[1]->name(), "E3xx");
  rx.reset();
  // This receiver is a temporary and closes at the end of the statement, so the next make is not
  // refused.
  EXPECT_TRUE(usrp_standard_rx::make(0, 64, 1));
  EXPECT_EQ(radio().made, 1);  // the transmitter kept the device
  // The transmitter was the last to hold the device. Letting it go closes the device, and the next
  // make opens a new one.
  tx.reset();
  EXPECT_TRUE(usrp_standard_rx::make(0, 64, 1));
  EXPECT_EQ(radio().made, 2);

  testing::internal::CaptureStderr();
  // The variable lists two radios, numbered 0 and 1, so number 2 has nothing to open.
  EXPECT_FALSE(usrp_standard_rx::make(2, 64, 1));
  EXPECT_NE(testing::internal::GetCapturedStderr().find(
                "UHD radio 2: ORVANE_UHD_DEVICES names 2 radio(s)"),
            std::string::npos);
}

TEST(UhdLayerLibrary, IsNeverUnloaded) {
  // The dynamic loader keeps a library marked DF_1_NODELETE (-z nodelete) until the process
  // ends, and libuhd with it, whatever dlclose a host makes.
  void *handle = dlopen(ORVANE_UHD_LAYER_FILE, RTLD_NOW | RTLD_NOLOAD);
  // RTLD_NOLOAD returns a handle only for a library already in the process, so this inspects the
  // copy in use and does not load one.
  ASSERT_NE(handle, nullptr) << dlerror();
  link_map *map = nullptr;
  ASSERT_EQ(dlinfo(handle, RTLD_DI_LINKMAP, &map), 0);
  bool nodelete = false;
  // The dynamic section has no stored length; it is read up to its DT_NULL entry.
  for (const ElfW(Dyn) *d = map->l_ld; d->d_tag != DT_NULL; ++d)
    if (d->d_tag == DT_FLAGS_1 && (d->d_un.d_val & DF_1_NODELETE)) nodelete = true;
  EXPECT_TRUE(nodelete);
  // The dlopen above added a reference even without loading, and this gives it back.
  dlclose(handle);
}

}  // namespace
