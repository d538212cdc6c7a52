// Sample streams of the simulated USRP1: what receivers hear (emitters, mirror images, noise,
// formats), transmitted frames and their loopback, the 512-byte rule, overrun and underrun
// polling, injected faults and real-time pacing.
#include <usrp/usrp_dbid.h>

#include <cmath>
#include <numeric>
#include <vector>

#include "usrp_test_support.h"

namespace {

constexpr double kPi = 3.14159265358979323846;

using UsrpStream = UsrpTest;

// Mean of z[n] e^{-j 2 pi nu n}: the amplitude of the component at nu cycles per sample.
std::complex<double> component(const std::vector<std::complex<double>> &z, double nu) {
  std::complex<double> sum = 0;
  for (std::size_t n = 0; n < z.size(); ++n) sum += z[n] * std::polar(1.0, -2 * kPi * nu * n);
  return sum / static_cast<double>(z.size());
}

double phaseStep(std::complex<double> a, std::complex<double> b) {
  return std::arg(b * std::conj(a));
}

// The default radio's Flex 2400 Rx (side B) tuned to f0, one channel at decimation 64.
usrp_standard_rx_sptr flexReceiver(double f0, unsigned decim = 64) {
  auto rx = usrp_standard_rx::make(0, decim);
  if (!rx) return rx;
  db_base_sptr flex = rx->db(1)[0];
  usrp_tune_result r;
  EXPECT_TRUE(rx->tune(0, flex, f0, &r));
  EXPECT_TRUE(rx->set_mux(rx->determine_rx_mux_value(usrp_subdev_spec(1, 0))));
  EXPECT_TRUE(rx->start());
  return rx;
}

TEST_F(UsrpStream, ToneAppearsAtItsOffsetWithContinuousPhase) {
  const double f0 = 2.45e9;
  air(f0 + 100e3, 8000);
  auto rx = flexReceiver(f0);
  ASSERT_TRUE(rx);
  auto first = read16(rx, 1280), second = read16(rx, 1280);
  std::vector<std::complex<double>> z(first);
  z.insert(z.end(), second.begin(), second.end());
  const double expected = 2 * kPi * 100e3 / 1e6;  // decimation 64: 1 MS/s
  for (std::size_t n = 1; n < z.size(); ++n) {
    ASSERT_NEAR(phaseStep(z[n - 1], z[n]), expected, 1e-3) << n;  // also across the reads
    ASSERT_NEAR(std::abs(z[n]), 8000, 1.5) << n;
  }
  EXPECT_NEAR(std::abs(component(z, 0.1)), 8000, 1);
  EXPECT_LT(std::abs(component(z, -0.1)), 1);  // a quadrature board has no mirror
  rx->stop();
}

TEST_F(UsrpStream, ToneOutsideTheBandIsNotHeard) {
  air(2.45e9 + 600e3, 8000);  // beyond 1 MS/s / 2
  auto rx = flexReceiver(2.45e9);
  ASSERT_TRUE(rx);
  for (const auto &v : read16(rx, 256)) ASSERT_EQ(v, std::complex<double>(0, 0));
}

TEST_F(UsrpStream, RealSubdeviceHearsTheMirrorImage) {
  // Basic Rx input A alone (Q = 0xF): a cosine, so +100 kHz and its mirror at -100 kHz.
  air(32.1e6, 8000);
  auto rx = usrp_standard_rx::make(0, 64);
  ASSERT_TRUE(rx);
  ASSERT_TRUE(rx->set_mux(rx->determine_rx_mux_value(usrp_subdev_spec(0, 0))));
  EXPECT_EQ(rx->mux(), static_cast<int>(0xF0F0F0F0u));
  usrp_tune_result r;
  ASSERT_TRUE(rx->tune(0, rx->db(0)[0], 32e6, &r));
  ASSERT_TRUE(rx->start());
  const auto z = read16(rx, 1280);
  EXPECT_NEAR(std::abs(component(z, 0.1)), 4000, 1);
  EXPECT_NEAR(std::abs(component(z, -0.1)), 4000, 1);
}

TEST_F(UsrpStream, NoiseIsReproducibleFromItsSeed) {
  auto capture = [](std::uint64_t seed) {
    noiseOnly(100, seed);
    auto rx = usrp_standard_rx::make(0, 64);
    EXPECT_TRUE(rx && rx->start());
    return read16(rx, 8192);
  };
  const auto a = capture(7);
  sim::reset();
  const auto b = capture(7);
  sim::reset();
  const auto c = capture(8);
  EXPECT_EQ(a, b);
  EXPECT_NE(a, c);
  const auto again = capture(7);  // a second opening hears new noise
  EXPECT_NE(a, again);
  double sum = 0, squares = 0;
  for (const auto &v : a) {
    sum += v.real() + v.imag();
    squares += std::norm(v);
  }
  const double n = 2.0 * a.size();
  EXPECT_NEAR(sum / n, 0, 5);
  EXPECT_NEAR(std::sqrt(squares / n), 100, 3);
}

// A seed's noise is what a run replays, so its values stay as they are: the first samples of a
// few (seed, opening, channel) cases. One count of slack allows for a maths library that rounds
// a last bit differently; a changed generator misses by many.
TEST_F(UsrpStream, SeededNoiseKeepsItsValues) {
  struct Case {
    std::uint64_t seed;
    int earlierOpenings;
    int channels;  // the last one is read
    std::vector<std::complex<double>> first;
  };
  const Case cases[] = {
      {7, 0, 1, {{-315, 158}, {52, 69}, {-138, 116}, {-113, 27}, {18, 90}}},
      {7, 1, 1, {{-102, -208}, {1, 142}, {64, -36}, {-173, -15}, {-9, -86}}},
      {1, 0, 2, {{44, 44}, {-21, -251}, {2, 102}, {-67, 62}, {203, 43}}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << "seed " << c.seed << ", opening " << c.earlierOpenings
                                    << ", channels " << c.channels);
    sim::reset();
    noiseOnly(100, c.seed);
    for (int k = 0; k < c.earlierOpenings; ++k) ASSERT_TRUE(usrp_standard_rx::make(0, 64));
    auto rx = usrp_standard_rx::make(0, 64, c.channels);
    ASSERT_TRUE(rx && rx->start());
    const auto got = read16(rx, 256, c.channels - 1);
    for (std::size_t t = 0; t < c.first.size(); ++t) {
      EXPECT_NEAR(got[t].real(), c.first[t].real(), 1) << t;
      EXPECT_NEAR(got[t].imag(), c.first[t].imag(), 1) << t;
    }
  }
}

TEST_F(UsrpStream, EightBitSamplesAreTheRoundedUpperBytes) {
  const auto setUp = [] {
    sim::reset();
    air(2.45e9 + 50e3, 32500, 400, 3);  // saturates now and then
    return flexReceiver(2.45e9);
  };
  auto rx = setUp();
  ASSERT_TRUE(rx);
  std::vector<std::int16_t> wide(2 * 1024);
  ASSERT_EQ(rx->read(wide.data(), 4096, nullptr), 4096);
  rx.reset();
  rx = setUp();
  ASSERT_TRUE(rx);
  ASSERT_TRUE(rx->set_format(usrp_standard_rx::make_format(8, 8, true, false)));
  std::vector<std::int8_t> narrow(2 * 1024);
  ASSERT_EQ(rx->read(narrow.data(), 2048, nullptr), 2048);
  int saturated = 0;
  for (std::size_t i = 0; i < wide.size(); ++i) {
    const int expected = std::min(127, (wide[i] + 128) >> 8);
    saturated += expected == 127;
    ASSERT_EQ(narrow[i], expected) << i << " from " << wide[i];
  }
  EXPECT_GT(saturated, 0);
  // Bytes I then Q: the 16-bit word of a sample has I in its low byte.
  EXPECT_EQ(narrow[0], std::min(127, (wide[0] + 128) >> 8));
  EXPECT_EQ(narrow[1], std::min(127, (wide[1] + 128) >> 8));
}

TEST_F(UsrpStream, SecondChannelSeesItsOwnTuning) {
  attach(USRP_DBID_FLEX_2400_RX, USRP_DBID_FLEX_2400_RX);
  air(2.45e9 + 100e3, 8000);
  auto rx = usrp_standard_rx::make(0, 64, 2, 0x2301);
  ASSERT_TRUE(rx);
  usrp_tune_result r;
  ASSERT_TRUE(rx->tune(0, rx->db(0)[0], 2.45e9, &r));
  ASSERT_TRUE(rx->tune(1, rx->db(1)[0], 2.45e9 + 200e3, &r));
  ASSERT_TRUE(rx->start());
  std::vector<std::int16_t> buffer(2 * 2 * 640);
  ASSERT_EQ(rx->read(buffer.data(), 2 * 2 * 640 * 2, nullptr), 2 * 2 * 640 * 2);
  std::vector<std::complex<double>> c0, c1;
  for (int t = 0; t < 640; ++t) {
    c0.emplace_back(buffer[4 * t], buffer[4 * t + 1]);
    c1.emplace_back(buffer[4 * t + 2], buffer[4 * t + 3]);
  }
  EXPECT_NEAR(std::abs(component(c0, 0.1)), 8000, 1);
  EXPECT_NEAR(std::abs(component(c1, -0.1)), 8000, 1);
  EXPECT_LT(std::abs(component(c1, 0.1)), 1);
}

TEST_F(UsrpStream, LengthAndStartRules) {
  auto rx = usrp_standard_rx::make(0, 64);
  auto tx = usrp_standard_tx::make(0, 128);
  ASSERT_TRUE(rx && tx);
  std::vector<char> buffer(4096);
  bool flag = true;
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(rx->read(buffer.data(), 1000, &flag), -1);
  EXPECT_FALSE(flag);
  EXPECT_EQ(rx->read(buffer.data(), 512, nullptr), -1);  // not started
  EXPECT_EQ(tx->write(buffer.data(), -512, nullptr), -1);
  EXPECT_EQ(tx->write(buffer.data(), 512, nullptr), -1);
  // Before start the endpoint fails without a word from libusrp.
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "usrp_basic_rx::read: invalid length = 1000\n"
            "usrp_basic_tx::write: invalid length = -512\n");
  ASSERT_TRUE(rx->start() && tx->start());
  EXPECT_EQ(rx->read(buffer.data(), 512, nullptr), 512);
  EXPECT_EQ(rx->read(buffer.data(), 0, nullptr), 0);
  EXPECT_EQ(tx->write(buffer.data(), 4096, nullptr), 4096);
  ASSERT_TRUE(rx->stop());
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(rx->read(buffer.data(), 512, nullptr), -1);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

// Indices (from 1) of the reads that reported an overrun.
std::vector<int> overrunReads(const usrp_standard_rx_sptr &rx, int reads, int bytes) {
  std::vector<char> buffer(bytes);
  std::vector<int> hits;
  for (int i = 1; i <= reads; ++i) {
    bool overrun = false;
    EXPECT_EQ(rx->read(buffer.data(), bytes, &overrun), bytes);
    if (overrun) hits.push_back(i);
  }
  return hits;
}

TEST_F(UsrpStream, OverrunsArePolledAboutEveryTenthOfASecond) {
  // Decimation 4 at 16 bits asks for 64 MB/s; the USB carries 32 MB/s. libusrp asks the
  // firmware every usb_data_rate x 0.1 = 6.4e6 bytes: after read 1563 of 4096 bytes.
  auto rx = usrp_standard_rx::make(0, 4);
  ASSERT_TRUE(rx && rx->start());
  EXPECT_EQ(rx->usb_data_rate(), 64000000);
  EXPECT_EQ(overrunReads(rx, 3200, 4096), (std::vector<int>{1563, 3126}));
}

TEST_F(UsrpStream, NoOverrunWithinTheUsbRate) {
  struct Case {
    unsigned decim;
    int nchan;
    bool eightBit;
    bool overruns;
  } cases[] = {{8, 1, false, false},
               {4, 1, true, false},
               {8, 2, false, true},
               {16, 2, false, false},
               {8, 2, true, false}};
  for (const Case &c : cases) {
    auto rx = usrp_standard_rx::make(0, c.decim, c.nchan);
    ASSERT_TRUE(rx);
    if (c.eightBit) {
      ASSERT_TRUE(rx->set_format(usrp_standard_rx::make_format(8, 8)));
    }
    ASSERT_TRUE(rx->start());
    EXPECT_EQ(!overrunReads(rx, 2000, 8192).empty(), c.overruns) << c.decim << " " << c.nchan;
  }
}

TEST_F(UsrpStream, TransmitterSharesTheUsb) {
  auto rx = usrp_standard_rx::make(0, 16);  // 16 MB/s
  auto tx = usrp_standard_tx::make(0, 16);  // 32 MB/s
  ASSERT_TRUE(rx && tx && rx->start());
  EXPECT_TRUE(overrunReads(rx, 1000, 8192).empty());
  ASSERT_TRUE(tx->start());
  EXPECT_FALSE(overrunReads(rx, 1000, 8192).empty());
}

TEST_F(UsrpStream, OverrunDropsSamples) {
  air(2.45e9 + 100e3, 8000);
  auto rx = flexReceiver(2.45e9, 4);  // 16 MS/s, half of it fits through the USB
  ASSERT_TRUE(rx);
  const auto z = read16(rx, 512);
  const double step = 2 * kPi * 100e3 / 16e6;
  EXPECT_NEAR(phaseStep(z[10], z[11]), step, 1e-3);
  // One packet (128 samples) arrives, the next is lost.
  EXPECT_NEAR(phaseStep(z[127], z[128]), std::remainder(129 * step, 2 * kPi), 1e-3);
}

std::vector<int> underrunWrites(const usrp_standard_tx_sptr &tx, int writes, int bytes) {
  std::vector<char> buffer(bytes);
  std::vector<int> hits;
  for (int i = 1; i <= writes; ++i) {
    bool underrun = false;
    EXPECT_EQ(tx->write(buffer.data(), bytes, &underrun), bytes);
    if (underrun) hits.push_back(i);
  }
  return hits;
}

TEST_F(UsrpStream, StartUpUnderrunIsDiscarded) {
  // Interpolation 512: polls every 100000 bytes (write 196 of 512 bytes). The start-up bit is
  // read and dropped after 4 x the largest block: 64 KiB with Linux rules, 256 KiB on Windows.
  auto tx = usrp_standard_tx::make(0, 512);
  ASSERT_TRUE(tx && tx->start());
  EXPECT_TRUE(underrunWrites(tx, 1000, 512).empty());
  tx.reset();
  sim::setFusb(sim::Fusb::windows);
  tx = usrp_standard_tx::make(0, 512);
  ASSERT_TRUE(tx && tx->start());
  EXPECT_EQ(underrunWrites(tx, 1000, 512), (std::vector<int>{196}));
}

TEST_F(UsrpStream, StartUpOverrunIsAnOptionOfTheRadio) {
  // Decimation 64: 4e6 bytes/s, polled every 400000 bytes, so at read 98 of 4096 bytes. The
  // FPGA's flag at start waits for that poll, and is reported once.
  for (const bool startupOverrun : {false, true}) {
    sim::Config config;
    config.radios[0].startupOverrun = startupOverrun;
    sim::configure(config);
    auto rx = usrp_standard_rx::make(0, 64);
    ASSERT_TRUE(rx && rx->start());
    EXPECT_EQ(overrunReads(rx, 400, 4096),
              startupOverrun ? std::vector<int>{98} : std::vector<int>{})
        << startupOverrun;
  }
}

TEST_F(UsrpStream, UnderrunAboveTheUsbRate) {
  auto tx = usrp_standard_tx::make(0, 4);  // 32 MS/s: 128 MB/s, polled every 12.8e6 bytes
  ASSERT_TRUE(tx && tx->start());
  EXPECT_EQ(underrunWrites(tx, 1600, 16384), (std::vector<int>{782, 1564}));
}

TEST_F(UsrpStream, TransmittedFramesAreKeptAndLoopBack) {
  // Flex 2400 Tx and Rx on side B, both at 2.45 GHz and 1 MS/s.
  auto tx = usrp_standard_tx::make(0, 128);
  ASSERT_TRUE(tx);
  db_base_sptr flexTx = tx->db(1)[0];
  usrp_tune_result r;
  ASSERT_TRUE(tx->tune(0, flexTx, 2.45e9, &r));
  ASSERT_TRUE(tx->set_mux(tx->determine_tx_mux_value(usrp_subdev_spec(1, 0))));
  auto rx = flexReceiver(2.45e9);
  ASSERT_TRUE(rx);
  ASSERT_TRUE(tx->start());
  std::vector<std::int16_t> frame(2 * 256);
  for (int t = 0; t < 256; ++t) {
    frame[2 * t] = static_cast<std::int16_t>(t + 1);
    frame[2 * t + 1] = static_cast<std::int16_t>(-(t + 1));
  }
  ASSERT_EQ(tx->write(frame.data(), 1024, nullptr), 1024);
  // The Flex transmitter is off until enabled: nothing reaches the receiver.
  for (const auto &v : read16(rx, 256)) ASSERT_EQ(v, std::complex<double>(0, 0));
  ASSERT_TRUE(flexTx->set_enable(true));
  ASSERT_EQ(tx->write(frame.data(), 1024, nullptr), 1024);
  const auto heard = read16(rx, 256);
  for (int t = 0; t < 256; ++t) ASSERT_EQ(heard[t], std::complex<double>(t + 1, -(t + 1))) << t;
  for (const auto &v : read16(rx, 128)) ASSERT_EQ(v, std::complex<double>(0, 0));  // all heard
  const auto kept = sim::transmitted(0, 0);
  ASSERT_EQ(kept.size(), 512u);
  EXPECT_EQ(sim::transmittedCount(0, 0), 512u);
  EXPECT_EQ(kept[0], std::complex<std::int16_t>(1, -1));
  EXPECT_EQ(kept[511], std::complex<std::int16_t>(256, -256));
  EXPECT_EQ(sim::transmittedCount(0, 1), 0u);
  rx->stop();
  tx->stop();
}

TEST_F(UsrpStream, LoopbackNeedsTheSameFrequencyAndRate) {
  struct Case {
    double rxFreq;
    unsigned interp;
    bool heard;
  } cases[] = {{10e6, 128, true}, {10.001e6, 128, false}, {10e6, 256, false}};
  for (const Case &c : cases) {
    sim::reset();
    auto tx = usrp_standard_tx::make(0, c.interp);  // Basic Tx on side A: always on
    auto rx = usrp_standard_rx::make(0, 64, 1, 0xF0F0F0F0);
    ASSERT_TRUE(tx && rx);
    usrp_tune_result r;
    ASSERT_TRUE(tx->tune(0, tx->db(0)[0], 10e6, &r));
    ASSERT_TRUE(rx->tune(0, rx->db(0)[0], c.rxFreq, &r));
    ASSERT_TRUE(rx->start() && tx->start());
    std::vector<std::int16_t> frame(2 * 128, 1000);
    ASSERT_EQ(tx->write(frame.data(), 512, nullptr), 512);
    EXPECT_EQ(read16(rx, 128)[5], c.heard ? std::complex<double>(1000, 1000) : 0.0)
        << c.rxFreq << " " << c.interp;
  }
}

TEST_F(UsrpStream, InjectedStreamFaults) {
  auto rx = usrp_standard_rx::make(0, 64);
  auto tx = usrp_standard_tx::make(0, 128);
  ASSERT_TRUE(rx && tx && rx->start() && tx->start());
  sim::failStream(0, sim::Direction::rx, 2, sim::StreamFault::shortRead);
  sim::failStream(0, sim::Direction::rx, 3, sim::StreamFault::overrun);
  sim::failStream(0, sim::Direction::rx, 4, sim::StreamFault::error);
  sim::failStream(0, sim::Direction::tx, 1, sim::StreamFault::underrun);
  std::vector<char> buffer(4096);
  bool flag = false;
  EXPECT_EQ(rx->read(buffer.data(), 4096, &flag), 4096);
  EXPECT_FALSE(flag);
  EXPECT_EQ(rx->read(buffer.data(), 4096, &flag), 2048);
  EXPECT_EQ(rx->read(buffer.data(), 4096, &flag), 4096);
  EXPECT_TRUE(flag);
  EXPECT_EQ(rx->read(buffer.data(), 4096, &flag), -1);
  EXPECT_EQ(rx->read(buffer.data(), 4096, &flag), 4096);
  EXPECT_FALSE(flag);
  EXPECT_EQ(tx->write(buffer.data(), 4096, &flag), 4096);
  EXPECT_TRUE(flag);
  EXPECT_EQ(tx->write(buffer.data(), 4096, &flag), 4096);
  EXPECT_FALSE(flag);
}

TEST_F(UsrpStream, RecordOfDeliveredSamples) {
  air(2.45e9 + 100e3, 8000, 10, 5);
  auto rx = flexReceiver(2.45e9);
  ASSERT_TRUE(rx);
  std::vector<std::uint8_t> first(1024), second(512);
  ASSERT_EQ(rx->read(first.data(), 1024, nullptr), 1024);  // before recording
  sim::recordStream(0, true);
  ASSERT_EQ(rx->read(first.data(), 1024, nullptr), 1024);
  bool overrun = false;
  ASSERT_EQ(rx->read(second.data(), 512, &overrun), 512);
  const auto record = sim::streamRecord(0);
  ASSERT_EQ(record.size(), 2u);
  EXPECT_EQ(record[0].direction, sim::Direction::rx);
  EXPECT_EQ(record[0].length, 1024);
  EXPECT_EQ(record[0].result, 1024);
  EXPECT_EQ(record[0].bytes, first);
  EXPECT_EQ(record[1].bytes, second);
  EXPECT_FALSE(record[1].flag);
  sim::recordStream(0, false);
  EXPECT_TRUE(sim::streamRecord(0).empty());
}

TEST_F(UsrpStream, InjectedOperationFaults) {
  EXPECT_THROW(sim::failOperation(0, "explode"), std::invalid_argument);
  sim::failOperation(0, "make", sim::Direction::rx);
  EXPECT_FALSE(usrp_standard_rx::make(0, 64));
  auto rx = usrp_standard_rx::make(0, 64);
  ASSERT_TRUE(rx);
  sim::failOperation(0, "set_mux");
  EXPECT_FALSE(rx->set_mux(0x10));
  EXPECT_TRUE(rx->set_mux(0x10));
  sim::failOperation(0, "set_gain", sim::Direction::any, 1, 1);
  EXPECT_TRUE(rx->db(1)[0]->set_gain(10));
  EXPECT_FALSE(rx->db(1)[0]->set_gain(10));
  EXPECT_TRUE(rx->db(1)[0]->set_gain(10));
  sim::failOperation(0, "tune", sim::Direction::any, 2);
  usrp_tune_result r;
  EXPECT_FALSE(rx->tune(0, rx->db(0)[0], 1e6, &r));
  EXPECT_FALSE(rx->tune(0, rx->db(0)[0], 1e6, &r));
  EXPECT_TRUE(rx->tune(0, rx->db(0)[0], 1e6, &r));
  sim::failOperation(0, "select_rx_antenna");
  EXPECT_FALSE(rx->db(1)[0]->select_rx_antenna("RX2"));
  sim::failOperation(0, "serial_number");
  EXPECT_EQ(rx->serial_number(), "");
  EXPECT_EQ(rx->serial_number(), "4f3a0b12");
  sim::failOperation(0, "start", sim::Direction::rx);
  ::testing::internal::CaptureStderr();
  EXPECT_FALSE(rx->start());
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "usrp_basic_rx: failed to start end point\n");
  EXPECT_TRUE(rx->start());
  auto tx = usrp_standard_tx::make(0, 128);
  ASSERT_TRUE(tx);
  sim::failOperation(0, "set_enable", sim::Direction::tx);
  EXPECT_FALSE(tx->db(1)[0]->set_enable(true));
  EXPECT_TRUE(tx->db(1)[0]->set_enable(true));
  const auto muxes = sim::calls(0, "set_mux");
  ASSERT_EQ(muxes.size(), 2u);
  EXPECT_FALSE(muxes[0].result);
  EXPECT_TRUE(muxes[1].result);
}

