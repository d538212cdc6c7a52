// The support library's parameter readers, text rules and firmware path, driven through the
// fixture MEX module common_readers in the emulated host, as a deliverable runs them: the value
// read, the exact MATLAB error text, the notices in the command window, and USRP_PATH.
#include <gtest/gtest.h>
#include <unistd.h>
#if defined(_WIN32)
#include <windows.h>
#endif

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "orvane/matlab_host.h"

namespace {

namespace host = orvane::host;
namespace fs = std::filesystem;
using host::ArrayPtr;

// Calls fixture MEX modules through the host and checks three channels: the returned value, the
// error text in CallResult and the notices in the transcript, which is marked before the call.
// Reader calls pass a command, a parameter name, the value and, for numbers, two bounds. Slot
// calls pass an S-function argument list whose first parameter steers the fixture. The firmware
// tests install copies of the module under other names, because the outcome depends on the
// module's name and folder. Arguments are borrowed, so their owners must outlive each call.
const char kModule[] = "common_readers";

ArrayPtr str(const std::string &s) { return ArrayPtr(mxCreateString(s.c_str())); }
ArrayPtr num(double v) { return ArrayPtr(mxCreateDoubleScalar(v)); }

std::string text(const mxArray *a) {
  char *s = mxArrayToString(a);
  // mxArrayToString gives null for an array that is not text; the marker keeps that apart from
  // empty text in a failure message.
  std::string out = s != nullptr ? s : "<not char>";
  mxFree(s);
  return out;
}

// Runs the fixture with owned arguments; the result or the error comes back in CallResult.
host::CallResult run(const std::vector<const ArrayPtr *> &arguments, int nlhs = 1,
                     const std::string &module = kModule) {
  std::vector<const mxArray *> borrowed;
  for (const ArrayPtr *a : arguments) borrowed.push_back(a->get());
  return host::call(module, nlhs, borrowed);
}

// The value stays owned by the caller. The command, name and bounds are locals that live until the
// call has returned, as borrowed holds only their pointers.
host::CallResult readNumber(const char *reader, const char *name, const mxArray *value, double min,
                            double max) {
  ArrayPtr command = str(reader), n = str(name), lo = num(min), hi = num(max);
  std::vector<const mxArray *> borrowed = {command.get(), n.get(), value, lo.get(), hi.get()};
  return host::call(kModule, 1, borrowed);
}

// Records a failed call and then returns NaN instead of reading a missing output. A test that
// expects NaN cannot pass by this, since the check of r.ok has already failed it.
double resultValue(const host::CallResult &r) {
  EXPECT_TRUE(r.ok) << r.error;
  if (!r.ok || r.outputs.empty()) return std::nan("");
  return mxGetScalar(r.outputs[0].get());
}

class Readers : public ::testing::Test {
 protected:
  void SetUp() override { host::setMexFolder(ORVANE_MEX_DIR); }
  // Unloading gives the next test a module with fresh statics.
  void TearDown() override { host::clearAll(); }
};

// ---- checks shared by the numeric readers, in their order ----

struct ShapeCase {
  const char *label;
  // A factory rather than an array: the table is built before main runs, and each of the three
  // readers needs an array of its own to own and free.
  std::function<mxArray *()> make;
  std::string message;  // for the parameter 'decimation'
};

// The imaginary part stays zero, yet the array is complex. The readers must refuse it for its
// storage, not for its value.
mxArray *complexOne() {
  mxArray *a = mxCreateDoubleMatrix(1, 1, mxCOMPLEX);
  mxGetPr(a)[0] = 1;
  return a;
}

mxArray *int32Scalar() {
  mxArray *a = mxCreateNumericMatrix(1, 1, mxINT32_CLASS, mxREAL);
  static_cast<int32_t *>(mxGetData(a))[0] = 8;
  return a;
}

// Cases that break two rules show the order of the checks. 'abc' is neither scalar nor double and
// gets the shape message; complex int32 is complex and of the wrong class and gets the complexity
// message.
const ShapeCase kShapeCases[] = {
    {"[]", [] { return mxCreateDoubleMatrix(0, 0, mxREAL); },
     "Parameter 'decimation' must be a scalar, not an array. The parameter has 0 elements.\n"},
    {"[1 2 3]", [] { return mxCreateDoubleMatrix(1, 3, mxREAL); },
     "Parameter 'decimation' must be a scalar, not an array. The parameter has 3 elements.\n"},
    {"'abc'", [] { return mxCreateString("abc"); },
     "Parameter 'decimation' must be a scalar, not an array. The parameter has 3 elements.\n"},
    {"complex(1,0)", complexOne, "Parameter 'decimation' must not be complex.\n"},
    {"complex int32", [] { return mxCreateNumericMatrix(1, 1, mxINT32_CLASS, mxCOMPLEX); },
     "Parameter 'decimation' must not be complex.\n"},
    {"int32(8)", int32Scalar, "Parameter 'decimation' must be of type 'double', 'int32' given.\n"},
    {"true", [] { return mxCreateLogicalScalar(true); },
     "Parameter 'decimation' must be of type 'double', 'logical' given.\n"},
    {"'a'", [] { return mxCreateString("a"); },
     "Parameter 'decimation' must be of type 'double', 'char' given.\n"},
    {"single(8)", [] { return mxCreateNumericMatrix(1, 1, mxSINGLE_CLASS, mxREAL); },
     "Parameter 'decimation' must be of type 'double', 'single' given.\n"},
};

TEST_F(Readers, NumericReadersCheckShapeComplexityAndClassInThisOrder) {
  for (const char *reader : {"int", "double", "single"}) {
    for (const ShapeCase &c : kShapeCases) {
      ArrayPtr value(c.make());
      // Every scalar in the table lies within -10 to 10, so no refusal here can come from the
      // range check.
      const host::CallResult r = readNumber(reader, "decimation", value.get(), -10, 10);
      EXPECT_FALSE(r.ok) << reader << " " << c.label;
      EXPECT_EQ(r.error, c.message) << reader << " " << c.label;
    }
  }
}

// The fixture refuses a bound the reader's parameter type cannot hold instead of converting it
// (undefined behaviour that UBSan reports under fuzzed input).
TEST_F(Readers, TheFixtureRefusesBoundsItCannotConvert) {
  const char kInt[] = "common_readers: the bounds of 'int' must lie in the int32 range.";
  const char kSingle[] = "common_readers: the bounds of 'single' must lie in the single range.";
  // The int rows step just past each end of int32, at 2147483648 and -2147483649. The single rows
  // use 1e300 and -1e39, beyond the largest single of about 3.4e38. NaN is refused as either bound
  // of int.
  const struct {
    const char *reader;
    double min, max;
    const char *error;
  } cases[] = {
      {"int", NAN, 10, kInt},          {"int", 0, NAN, kInt},
      {"int", -INFINITY, 10, kInt},    {"int", 0, 2147483648.0, kInt},
      {"int", -2147483649.0, 0, kInt}, {"single", 0, 1e300, kSingle},
      {"single", -1e39, 0, kSingle},
  };
  ArrayPtr value = num(1);
  for (const auto &c : cases) {
    const host::CallResult r = readNumber(c.reader, "gain", value.get(), c.min, c.max);
    EXPECT_FALSE(r.ok) << c.reader << " " << c.min << " " << c.max;
    EXPECT_EQ(r.error, c.error) << c.reader << " " << c.min << " " << c.max;
  }
  // What the types hold still reaches the reader.
  EXPECT_EQ(resultValue(readNumber("int", "gain", value.get(), INT32_MIN, INT32_MAX)), 1);
  EXPECT_EQ(resultValue(readNumber("single", "gain", value.get(), -INFINITY, INFINITY)), 1);
}

// ---- readIntParam ----

struct IntCase {
  double value;
  int32_t min, max;
  bool accepted;
  // Compared only when accepted is true; refused rows hold 0 as a filler.
  int32_t result;
};

// The range applies to the truncated value: 64000000.5 becomes 64000000 and passes a maximum of
// 64000000, and -0.5 becomes 0 and passes a minimum of 0. At the ends of int32 the fraction
// counts: 2147483647.5 and -2147483648.5 are refused, although truncation would bring both into
// range. Infinities and NaN get the ordinary range message.
const IntCase kIntCases[] = {
    {4.7, 4, 64000000, true, 4},
    {3.9, 4, 64000000, false, 0},  // truncated to 3, below the range
    {64000000.5, 4, 64000000, true, 64000000},
    {64000001.0, 4, 64000000, false, 0},
    {2.9, 0, 10, true, 2},
    {-0.5, 0, 10, true, 0},
    {-1.0, 0, 10, false, 0},
    {4.0, 4, 4, true, 4},
    {2147483647.0, INT32_MIN, INT32_MAX, true, INT32_MAX},
    {2147483647.5, INT32_MIN, INT32_MAX, false, 0},
    {2147483648.0, INT32_MIN, INT32_MAX, false, 0},
    {-2147483648.0, INT32_MIN, INT32_MAX, true, INT32_MIN},
    {-2147483648.5, INT32_MIN, INT32_MAX, false, 0},
    {1e300, INT32_MIN, INT32_MAX, false, 0},
    {INFINITY, INT32_MIN, INT32_MAX, false, 0},
    {-INFINITY, INT32_MIN, INT32_MAX, false, 0},
    {NAN, INT32_MIN, INT32_MAX, false, 0},
};

TEST_F(Readers, IntegerTruncatesTowardZeroAndChecksTheRange) {
  for (const IntCase &c : kIntCases) {
    ArrayPtr value = num(c.value);
    const host::CallResult r = readNumber("int", "sample_time_factor", value.get(), c.min, c.max);
    if (c.accepted) {
      EXPECT_EQ(resultValue(r), c.result) << c.value;
    } else {
      EXPECT_FALSE(r.ok) << c.value;
      // Large enough for the longest case: the fixed text and two numbers of at most 11 characters
      // stay under 100.
      char expected[200];
      std::snprintf(expected, sizeof expected,
                    "Parameter 'sample_time_factor' is out of range. Must be between %d and %d.\n",
                    static_cast<int>(c.min), static_cast<int>(c.max));
      EXPECT_EQ(r.error, expected) << c.value;
    }
  }
}

// ---- readDoubleParam and readSingleParam ----

TEST_F(Readers, DoubleKeepsBothBoundsAndLetsNaNThrough) {
  // The value above the range differs from 2 only in the seventh decimal, so the check has to
  // compare unrounded doubles. The message prints six decimals.
  ArrayPtr low = num(0.5), high = num(2.0), nan = num(NAN), above = num(2.0000001);
  EXPECT_EQ(resultValue(readNumber("double", "gain", low.get(), 0.5, 2.0)), 0.5);
  EXPECT_EQ(resultValue(readNumber("double", "gain", high.get(), 0.5, 2.0)), 2.0);
  // Unlike the integer reader, this one lets NaN pass. It needs isnan, because EXPECT_EQ would
  // fail even on the right answer.
  EXPECT_TRUE(std::isnan(resultValue(readNumber("double", "gain", nan.get(), 0.5, 2.0))));
  const host::CallResult r = readNumber("double", "gain", above.get(), 0.5, 2.0);
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.error, "Parameter 'gain' is out of range. Must be between 0.500000 and 2.000000.\n");
}

