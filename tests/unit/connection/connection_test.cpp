// ReceiveConnection and TransmitConnection on the simulated USRP1: opening and releasing the
// radio, the frame buffer, its shape and its 512-byte rule, reading and writing with their
// standard error texts, and the channel converters as the blocks keep them: the channel walk,
// every element conversion of both directions, and the frames they refuse.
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
#include <type_traits>
#include <vector>

#include "element_rules.h"
#include "orvane/usrp_sim.h"

namespace {

namespace sim = orvane::usrp_sim;

// Both rates are ones the simulated radio accepts. The refused ones used below are decimation 3
// and interpolation 6.
constexpr unsigned kDecimation = 16;
constexpr unsigned kInterpolation = 32;

// The arguments after the channel count are mux, FPGA mode, two block settings, FPGA image and
// firmware image. A failed open throws out of this helper, and the returned pointer owns the open
// radio, so letting it go frees the receive interface for the next test step.
std::unique_ptr<ReceiveConnection> openReceiver(int channels = 1, int radio = 0,
                                                const std::string &fpga = "") {
  return std::make_unique<ReceiveConnection>(radio, kDecimation, channels, -1, 0, 0, 0, fpga, "");
}

// The transmit constructor takes no FPGA mode, so there is one zero fewer here than in
// openReceiver.
std::unique_ptr<TransmitConnection> openTransmitter(int channels = 1, int radio = 0) {
  return std::make_unique<TransmitConnection>(radio, kInterpolation, channels, -1, 0, 0, "", "");
}

// Call this before allocateBuffer, which takes the width of a value from the radio's format at
// that moment. ASSERT_TRUE leaves only this helper when it fails; the calling test goes on.
void useEightBitValues(ReceiveConnection &connection) {
  ASSERT_TRUE(connection.radio->set_format(usrp_standard_rx::make_format(8, 8, true, false)));
}

// A receiver whose frame holds n samples of `channels` channels of bytesPerValue-byte values,
// shaped by allocateBuffer as a block shapes it (four channels need their own FPGA image).
std::unique_ptr<ReceiveConnection> shapedReceiver(int channels, int bytesPerValue, int n) {
  auto rx = openReceiver(channels, 0, channels == 4 ? "std_4rx_0tx.rbf" : "");
  if (bytesPerValue == 1) useEightBitValues(*rx);
  EXPECT_TRUE(rx->allocateBuffer(n));
  return rx;
}
std::unique_ptr<TransmitConnection> shapedTransmitter(int channels, int n) {
  auto tx = openTransmitter(channels);
  EXPECT_TRUE(tx->allocateBuffer(n));
  return tx;
}

// Values of the frame as the radio lays them out: 16-bit little-endian or 8-bit.
void putValue(ReceiveConnection &connection, size_t index, int value) {
  unsigned char *buffer = connection.buffer();
  if (connection.shape().bytesPerValue == 2) {
    buffer[2 * index] = static_cast<unsigned char>(value & 0xFF);
    buffer[2 * index + 1] = static_cast<unsigned char>((value >> 8) & 0xFF);
  } else {
    buffer[index] = static_cast<unsigned char>(value & 0xFF);
  }
}
int16_t frameValue(const TransmitConnection &connection, size_t index) {
  const unsigned char *buffer = connection.buffer();
  return static_cast<int16_t>(buffer[2 * index] | (buffer[2 * index + 1] << 8));
}

// The port data type of each element type.
template <class T>
constexpr DTypeId kPortType = std::is_same_v<T, real_T>     ? SS_DOUBLE
                              : std::is_same_v<T, real32_T> ? SS_SINGLE
                              : std::is_same_v<T, int8_T>   ? SS_INT8
                              : std::is_same_v<T, int16_T>  ? SS_INT16
                                                            : SS_INT32;

// n samples of one channel through the converter a block keeps for a port of element type T, as
// the block binds it: chosen for the port, bound to the shaped frame, then run.
template <class T, class Connection>
bool convertAsBlock(Connection &connection, bool complex, int channel, int n,
                    typename Connection::Signal first, typename Connection::Signal second) {
  auto converter = Connection::ChannelConverter::forPort(kPortType<T>, complex);
  converter.bind(connection, channel);
  return converter.convert(connection, n, first, second);
}

// The simulator's state is global to the process, so it is reset on both sides of each test; tests
// that count calls or handles rely on starting from zero. TearDown runs after the test body's
// locals are gone, so the connections have already released their radios by then.
class Connection : public ::testing::Test {
 protected:
  void SetUp() override { sim::reset(); }
  void TearDown() override { sim::reset(); }
};

// ---- opening and closing ----

TEST_F(Connection, AbsentRadioCannotBeOpenedAndLeavesNothingOpen) {
  // Only radio 0 is opened successfully in these tests. The try blocks are used instead of
  // EXPECT_THROW because the message text is checked too, and ADD_FAILURE is reached only if the
  // constructor returns.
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
  // A constructor that throws never gets its destructor run, so whatever it had opened must be
  // released on the way out. These counts would show a handle left behind.
  EXPECT_EQ(sim::openHandles().rx, 0);
  EXPECT_EQ(sim::openHandles().tx, 0);
}

TEST_F(Connection, RefusedSettingsAndMissingImagesCannotBeOpenedEither) {
  // Each line spoils one argument and keeps the others valid: the rate, the channel count, the
  // FPGA image, then the firmware image. The transmit lines do the same for the rate and the FPGA
  // image.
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
  EXPECT_EQ(rx.buffer(), nullptr);
  EXPECT_EQ(rx.bufferSize(), 0);
  EXPECT_EQ(rx.shape().samples, 0);
  EXPECT_EQ(rx.shape().bytesPerValue, 0);
  EXPECT_EQ(rx.shape().channelCount, 0);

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
  EXPECT_EQ(tx.buffer(), nullptr);
  EXPECT_EQ(tx.bufferSize(), 0);
  EXPECT_EQ(tx.shape().samples, 0);
  EXPECT_EQ(tx.shape().channelCount, 0);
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
    // The inner scope ends the life of both connections, with their buffers allocated, before the
    // handle counts are read again.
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
  // A count of zero alone would not prove that the interface can be claimed again, so a receiver
  // is opened once more. It is a temporary and closes at the end of the statement.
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
    // The shape is the frame's once it is allocated; a refused first frame leaves none.
    const FrameShape expected =
        c.accepted ? FrameShape{c.n, c.channels, c.bytesPerValue} : FrameShape{};
    FrameShape shape;
    if (c.transmit) {
      auto tx = openTransmitter(c.channels);
      EXPECT_EQ(tx->allocateBuffer(c.n), c.accepted) << label;
      shape = tx->shape();
      EXPECT_EQ(tx->bufferSize(), c.size) << label;
      EXPECT_EQ(tx->buffer() != nullptr, c.accepted) << label;
    } else {
      auto rx = openReceiver(c.channels);
      if (c.bytesPerValue == 1) useEightBitValues(*rx);
      EXPECT_EQ(rx->allocateBuffer(c.n), c.accepted) << label;
      shape = rx->shape();
      EXPECT_EQ(rx->bufferSize(), c.size) << label;
      EXPECT_EQ(rx->buffer() != nullptr, c.accepted) << label;
    }
    EXPECT_EQ(shape.samples, expected.samples) << label;
    EXPECT_EQ(shape.channelCount, expected.channelCount) << label;
    EXPECT_EQ(shape.bytesPerValue, expected.bytesPerValue) << label;
  }
}

