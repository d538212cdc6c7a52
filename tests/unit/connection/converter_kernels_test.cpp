// The loops of the kernel table. Every implementation the processor runs, the portable one by
// name whatever the processor, is held to the element rules (element_rules.h) and the channel
// walk at every channel count it serves, so that a fault in a portable loop or rule fails a test
// of the portable loops and not only the comparisons with the vector ones. Then every vector
// implementation against the portable one, over every element type, form, value width, channel
// count and channel, with frame lengths around the vector block size: each implementation covers
// what it should, the fast loops agree with the portable ones bit for bit, write nothing outside
// their channel and their arrays, and leave the other channels of a transmit frame alone; and the
// lookup takes the most preferred implementation the processor runs.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "element_rules.h"
#include "sample_converters.h"

namespace sample_conversion {
// Names the implementation in a failing test's parameter.
void PrintTo(InstructionSet set, std::ostream *out) {
  // The enum value is the index, so the names must stay in the order of the enumerators. The same
  // text ends up in test names through setName, so it has to be made of letters, digits and
  // underscores.
  static const char *const kNames[] = {"Portable", "Avx2", "Avx512Vl", "Avx512Vbmi"};
  *out << kNames[static_cast<int>(set)];
}
}  // namespace sample_conversion

namespace {

using sample_conversion::Element;
using sample_conversion::Form;
using sample_conversion::InstructionSet;

// The hand-written case counts below use 5 elements and 2 forms, so a new entry in either list
// means new counts too.
const Element kElements[] = {Element::Int8, Element::Int16, Element::Int32, Element::Single,
                             Element::Double};
const Form kForms[] = {Form::Complex, Form::Pair};
// One below, at and one above 16 and 32, then 100, which leaves a tail of 4 after blocks of 16 or
// 32, and 1024, which leaves none. The 9 in each receiveCases is the number of entries here.
const int kLengths[] = {1, 15, 16, 17, 31, 32, 33, 100, 1024};
constexpr size_t kGuard = 64;  // bytes after each array that must stay untouched
// Output arrays are filled with this before a call, so a byte that differs afterwards was written.
// Storing this very value would go unseen.
constexpr unsigned char kFill = 0xA5;

size_t elementSize(Element element) {
  switch (element) {
    case Element::Int8:
      return 1;
    case Element::Int16:
      return 2;
    case Element::Int32:
    case Element::Single:
      return 4;
    case Element::Double:
      return 8;
  }
  // Reached only by a value outside the enumerators above, since each case returns.
  return 0;
}

// Indexes the table by enum value without a range check, so it takes the enumerators only, not the
// out-of-range values made in the last test.
const char *elementName(Element element) {
  static const char *const kNames[] = {"int8", "int16", "int32", "single", "double"};
  return kNames[static_cast<int>(element)];
}

// Gives for example "int16 pair width 2 channels 4 channel 1 n 17", which is enough to find the
// failing pass through the nested loops.
std::string caseName(Element element, Form form, int width, int channels, int channel, int n) {
  return std::string(elementName(element)) + (form == Form::Complex ? " complex" : " pair") +
         " width " + std::to_string(width) + " channels " + std::to_string(channels) + " channel " +
         std::to_string(channel) + " n " + std::to_string(n);
}

// Values that exercise every rule: the edges of each integer type, fractions both sides of
// zero, values beyond int32, infinities and NaN.
template <class T>
T interestingValue(std::mt19937 &random) {
  // The branch has to be chosen at compile time, because std::make_unsigned_t in the other one is
  // ill-formed for float and double.
  if constexpr (std::is_floating_point_v<T>) {
    // For float the cast rounds some of these: 2147483647.0 becomes 2147483648.0f and
    // -2147483649.0 becomes -2147483648.0f, so the values just inside and just outside int32
    // coincide there.
    static const double kSpecial[] = {0.0,
                                      -0.0,
                                      0.5,
                                      -0.5,
                                      1.9,
                                      -1.9,
                                      32767.0,
                                      -32768.0,
                                      40000.0,
                                      65535.5,
                                      2147483647.0,
                                      -2147483648.0,
                                      2147483648.0,
                                      -2147483649.0,
                                      1e12,
                                      -1e12,
                                      std::numeric_limits<double>::infinity(),
                                      -std::numeric_limits<double>::infinity(),
                                      std::numeric_limits<double>::quiet_NaN()};
    // A quarter of the values are special, a quarter are spread over +-3e9, which passes the int32
    // range, and half over +-70000, which passes the int16 range but keeps many values within it.
    const unsigned pick = random() % 4;
    if (pick == 0) return static_cast<T>(kSpecial[random() % (sizeof kSpecial / sizeof(double))]);
    std::uniform_real_distribution<double> wide(-3e9, 3e9), narrow(-70000.0, 70000.0);
    return static_cast<T>(pick == 1 ? wide(random) : narrow(random));
  } else {
    using Unsigned = std::make_unsigned_t<T>;
    // Keeps the low bits of the random word, so the whole range of the integer type can occur,
    // both ends included.
    return static_cast<T>(static_cast<Unsigned>(random()));
  }
}

// The count is in values, so a Complex array of n samples needs 2 * n. Earlier contents of the
// vector are replaced.
template <class T>
void fillInputs(std::vector<unsigned char> &bytes, size_t count, std::mt19937 &random) {
  bytes.assign(count * sizeof(T), 0);
  for (size_t k = 0; k < count; ++k) {
    const T value = interestingValue<T>(random);
    std::memcpy(bytes.data() + k * sizeof(T), &value, sizeof(T));
  }
}

// Turns the run-time element into the template argument. The random generator goes by reference,
// so successive calls draw different values from one sequence.
void fillInputs(Element element, std::vector<unsigned char> &bytes, size_t count,
                std::mt19937 &random) {
  switch (element) {
    case Element::Int8:
      return fillInputs<int8_t>(bytes, count, random);
    case Element::Int16:
      return fillInputs<int16_t>(bytes, count, random);
    case Element::Int32:
      return fillInputs<int32_t>(bytes, count, random);
    case Element::Single:
      return fillInputs<float>(bytes, count, random);
    case Element::Double:
      return fillInputs<double>(bytes, count, random);
  }
}

// Serves as receive input and as the initial contents of transmit frames. The callers seed their
// generators with constants, so a failure comes back with the same bytes on the next run.
std::vector<unsigned char> randomBytes(size_t count, std::mt19937 &random) {
  std::vector<unsigned char> bytes(count);
  for (auto &b : bytes) b = static_cast<unsigned char>(random());
  return bytes;
}

// ---- the element rules and the channel walk, in every implementation ----

const InstructionSet kAllSets[] = {InstructionSet::Portable, InstructionSet::Avx2,
                                   InstructionSet::Avx512Vl, InstructionSet::Avx512Vbmi};
// PrintToString ends in the PrintTo above, which argument-dependent lookup finds because it is
// declared in the enum's own namespace.
std::string setName(InstructionSet set) { return ::testing::PrintToString(set); }

// Skipping in SetUp keeps the test body from running at all, so no loop is called whose
// instructions the processor cannot execute.
class ElementRules : public ::testing::TestWithParam<InstructionSet> {
 protected:
  void SetUp() override {
    if (!sample_conversion::processorRuns(GetParam())) {
      GTEST_SKIP() << "this processor lacks " << setName(GetParam());
    }
  }
};

// A row's value of the element type, as the receive rules give it.
double receivedAs(Element element, const element_rules::ReceiveRow &row) {
  // The rows carry a separate expected value for int8, while the other four types share one. As a
  // double it compares exactly with what elementAt returns.
  return element == Element::Int8 ? row.asInt8 : row.asOthers;
}

template <class T>
double elementAt(const unsigned char *array, size_t index) {
  // Copied out rather than read through a cast pointer, since the array is plain bytes. Each of
  // the five element types converts to double without loss.
  T v;
  std::memcpy(&v, array + sizeof(T) * index, sizeof(T));
  return static_cast<double>(v);
}

double elementAt(Element element, const unsigned char *array, size_t index) {
  switch (element) {
    case Element::Int8:
      return elementAt<int8_t>(array, index);
    case Element::Int16:
      return elementAt<int16_t>(array, index);
    case Element::Int32:
      return elementAt<int32_t>(array, index);
    case Element::Single:
      return elementAt<float>(array, index);
    case Element::Double:
      return elementAt<double>(array, index);
  }
  return 0;
}

void putFrameValue(std::vector<unsigned char> &frame, int width, size_t index, int value) {
  if (width == 2) {
    frame[2 * index] = static_cast<unsigned char>(value & 0xFF);
    frame[2 * index + 1] = static_cast<unsigned char>((value >> 8) & 0xFF);
  } else {
    frame[index] = static_cast<unsigned char>(value & 0xFF);
  }
}

// Sample t of channel c holds row (t + 3c) as I and row (t + 3c + 1) as Q, of the rows of its
// width: each channel, each sample and I and Q differ, so a wrong channel, stride or order shows.
TEST_P(ElementRules, ReceiveLoopsFollowTheRulesOnEveryChannel) {
  // Indexed directly by bytes per value, so entry 0 stays empty and the rows must have a width of
  // 1 or 2. Both widths need at least one row, because rowOf takes the remainder by their number.
  std::vector<element_rules::ReceiveRow> rows[3];
  for (const auto &row : element_rules::kReceiveRows) rows[row.bytesPerValue].push_back(row);
  int checked = 0;
  for (Element element : kElements) {
    for (Form form : kForms) {
      for (int width : {1, 2}) {
        const auto &ofWidth = rows[width];
        for (int channels : {1, 2, 3, 4, 5}) {
          const auto kernel =
              sample_conversion::receiveKernel(GetParam(), element, form, width, channels);
          // A combination the implementation does not serve is passed over here. What the vector
          // implementations must serve is checked by the VectorImplementation tests, and for the
          // portable one by the count at the end.
          if (kernel == nullptr) continue;
          for (int n : {1, 17, 100}) {
            std::vector<unsigned char> frame(static_cast<size_t>(n) * channels * 2 * width);
            // With t = 2, c = 1 and q = 1 this is row 2 + 3 + 1 = 6, wrapped to the number of
            // rows. Filling the frame and checking the output both go through it, so the two
            // cannot drift apart.
            auto rowOf = [&](int t, int c, int q) {
              return ofWidth[static_cast<size_t>(t + 3 * c + q) % ofWidth.size()];
            };
            for (int t = 0; t < n; ++t) {
              for (int c = 0; c < channels; ++c) {
                const size_t w = static_cast<size_t>(t) * channels + c;
                putFrameValue(frame, width, 2 * w, rowOf(t, c, 0).value);
                putFrameValue(frame, width, 2 * w + 1, rowOf(t, c, 1).value);
              }
            }
            for (int channel = 0; channel < channels; ++channel) {
              const std::string name = caseName(element, form, width, channels, channel, n);
              // Sized for the Complex form in both cases, so in the Pair form each array has n
              // unused elements before the guard, and these are checked as well.
              const size_t bytes = static_cast<size_t>(n) * 2 * elementSize(element) + kGuard;
              std::vector<unsigned char> first(bytes, kFill), second(bytes, kFill);
              kernel(frame.data(), channels, channel, n, first.data(), second.data());
              for (int t = 0; t < n; ++t) {
                const double i = receivedAs(element, rowOf(t, channel, 0));
                const double q = receivedAs(element, rowOf(t, channel, 1));
                if (form == Form::Complex) {
                  ASSERT_EQ(elementAt(element, first.data(), 2 * t), i) << name << " t " << t;
                  ASSERT_EQ(elementAt(element, first.data(), 2 * t + 1), q) << name << " t " << t;
                } else {
                  ASSERT_EQ(elementAt(element, first.data(), t), i) << name << " t " << t;
                  ASSERT_EQ(elementAt(element, second.data(), t), q) << name << " t " << t;
                }
              }
              // For 17 int16 samples in the Pair form this is 34 bytes of an array of 68 + 64 =
              // 132, so the last 98 bytes must still hold the fill.
              const size_t used =
                  static_cast<size_t>(n) * elementSize(element) * (form == Form::Complex ? 2 : 1);
              ASSERT_TRUE(std::all_of(first.begin() + used, first.end(), [](unsigned char b) {
                return b == kFill;
              })) << name;
              // In the Complex form both values go to the first array, so the second is checked
              // from its very start.
              ASSERT_TRUE(std::all_of(second.begin() + (form == Form::Complex ? 0 : used),
                                      second.end(), [](unsigned char b) { return b == kFill; }))
                  << name;
              ++checked;
            }
          }
        }
      }
    }
  }
  // The portable loops serve every combination: 5 elements, 2 forms, 2 widths, 15 channels of
  // 1 to 5 channels, 3 lengths.
  if (GetParam() == InstructionSet::Portable) {
    // Comes to 900. Without the count, a portable lookup that returned null would be skipped above
    // and the test would still pass.
    EXPECT_EQ(checked, 5 * 2 * 2 * 15 * 3);
  }
}

// Each element type's rows (element_rules.h) as the elements of the channel's samples, row
// (t + 3c) as I and (t + 3c + 1) as Q; the frame starts out with other bytes, which the other
// channels keep.
template <class T, size_t Count>
void checkTransmitRules(InstructionSet set, Element element,
                        const element_rules::TransmitRow<T> (&rows)[Count], int &checked) {
  std::mt19937 random(5);
  for (Form form : kForms) {
    for (int channels : {1, 2, 3, 4, 5}) {
      // Transmit has no width argument: the frame always takes two bytes per value, hence the 4
      // bytes per channel and sample below and the fixed 2 in the case name.
      const auto kernel = sample_conversion::transmitKernel(set, element, form, channels);
      if (kernel == nullptr) continue;
      for (int n : {1, 17, 100}) {
        for (int channel = 0; channel < channels; ++channel) {
          const std::string name = caseName(element, form, 2, channels, channel, n);
          auto rowOf = [&](int t, int q) { return rows[(t + 3 * channel + q) % Count]; };
          // The first array has room for both forms. In the Pair form its second half stays zero,
          // and in the Complex form the whole second array does.
          std::vector<T> first(2 * static_cast<size_t>(n)), second(n);
          for (int t = 0; t < n; ++t) {
            if (form == Form::Complex) {
              first[2 * t] = rowOf(t, 0).input;
              first[2 * t + 1] = rowOf(t, 1).input;
            } else {
              first[t] = rowOf(t, 0).input;
              second[t] = rowOf(t, 1).input;
            }
          }
          // Kept apart from the frame handed to the kernel, as the reference for the bytes that
          // must not change. The guard is part of it, so its expected contents are random too.
          const auto background =
              randomBytes(static_cast<size_t>(n) * channels * 4 + kGuard, random);
          std::vector<unsigned char> frame = background;
          kernel(frame.data(), channels, channel, n, first.data(), second.data());
          for (int t = 0; t < n; ++t) {
            for (int c = 0; c < channels; ++c) {
              const size_t at = (static_cast<size_t>(t) * channels + c) * 4;
              if (c != channel) {
                ASSERT_EQ(0, std::memcmp(&frame[at], &background[at], 4)) << name << " t " << t;
                continue;
              }
              // The bytes widen to int before the shift, and the cast brings the sign back: FE, FF
              // gives 65534 and then -2.
              const int16_t i = static_cast<int16_t>(frame[at] | (frame[at + 1] << 8));
              const int16_t q = static_cast<int16_t>(frame[at + 2] | (frame[at + 3] << 8));
              ASSERT_EQ(i, rowOf(t, 0).value)
                  << name << " t " << t << " input " << static_cast<double>(rowOf(t, 0).input);
              ASSERT_EQ(q, rowOf(t, 1).value)
                  << name << " t " << t << " input " << static_cast<double>(rowOf(t, 1).input);
            }
          }
          // The first byte after the last sample of the last channel. A loop that stores whole
          // blocks past the end of the frame is caught here.
          const size_t end = static_cast<size_t>(n) * channels * 4;
          ASSERT_EQ(0, std::memcmp(&frame[end], &background[end], kGuard)) << name;
          ++checked;
        }
      }
    }
  }
}

TEST_P(ElementRules, TransmitLoopsFollowTheRulesOnEveryChannel) {
  int checked = 0;
  // Each call pairs an element with the rows of its own C++ type, since the kernel takes the array
  // as untyped bytes. A failed assertion leaves only the helper, so the remaining types are still
  // run, and the shared counter then comes out short.
  checkTransmitRules(GetParam(), Element::Double, element_rules::kDoubleRows, checked);
  checkTransmitRules(GetParam(), Element::Single, element_rules::kSingleRows, checked);
  checkTransmitRules(GetParam(), Element::Int32, element_rules::kInt32Rows, checked);
  checkTransmitRules(GetParam(), Element::Int16, element_rules::kInt16Rows, checked);
  checkTransmitRules(GetParam(), Element::Int8, element_rules::kInt8Rows, checked);
  if (GetParam() == InstructionSet::Portable) {
    // Comes to 450, half the receive count, as there is no value width to vary.
    EXPECT_EQ(checked, 5 * 2 * 15 * 3);
  }
}

INSTANTIATE_TEST_SUITE_P(Implementations, ElementRules, ::testing::ValuesIn(kAllSets),
                         [](const ::testing::TestParamInfo<InstructionSet> &info) {
                           return setName(info.param);
                         });

// ---- vector implementations against the portable one ----

// What each vector implementation covers, and how many receive cases that makes over the
// combinations, channels and lengths below.
struct Implementation {
  InstructionSet set;
  const char *name;
  // Lambdas without captures convert to these plain function pointers. A combination for which the
  // predicate is false must have no kernel at all, so it states the coverage in both directions.
  bool (*receives)(Element element, Form form, int width, int channels);
  bool (*transmits)(int channels);
  // Worked out by hand and not from the predicate, so a change to one without the other fails the
  // receive test.
  int receiveCases;
};

// In the counts, 1 + 2 + 4 is the number of channels over the layouts of 1, 2 and 4 channels, and
// 9 the number of lengths. For Avx2 that is 5 * 2 * 2 * 7 * 9 = 1260.
const Implementation kImplementations[] = {
    {InstructionSet::Avx2, "Avx2", [](Element, Form, int, int) { return true; },
     [](int) { return true; }, 5 * 2 * 2 * (1 + 2 + 4) * 9},
    {InstructionSet::Avx512Vl, "Avx512Vl", [](Element, Form, int, int) { return false; },
     [](int channels) { return channels > 1; }, 0},
    {InstructionSet::Avx512Vbmi, "Avx512Vbmi",
     [](Element element, Form form, int width, int channels) {
       // Int8 in both forms has 7 channels at width 2 but 6 at width 1, where the one-channel
       // layout is left out. The int16 case adds a single channel, giving (2 * 13 + 1) * 9 = 243.
       return (element == Element::Int8 && (width == 2 || channels > 1)) ||
              (element == Element::Int16 && form == Form::Pair && width == 1 && channels == 1);
     },
     [](int) { return false; }, (2 * ((1 + 2 + 4) + (2 + 4)) + 1) * 9},
};

// Without this overload GoogleTest would show the parameter as a dump of the struct's bytes.
void PrintTo(const Implementation &implementation, std::ostream *out) {
  *out << implementation.name;
}

class VectorImplementation : public ::testing::TestWithParam<Implementation> {
 protected:
  void SetUp() override {
    if (!sample_conversion::processorRuns(GetParam().set)) {
      GTEST_SKIP() << "this processor lacks " << GetParam().name;
    }
  }
};

TEST_P(VectorImplementation, ReceiveAgreesWithPortable) {
  const Implementation &implementation = GetParam();
  std::mt19937 random(7);
  int cases = 0;
  for (Element element : kElements) {
    for (Form form : kForms) {
      for (int width : {1, 2}) {
        for (int channels : {1, 2, 4}) {
          for (int channel = 0; channel < channels; ++channel) {
            for (int n : kLengths) {
              const std::string name = caseName(element, form, width, channels, channel, n);
              const auto fast = sample_conversion::receiveKernel(implementation.set, element, form,
                                                                 width, channels);
              // Coverage is exact: a kernel that turns up where none is expected fails just as a
              // missing one does.
              if (!implementation.receives(element, form, width, channels)) {
                ASSERT_EQ(fast, nullptr) << name;
                continue;
              }
              const auto plain = sample_conversion::receiveKernel(InstructionSet::Portable, element,
                                                                  form, width, channels);
              ASSERT_NE(fast, nullptr) << name;
              ASSERT_NE(plain, nullptr) << name;
              const auto buffer =
                  randomBytes(static_cast<size_t>(n) * channels * 2 * width, random);
              // Unlike in the rule test, the arrays fit the form, so in the Pair form the guard
              // starts right behind the last element and an overrun of a single byte shows.
              const size_t values = static_cast<size_t>(n) * (form == Form::Complex ? 2 : 1);
              const size_t bytes = values * elementSize(element) + kGuard;
              std::vector<unsigned char> fastI(bytes, kFill), fastQ(bytes, kFill);
              std::vector<unsigned char> plainI(bytes, kFill), plainQ(bytes, kFill);
              fast(buffer.data(), channels, channel, n, fastI.data(), fastQ.data());
              plain(buffer.data(), channels, channel, n, plainI.data(), plainQ.data());
              ASSERT_EQ(fastI, plainI) << name;
              ASSERT_EQ(fastQ, plainQ) << name;
              // The comparison above includes the guard but would pass if both loops overran it
              // with the same bytes, so it is also held to the fill.
              for (size_t k = bytes - kGuard; k < bytes; ++k) {
                ASSERT_EQ(fastI[k], kFill) << name;
                ASSERT_EQ(fastQ[k], kFill) << name;
              }
              if (form == Form::Complex) {
                ASSERT_TRUE(std::all_of(fastQ.begin(), fastQ.end(), [](unsigned char b) {
                  return b == kFill;
                })) << name;
              }
              ++cases;
            }
          }
        }
      }
    }
  }
  // For Avx512Vl the expected count is 0, as each combination must come back null and leaves
  // through the continue.
  EXPECT_EQ(cases, implementation.receiveCases);
}

TEST_P(VectorImplementation, TransmitAgreesWithPortable) {
  const Implementation &implementation = GetParam();
  std::mt19937 random(11);
  for (Element element : kElements) {
    for (Form form : kForms) {
      for (int channels : {1, 2, 4}) {
        for (int channel = 0; channel < channels; ++channel) {
          for (int n : kLengths) {
            const std::string name = caseName(element, form, 2, channels, channel, n);
            const auto fast =
                sample_conversion::transmitKernel(implementation.set, element, form, channels);
            if (!implementation.transmits(channels)) {
              ASSERT_EQ(fast, nullptr) << name;
              continue;
            }
            const auto plain = sample_conversion::transmitKernel(InstructionSet::Portable, element,
                                                                 form, channels);
            ASSERT_NE(fast, nullptr) << name;
            ASSERT_NE(plain, nullptr) << name;
            const size_t values = static_cast<size_t>(n) * (form == Form::Complex ? 2 : 1);
            std::vector<unsigned char> first, second;
            fillInputs(element, first, values, random);
            fillInputs(element, second, values, random);
            // The frame starts out with other contents, which the other channels must keep.
            const auto background =
                randomBytes(static_cast<size_t>(n) * channels * 4 + kGuard, random);
            // Both start from the same contents, so the whole frames can be compared, including
            // the channels and guard bytes that neither loop should write.
            std::vector<unsigned char> fastFrame = background, plainFrame = background;
            fast(fastFrame.data(), channels, channel, n, first.data(), second.data());
            plain(plainFrame.data(), channels, channel, n, first.data(), second.data());
            ASSERT_EQ(fastFrame, plainFrame) << name;
            // Equal frames do not prove the right channel was written, since both loops could
            // store to the same wrong one. The comparison with the background settles that.
            for (size_t t = 0; t < static_cast<size_t>(n); ++t) {
              for (int other = 0; other < channels; ++other) {
                if (other == channel) continue;
                const size_t at = (t * channels + other) * 4;
                ASSERT_EQ(0, std::memcmp(&fastFrame[at], &background[at], 4)) << name;
              }
            }
            const size_t end = static_cast<size_t>(n) * channels * 4;
            ASSERT_EQ(0, std::memcmp(&fastFrame[end], &background[end], kGuard)) << name;
          }
        }
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Implementations, VectorImplementation,
                         ::testing::ValuesIn(kImplementations),
                         [](const ::testing::TestParamInfo<Implementation> &info) {
                           return std::string(info.param.name);
                         });

// Most preferred first.
const InstructionSet kPreference[] = {InstructionSet::Avx512Vbmi, InstructionSet::Avx512Vl,
                                      InstructionSet::Avx2, InstructionSet::Portable};

// The expected kernel is the first one found in order of preference, without asking processorRuns.
// The test therefore also needs the lookup by set to return null for a set this processor lacks.
TEST(ConverterChoice, TakesTheMostPreferredImplementationTheProcessorRuns) {
  for (Element element : kElements) {
    for (Form form : kForms) {
      for (int channels = 1; channels <= 8; ++channels) {
        for (int width : {1, 2}) {
          // Channel and length are given as 0 because the kernels are only looked up here, not
          // called.
          const std::string name = caseName(element, form, width, channels, 0, 0);
          sample_conversion::ReceiveKernel expected = nullptr;
          for (InstructionSet set : kPreference) {
            expected = sample_conversion::receiveKernel(set, element, form, width, channels);
            if (expected != nullptr) break;
          }
          // Portable comes last in the list, so it must serve whatever the others leave, at each
          // channel count from 1 to 8.
          ASSERT_NE(expected, nullptr) << name;
          EXPECT_EQ(sample_conversion::receiveKernel(element, form, width, channels), expected)
              << name;
        }
        const std::string name = caseName(element, form, 2, channels, 0, 0);
        sample_conversion::TransmitKernel expected = nullptr;
        for (InstructionSet set : kPreference) {
          expected = sample_conversion::transmitKernel(set, element, form, channels);
          if (expected != nullptr) break;
        }
        ASSERT_NE(expected, nullptr) << name;
        EXPECT_EQ(sample_conversion::transmitKernel(element, form, channels), expected) << name;
      }
    }
  }
}

TEST(ConverterChoice, OtherChannelCountsUseThePortableLoops) {
  EXPECT_TRUE(sample_conversion::processorRuns(InstructionSet::Portable));
  for (Element element : kElements) {
    for (Form form : kForms) {
      for (int channels : {3, 5, 8, 64}) {
        // The expected kernel is asked for with 1 channel, so this also requires the portable
        // lookup to give one and the same function whatever the count. That function gets the real
        // count as an argument when called.
        EXPECT_EQ(sample_conversion::receiveKernel(element, form, 2, channels),
                  sample_conversion::receiveKernel(InstructionSet::Portable, element, form, 2, 1));
        EXPECT_EQ(sample_conversion::transmitKernel(element, form, channels),
                  sample_conversion::transmitKernel(InstructionSet::Portable, element, form, 1));
      }
    }
  }
}

// Arguments out of range have no kernel, in the lookup and in every implementation.
TEST(ConverterChoice, NoKernelForArgumentsOutOfRange) {
  // The first values after the five elements and two forms. A new enumerator would make them valid
  // and these checks wrong.
  const auto unknownElement = static_cast<Element>(5);
  const auto unknownForm = static_cast<Form>(2);
  for (Element element : kElements) {
    for (Form form : kForms) {
      EXPECT_EQ(sample_conversion::receiveKernel(element, form, 3, 1), nullptr);
      EXPECT_EQ(sample_conversion::receiveKernel(element, form, 0, 1), nullptr);
      EXPECT_EQ(sample_conversion::receiveKernel(element, form, 2, 0), nullptr);
      EXPECT_EQ(sample_conversion::receiveKernel(element, form, 2, -1), nullptr);
      EXPECT_EQ(sample_conversion::transmitKernel(element, form, 0), nullptr);
    }
  }
  // Kernels are only looked up and never run, so sets the processor lacks can be included without
  // a skip.
  for (InstructionSet set : kPreference) {
    for (Element element : kElements) {
      for (Form form : kForms) {
        EXPECT_EQ(sample_conversion::receiveKernel(set, element, form, 3, 1), nullptr);
        EXPECT_EQ(sample_conversion::receiveKernel(set, element, form, 2, 0), nullptr);
        EXPECT_EQ(sample_conversion::transmitKernel(set, element, form, 0), nullptr);
      }
      EXPECT_EQ(sample_conversion::receiveKernel(set, element, unknownForm, 2, 1), nullptr);
      EXPECT_EQ(sample_conversion::transmitKernel(set, element, unknownForm, 1), nullptr);
    }
    EXPECT_EQ(sample_conversion::receiveKernel(set, unknownElement, Form::Complex, 2, 1), nullptr);
    EXPECT_EQ(sample_conversion::transmitKernel(set, unknownElement, Form::Complex, 1), nullptr);
  }
  EXPECT_EQ(sample_conversion::receiveKernel(unknownElement, Form::Complex, 2, 1), nullptr);
  EXPECT_EQ(sample_conversion::receiveKernel(Element::Int16, unknownForm, 2, 1), nullptr);
  // Two channels is a count that both Avx2 and Avx512Vl transmit, so the bad element or form is
  // the one reason left for a null result.
  EXPECT_EQ(sample_conversion::transmitKernel(unknownElement, Form::Pair, 2), nullptr);
  EXPECT_EQ(sample_conversion::transmitKernel(Element::Int16, unknownForm, 2), nullptr);
}

}  // namespace