TEST_F(Readers, DoubleOverTheWholeRangeRefusesInfinityWithTheMessageCutTo255Characters) {
  ArrayPtr infinite = num(INFINITY);
  const host::CallResult r = readNumber("double", "frequency", infinite.get(), -DBL_MAX, DBL_MAX);
  EXPECT_FALSE(r.ok);
  // Printed with %f, DBL_MAX has 309 digits before the point, so the two bounds alone take more
  // than 600 characters. The expected text is built in full here and cut afterwards.
  std::vector<char> full(2000);
  std::snprintf(full.data(), full.size(),
                "Parameter '%s' is out of range. Must be between %f and %f.\n", "frequency",
                -DBL_MAX, DBL_MAX);
  // Shows that the full message really is longer than the limit; otherwise the comparison below
  // would say nothing about cutting.
  ASSERT_GT(std::string(full.data()).size(), 255u);
  EXPECT_EQ(r.error, std::string(full.data()).substr(0, 255));
  EXPECT_EQ(r.error.size(), 255u);
}

TEST_F(Readers, SingleWidensItsBoundsAndRoundsTheResult) {
  ArrayPtr tenth = num(0.1);
  // 0.1 has no exact binary form, and the nearest single, widened again, differs from the nearest
  // double. The result must be the former.
  EXPECT_EQ(resultValue(readNumber("single", "gain", tenth.get(), 0.0, 1.0)),
            static_cast<double>(0.1f));
  // 16777217 is not a single: the bound the check uses is 16777216, and the message shows it.
  ArrayPtr above = num(16777216.5);
  // 16777216.5 lies between the rounded bound and the one passed in, so only the rounded bound
  // refuses it. As a single it would round to 16777216 and fit, so the refusal also shows that the
  // value is checked before it is rounded.
  const host::CallResult r = readNumber("single", "gain", above.get(), 0.0, 16777217.0);
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.error,
            "Parameter 'gain' is out of range. Must be between 0.000000 and 16777216.000000.\n");
  ArrayPtr nan = num(NAN);
  EXPECT_TRUE(std::isnan(resultValue(readNumber("single", "gain", nan.get(), 0.0, 1.0))));
}