TEST_F(Connection, OneTwentyEightIsTheSmallestSixteenBitFrameOfOneChannel) {
  auto rx = openReceiver();
  // With 4 bytes a sample, lengths 1 to 127 give 4 to 508 bytes, none of which reaches the 512
  // that 128 samples fill exactly.
  for (int n = 1; n < 128; ++n) EXPECT_FALSE(rx->allocateBuffer(n)) << n;
  EXPECT_TRUE(rx->allocateBuffer(128));
}

TEST_F(Connection, SameLengthKeepsTheBufferAnotherReplacesItARefusedOneLeavesIt) {
  auto rx = openReceiver();
  ASSERT_TRUE(rx->allocateBuffer(1024));
  unsigned char *first = rx->buffer();
  first[0] = 0x5A;
  ASSERT_TRUE(rx->allocateBuffer(1024));
  EXPECT_EQ(rx->buffer(), first);
  EXPECT_EQ(rx->buffer()[0], 0x5A);
  EXPECT_FALSE(rx->allocateBuffer(100));
  EXPECT_EQ(rx->buffer(), first);
  EXPECT_EQ(rx->bufferSize(), 4096);
  EXPECT_EQ(rx->shape().samples, 1024);
  // A refused frame keeps the shape too, whatever the radio now says.
  useEightBitValues(*rx);
  EXPECT_FALSE(rx->allocateBuffer(100));
  EXPECT_EQ(rx->shape().samples, 1024);
  EXPECT_EQ(rx->shape().bytesPerValue, 2);
  ASSERT_TRUE(rx->allocateBuffer(4096));
  EXPECT_EQ(rx->bufferSize(), 8192);
  EXPECT_EQ(rx->shape().bytesPerValue, 1);
  ASSERT_NE(rx->buffer(), nullptr);
  rx->buffer()[8191] = 1;  // the whole new size is there (the sanitizer build checks)

  auto tx = openTransmitter();
  ASSERT_TRUE(tx->allocateBuffer(256));
  unsigned char *transmitBuffer = tx->buffer();
  ASSERT_TRUE(tx->allocateBuffer(256));
  EXPECT_EQ(tx->buffer(), transmitBuffer);
  ASSERT_TRUE(tx->allocateBuffer(512));
  EXPECT_EQ(tx->bufferSize(), 2048);
}