TEST_F(UsrpStream, RealTimeReceiveOverrunsWhenTheHostStalls) {
  TestClock clock;
  sim::setClock(&clock);
  sim::setRealtime(true);
  auto rx = usrp_standard_rx::make(0, 64);  // 1 MS/s, ring of 256 x 4 KiB
  ASSERT_TRUE(rx && rx->start());
  EXPECT_TRUE(overrunReads(rx, 200, 4096).empty());
  EXPECT_NEAR(clock.t, 100 + 200 * 1024 / 1e6, 1e-9);  // the reads waited for the samples
  clock.t += 5;  // the host falls behind by more than the ring holds
  EXPECT_EQ(overrunReads(rx, 100, 4096).size(), 1u);
  EXPECT_NEAR(clock.t, 105 + 200 * 1024 / 1e6, 1e-9);  // the backlog is served at once
}

TEST_F(UsrpStream, StartUpDiscardCountsTheBytesSinceTheLastPoll) {
  // Windows rules at interpolation 512: a poll every 100000 bytes (write 196 of 512 bytes) comes
  // before 4 x 64 KiB have passed since the last one, so the discard never runs: the start-up
  // underrun is reported at the first poll, and an underrun after write 450 at the third, where
  // a discard at 256 KiB in all (write 512) would have hidden it.
  TestClock clock;
  sim::setClock(&clock);
  sim::setRealtime(true);
  sim::setFusb(sim::Fusb::windows);
  auto tx = usrp_standard_tx::make(0, 512);
  ASSERT_TRUE(tx && tx->start());
  std::vector<int> hits = underrunWrites(tx, 450, 512);
  clock.t += 5;  // the queue runs dry
  for (int write : underrunWrites(tx, 200, 512)) hits.push_back(450 + write);
  EXPECT_EQ(hits, (std::vector<int>{196, 588}));
}