TEST_F(Readers, MessagesWithLongNamesAreCutTo255Characters) {
  const std::string name(300, 'n');
  ArrayPtr empty(mxCreateDoubleMatrix(0, 0, mxREAL));
  const host::CallResult r = readNumber("int", name.c_str(), empty.get(), 0, 1);
  EXPECT_FALSE(r.ok);
  // The text before the name has 11 characters, so 244 of the 300 letters remain and the rest of
  // the message is lost.
  EXPECT_EQ(r.error, ("Parameter '" + name).substr(0, 255));
}

// ---- readCharParam and readWideCharParam ----

TEST_F(Readers, CharReadsTheTextOfItsColumns) {
  struct Case {
    const char *label;
    std::function<mxArray *()> make;
    std::string result;
  };
  const char *rows[] = {"abc", "de "};
  const Case cases[] = {
      {"''", [] { return mxCreateString(""); }, ""},
      {"'std.ihx'", [] { return mxCreateString("std.ihx"); }, "std.ihx"},
      {"zeros(1,0) char",
       [] {
         // One row without columns: still of class char, so it is read as empty text.
         const mwSize dims[2] = {1, 0};
         return mxCreateCharArray(2, dims);
       },
       ""},
      // Two rows: mxGetN is 3, so the first three characters in column order.
      {"['abc';'de ']", [&rows] { return mxCreateCharMatrixFromStrings(2, rows); }, "adb"},
  };
  for (const Case &c : cases) {
    ArrayPtr command = str("char"), name = str("firmware"), value(c.make());
    const host::CallResult r = run({&command, &name, &value});
    ASSERT_TRUE(r.ok) << c.label << ": " << r.error;
    EXPECT_EQ(text(r.outputs[0].get()), c.result) << c.label;
  }
}