// ---- reading and writing ----

// What the connection writes to standard error during `action`.
template <class Action>
std::string standardError(Action action) {
  ::testing::internal::CaptureStderr();
  // GoogleTest allows one capture of standard error at a time, so calls to this helper must not be
  // nested. The action hands its own result out through a captured variable.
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
  EXPECT_EQ(0, std::memcmp(record[0].bytes.data(), rx->buffer(), 4096));
  // Channel 1 holds samples 1, 3, 5, ... of the frame.
  std::vector<cint16_T> channel1(512);
  ASSERT_TRUE(convertAsBlock<int16_T>(*rx, true, 1, 512, channel1.data(), nullptr));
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
  ASSERT_TRUE(convertAsBlock<int16_T>(*tx, true, 0, 128, samples.data(), nullptr));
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

// Every channel count a receiver opens with, both value widths, both forms.
TEST_F(Connection, ReceiveConvertersTakeEveryChannelCountsSamplesOfTheirChannel) {
  for (int channels : {1, 2, 4}) {
    for (int bytesPerValue : {1, 2}) {
      sim::reset();
      const int n = 256;
      auto rx = shapedReceiver(channels, bytesPerValue, n);
      ASSERT_NE(rx->buffer(), nullptr);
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
        ASSERT_TRUE(convertAsBlock<real_T>(*rx, true, c, n, complex.data(), nullptr));
        ASSERT_TRUE(convertAsBlock<real_T>(*rx, false, c, n, i.data(), q.data()));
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
  for (int channels : {1, 2}) {
    sim::reset();
    const int n = 128;
    auto tx = shapedTransmitter(channels, n);
    ASSERT_NE(tx->buffer(), nullptr);
    for (int c = 0; c < channels; ++c) {
      std::vector<cint16_T> complex(n);
      std::vector<int16_T> i(n), q(n);
      for (int t = 0; t < n; ++t) {
        complex[t] = {static_cast<int16_t>(1000 * c + t + 1),
                      static_cast<int16_t>(-(1000 * c + t + 1))};
      }
      // Even channels through the complex form, odd ones through the pair.
      if (c % 2 == 0) {
        ASSERT_TRUE(convertAsBlock<int16_T>(*tx, true, c, n, complex.data(), nullptr));
      } else {
        for (int t = 0; t < n; ++t) {
          i[t] = complex[t].re;
          q[t] = complex[t].im;
        }
        ASSERT_TRUE(convertAsBlock<int16_T>(*tx, false, c, n, i.data(), q.data()));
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

// ---- element conversions ----

using element_rules::kReceiveRows;
using element_rules::ReceiveRow;
using element_rules::TransmitRow;

// Each row's value as I and, as Q, the value of the next row of the same width, so that a
// swapped I and Q shows; the frame holds 128 samples (256 for 8 bits) of one channel.
template <class Complex, class Real>
void checkReceiveRow(ReceiveConnection &rx, const ReceiveRow &row, const ReceiveRow &next,
                     double iExpected, double qExpected) {
  const int n = rx.shape().samples;
  for (int t = 0; t < n; ++t) {
    putValue(rx, 2 * t, row.value);
    putValue(rx, 2 * t + 1, next.value);
  }
  std::vector<Complex> complex(n);
  std::vector<Real> i(n), q(n);
  ASSERT_TRUE(convertAsBlock<Real>(rx, true, 0, n, complex.data(), nullptr));
  ASSERT_TRUE(convertAsBlock<Real>(rx, false, 0, n, i.data(), q.data()));
  for (int t = 0; t < n; ++t) {
    ASSERT_EQ(static_cast<double>(complex[t].re), iExpected) << row.value << " at " << t;
    ASSERT_EQ(static_cast<double>(complex[t].im), qExpected) << next.value << " at " << t;
    ASSERT_EQ(static_cast<double>(i[t]), iExpected) << row.value << " at " << t;
    ASSERT_EQ(static_cast<double>(q[t]), qExpected) << next.value << " at " << t;
  }
}

TEST_F(Connection, EveryReceiveElementConversion) {
  const size_t rows = std::size(kReceiveRows);
  for (int bytesPerValue : {2, 1}) {
    sim::reset();
    auto rx = shapedReceiver(1, bytesPerValue, bytesPerValue == 2 ? 128 : 256);
    for (size_t k = 0; k < rows; ++k) {
      const ReceiveRow &row = kReceiveRows[k];
      if (row.bytesPerValue != bytesPerValue) continue;
      const ReceiveRow &next = kReceiveRows[(k + 1) % rows].bytesPerValue == row.bytesPerValue
                                   ? kReceiveRows[(k + 1) % rows]
                                   : kReceiveRows[k - 1];
      SCOPED_TRACE("value " + std::to_string(row.value) + ", " +
                   std::to_string(8 * row.bytesPerValue) + " bit");
      checkReceiveRow<cint8_T, int8_T>(*rx, row, next, row.asInt8, next.asInt8);
      checkReceiveRow<cint16_T, int16_T>(*rx, row, next, row.asOthers, next.asOthers);
      checkReceiveRow<cint32_T, int32_T>(*rx, row, next, row.asOthers, next.asOthers);
      checkReceiveRow<creal32_T, real32_T>(*rx, row, next, row.asOthers, next.asOthers);
      checkReceiveRow<creal_T, real_T>(*rx, row, next, row.asOthers, next.asOthers);
    }
  }
}

template <class T, class Complex, size_t Count>
void checkTransmitRows(TransmitConnection &tx, const TransmitRow<T> (&rows)[Count],
                       const char *type) {
  const int n = tx.shape().samples;
  for (size_t k = 0; k < Count; ++k) {
    const TransmitRow<T> &row = rows[k], &next = rows[(k + 1) % Count];
    std::vector<Complex> complex(n);
    std::vector<T> i(n, row.input), q(n, next.input);
    for (Complex &c : complex) {
      c.re = row.input;
      c.im = next.input;
    }
    for (bool pair : {false, true}) {
      std::memset(tx.buffer(), 0x5A, tx.bufferSize());
      ASSERT_TRUE(pair ? convertAsBlock<T>(tx, false, 0, n, i.data(), q.data())
                       : convertAsBlock<T>(tx, true, 0, n, complex.data(), nullptr));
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
  auto tx = shapedTransmitter(1, 128);
  checkTransmitRows<double, creal_T>(*tx, element_rules::kDoubleRows, "double");
  checkTransmitRows<float, creal32_T>(*tx, element_rules::kSingleRows, "single");
  checkTransmitRows<int32_t, cint32_T>(*tx, element_rules::kInt32Rows, "int32");
  checkTransmitRows<int16_t, cint16_T>(*tx, element_rules::kInt16Rows, "int16");
  checkTransmitRows<int8_t, cint8_T>(*tx, element_rules::kInt8Rows, "int8");
}

// ---- the converters a block chooses ----

TEST_F(Connection, PortsOfTheFiveTypesHaveAConverterInBothFormsOthersNone) {
  using sample_conversion::Element;
  using sample_conversion::Form;
  const struct {
    DTypeId type;
    Element element;
  } types[] = {{SS_DOUBLE, Element::Double},
               {SS_SINGLE, Element::Single},
               {SS_INT8, Element::Int8},
               {SS_INT16, Element::Int16},
               {SS_INT32, Element::Int32}};
  for (const auto &t : types) {
    for (bool complex : {true, false}) {
      const auto r = ReceiveConnection::ChannelConverter::forPort(t.type, complex);
      const auto x = TransmitConnection::ChannelConverter::forPort(t.type, complex);
      EXPECT_TRUE(r.supported() && x.supported()) << t.type;
      EXPECT_EQ(r.element(), t.element) << t.type;
      EXPECT_EQ(x.element(), t.element) << t.type;
      EXPECT_EQ(r.form(), complex ? Form::Complex : Form::Pair) << t.type;
      EXPECT_EQ(x.form(), complex ? Form::Complex : Form::Pair) << t.type;
    }
  }
  for (DTypeId other :
       {DTypeId{SS_UINT8}, DTypeId{SS_UINT16}, DTypeId{SS_UINT32}, DTypeId{SS_BOOLEAN}, 9, -1}) {
    EXPECT_FALSE(ReceiveConnection::ChannelConverter::forPort(other, true).supported()) << other;
    EXPECT_FALSE(TransmitConnection::ChannelConverter::forPort(other, false).supported()) << other;
  }
  EXPECT_FALSE(ReceiveConnection::ChannelConverter().supported());
}

TEST_F(Connection, ConvertersRefuseFramesThatDisagreeAndWriteNothing) {
  using Receiving = ReceiveConnection::ChannelConverter;
  auto rx = openReceiver();
  std::vector<cint16_T> out(2048, cint16_T{7, 7});
  Receiving early = Receiving::forPort(SS_INT16, true);
  early.bind(*rx, 0);
  EXPECT_FALSE(early.convert(*rx, 0, out.data(), nullptr)) << "bound before any buffer";
  ASSERT_TRUE(rx->allocateBuffer(1024));
  EXPECT_FALSE(early.convert(*rx, 1024, out.data(), nullptr)) << "bound before any buffer";
  std::memset(rx->buffer(), 0, rx->bufferSize());
  Receiving converter = Receiving::forPort(SS_INT16, true);
  EXPECT_FALSE(converter.convert(*rx, 1024, out.data(), nullptr)) << "not bound yet";
  converter.bind(*rx, 0);
  EXPECT_FALSE(converter.convert(*rx, 512, out.data(), nullptr));
  EXPECT_FALSE(converter.convert(*rx, 2048, out.data(), nullptr));
  EXPECT_FALSE(converter.convert(*rx, -1024, out.data(), nullptr));
  EXPECT_FALSE(converter.convert(*rx, 1024, nullptr, nullptr)) << "no array";
  for (int channel : {1, -1}) {  // channels the frame lacks
    Receiving beyond = Receiving::forPort(SS_INT16, true);
    beyond.bind(*rx, channel);
    EXPECT_FALSE(beyond.convert(*rx, 1024, out.data(), nullptr)) << channel;
  }
  Receiving none = Receiving::forPort(SS_UINT8, true);
  none.bind(*rx, 0);
  EXPECT_FALSE(none.convert(*rx, 1024, out.data(), nullptr)) << "no converter for the type";
  for (const cint16_T &v : out) ASSERT_TRUE(v.re == 7 && v.im == 7);
  EXPECT_TRUE(converter.convert(*rx, 1024, out.data(), nullptr));
  EXPECT_EQ(out[0].re, 0);
  EXPECT_EQ(out[1024].re, 7);  // beyond n untouched
  Receiving pair = Receiving::forPort(SS_DOUBLE, false);
  pair.bind(*rx, 0);
  std::vector<real_T> i(1024, 7);
  EXPECT_FALSE(pair.convert(*rx, 1024, i.data(), nullptr)) << "a pair without its Q array";
  EXPECT_EQ(i[0], 7);

  auto tx = openTransmitter();
  std::vector<double> in(2048, 1.0);
  ASSERT_TRUE(tx->allocateBuffer(128));
  std::memset(tx->buffer(), 0x11, tx->bufferSize());
  TransmitConnection::ChannelConverter placing =
      TransmitConnection::ChannelConverter::forPort(SS_DOUBLE, false);
  placing.bind(*tx, 0);
  EXPECT_FALSE(placing.convert(*tx, 256, in.data(), in.data()));
  EXPECT_FALSE(placing.convert(*tx, 128, in.data(), nullptr));
  TransmitConnection::ChannelConverter second =
      TransmitConnection::ChannelConverter::forPort(SS_DOUBLE, false);
  second.bind(*tx, 1);
  EXPECT_FALSE(second.convert(*tx, 128, in.data(), in.data()));
  for (int k = 0; k < tx->bufferSize(); ++k) ASSERT_EQ(tx->buffer()[k], 0x11);
  EXPECT_TRUE(placing.convert(*tx, 128, in.data(), in.data()));
  EXPECT_EQ(frameValue(*tx, 0), 1);
}

TEST_F(Connection, AnEmptyFrameConvertsWithoutArrays) {
  auto rx = openReceiver();
  ASSERT_TRUE(rx->allocateBuffer(0));
  ASSERT_NE(rx->buffer(), nullptr);
  EXPECT_TRUE(convertAsBlock<real_T>(*rx, false, 0, 0, nullptr, nullptr));
  EXPECT_FALSE(convertAsBlock<real_T>(*rx, false, 0, 128, nullptr, nullptr));
}

// A frame reshaped by another allocateBuffer (the radio's format or channel count changed) is
// refused by a converter bound to the old shape, until it is bound again.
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
  ASSERT_TRUE(rx->allocateBuffer(128));  // 512 bytes
  Receiving converter = Receiving::forPort(SS_DOUBLE, true);
  converter.bind(*rx, 0);

  // Each frame below is 512 bytes, as the one bound; only its shape differs.
  useEightBitValues(*rx);
  ASSERT_TRUE(rx->allocateBuffer(256));
  std::memset(rx->buffer(), 0, rx->bufferSize());
  EXPECT_FALSE(converter.convert(*rx, 256, out.data(), nullptr)) << "8-bit values, 16 bound";
  EXPECT_FALSE(converter.convert(*rx, 128, out.data(), nullptr)) << "8-bit values, 16 bound";
  EXPECT_TRUE(untouched());
  ASSERT_TRUE(rx->radio->set_format(usrp_standard_rx::make_format()));
  ASSERT_TRUE(rx->radio->set_nchannels(2));
  ASSERT_TRUE(rx->allocateBuffer(64));
  std::memset(rx->buffer(), 0, rx->bufferSize());
  EXPECT_FALSE(converter.convert(*rx, 64, out.data(), nullptr)) << "two channels, one bound";
  EXPECT_FALSE(converter.convert(*rx, 128, out.data(), nullptr)) << "two channels, one bound";
  EXPECT_TRUE(untouched());
  // Bound again to the frame as it now is, it converts.
  converter.bind(*rx, 1);
  EXPECT_TRUE(converter.convert(*rx, 64, out.data(), nullptr));
  EXPECT_EQ(out[63].re, 0);
  EXPECT_EQ(out[64].re, 7);

  auto tx = openTransmitter();
  ASSERT_TRUE(tx->allocateBuffer(128));
  TransmitConnection::ChannelConverter placing =
      TransmitConnection::ChannelConverter::forPort(SS_INT16, true);
  placing.bind(*tx, 0);
  ASSERT_TRUE(tx->radio->set_nchannels(2));
  ASSERT_TRUE(tx->allocateBuffer(64));  // the same 512 bytes, for two channels
  std::memset(tx->buffer(), 0x11, tx->bufferSize());
  std::vector<cint16_T> in(128, cint16_T{1, 2});
  EXPECT_FALSE(placing.convert(*tx, 128, in.data(), nullptr));
  EXPECT_FALSE(placing.convert(*tx, 64, in.data(), nullptr));
  for (int k = 0; k < tx->bufferSize(); ++k) ASSERT_EQ(tx->buffer()[k], 0x11);
}

}  // namespace
