// The samples orvane_rx puts on its ports are exactly the radio's: what a sink records is
// compared, byte for byte, with the frames the simulated USRP1 delivered, converted by the
// element rules of the five data types (16-bit values unscaled, 8-bit values times 256, int8 the
// low byte of a 16-bit value).
#include <cstdint>
#include <cstring>
#include <ostream>
#include <string>
#include <tuple>
#include <type_traits>
#include <vector>

#include "rx_test_support.h"

namespace rxtest {
namespace {

constexpr int kFrame = 1024;
constexpr int kSteps = 3;

enum class Form { Complex, Pair };
std::ostream &operator<<(std::ostream &out, Form form) {
  return out << (form == Form::Complex ? "complex" : "pair");
}

// One radio value as a port element of type T.
template <typename T>
T element(int value, bool eightBit) {
  if constexpr (std::is_same_v<T, int8_t>) {
    return eightBit ? static_cast<int8_t>(value) : static_cast<int8_t>(value & 0xFF);
  } else {
    return static_cast<T>(eightBit ? value * 256 : value);
  }
}

template <typename T>
void append(std::vector<unsigned char> &bytes, T v) {
  unsigned char b[sizeof(T)];
  std::memcpy(b, &v, sizeof(T));
  bytes.insert(bytes.end(), b, b + sizeof(T));
}

// The radio's frames, in the order the block read them.
std::vector<std::vector<uint8_t>> framesRead(int radio) {
  std::vector<std::vector<uint8_t>> frames;
  for (const sim::StreamRecord &r : sim::streamRecord(radio)) {
    if (r.direction == sim::Direction::rx) frames.push_back(r.bytes);
  }
  return frames;
}

int valueAt(const std::vector<uint8_t> &frame, size_t index, bool eightBit) {
  if (eightBit) return static_cast<int8_t>(frame[index]);
  return static_cast<int16_t>(
      static_cast<uint16_t>(frame[2 * index] | (frame[2 * index + 1] << 8)));
}

// What the ports of one channel must carry over the run: one buffer for a complex port, two
// (I, Q) for a pair.
template <typename T>
std::vector<std::vector<unsigned char>> expectedPorts(
    const std::vector<std::vector<uint8_t>> &frames, int channels, int channel, Form form,
    bool eightBit) {
  std::vector<std::vector<unsigned char>> ports(form == Form::Complex ? 1 : 2);
  for (const std::vector<uint8_t> &frame : frames) {
    for (int t = 0; t < kFrame; ++t) {
      const size_t w = static_cast<size_t>(t) * channels + channel;
      const T i = element<T>(valueAt(frame, 2 * w, eightBit), eightBit);
      const T q = element<T>(valueAt(frame, 2 * w + 1, eightBit), eightBit);
      append(ports[0], i);
      append(ports[form == Form::Complex ? 0 : 1], q);
    }
  }
  return ports;
}

std::vector<std::vector<unsigned char>> expectedFor(const std::string &type,
                                                    const std::vector<std::vector<uint8_t>> &frames,
                                                    int channels, int channel, Form form,
                                                    bool eightBit) {
  if (type == "INT8") return expectedPorts<int8_t>(frames, channels, channel, form, eightBit);
  if (type == "INT16") return expectedPorts<int16_t>(frames, channels, channel, form, eightBit);
  if (type == "INT32") return expectedPorts<int32_t>(frames, channels, channel, form, eightBit);
  if (type == "SINGLE") return expectedPorts<float>(frames, channels, channel, form, eightBit);
  return expectedPorts<double>(frames, channels, channel, form, eightBit);
}

class SampleTest : public ReceiverTest {
 protected:
  // Slots in use, each with its data type text; radio 0 has quadrature boards on both sides
  // for up to two channels, BasicRX boards (four real inputs) for four.
  void receive(const std::vector<int> &slots, const std::vector<std::string> &types,
               const std::vector<Form> &forms, bool eightBit) {
    const bool four = slots.size() == 4;
    sim::Config config =
        configWith({four ? radioWith("Basic Rx", "Basic Rx") : radioWith("DBS Rx", "DBS Rx")});
    const double centre = four ? 0 : 1e9;
    config.air.emitters = {{centre + 50e3, 9000, 0.5}, {centre - 120e3, 3000, 1.0}};
    config.air.noise = 700;
    config.air.seed = 7;
    sim::configure(config);

    Fields fields = {{"vector_length", std::to_string(kFrame)},
                     {"sample_width", eightBit ? "8 Bit" : "16 Bit"},
                     {slotField(0, "datatype"), "Disabled"}};
    int outputs = 0;
    for (size_t j = 0; j < slots.size(); ++j) {
      const int k = slots[j];
      fields[slotField(k, "datatype")] = types[j] + (forms[j] == Form::Complex ? " Complex" : "");
      fields[slotField(k, "frequency")] = four ? "0" : "1e9";
      outputs += forms[j] == Form::Complex ? 1 : 2;
    }
    addReceiver("RX", fields);
    if (four) addConfiguration("Setup", {{"bitstream", "std_4rx_0tx.rbf"}});
    addSink("Sink", "RX", outputs);
    sim::recordStream(0, true);
    sl::Outcome o = run(kSteps);
    ASSERT_TRUE(o.ok) << o.error;

    const std::vector<std::vector<uint8_t>> frames = framesRead(0);
    ASSERT_EQ(frames.size(), static_cast<size_t>(kSteps));
    const int channels = static_cast<int>(slots.size());
    const std::vector<sl::Recording> &recorded = engine().recording("Sink");
    ASSERT_EQ(recorded.size(), static_cast<size_t>(outputs));
    size_t port = 0;
    for (int c = 0; c < channels; ++c) {
      SCOPED_TRACE("channel " + std::to_string(c));
      const auto expected = expectedFor(types[c], frames, channels, c, forms[c], eightBit);
      for (const std::vector<unsigned char> &bytes : expected) {
        SCOPED_TRACE("port " + std::to_string(port));
        ASSERT_EQ(recorded[port].raw.size(), bytes.size());
        EXPECT_TRUE(recorded[port].raw == bytes);
        ++port;
      }
    }
    expectLively(frames, eightBit);
  }