TEST_F(Readers, TextReadersRefuseOtherClassesNamingThem) {
  struct Case {
    std::function<mxArray *()> make;
    const char *className;
  };
  // The empty double shows that the class decides here: [] is refused as a double rather than
  // taken for empty text. The numeric readers would complain about its shape first.
  const Case cases[] = {
      {[] { return mxCreateDoubleScalar(5); }, "double"},
      {[] { return mxCreateDoubleMatrix(0, 0, mxREAL); }, "double"},
      {[] { return mxCreateCellMatrix(1, 1); }, "cell"},
      {[] { return mxCreateLogicalScalar(false); }, "logical"},
  };
  for (const char *reader : {"char", "wide"}) {
    for (const Case &c : cases) {
      ArrayPtr command = str(reader), name = str("bitstream"), value(c.make());
      const host::CallResult r = run({&command, &name, &value});
      EXPECT_FALSE(r.ok) << reader << " " << c.className;
      EXPECT_EQ(r.error, std::string("Parameter 'bitstream' must be of type 'char', '") +
                             c.className + "' given.\n")
          << reader;
    }
  }
}

TEST_F(Readers, WideCharGivesTheUtf16UnitsOfItsColumns) {
  const mwSize dims[2] = {1, 4};
  ArrayPtr value(mxCreateCharArray(2, dims));
  mxChar *chars = mxGetChars(value.get());
  // One unit each that takes one, two and three bytes in UTF-8, then half of a surrogate pair,
  // which has no valid UTF-8 form. All four come back unchanged only if the reader copies units
  // without converting them.
  const char16_t units[] = {u'A', u'\u00e9', u'\u4e2d', 0xD83D};
  for (int k = 0; k < 4; ++k) chars[k] = units[k];
  ArrayPtr command = str("wide"), name = str("serial_number");
  host::CallResult r = run({&command, &name, &value});
  ASSERT_TRUE(r.ok) << r.error;
  ASSERT_EQ(mxGetNumberOfElements(r.outputs[0].get()), 4u);
  // The fixture returns the units as doubles, one for each column.
  for (int k = 0; k < 4; ++k) EXPECT_EQ(mxGetPr(r.outputs[0].get())[k], units[k]) << k;

  ArrayPtr empty = str("");
  r = run({&command, &name, &empty});
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(mxGetNumberOfElements(r.outputs[0].get()), 0u);
}

TEST_F(Readers, ReadersLeaveNoArraysBehind) {
  // Both counters are read before the block and again after it has destroyed its arguments and
  // results. The block takes the successful path and the error path, because an error leaves the
  // reader early and must still release what it holds.
  const size_t before = host::liveArrays();
  const size_t leakedBefore = host::leakedTemporaries();
  {
    ArrayPtr command = str("char"), name = str("firmware"), value = str("std.ihx");
    ASSERT_TRUE(run({&command, &name, &value}).ok);
    ArrayPtr bad = num(1);
    ASSERT_FALSE(run({&command, &name, &bad}).ok);
  }
  EXPECT_EQ(host::liveArrays(), before);
  EXPECT_EQ(host::leakedTemporaries(), leakedBefore);
}

// ---- the rules ----

TEST_F(Readers, DataTypeNamesMatchExactly) {
  // Any text that is not an exact name gives -1, whether it differs in case, has a trailing space
  // or carries the Complex suffix. This lookup does not cut the suffix, while the slot counting
  // tested below does.
  const struct {
    const char *name;
    double id;
  } cases[] = {{"DOUBLE", 0}, {"SINGLE", 1}, {"INT8", 2},           {"INT16", 4},
               {"INT32", 6},  {"int16", -1}, {"INT16 Complex", -1}, {"Disabled", -1},
               {"UINT8", -1}, {"", -1},      {"DOUBLE ", -1}};
  for (const auto &c : cases) {
    ArrayPtr command = str("datatype"), name = str(c.name);
    EXPECT_EQ(resultValue(run({&command, &name})), c.id) << c.name;
  }
}

