// ReceiveConnection and TransmitConnection on the simulated USRP1: opening and releasing the
// radio, the frame buffer and its 512-byte rule, reading and writing with their standard error
// texts, the channel walk of the converters and every element conversion of both directions.
#include "connection.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "orvane/usrp_sim.h"

namespace {

namespace sim = orvane::usrp_sim;

constexpr unsigned kDecimation = 16;
constexpr unsigned kInterpolation = 32;

std::unique_ptr<ReceiveConnection> openReceiver(int channels = 1, int radio = 0,
                                                const std::string &fpga = "") {
  return std::make_unique<ReceiveConnection>(radio, kDecimation, channels, -1, 0, 0, 0, fpga, "");
}

std::unique_ptr<TransmitConnection> openTransmitter(int channels = 1, int radio = 0) {
  return std::make_unique<TransmitConnection>(radio, kInterpolation, channels, -1, 0, 0, "", "");
}

void useEightBitValues(ReceiveConnection &connection) {
  ASSERT_TRUE(connection.radio->set_format(usrp_standard_rx::make_format(8, 8, true, false)));
}

// Gives the connection a frame of `channels` channels and n samples, as allocateBuffer would
// for a radio with that many channels; for channel counts the radio itself cannot open.
void shapeFrame(ReceiveConnection &connection, int channels, int bytesPerValue, int n) {
  std::free(connection.buffer);
  connection.channelCount = channels;
  connection.bytesPerValue = bytesPerValue;
  connection.bufferSize = n * channels * 2 * bytesPerValue;
  connection.buffer = static_cast<unsigned char *>(std::malloc(connection.bufferSize));
}
void shapeFrame(TransmitConnection &connection, int channels, int n) {
  std::free(connection.buffer);
  connection.channelCount = channels;
  connection.bufferSize = n * channels * 4;
  connection.buffer = static_cast<unsigned char *>(std::malloc(connection.bufferSize));
}

// Values of the frame as the radio lays them out: 16-bit little-endian or 8-bit.
void putValue(ReceiveConnection &connection, size_t index, int value) {
  if (connection.bytesPerValue == 2) {
    connection.buffer[2 * index] = static_cast<unsigned char>(value & 0xFF);
    connection.buffer[2 * index + 1] = static_cast<unsigned char>((value >> 8) & 0xFF);
  } else {
    connection.buffer[index] = static_cast<unsigned char>(value & 0xFF);
  }
}
int16_t frameValue(const TransmitConnection &connection, size_t index) {
  return static_cast<int16_t>(connection.buffer[2 * index] |
                              (connection.buffer[2 * index + 1] << 8));
}

class Connection : public ::testing::Test {
 protected:
  void SetUp() override { sim::reset(); }
  void TearDown() override { sim::reset(); }
};

// ---- opening and closing ----

TEST_F(Connection, AbsentRadioCannotBeOpenedAndLeavesNothingOpen) {
  for (int radio : {1, 7}) {
    try {
      ReceiveConnection connection(radio, kDecimation, 1, -1, 0, 0, 0, "", "");
      ADD_FAILURE() << "radio " << radio << " opened for receiving";
    } catch (const std::runtime_error &error) {
      EXPECT_STREQ(error.what(), "Can't open usrp.");
    }
    try {
      TransmitConnection connection(radio, kInterpolation, 1, -1, 0, 0, "", "");
      ADD_FAILURE() << "radio " << radio << " opened for transmitting";
    } catch (const std::runtime_error &error) {
      EXPECT_STREQ(error.what(), "Can't open usrp.");
    }
  }
  EXPECT_EQ(sim::openHandles().rx, 0);
  EXPECT_EQ(sim::openHandles().tx, 0);
}

TEST_F(Connection, RefusedSettingsAndMissingImagesCannotBeOpenedEither) {
  EXPECT_THROW(ReceiveConnection(0, 3, 1, -1, 0, 0, 0, "", ""), std::runtime_error);
  EXPECT_THROW(ReceiveConnection(0, kDecimation, 3, -1, 0, 0, 0, "", ""), std::runtime_error);
  EXPECT_THROW(ReceiveConnection(0, kDecimation, 1, -1, 0, 0, 0, "absent.rbf", ""),
               std::runtime_error);
  EXPECT_THROW(ReceiveConnection(0, kDecimation, 1, -1, 0, 0, 0, "", "absent.ihx"),
               std::runtime_error);
  EXPECT_THROW(TransmitConnection(0, 6, 1, -1, 0, 0, "", ""), std::runtime_error);
  EXPECT_THROW(TransmitConnection(0, kInterpolation, 1, -1, 0, 0, "absent.rbf", ""),
               std::runtime_error);
  EXPECT_EQ(sim::openHandles().rx, 0);
  EXPECT_EQ(sim::openHandles().tx, 0);
}

TEST_F(Connection, HandsItsArgumentsToMakeInOrder) {
  ReceiveConnection rx(0, 8, 2, 0x10101010, usrp_standard_rx::FPGA_MODE_NORMAL, 1024, 8,
                       "std_2rxhb_2tx.rbf", "std.ihx");
  auto made = sim::calls(0, "make");
  ASSERT_EQ(made.size(), 1u);
  EXPECT_EQ(made[0].direction, sim::Direction::rx);
  EXPECT_EQ(made[0].value, 8);
  EXPECT_EQ(made[0].channel, 2);
  EXPECT_EQ(made[0].word, 0x10101010u);
  EXPECT_EQ(made[0].text, ",") << "the image names go through the environment";
  EXPECT_TRUE(made[0].result);
  EXPECT_EQ(rx.radio->decim_rate(), 8u);
  EXPECT_EQ(rx.radio->nchannels(), 2);
  EXPECT_EQ(rx.radio->mux(), 0x10101010);
  EXPECT_EQ(rx.radio->block_size(), 1024);
  EXPECT_EQ(rx.buffer, nullptr);
  EXPECT_EQ(rx.bufferSize, 0);
  EXPECT_EQ(rx.bytesPerValue, 0);
  EXPECT_EQ(rx.channelCount, 0);

  TransmitConnection tx(0, 64, 2, 0xBA98, 2048, 4, "std_2rxhb_2tx.rbf", "std.ihx");
  made = sim::calls(0, "make");
  ASSERT_EQ(made.size(), 2u);
  EXPECT_EQ(made[1].direction, sim::Direction::tx);
  EXPECT_EQ(made[1].value, 64);
  EXPECT_EQ(made[1].channel, 2);
  EXPECT_EQ(made[1].word, 0xBA98u);
  EXPECT_EQ(made[1].text, ",");
  EXPECT_EQ(tx.radio->interp_rate(), 64u);
  EXPECT_EQ(tx.radio->nchannels(), 2);
  EXPECT_EQ(tx.radio->mux(), 0xBA98);
  EXPECT_EQ(tx.radio->block_size(), 2048);
  EXPECT_EQ(tx.buffer, nullptr);
  EXPECT_EQ(tx.bufferSize, 0);
  EXPECT_EQ(tx.channelCount, 0);
}

// The names reach libusrp in USRP_FPGA / USRP_FIRMWARE, make gets "" (libusrp reads a longer
// name argument than 15 bytes after freeing it, the standard bitstream's among them), and each
// variable is put back as it was; an empty name leaves its variable alone.
TEST_F(Connection, HandsImageNamesOverInTheEnvironmentAndPutsItBack) {
  struct Case {
    const char *label;
    const char *before;  // both variables before the open; nullptr: unset
    const char *after;   // what the open leaves (msvcrt cannot hold an empty variable)
  };
  const Case cases[] = {
    {"unset", nullptr, nullptr},
#if defined(_WIN32)
    {"empty", "", nullptr},
#else
    {"empty", "", ""},
#endif
    {"set", "users.image", "users.image"}
  };
  auto expectVariables = [](const char *value, const std::string &label) {
    for (const char *variable : {"USRP_FPGA", "USRP_FIRMWARE"}) {
      const char *now = std::getenv(variable);
      if (value == nullptr) {
        EXPECT_EQ(now, nullptr) << label << ": " << variable;
      } else {
        EXPECT_STREQ(now, value) << label << ": " << variable;
      }
    }
  };
  for (const Case &c : cases) {
    for (const char *variable : {"USRP_FPGA", "USRP_FIRMWARE"}) {
      if (c.before)
        setenv(variable, c.before, 1);
      else
        unsetenv(variable);
    }
    {
      ReceiveConnection rx(0, kDecimation, 1, -1, 0, 0, 0, "std_2rxhb_2tx.rbf", "std.ihx");
      expectVariables(c.after, c.label);
    }
    { TransmitConnection tx(0, kInterpolation, 1, -1, 0, 0, "std_2rxhb_2tx.rbf", "std.ihx"); }
    expectVariables(c.after, c.label);
    const std::vector<sim::CallRecord> made = sim::calls(0, "make");
    ASSERT_FALSE(made.empty());
    EXPECT_EQ(made.back().text, ",") << c.label;
    sim::clearCalls(0);
  }
  // A name left empty: the user's variable applies, as libusrp reads it.
  setenv("USRP_FPGA", "users.rbf", 1);
  EXPECT_THROW(ReceiveConnection(0, kDecimation, 1, -1, 0, 0, 0, "", "std.ihx"),
               std::runtime_error);
  EXPECT_STREQ(std::getenv("USRP_FPGA"), "users.rbf");
  unsetenv("USRP_FPGA");
  unsetenv("USRP_FIRMWARE");
}

TEST_F(Connection, DestroyingAConnectionReleasesItsRadio) {
  {
    auto rx = openReceiver();
    auto tx = openTransmitter();
    ASSERT_TRUE(rx->allocateBuffer(1024));
    ASSERT_TRUE(tx->allocateBuffer(1024));
    EXPECT_EQ(sim::openHandles(0).rx, 1);
    EXPECT_EQ(sim::openHandles(0).tx, 1);
    // One receive interface at a time: a second receiver cannot open while this one lives.
    EXPECT_THROW(openReceiver(), std::runtime_error);
  }
  EXPECT_EQ(sim::openHandles(0).rx, 0);
  EXPECT_EQ(sim::openHandles(0).tx, 0);
  EXPECT_NO_THROW(openReceiver());
}

// ---- the frame buffer ----

TEST_F(Connection, BufferSizeFollowsFormatChannelsAndFrameLength) {
  struct Case {
    bool transmit;
    int channels, bytesPerValue, n;
    bool accepted;
    int size;
  } cases[] = {
      {false, 1, 2, 1024, true, 4096}, {false, 1, 2, 128, true, 512},
      {false, 1, 2, 127, false, 0},    {false, 1, 2, 64, false, 0},
      {false, 1, 1, 256, true, 512},   {false, 1, 1, 100, false, 0},
      {false, 1, 1, 128, false, 0},    {false, 2, 2, 64, true, 512},
      {false, 2, 1, 128, true, 512},   {false, 1, 2, -128, false, 0},
      {true, 1, 2, 128, true, 512},    {true, 1, 2, 100, false, 0},
      {true, 2, 2, 64, true, 512},     {true, 2, 2, 1024, true, 8192},
      {true, 1, 2, -128, false, 0},
  };
  for (const Case &c : cases) {
    sim::reset();
    const std::string label = std::string(c.transmit ? "tx" : "rx") + " channels " +
                              std::to_string(c.channels) + " bytes " +
                              std::to_string(c.bytesPerValue) + " n " + std::to_string(c.n);
    if (c.transmit) {
      auto tx = openTransmitter(c.channels);
      EXPECT_EQ(tx->allocateBuffer(c.n), c.accepted) << label;
      EXPECT_EQ(tx->channelCount, c.channels) << label;
      EXPECT_EQ(tx->bufferSize, c.size) << label;
      EXPECT_EQ(tx->buffer != nullptr, c.accepted) << label;
    } else {
      auto rx = openReceiver(c.channels);
      if (c.bytesPerValue == 1) useEightBitValues(*rx);
      EXPECT_EQ(rx->allocateBuffer(c.n), c.accepted) << label;
      EXPECT_EQ(rx->bytesPerValue, c.bytesPerValue) << label;
      EXPECT_EQ(rx->channelCount, c.channels) << label;
      EXPECT_EQ(rx->bufferSize, c.size) << label;
      EXPECT_EQ(rx->buffer != nullptr, c.accepted) << label;
    }
  }
}

TEST_F(Connection, OneTwentyEightIsTheSmallestSixteenBitFrameOfOneChannel) {
  auto rx = openReceiver();
  for (int n = 1; n < 128; ++n) EXPECT_FALSE(rx->allocateBuffer(n)) << n;
  EXPECT_TRUE(rx->allocateBuffer(128));
}

TEST_F(Connection, SameLengthKeepsTheBufferAnotherReplacesItARefusedOneLeavesIt) {
  auto rx = openReceiver();
  ASSERT_TRUE(rx->allocateBuffer(1024));
  unsigned char *first = rx->buffer;
  first[0] = 0x5A;
  ASSERT_TRUE(rx->allocateBuffer(1024));
  EXPECT_EQ(rx->buffer, first);
  EXPECT_EQ(rx->buffer[0], 0x5A);
  EXPECT_FALSE(rx->allocateBuffer(100));
  EXPECT_EQ(rx->buffer, first);
  EXPECT_EQ(rx->bufferSize, 4096);
  ASSERT_TRUE(rx->allocateBuffer(2048));
  EXPECT_EQ(rx->bufferSize, 8192);
  ASSERT_NE(rx->buffer, nullptr);
  rx->buffer[8191] = 1;  // the whole new size is there (the sanitizer build checks)

  auto tx = openTransmitter();
  ASSERT_TRUE(tx->allocateBuffer(256));
  unsigned char *transmitBuffer = tx->buffer;
  ASSERT_TRUE(tx->allocateBuffer(256));
  EXPECT_EQ(tx->buffer, transmitBuffer);
  ASSERT_TRUE(tx->allocateBuffer(512));
  EXPECT_EQ(tx->bufferSize, 2048);
}

// ---- reading and writing ----

// What the connection writes to standard error during `action`.
template <class Action>
std::string standardError(Action action) {
  ::testing::internal::CaptureStderr();
  action();
  return ::testing::internal::GetCapturedStderr();
}

TEST_F(Connection, ReadFillsTheBufferWithOneFrameOfTheRadio) {
  sim::Air air;
  air.emitters.push_back({0, 1000, 0});
  air.noise = 50;
  sim::setAir(air);
  sim::recordStream(0, true);
  auto rx = openReceiver(2);
  ASSERT_TRUE(rx->allocateBuffer(512));
  ASSERT_TRUE(rx->radio->start());
  bool ok = false;
  EXPECT_EQ(standardError([&] { ok = rx->read(); }), "");
  EXPECT_TRUE(ok);
  const auto record = sim::streamRecord(0);
  ASSERT_EQ(record.size(), 1u);
  EXPECT_EQ(record[0].length, 4096);
  ASSERT_EQ(record[0].bytes.size(), 4096u);
  EXPECT_EQ(0, std::memcmp(record[0].bytes.data(), rx->buffer, 4096));
  // Channel 1 holds samples 1, 3, 5, ... of the frame.
  std::vector<cint16_T> channel1(512);
  ASSERT_TRUE(rx->extractComplex(512, 1, channel1.data()));
  for (int t = 0; t < 512; ++t) {
    const size_t w = static_cast<size_t>(t) * 2 + 1;
    EXPECT_EQ(channel1[t].re,
              static_cast<int16_t>(record[0].bytes[4 * w] | (record[0].bytes[4 * w + 1] << 8)));
    EXPECT_EQ(channel1[t].im,
              static_cast<int16_t>(record[0].bytes[4 * w + 2] | (record[0].bytes[4 * w + 3] << 8)));
  }
  rx->radio->stop();
}

TEST_F(Connection, ReadReportsOverrunsAndShortReadsOnStandardError) {
  auto rx = openReceiver();
  EXPECT_FALSE(rx->read());  // no buffer yet
  ASSERT_TRUE(rx->allocateBuffer(1024));
  ASSERT_TRUE(rx->radio->start());
  struct Case {
    sim::StreamFault fault;
    bool result;
    std::string text;
  } cases[] = {
      {sim::StreamFault::overrun, true, "uO"},
      {sim::StreamFault::shortRead, false, "orvane_rx: short read.  Expected 4096, got 2048\n"},
      {sim::StreamFault::error, false,
       "fusb: (rd status -71) Protocol error\norvane_rx: short read.  Expected 4096, got -1\n"},
  };
  for (const Case &c : cases) {
    sim::failStream(0, sim::Direction::rx, 1, c.fault);
    bool ok = !c.result;
    EXPECT_EQ(standardError([&] { ok = rx->read(); }), c.text);
    EXPECT_EQ(ok, c.result) << c.text;
    EXPECT_EQ(standardError([&] { ok = rx->read(); }), "") << "after " << c.text;
    EXPECT_TRUE(ok);
  }
  rx->radio->stop();
}

TEST_F(Connection, WriteSendsTheFrameAndReportsUnderrunsOnly) {
  auto tx = openTransmitter();
  EXPECT_FALSE(tx->write());  // no buffer yet
  ASSERT_TRUE(tx->allocateBuffer(128));
  std::vector<cint16_T> samples(128);
  for (int t = 0; t < 128; ++t)
    samples[t] = {static_cast<int16_t>(t + 1), static_cast<int16_t>(-t - 1)};
  ASSERT_TRUE(tx->placeComplex(128, 0, samples.data()));
  ASSERT_TRUE(tx->radio->start());
  bool ok = false;
  EXPECT_EQ(standardError([&] { ok = tx->write(); }), "");
  EXPECT_TRUE(ok);
  const auto sent = sim::transmitted(0, 0);
  ASSERT_EQ(sent.size(), 128u);
  for (int t = 0; t < 128; ++t) {
    EXPECT_EQ(sent[t].real(), t + 1);
    EXPECT_EQ(sent[t].imag(), -t - 1);
  }
  struct Case {
    sim::StreamFault fault;
    bool result;
    std::string text;
  } cases[] = {
      {sim::StreamFault::underrun, true, "uU"},
      {sim::StreamFault::shortRead, false, ""},
      {sim::StreamFault::error, false, ""},
  };
  for (const Case &c : cases) {
    sim::failStream(0, sim::Direction::tx, 1, c.fault);
    ok = !c.result;
    EXPECT_EQ(standardError([&] { ok = tx->write(); }), c.text);
    EXPECT_EQ(ok, c.result);
  }
  tx->radio->stop();
}

// ---- the channel walk ----

TEST_F(Connection, ReceiveConvertersTakeEveryChannelCountsSamplesOfTheirChannel) {
  for (int channels : {1, 2, 3, 4}) {
    for (int bytesPerValue : {1, 2}) {
      sim::reset();
      auto rx = openReceiver();
      const int n = 128 * (channels == 3 ? 4 : 1);
      shapeFrame(*rx, channels, bytesPerValue, n);
      // I of sample w is w + 1, its Q -(w + 1), kept within 8 bits for the narrow format.
      for (size_t w = 0; w < static_cast<size_t>(n) * channels; ++w) {
        const int value =
            bytesPerValue == 2 ? static_cast<int>(w) + 1 : static_cast<int>(w % 100) + 1;
        putValue(*rx, 2 * w, value);
        putValue(*rx, 2 * w + 1, -value);
      }
      for (int c = 0; c < channels; ++c) {
        std::vector<creal_T> complex(n);
        std::vector<real_T> i(n), q(n);
        ASSERT_TRUE(rx->extractComplex(n, c, complex.data()));
        ASSERT_TRUE(rx->extractPair(n, c, i.data(), q.data()));
        const double scale = bytesPerValue == 2 ? 1 : 256;
        for (int t = 0; t < n; ++t) {
          const size_t w = static_cast<size_t>(t) * channels + c;
          const double value = scale * (bytesPerValue == 2 ? static_cast<double>(w) + 1
                                                           : static_cast<double>(w % 100) + 1);
          ASSERT_EQ(complex[t].re, value) << channels << " channels, channel " << c << ", t " << t;
          ASSERT_EQ(complex[t].im, -value) << channels << " channels, channel " << c << ", t " << t;
          ASSERT_EQ(i[t], value) << channels << " channels, channel " << c << ", t " << t;
          ASSERT_EQ(q[t], -value) << channels << " channels, channel " << c << ", t " << t;
        }
      }
    }
  }
}

TEST_F(Connection, TransmitConvertersFillOnlyTheirChannelsValues) {
  for (int channels : {1, 2, 3, 4}) {
    sim::reset();
    auto tx = openTransmitter();
    const int n = 128 * (channels == 3 ? 4 : 1);
    shapeFrame(*tx, channels, n);
    for (int c = 0; c < channels; ++c) {
      std::vector<cint16_T> complex(n);
      std::vector<int16_T> i(n), q(n);
      for (int t = 0; t < n; ++t) {
        complex[t] = {static_cast<int16_t>(1000 * c + t + 1),
                      static_cast<int16_t>(-(1000 * c + t + 1))};
      }
      // Even channels through the complex form, odd ones through the pair.
      if (c % 2 == 0) {
        ASSERT_TRUE(tx->placeComplex(n, c, complex.data()));
      } else {
        for (int t = 0; t < n; ++t) {
          i[t] = complex[t].re;
          q[t] = complex[t].im;
        }
        ASSERT_TRUE(tx->placePair(n, c, i.data(), q.data()));
      }
    }
    for (int t = 0; t < n; ++t) {
      for (int c = 0; c < channels; ++c) {
        const size_t w = static_cast<size_t>(t) * channels + c;
        ASSERT_EQ(frameValue(*tx, 2 * w), 1000 * c + t + 1) << channels << " channels, t " << t;
        ASSERT_EQ(frameValue(*tx, 2 * w + 1), -(1000 * c + t + 1)) << channels << " channels";
      }
    }
  }
}

TEST_F(Connection, ConvertersRefuseFramesThatDisagreeAndWriteNothing) {
  auto rx = openReceiver();
  std::vector<cint16_T> out(2048, cint16_T{7, 7});
  EXPECT_FALSE(rx->extractComplex(1024, 0, out.data()));  // no buffer
  ASSERT_TRUE(rx->allocateBuffer(1024));
  std::memset(rx->buffer, 0, rx->bufferSize);
  EXPECT_FALSE(rx->extractComplex(512, 0, out.data()));
  EXPECT_FALSE(rx->extractComplex(2048, 0, out.data()));
  EXPECT_FALSE(rx->extractComplex(1024, 1, out.data()));  // no such channel
  EXPECT_FALSE(rx->extractComplex(1024, -1, out.data()));
  rx->bytesPerValue = 3;
  EXPECT_FALSE(rx->extractComplex(1024, 0, out.data()));
  for (const cint16_T &v : out) ASSERT_TRUE(v.re == 7 && v.im == 7);
  rx->bytesPerValue = 2;
  EXPECT_TRUE(rx->extractComplex(1024, 0, out.data()));
  EXPECT_EQ(out[0].re, 0);
  EXPECT_EQ(out[1024].re, 7);  // beyond n untouched

  auto tx = openTransmitter();
  std::vector<double> in(2048, 1.0);
  EXPECT_FALSE(tx->placePair(128, 0, in.data(), in.data()));  // no buffer
  ASSERT_TRUE(tx->allocateBuffer(128));
  std::memset(tx->buffer, 0x11, tx->bufferSize);
  EXPECT_FALSE(tx->placePair(256, 0, in.data(), in.data()));
  EXPECT_FALSE(tx->placePair(128, 1, in.data(), in.data()));
  for (int k = 0; k < tx->bufferSize; ++k) ASSERT_EQ(tx->buffer[k], 0x11);
  EXPECT_TRUE(tx->placePair(128, 0, in.data(), in.data()));
  EXPECT_EQ(frameValue(*tx, 0), 1);
}

// ---- element conversions ----

// One receive row: a radio value and what each element type makes of it.
struct ReceiveRow {
  int bytesPerValue;
  int value;
  int asInt8;
  double asOthers;  // int16, int32, single and double alike
};

const ReceiveRow kReceiveRows[] = {
    {2, 0x1234, 0x34, 0x1234},
    {2, -1, -1, -1},
    {2, 0, 0, 0},
    {2, 32767, -1, 32767},
    {2, -32768, 0, -32768},
    {2, 0x00FF, -1, 255},
    {2, 0x0080, -128, 128},
    {2, -129, 127, -129},
    {2, 100, 100, 100},
    {1, -128, -128, -32768},
    {1, 127, 127, 32512},
    {1, -1, -1, -256},
    {1, 0, 0, 0},
    {1, 1, 1, 256},
    {1, 0x34, 0x34, 0x3400},
};

// Each row's value as I and, as Q, the value of the next row of the same width, so that a
// swapped I and Q shows; the frame holds 128 samples (256 for 8 bits) of one channel.
template <class Complex, class Real>
void checkReceiveRow(ReceiveConnection &rx, const ReceiveRow &row, const ReceiveRow &next,
                     double iExpected, double qExpected) {
  const int n = row.bytesPerValue == 2 ? 128 : 256;
  for (int t = 0; t < n; ++t) {
    putValue(rx, 2 * t, row.value);
    putValue(rx, 2 * t + 1, next.value);
  }
  std::vector<Complex> complex(n);
  std::vector<Real> i(n), q(n);
  ASSERT_TRUE(rx.extractComplex(n, 0, complex.data()));
  ASSERT_TRUE(rx.extractPair(n, 0, i.data(), q.data()));
  for (int t = 0; t < n; ++t) {
    ASSERT_EQ(static_cast<double>(complex[t].re), iExpected) << row.value << " at " << t;
    ASSERT_EQ(static_cast<double>(complex[t].im), qExpected) << next.value << " at " << t;
    ASSERT_EQ(static_cast<double>(i[t]), iExpected) << row.value << " at " << t;
    ASSERT_EQ(static_cast<double>(q[t]), qExpected) << next.value << " at " << t;
  }
}

TEST_F(Connection, EveryReceiveElementConversion) {
  auto rx = openReceiver();
  const size_t rows = sizeof kReceiveRows / sizeof kReceiveRows[0];
  for (size_t k = 0; k < rows; ++k) {
    const ReceiveRow &row = kReceiveRows[k];
    const ReceiveRow &next = kReceiveRows[(k + 1) % rows].bytesPerValue == row.bytesPerValue
                                 ? kReceiveRows[(k + 1) % rows]
                                 : kReceiveRows[k - 1];
    shapeFrame(*rx, 1, row.bytesPerValue, row.bytesPerValue == 2 ? 128 : 256);
    SCOPED_TRACE("value " + std::to_string(row.value) + ", " +
                 std::to_string(8 * row.bytesPerValue) + " bit");
    checkReceiveRow<cint8_T, int8_T>(*rx, row, next, row.asInt8, next.asInt8);
    checkReceiveRow<cint16_T, int16_T>(*rx, row, next, row.asOthers, next.asOthers);
    checkReceiveRow<cint32_T, int32_T>(*rx, row, next, row.asOthers, next.asOthers);
    checkReceiveRow<creal32_T, real32_T>(*rx, row, next, row.asOthers, next.asOthers);
    checkReceiveRow<creal_T, real_T>(*rx, row, next, row.asOthers, next.asOthers);
  }
}

// One transmit row: an input element and the 16-bit value it becomes.
template <class T>
struct TransmitRow {
  T input;
  int16_t value;
};

const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

const TransmitRow<double> kDoubleRows[] = {
    {1.9, 1},           {-1.9, -1},         {40000.0, -25536},  {0.5, 0},
    {-0.5, 0},          {32767.9, 32767},   {-32768.9, -32768}, {65536.0, 0},
    {98304.7, -32768},  {2147483647.0, -1}, {2147483647.9, -1}, {-2147483648.0, 0},
    {-2147483648.9, 0}, {2147483648.0, 0},  {-2147483649.0, 0}, {1e10, 0},
    {kInf, 0},          {-kInf, 0},         {kNaN, 0},          {-40000.0, 25536},
};
const TransmitRow<float> kSingleRows[] = {
    {1.9f, 1},          {-1.9f, -1},         {40000.0f, -25536},  {-0.5f, 0}, {2147483520.0f, -128},
    {2147483648.0f, 0}, {-2147483648.0f, 0}, {-2147483904.0f, 0}, {1e10f, 0}, {INFINITY, 0},
    {NAN, 0},           {-40000.0f, 25536},
};
const TransmitRow<int32_t> kInt32Rows[] = {
    {65537, 1},      {-1, -1},       {0x12345678, 0x5678}, {-65536, 0},
    {32768, -32768}, {INT32_MIN, 0}, {INT32_MAX, -1},      {-5, -5},
};
const TransmitRow<int16_t> kInt16Rows[] = {
    {-5, -5}, {32767, 32767}, {-32768, -32768}, {0x1234, 0x1234}};
const TransmitRow<int8_t> kInt8Rows[] = {{-5, -5}, {-128, -128}, {127, 127}, {0, 0}, {1, 1}};

template <class T, class Complex, size_t Count>
void checkTransmitRows(TransmitConnection &tx, const TransmitRow<T> (&rows)[Count],
                       const char *type) {
  const int n = 128;
  for (size_t k = 0; k < Count; ++k) {
    const TransmitRow<T> &row = rows[k], &next = rows[(k + 1) % Count];
    std::vector<Complex> complex(n);
    std::vector<T> i(n, row.input), q(n, next.input);
    for (Complex &c : complex) {
      c.re = row.input;
      c.im = next.input;
    }
    for (bool pair : {false, true}) {
      std::memset(tx.buffer, 0x5A, tx.bufferSize);
      ASSERT_TRUE(pair ? tx.placePair(n, 0, i.data(), q.data())
                       : tx.placeComplex(n, 0, complex.data()));
      for (int t = 0; t < n; ++t) {
        ASSERT_EQ(frameValue(tx, 2 * t), row.value)
            << type << (pair ? " pair " : " complex ") << static_cast<double>(row.input);
        ASSERT_EQ(frameValue(tx, 2 * t + 1), next.value)
            << type << (pair ? " pair " : " complex ") << static_cast<double>(next.input);
      }
    }
  }
}

TEST_F(Connection, EveryTransmitElementConversion) {
  auto tx = openTransmitter();
  ASSERT_TRUE(tx->allocateBuffer(128));
  checkTransmitRows<double, creal_T>(*tx, kDoubleRows, "double");
  checkTransmitRows<float, creal32_T>(*tx, kSingleRows, "single");
  checkTransmitRows<int32_t, cint32_T>(*tx, kInt32Rows, "int32");
  checkTransmitRows<int16_t, cint16_T>(*tx, kInt16Rows, "int16");
  checkTransmitRows<int8_t, cint8_T>(*tx, kInt8Rows, "int8");
}

// ---- the converters as blocks keep them ----

TEST_F(Connection, ConverterTablesHoldOneMemberPerTypeAndForm) {
  const struct {
    DTypeId type;
    const char *name;
  } types[] = {{SS_DOUBLE, "double"},
               {SS_SINGLE, "single"},
               {SS_INT8, "int8"},
               {SS_INT16, "int16"},
               {SS_INT32, "int32"}};
  for (const auto &t : types) {
    for (bool complex : {true, false}) {
      const ReceiveConverter *r = receiveConverterFor(t.type, complex);
      const TransmitConverter *x = transmitConverterFor(t.type, complex);
      ASSERT_NE(r, nullptr);
      ASSERT_NE(x, nullptr);
      EXPECT_EQ(std::string(r->name),
                std::string(complex ? "extractComplex<" : "extractPair<") + t.name + ">");
      EXPECT_EQ(std::string(x->name),
                std::string(complex ? "placeComplex<" : "placePair<") + t.name + ">");
      EXPECT_EQ(r, receiveConverterFor(t.type, complex));  // static objects
    }
  }
  for (DTypeId other :
       {DTypeId{SS_UINT8}, DTypeId{SS_UINT16}, DTypeId{SS_UINT32}, DTypeId{SS_BOOLEAN}, 9, -1}) {
    EXPECT_EQ(receiveConverterFor(other, true), nullptr);
    EXPECT_EQ(transmitConverterFor(other, false), nullptr);
  }
}

TEST_F(Connection, TableConvertersRunTheMembers) {
  auto rx = openReceiver();
  ASSERT_TRUE(rx->allocateBuffer(128));
  for (int t = 0; t < 128; ++t) {
    putValue(*rx, 2 * t, t + 1);
    putValue(*rx, 2 * t + 1, -(t + 1));
  }
  std::vector<int32_T> i(128), q(128);
  ASSERT_TRUE(receiveConverterFor(SS_INT32, false)->convert(*rx, 128, 0, i.data(), q.data()));
  EXPECT_EQ(i[2], 3);
  EXPECT_EQ(q[2], -3);
  EXPECT_FALSE(receiveConverterFor(SS_INT32, false)->convert(*rx, 64, 0, i.data(), q.data()));

  auto tx = openTransmitter();
  ASSERT_TRUE(tx->allocateBuffer(128));
  std::vector<creal32_T> in(128, creal32_T{2.5f, -3.5f});
  ASSERT_TRUE(transmitConverterFor(SS_SINGLE, true)->convert(*tx, 128, 0, in.data(), nullptr));
  EXPECT_EQ(frameValue(*tx, 254), 2);
  EXPECT_EQ(frameValue(*tx, 255), -3);
}

// ---- converters bound to a channel ----

const DTypeId kConverterTypes[] = {SS_DOUBLE, SS_SINGLE, SS_INT8, SS_INT16, SS_INT32};

// Bytes of a value pattern that every element type reads as something (NaN included).
std::vector<unsigned char> patternBytes(size_t count, unsigned seed) {
  std::vector<unsigned char> bytes(count);
  for (size_t k = 0; k < count; ++k) bytes[k] = static_cast<unsigned char>(seed + 37 * k);
  return bytes;
}

TEST_F(Connection, BoundConvertersGiveWhatTheirMembersGive) {
  auto rx = openReceiver();
  auto tx = openTransmitter();
  const int n = 128;
  const size_t arrayBytes = static_cast<size_t>(n) * sizeof(creal_T);  // room for any type
  for (DTypeId type : kConverterTypes) {
    for (bool complex : {true, false}) {
      SCOPED_TRACE("type " + std::to_string(type) + (complex ? " complex" : " pair"));
      using Receiving = ReceiveConnection::ChannelConverter;
      using Transmitting = TransmitConnection::ChannelConverter;
      Receiving receiving = Receiving::forPort(type, complex);
      Transmitting transmitting = Transmitting::forPort(type, complex);
      ASSERT_EQ(receiving.member(), receiveConverterFor(type, complex));
      ASSERT_EQ(transmitting.member(), transmitConverterFor(type, complex));
      for (int channels : {1, 2, 4}) {
        for (int bytesPerValue : {1, 2}) {
          shapeFrame(*rx, channels, bytesPerValue, n * (bytesPerValue == 1 ? 2 : 1));
          const int frame = rx->bufferSize / (channels * 2 * bytesPerValue);
          const std::vector<unsigned char> values = patternBytes(rx->bufferSize, 11);
          std::memcpy(rx->buffer, values.data(), values.size());
          for (int c = 0; c < channels; ++c) {
            std::vector<unsigned char> i1(arrayBytes * 2, 0xA5), q1 = i1, i2 = i1, q2 = i1;
            ASSERT_TRUE(receiving.member()->convert(*rx, frame, c, i1.data(), q1.data()));
            receiving.bind(*rx, c);
            ASSERT_TRUE(receiving.convert(*rx, frame, i2.data(), q2.data()));
            EXPECT_TRUE(i1 == i2 && q1 == q2)
                << channels << " channels of " << bytesPerValue << "-byte values, channel " << c;
          }
        }
        shapeFrame(*tx, channels, n);
        const std::vector<unsigned char> i = patternBytes(arrayBytes, 3),
                                         q = patternBytes(arrayBytes, 5);
        for (int c = 0; c < channels; ++c) {
          std::memset(tx->buffer, 0x5A, tx->bufferSize);
          ASSERT_TRUE(transmitting.member()->convert(*tx, n, c, i.data(), q.data()));
          const std::vector<unsigned char> byMember(tx->buffer, tx->buffer + tx->bufferSize);
          std::memset(tx->buffer, 0x5A, tx->bufferSize);
          transmitting.bind(*tx, c);
          ASSERT_TRUE(transmitting.convert(*tx, n, i.data(), q.data()));
          EXPECT_TRUE(std::equal(byMember.begin(), byMember.end(), tx->buffer))
              << channels << " channels, channel " << c;
        }
      }
    }
  }
}

TEST_F(Connection, BoundConvertersRefuseAFrameOfAnotherShapeAndWriteNothing) {
  using Receiving = ReceiveConnection::ChannelConverter;
  auto rx = openReceiver();
  std::vector<creal_T> out(256, creal_T{7, 7});
  auto untouched = [&out] {
    for (const creal_T &v : out) {
      if (v.re != 7 || v.im != 7) return false;
    }
    return true;
  };
  shapeFrame(*rx, 1, 2, 128);  // 512 bytes
  std::memset(rx->buffer, 0, rx->bufferSize);
  Receiving converter = Receiving::forPort(SS_DOUBLE, true);
  EXPECT_FALSE(converter.convert(*rx, 128, out.data(), nullptr)) << "not bound yet";
  converter.bind(*rx, 0);

  // Each frame below is 512 bytes, as the one bound; only its shape or the count differs.
  const struct {
    const char *what;
    int channels, bytesPerValue, frameSamples, n;
  } cases[] = {
      {"fewer samples than the frame holds", 1, 2, 128, 64},
      {"a negative count", 1, 2, 128, -128},
      {"8-bit values where 16-bit ones were bound", 1, 1, 256, 128},
      {"two channels where one was bound", 2, 2, 64, 128},
  };
  for (const auto &c : cases) {
    shapeFrame(*rx, c.channels, c.bytesPerValue, c.frameSamples);
    std::memset(rx->buffer, 0, rx->bufferSize);
    EXPECT_FALSE(converter.convert(*rx, c.n, out.data(), nullptr)) << c.what;
    EXPECT_TRUE(untouched()) << c.what;
  }
  // Bound again to the frame as it now is, it converts.
  shapeFrame(*rx, 1, 1, 256);
  std::memset(rx->buffer, 0, rx->bufferSize);
  converter.bind(*rx, 0);
  EXPECT_TRUE(converter.convert(*rx, 256, out.data(), nullptr));
  EXPECT_EQ(out[255].re, 0);

  Receiving beyond = Receiving::forPort(SS_DOUBLE, true);
  beyond.bind(*rx, 1);
  EXPECT_FALSE(beyond.convert(*rx, 256, out.data(), nullptr)) << "a channel the frame lacks";
  Receiving none = Receiving::forPort(SS_UINT8, true);
  EXPECT_EQ(none.member(), nullptr);
  none.bind(*rx, 0);
  EXPECT_FALSE(none.convert(*rx, 256, out.data(), nullptr)) << "no member for the type";
  Receiving pair = Receiving::forPort(SS_DOUBLE, false);
  pair.bind(*rx, 0);
  std::vector<real_T> i(256, 7);
  EXPECT_FALSE(pair.convert(*rx, 256, i.data(), nullptr)) << "a pair without its Q array";
  EXPECT_EQ(i[0], 7);

  auto tx = openTransmitter();
  shapeFrame(*tx, 1, 128);
  TransmitConnection::ChannelConverter placing =
      TransmitConnection::ChannelConverter::forPort(SS_INT16, true);
  placing.bind(*tx, 0);
  shapeFrame(*tx, 2, 64);  // the same 512 bytes, for two channels
  std::memset(tx->buffer, 0x11, tx->bufferSize);
  std::vector<cint16_T> in(128, cint16_T{1, 2});
  EXPECT_FALSE(placing.convert(*tx, 128, in.data(), nullptr));
  for (int k = 0; k < tx->bufferSize; ++k) ASSERT_EQ(tx->buffer[k], 0x11);
}

}  // namespace
