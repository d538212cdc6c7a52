// The dialog texts that depend on numbers alone: frequency units and the rate line.
#include "display_text.h"

#include <gtest/gtest.h>

namespace {

using OrvaneSetupMexFcn::describeRateAndBandwidth;
using OrvaneSetupMexFcn::formatFrequency;

// The unit changes only above a power of a thousand and goes by magnitude: 1000 stays "1000 Hz",
// 1001 becomes "1.001 kHz", and -32e6 is shown in MHz.
TEST(FormatFrequency, UnitThresholdsAreStrictAndSixDigitsAreKept) {
  const struct {
    double hertz;
    const char *text;
  } cases[] = {
      {1e9, "1000 MHz"},
      {1e6, "1000 kHz"},
      {1000, "1000 Hz"},
      {2.4e9, "2.4 GHz"},
      {-32e6, "-32 MHz"},
      {0, "0 Hz"},
      {1.2345678e6, "1.23457 MHz"},
      {-90e9, "-90 GHz"},
      {1001, "1.001 kHz"},
      {-1000, "-1000 Hz"},
      {2.9e9, "2.9 GHz"},
      {68.75e6, "68.75 MHz"},
  };
  for (const auto &c : cases) EXPECT_EQ(formatFrequency(c.hertz), c.text) << c.hertz;
}

TEST(DescribeRateAndBandwidth, ChannelLimitsPerDirection) {
  // A receiver takes 1 to 4 channels, a transmitter 1 or 2.
  const struct {
    bool transmit;
    int channels;
  } outOfRange[] = {{false, 0}, {false, 5}, {true, 0}, {true, 3}, {false, -1}};
  for (const auto &c : outOfRange) {
    EXPECT_EQ(describeRateAndBandwidth(c.transmit, 64, c.channels, 2),
              "Number of channels out of range.")
        << c.transmit << " " << c.channels;
  }
  // 64e6 / 16 gives 4e6 samples per channel, 16e6 for four; at 4 bytes per complex sample that is
  // 64e6 bytes/s, or 62500 kB/s of 1024 bytes. Two transmit channels reach the same totals from
  // 128e6.
  EXPECT_EQ(describeRateAndBandwidth(false, 16, 4, 2),
            "4 Channels: 16000 kSps, 62500 kB/s, 488.281 Mbit/s.");
  EXPECT_EQ(describeRateAndBandwidth(true, 16, 2, 2),
            "2 Channels: 16000 kSps, 62500 kB/s, 488.281 Mbit/s.");
}

TEST(DescribeRateAndBandwidth, ZeroDecimationDoesNotFail) {
  // The division is done in floating point, so zero gives infinity, which is printed as inf.
  EXPECT_EQ(describeRateAndBandwidth(false, 0, 1, 2),
            "1 Channels: inf kSps, inf kB/s, inf Mbit/s.");
}

}  // namespace