// The overrun bit says that samples were lost, at most once per poll; the simulator counts them.
TEST_F(UsrpStream, DroppedSamplesCountWhatNeverReachedTheHost) {
  TestClock clock;
  struct Case {
    const char *name;
    unsigned decim;
    bool realtime;
    double stall;  // seconds the host falls behind after 200 reads
    double dropped;
  } cases[] = {
      {"within the USB's rate", 64, false, 0, 0},
      {"virtual time, twice the USB's rate", 4, false, 0, 400 * 1024},
      {"real time, keeping up", 64, true, 0, 0},
      // 5 s at 1 MS/s, less the ring of 256 x 4 KiB (262144 samples) that waits for the host.
      {"real time, a stall", 64, true, 5, 5e6 - 262144},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    sim::reset();
    sim::setClock(&clock);
    sim::setRealtime(c.realtime);
    sim::setFusb(sim::Fusb::linux_libusb0);  // the ring of the stall case
    auto rx = usrp_standard_rx::make(0, c.decim);
    ASSERT_TRUE(rx && rx->start());
    overrunReads(rx, 200, 4096);
    clock.t += c.stall;
    overrunReads(rx, 200, 4096);
    EXPECT_NEAR(static_cast<double>(sim::droppedSamples(0)), c.dropped, 1);
  }
  // The count goes on over a second opening, and a new configuration starts it again.
  const std::uint64_t before = sim::droppedSamples(0);
  auto rx = usrp_standard_rx::make(0, 4);
  ASSERT_TRUE(rx && rx->start());
  overrunReads(rx, 1, 4096);
  EXPECT_EQ(sim::droppedSamples(0), before + 1024);
  sim::reset();
  EXPECT_EQ(sim::droppedSamples(0), 0u);
}

TEST_F(UsrpStream, RealTimeTransmitUnderrunsWhenTheHostStalls) {
  TestClock clock;
  sim::setClock(&clock);
  sim::setRealtime(true);
  auto tx = usrp_standard_tx::make(0, 128);  // 1 MS/s, 64 blocks of 16 KiB
  ASSERT_TRUE(tx && tx->start());
  EXPECT_TRUE(underrunWrites(tx, 400, 4096).empty());
  // 400 x 1024 samples were queued; the writes blocked once 1 MiB was waiting.
  EXPECT_NEAR(clock.t, 100 + (400 * 1024 - 262144) / 1e6, 1e-9);
  clock.t += 5;
  const double stalled = clock.t;
  EXPECT_EQ(underrunWrites(tx, 100, 4096).size(), 1u);
  tx->wait_for_completion();  // the queue starts again from the stall
  EXPECT_NEAR(clock.t, stalled + 100 * 1024 / 1e6, 1e-6);
}

}  // namespace