  // Guards against a run that compares silence with silence.
  static void expectLively(const std::vector<std::vector<uint8_t>> &frames, bool eightBit) {
    int negative = 0, positive = 0;
    const size_t values = frames[0].size() / (eightBit ? 1 : 2);
    for (size_t v = 0; v < values; v += 2) {
      const int i = valueAt(frames[0], v, eightBit);
      negative += i < 0;
      positive += i > 0;
    }
    EXPECT_GT(negative, 0);
    EXPECT_GT(positive, 0);
  }
};

using Layout = std::tuple<int, std::string, Form, bool>;  // channels, type, form, 8-bit

class AllLayoutsTest : public SampleTest, public ::testing::WithParamInterface<Layout> {};

TEST_P(AllLayoutsTest, SinkSeesTheRadiosSamples) {
  const auto &[channels, type, form, eightBit] = GetParam();
  const std::vector<int> slots = channels == 1   ? std::vector<int>{0}
                                 : channels == 2 ? std::vector<int>{0, 2}
                                                 : std::vector<int>{0, 1, 2, 3};
  receive(slots, std::vector<std::string>(channels, type), std::vector<Form>(channels, form),
          eightBit);
}

std::string layoutName(const ::testing::TestParamInfo<Layout> &info) {
  const auto &[channels, type, form, eightBit] = info.param;
  return std::to_string(channels) + "x" + type + (form == Form::Complex ? "Complex" : "Pair") +
         (eightBit ? "8Bit" : "16Bit");
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, AllLayoutsTest,
    ::testing::Combine(::testing::Values(1, 2, 4),
                       ::testing::Values("DOUBLE", "SINGLE", "INT8", "INT16", "INT32"),
                       ::testing::Values(Form::Complex, Form::Pair), ::testing::Bool()),
    layoutName);

TEST_F(SampleTest, ComplexA1AndPairB1) {
  receive({0, 2}, {"INT16", "DOUBLE"}, {Form::Complex, Form::Pair}, false);
}

TEST_F(SampleTest, MixedTypesOnFourChannels) {
  receive({0, 1, 2, 3}, {"INT8", "SINGLE", "INT32", "DOUBLE"},
          {Form::Pair, Form::Complex, Form::Complex, Form::Pair}, true);
}

}  // namespace
}  // namespace rxtest