TEST_F(Readers, SampleWidthAndBlockTypeFallBackWithANotice) {
  // An empty notice means that the text was recognised. A fallback value alone would not show
  // this, since "16 Bit" and an unknown width both give 2. The row with 100%s checks that the
  // user's text is printed as it stands and not used as a format.
  const struct {
    const char *rule, *text;
    double result;
    std::string notice;
  } cases[] = {
      {"samplewidth", "8 Bit", 1, ""},
      {"samplewidth", "16 Bit", 2, ""},
      {"samplewidth", "16 bit", 2, "Unknown 'sample_width' specified. Using 16 Bit.\n"},
      {"samplewidth", "", 2, "Unknown 'sample_width' specified. Using 16 Bit.\n"},
      {"transmit", "orvane_tx", 1, ""},
      {"transmit", "orvane_rx", 0, ""},
      {"transmit", "orvane_setup", 0,
       "Unknown block type specified: 'orvane_setup'. Assuming an RX block.\n"},
      {"transmit", "100%s", 0, "Unknown block type specified: '100%s'. Assuming an RX block.\n"},
  };
  for (const auto &c : cases) {
    ArrayPtr command = str(c.rule), value = str(c.text);
    // Marked anew in each round, so that the notice of an earlier row is not counted again.
    const size_t mark = host::transcriptSize();
    EXPECT_EQ(resultValue(run({&command, &value})), c.result) << c.rule << " " << c.text;
    EXPECT_EQ(host::transcriptSince(mark), c.notice) << c.rule << " " << c.text;
  }
}

// ---- countEnabledSubdevices and setBlockError, in the S-function fixture common_slots ----

// Calls common_slots in MATLAB mode: parameter 0 steers, the slot texts sit at first + k * perSlot
// and every other parameter is a filler number.
struct SlotCall {
  // The defaults are the receiver layout: slot texts at parameters 4, 9, 14 and 19, and 4 + 4 * 5
  // = 24 parameters in all.
  int slotCount = 4, first = 4, perSlot = 5, records = 4;
  // When false the fixture is told not to ask for the port count, and its report shows 0 ports.
  bool withPorts = true;
  // The parameter count the fixture is to declare. Only the test of too few parameters sets it;
  // the others leave -1.
  int declared = -1;
  // One factory for each slot, in order. A slot without one receives a filler number, which is
  // refused as a slot type if the reading gets that far.
  std::vector<std::function<mxArray *()>> slots;
  int parameterCount = 0;  // 0: just enough for the slots

  host::CallResult run() const {
    const int count = parameterCount > 0 ? parameterCount : first + slotCount * perSlot;
    std::vector<ArrayPtr> owned;
    // An S-function receives t, x, u and flag before its own parameters, so parameter 0 is the
    // fifth argument of the call.
    owned.emplace_back(mxCreateDoubleMatrix(0, 0, mxREAL));
    owned.emplace_back(mxCreateDoubleMatrix(0, 0, mxREAL));
    owned.emplace_back(mxCreateDoubleMatrix(0, 0, mxREAL));
    owned.emplace_back(mxCreateDoubleScalar(0));
    for (int k = 0; k < count; ++k) {
      mxArray *value = nullptr;
      if (k == 0) {
        value = mxCreateDoubleMatrix(1, 6, mxREAL);
        // The order of these six numbers is the fixture's interface; the test of bad steering
        // numbers below builds the same row by hand.
        const double steering[] = {double(slotCount), double(first),       double(perSlot),
                                   double(records),   withPorts ? 1.0 : 0, double(declared)};
        std::copy(steering, steering + 6, mxGetPr(value));
      }
      for (size_t s = 0; s < slots.size(); ++s) {
        // With first = 4 and perSlot = 5, slots[2] goes to parameter 14.
        if (k == first + static_cast<int>(s) * perSlot) value = slots[s]();
      }
      // The filler is a number, so a slot type read from a wrong position fails on its class
      // instead of passing unnoticed.
      if (value == nullptr) value = mxCreateDoubleScalar(k);
      owned.emplace_back(value);
    }
    std::vector<const mxArray *> borrowed;
    for (const ArrayPtr &a : owned) borrowed.push_back(a.get());
    return host::call("common_slots", 1, borrowed);
  }
};

// Keeps only the pointer, so the text must outlive the returned function. The callers pass
// literals.
std::function<mxArray *()> textOf(const char *s) {
  return [s] { return mxCreateString(s); };
}

// Adds nothing to Readers except a suite name of its own for these tests.
class Slots : public Readers {};

TEST_F(Slots, ReceiverLayoutCountsSlotsPortsAndRecordsTheirTypes) {
  SlotCall call;
  call.slots = {textOf("INT16 Complex"), textOf("INT16"), textOf("Disabled"),
                textOf("Disabled Complex")};
  // Two of the four slots count as enabled. The last one is disabled but still has its Complex
  // suffix cut and its complex flag recorded, so the flag alone does not mean that a slot is in
  // use.
  const size_t mark = host::transcriptSize();
  const host::CallResult r = call.run();
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(host::transcriptSince(mark),
            "count 2 ports 3\n"
            "record 0: enabled 1 complex 1 type 'INT16'\n"
            "record 1: enabled 1 complex 0 type 'INT16'\n"
            "record 2: enabled 0 complex 0 type 'Disabled'\n"
            "record 3: enabled 0 complex 1 type 'Disabled'\n");
}

