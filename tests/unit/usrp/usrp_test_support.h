// Shared fixture of the radio library tests: a fresh default registry, USRP_PATH at the
// built firmware folder, and small helpers to open radios and read samples.
#ifndef ORVANE_TESTS_UNIT_USRP_SUPPORT_H
#define ORVANE_TESTS_UNIT_USRP_SUPPORT_H

#include <gtest/gtest.h>
#include <orvane/usrp_sim.h>
#include <usrp/usrp_standard.h>

#include <complex>
#include <cstdint>
#include <cstdlib>
#include <vector>

namespace sim = orvane::usrp_sim;

// A clock that moves only when the radio waits, or when the test says so.
class TestClock : public sim::Clock {
 public:
  double now() override { return t; }
  void sleepUntil(double seconds) override {
    if (seconds > t) t = seconds;
  }
  double t = 100;
};

class UsrpTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("USRP_PATH", ORVANE_FIRMWARE_DIR, 1);
    ::unsetenv("USRP_FIRMWARE");
    ::unsetenv("USRP_FPGA");
    sim::reset();
#if defined(_WIN32)
    // The cases pin libusb's Linux rules; a Windows build starts with libusb-win32's.
    sim::setFusb(sim::Fusb::linux_libusb0);
#endif
  }
  void TearDown() override {
    sim::setClock(nullptr);
    EXPECT_EQ(sim::openHandles().rx, 0) << "a receive handle was left open";
    EXPECT_EQ(sim::openHandles().tx, 0) << "a transmit handle was left open";
    sim::reset();
  }

  // A radio with the given boards on sides A and B (rx and tx slots).
  static int attach(int rxA, int rxB, int txA = -1, int txB = -1) {
    sim::Config config;
    sim::RadioConfig radio;
    radio.rx = {rxA, rxB};
    radio.tx = {txA, txB};
    config.radios = {radio};
    sim::configure(config);
    return 0;
  }

  static void air(double frequency, double amplitude, double noise = 0, std::uint64_t seed = 1,
                  double phase = 0) {
    sim::Air a;
    if (amplitude != 0) a.emitters.push_back({frequency, amplitude, phase});
    a.noise = noise;
    a.seed = seed;
    sim::setAir(a);
  }

  // Noise alone in the air: standard deviation sigma (counts), seeded.
  static void noiseOnly(double sigma, std::uint64_t seed) { air(0, 0, sigma, seed); }

  // n samples of every channel (16-bit format), channel `channel` of them.
  static std::vector<std::complex<double>> read16(const usrp_standard_rx_sptr &rx, int n,
                                                  int channel = 0) {
    const int nchan = rx->nchannels();
    std::vector<std::int16_t> buffer(static_cast<std::size_t>(n) * nchan * 2);
    const int bytes = static_cast<int>(buffer.size() * 2);
    bool overrun = true;
    EXPECT_EQ(rx->read(buffer.data(), bytes, &overrun), bytes);
    std::vector<std::complex<double>> out;
    for (int t = 0; t < n; ++t)
      out.emplace_back(buffer[(t * nchan + channel) * 2], buffer[(t * nchan + channel) * 2 + 1]);
    return out;
  }
};

#endif