TEST_F(Slots, TransmitterLayoutAndTextsBeyondTheNames) {
  SlotCall call;
  // Two slots of four parameters each put the texts at 4 and 8, in a list of 12.
  call.slotCount = 2;
  call.perSlot = 4;
  call.records = 2;
  call.slots = {textOf("int16"), textOf("DOUBLE Complex and more")};
  const size_t mark = host::transcriptSize();
  const host::CallResult r = call.run();
  ASSERT_TRUE(r.ok) << r.error;
  // A lower-case name is still an enabled slot; the suffix cuts everything after it.
  EXPECT_EQ(host::transcriptSince(mark),
            "count 2 ports 3\n"
            "record 0: enabled 1 complex 0 type 'int16'\n"
            "record 1: enabled 1 complex 1 type 'DOUBLE'\n");
}

TEST_F(Slots, RecordsOfAnotherCountStayUntouchedAndThePortCountIsOptional) {
  SlotCall call;
  // Three records for four slots: the counts differ, so the records keep their initial values
  // while the slots are still counted. The count is 3 because only the exact name Disabled turns a
  // slot off, and the text " Complex", whose name is empty, passes as enabled.
  call.records = 3;
  call.withPorts = false;
  call.slots = {textOf("SINGLE"), textOf(" Complex"), textOf("Disabled"), textOf("INT8 Complex")};
  const size_t mark = host::transcriptSize();
  const host::CallResult r = call.run();
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(host::transcriptSince(mark),
            "count 3 ports 0\n"
            "record 0: enabled 0 complex 0 type ''\n"
            "record 1: enabled 0 complex 0 type ''\n"
            "record 2: enabled 0 complex 0 type ''\n");
}

TEST_F(Slots, TooFewParametersForTheSlotsIsAMatlabError) {
  const char kTooFew[] =
      "SimulinkOrvaneSetup::countEnabledSubdevices: To few S-Function parameters.\n";
  SlotCall declaredTooFew;
  declaredTooFew.declared = 23;  // the receiver layout needs 24
  declaredTooFew.slots = {textOf("INT16"), textOf("INT16"), textOf("INT16"), textOf("INT16")};
  host::CallResult r = declaredTooFew.run();
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.error, kTooFew);

  // Here the declared count suffices but the call brings only 20 parameters. The last slot text,
  // at 19, is still among them, so the refusal rests on the whole layout of 24 and not on a
  // missing text.
  SlotCall suppliedTooFew = declaredTooFew;
  suppliedTooFew.declared = 24;
  suppliedTooFew.parameterCount = 20;
  r = suppliedTooFew.run();
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.error, kTooFew);
}

TEST_F(Slots, ASlotTypeThatIsNoTextIsRefusedUnderTheTemplateName) {
  SlotCall call;
  // The first slot is valid, so the error arises at the second. Its message still has the X
  // placeholders, because the name is not filled in for the slot at hand.
  call.slots = {textOf("INT16"), [] { return mxCreateDoubleScalar(4); }};
  const host::CallResult r = call.run();
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.error,
            "Parameter 'sideX_subdevX_datatype' must be of type 'char', 'double' given.\n");
}

// The record count of the steering row, the one the fixture sizes a vector by, given numbers no
// int holds (undefined to convert) or no count is.
TEST_F(Slots, TheFixtureRefusesSteeringNumbersItCannotConvert) {
  // Not a number, infinite, negative, too large and fractional: one value for each way of failing
  // to be a count.
  for (double bad : {double(NAN), double(INFINITY), -2.0, 1e300, 2.5}) {
    ArrayPtr t(mxCreateDoubleMatrix(0, 0, mxREAL)), x(mxCreateDoubleMatrix(0, 0, mxREAL)),
        u(mxCreateDoubleMatrix(0, 0, mxREAL)), flag = num(0),
                                               steering(mxCreateDoubleMatrix(1, 6, mxREAL));
    // Only the fourth number is bad. The -1 in the last place is what SlotCall passes by default,
    // so it is not the cause of the refusal.
    const double values[] = {4, 1, 1, bad, 0, -1};
    std::copy(values, values + 6, mxGetPr(steering.get()));
    const host::CallResult r = run({&t, &x, &u, &flag, &steering}, 1, "common_slots");
    EXPECT_FALSE(r.ok) << bad;
    EXPECT_EQ(r.error, "common_slots: the steering numbers must be whole, from 0 to 1000.\n")
        << bad;
  }
}

TEST_F(Slots, BlockErrorsAreCutTo511Characters) {
  const std::string text(600, 'x');
  ArrayPtr t(mxCreateDoubleMatrix(0, 0, mxREAL)), x(mxCreateDoubleMatrix(0, 0, mxREAL)),
      u(mxCreateDoubleMatrix(0, 0, mxREAL)), flag = num(0), command = str("error"),
                                             message = str(text),
                                             shortMessage = str("Could not open USRP 1.\n");
  // Text in place of the steering row selects another action of the fixture: it sets the following
  // parameter as the block error, which the host returns as the error of the call.
  host::CallResult r = run({&t, &x, &u, &flag, &command, &message}, 1, "common_slots");
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.error, text.substr(0, 511));
  // A message under the limit arrives whole, including its final line break.
  r = run({&t, &x, &u, &flag, &command, &shortMessage}, 1, "common_slots");
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.error, "Could not open USRP 1.\n");
}

// ---- setFirmwarePath ----

const char kNoModule[] =
    "Could not find the DLL of the current Mex-Function. You probably need to set the "
    "environment variable USRP_PATH by yourself.\n";
// What setFirmwarePath appends to the module's folder, in the platform's own separators.
#if defined(_WIN32)
const char kFirmwareSuffix[] = "\\..\\firmware";
#else
const char kFirmwareSuffix[] = "/../firmware";
#endif
// Differs from kNoModule in what went wrong: a module was found, but its full file name could not
// be obtained.
const char kNoName[] =
    "Could not find the name of the current Mex-Function. You probably need to set the "
    "environment variable USRP_PATH by yourself.\n";

class FirmwarePath : public ::testing::Test {
 protected:
  void SetUp() override {
    host::clearAll();
    // The process id and the test name keep the folders of parallel runs and of different tests
    // apart.
    root_ = fs::temp_directory_path() /
            ("orvane_firmware_path_" + std::to_string(::getpid()) + "_" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Process ids are used again, so a folder left by an aborted run could have the same name.
    removeTree(extended(root_));
    fs::create_directories(root_);
    // A known value, so that a test can tell a variable left alone from one that was set.
    setenv("USRP_PATH", "untouched", 1);
  }
  void TearDown() override {
    // Modules are unloaded before their files are removed, because Windows does not delete a DLL
    // that is still loaded.
    host::clearAll();
    host::setMexFolder(ORVANE_MEX_DIR);
    removeTree(extended(root_));
  }
  // MinGW's remove_all cannot take the extended form of a path; Windows' own calls can.
  static void removeTree(const fs::path &path) {
#if defined(_WIN32)
    const std::wstring folder = path.wstring();
    WIN32_FIND_DATAW entry;
    HANDLE search = FindFirstFileW((folder + L"\\*").c_str(), &entry);
    // A folder that does not exist ends here, which lets SetUp call this before anything has been
    // created.
    if (search == INVALID_HANDLE_VALUE) return;
    do {
      const std::wstring name = entry.cFileName;
      // Every listing contains these two entries. Following them would recurse without end or
      // climb into the parent folder.
      if (name == L"." || name == L"..") continue;
      if (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
        removeTree(fs::path(folder + L"\\" + name));
      } else {
        DeleteFileW((folder + L"\\" + name).c_str());
      }
    } while (FindNextFileW(search, &entry));
    // The search handle keeps the folder in use, so it is closed before the folder is removed.
    FindClose(search);
    RemoveDirectoryW(folder.c_str());
#else
    // With an error code remove_all does not throw, so leftovers do not fail a test during its
    // cleanup.
    std::error_code ignored;
    fs::remove_all(path, ignored);
#endif
  }
  // On Windows a path of MAX_PATH characters or more is reached only in its extended form ("\\?\"
  // before the full path). Elsewhere every path is its own.
  static fs::path extended(const fs::path &path) {
#if defined(_WIN32)
    // The prefix switches off Windows' own resolving of relative paths, so the path is made
    // absolute first.
    return fs::path("\\\\?\\" + fs::absolute(path).string());
#else
    return path;
#endif
  }
  // A copy of the fixture module installed as the deliverable `name` in `folder`.
  void install(const fs::path &folder, const std::string &name) {
    fs::create_directories(folder);
    fs::copy_file(ORVANE_READERS_MODULE, folder / (name + "." + host::mexext()),
                  fs::copy_options::overwrite_existing);
  }
  host::CallResult setFirmwarePath(const std::string &module) {
    ArrayPtr command = str("firmware");
    return run({&command}, 1, module);
  }
  // Separates two outcomes: a call that ended in an error fails the test here, while a call that
  // ran and answered false is returned for the caller to judge.
  static bool succeeded(const host::CallResult &r) {
    EXPECT_TRUE(r.ok) << r.error;
    return r.ok && !r.outputs.empty() && mxIsLogicalScalarTrue(r.outputs[0].get());
  }
  static std::string usrpPath() {
    const char *value = std::getenv("USRP_PATH");
    return value != nullptr ? value : "<unset>";
  }
  fs::path root_;
};

TEST_F(FirmwarePath, PointsAtTheFirmwareFolderBesideTheModuleFolder) {
  const fs::path folder = root_ / "tools" / "blocks";
  install(folder, "orvane_rx");
  host::setMexFolder(folder.string());
  const size_t mark = host::transcriptSize();
  EXPECT_TRUE(succeeded(setFirmwarePath("orvane_rx")));
  // The path is expected exactly as joined, with the step up to the parent still in it. The test
  // never creates the firmware folder, so the variable is set without one being there.
  EXPECT_EQ(usrpPath(), folder.string() + kFirmwareSuffix);
  EXPECT_EQ(host::transcriptSince(mark), "");
}

TEST_F(FirmwarePath, SecondCallChangesNothingUntilTheModuleIsLoadedAgain) {
  install(root_, "orvane_tx");
  host::setMexFolder(root_.string());
  EXPECT_TRUE(succeeded(setFirmwarePath("orvane_tx")));
  // Changes the variable behind the module's back. A second call that set it again would overwrite
  // this value.
  setenv("USRP_PATH", "set by the user", 1);
  EXPECT_TRUE(succeeded(setFirmwarePath("orvane_tx")));
  EXPECT_EQ(usrpPath(), "set by the user");
  // `clear` unloads the module; the fresh copy sets the variable once of its own.
  ASSERT_TRUE(host::clear("orvane_tx"));
  EXPECT_TRUE(succeeded(setFirmwarePath("orvane_tx")));
  EXPECT_EQ(usrpPath(), root_.string() + kFirmwareSuffix);
}

TEST_F(FirmwarePath, TakesTheFolderOfTheFirstDeliverableInTheList) {
  const fs::path setupFolder = root_ / "setup", rxFolder = root_ / "rx";
  install(setupFolder, "orvane_setup");
  install(rxFolder, "orvane_rx");
  // The host searches one folder at a time, so the folder is switched between the two loads. The
  // switch does not unload orvane_rx.
  host::setMexFolder(rxFolder.string());
  ASSERT_NE(host::loadModule("orvane_rx"), nullptr);
  host::setMexFolder(setupFolder.string());
  ASSERT_NE(host::loadModule("orvane_setup"), nullptr);
  // orvane_rx makes the call and was loaded first, yet the folder of orvane_setup wins. Neither
  // the caller nor the load order decides, only the place in the list.
  EXPECT_TRUE(succeeded(setFirmwarePath("orvane_rx")));
  EXPECT_EQ(usrpPath(), setupFolder.string() + kFirmwareSuffix);
}

TEST_F(FirmwarePath, AModuleOfAnotherNameReportsAtEveryCallAndSetsNothing) {
  host::setMexFolder(ORVANE_MEX_DIR);
  // The second round shows that a failure is not remembered as done: the notice appears again,
  // where a success would make later calls silent.
  for (int call = 0; call < 2; ++call) {
    const size_t mark = host::transcriptSize();
    EXPECT_FALSE(succeeded(setFirmwarePath(kModule)));
    EXPECT_EQ(host::transcriptSince(mark), kNoModule);
  }
  EXPECT_EQ(usrpPath(), "untouched");
}

TEST_F(FirmwarePath, AModuleLoadedByARelativePathGivesAFullPath) {
  install(root_ / "relative", "orvane_rx");
  const fs::path previous = fs::current_path();
  fs::current_path(root_);
  host::setMexFolder("relative");
  const bool ok = succeeded(setFirmwarePath("orvane_rx"));
  // Restored before the checks and before TearDown removes root_, since Windows does not delete
  // the current folder of a process.
  fs::current_path(previous);
  EXPECT_TRUE(ok);
  EXPECT_EQ(usrpPath(), (root_ / "relative").string() + kFirmwareSuffix);
}

// The full file name must fit the 1024-byte buffer (1023 characters); a longer one is refused,
// never cut. The firmware path is shorter than the file name, so it always fits then. On Windows
// the module is installed and loaded through the extended form of its path, and Wine reports the
// loaded module's name in its plain form, whose length is the one counted here.
TEST_F(FirmwarePath, FileNameTooLongForThePathBufferIsRefused) {
  const std::string fileName = std::string("orvane_rx.") + host::mexext();
  for (const size_t total : {size_t(1023), size_t(1024)}) {
    // Deep enough that folder + separator + fileName is exactly `total` characters.
    fs::path folder = fs::absolute(root_) / std::to_string(total);
    // Adds a folder of 200 letters, 201 characters with its separator, while the whole name stays
    // shorter than total. At most 200 characters are then left for the last folder, so no single
    // name exceeds the usual limit of 255.
    while (folder.string().size() + fileName.size() + 1 + 201 < total) {
      folder /= std::string(200, 'd');
    }
    // Takes from total the file name, the separator before it, the folder so far and the separator
    // before this last part.
    folder /= std::string(total - fileName.size() - 1 - folder.string().size() - 1, 'e');
    ASSERT_EQ(folder.string().size() + 1 + fileName.size(), total);
    install(extended(folder), "orvane_rx");
    // The second round needs a module loaded from the new folder with fresh statics. A copy kept
    // from the first round would report success without looking at the longer path.
    host::clearAll();
    host::setMexFolder(extended(folder).string());
    // The first round has set the variable, so the marker is put back before the refusal is
    // tested.
    setenv("USRP_PATH", "untouched", 1);
    const size_t mark = host::transcriptSize();
    const bool ok = succeeded(setFirmwarePath("orvane_rx"));
    if (total == 1023) {
      EXPECT_TRUE(ok);
      EXPECT_EQ(usrpPath(), folder.string() + kFirmwareSuffix);
      EXPECT_EQ(host::transcriptSince(mark), "");
    } else {
      EXPECT_FALSE(ok);
      EXPECT_EQ(host::transcriptSince(mark), kNoName);
      EXPECT_EQ(usrpPath(), "untouched");
    }
  }
}

}  // namespace
