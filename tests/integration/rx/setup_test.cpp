// What orvane_rx declares at model update (ports, sample time, work vectors), the messages of its
// setup, and the parameter readers as the block's parameters meet them.
#include <cfloat>
#include <cstdio>
#include <string>
#include <vector>

#include "rx_test_support.h"

namespace rxtest {
namespace {

using rxtest::operator<<;

// Positions of the parameters the dialog passes.
constexpr int kVectorLengthParam = 3;
// The four slots lie one after another from here, five parameters apart, so the same field of slot
// k is found at 5 * k further on: 4 + 15 = 19 is the data type of B2, and 6 + 5 = 11 is the
// frequency port of A2. Tests below add these offsets by hand, so a parameter inserted within a
// slot breaks them.
constexpr int kA1DataTypeParam = 4;
constexpr int kA1FrequencyPortParam = 6;

// Rows of the sizes vector of the MATLAB-mode query.
constexpr int kOutputWidthRow = 2;
// The two width rows are totals over the ports of a direction, not the width of one port: three
// outputs of 4 samples each show up as 12.
constexpr int kInputWidthRow = 3;
constexpr int kSampleTimesRow = 6;
constexpr int kParameterCountRow = 7;
constexpr int kInputPortsRow = 8;
constexpr int kOutputPortsRow = 9;
constexpr int kPWorkRow = 10;
constexpr int kOptionsRow = 11;

// Digits before the decimal point of the largest double, as "%f" prints them. The range message
// that contains them is cut at 255 characters: 65 characters of text up to the minus sign leave
// room for the first 190 digits, so the rest never takes part in the comparison.
const std::string kDoubleMaxDigits =
    "179769313486231570814527423731704356798070567525844996598917476803157260780028538760589558632"
    "766878171540458953514382464234321326889464182768467546703537516986049910576551282076245490090"
    "389328944075868508455133942304583236903222948165808559332123348274797826204144723168738177180"
    "919299881250404026184124858368";

using SetupTest = ReceiverTest;

struct PortExpectation {
  DTypeId type;
  int complexSignal;
};

// One choice of data types and the ports it must lead to. A type ending in " Complex" gives one
// complex port, a plain type gives two real ports of that type, and a disabled slot gives none.
// The test reads four entries of dataTypes without checking the count, so a shorter list would be
// read past its end.
struct PortCase {
  const char *name;
  std::vector<std::string> dataTypes;  // A1, A2, B1, B2
  std::vector<PortExpectation> outputs;
};

class OutputPortTest : public ReceiverTest, public ::testing::WithParamInterface<PortCase> {};

// Writes the four data types into the dialog, runs a model update only, and compares the declared
// ports position by position. A frame has 256 samples whatever the type, so the size checks are
// the same for each case.
TEST_P(OutputPortTest, EnabledSlotsGetPortsInSlotOrder) {
  const PortCase &c = GetParam();
  Fields fields = {{"vector_length", "256"}};
  for (int k = 0; k < 4; ++k) fields[slotField(k, "datatype")] = c.dataTypes[k];
  addReceiver("RX", fields);
  sl::Outcome o = update();
  ASSERT_TRUE(o.ok) << o.error;
  const sl::BlockInfo &info = engine().blockInfo("RX");
  // The count has to stop the test when it is wrong: the loop below uses positions of the expected
  // list to index the declared one.
  ASSERT_EQ(info.outputs.size(), c.outputs.size());
  for (size_t p = 0; p < c.outputs.size(); ++p) {
    SCOPED_TRACE("output port " + std::to_string(p));
    EXPECT_EQ(info.outputs[p].dataType, c.outputs[p].type);
    EXPECT_EQ(info.outputs[p].complexSignal, c.outputs[p].complexSignal);
    EXPECT_EQ(info.outputs[p].frameData, FRAME_YES);
    EXPECT_EQ(info.outputs[p].rows, 256);
    EXPECT_EQ(info.outputs[p].cols, 1);
    EXPECT_EQ(info.outputs[p].width, 256);
  }
  // No case here sets a frequency_port, so an input port would mean that a slot got one without
  // being asked.
  EXPECT_TRUE(info.inputs.empty());
  EXPECT_EQ(info.numPWork, 5);
  EXPECT_EQ(info.numSFcnParams, 29);
  // The option to terminate on exit is added at simulation start, so after an update alone it must
  // still be absent.
  EXPECT_EQ(info.options, 0u) << "setup sets no options";
}

// Port counts follow from the slots: ComplexAndPair gives 1 + 2 = 3, FourPairs 4 * 2 = 8,
// EveryTypeOnce 1 + 2 + 1 + 1 = 5, and OnlyB2 gives 2. The last one also shows that "Disabled
// Complex" disables a slot just as "Disabled" does, and that the first enabled slot starts at port
// 0 wherever it stands.
INSTANTIATE_TEST_SUITE_P(
    Slots, OutputPortTest,
    ::testing::Values(
        PortCase{"ComplexAndPair",
                 {"INT16 Complex", "Disabled", "DOUBLE", "Disabled"},
                 {{SS_INT16, COMPLEX_YES}, {SS_DOUBLE, COMPLEX_NO}, {SS_DOUBLE, COMPLEX_NO}}},
        PortCase{"FourPairs",
                 {"SINGLE", "SINGLE", "SINGLE", "SINGLE"},
                 {{SS_SINGLE, COMPLEX_NO},
                  {SS_SINGLE, COMPLEX_NO},
                  {SS_SINGLE, COMPLEX_NO},
                  {SS_SINGLE, COMPLEX_NO},
                  {SS_SINGLE, COMPLEX_NO},
                  {SS_SINGLE, COMPLEX_NO},
                  {SS_SINGLE, COMPLEX_NO},
                  {SS_SINGLE, COMPLEX_NO}}},
        PortCase{"EveryTypeOnce",
                 {"INT8 Complex", "INT32", "SINGLE Complex", "DOUBLE Complex"},
                 {{SS_INT8, COMPLEX_YES},
                  {SS_INT32, COMPLEX_NO},
                  {SS_INT32, COMPLEX_NO},
                  {SS_SINGLE, COMPLEX_YES},
                  {SS_DOUBLE, COMPLEX_YES}}},
        PortCase{"OnlyB2",
                 {"Disabled", "Disabled Complex", "Disabled", "INT16"},
                 {{SS_INT16, COMPLEX_NO}, {SS_INT16, COMPLEX_NO}}}),
    [](const ::testing::TestParamInfo<PortCase> &info) { return std::string(info.param.name); });

// The two lists run in parallel over A1, A2, B1 and B2 and need four entries each. The switches
// are kept as raw dialog text because their spelling is part of what is tested.
struct FrequencyPortCase {
  const char *name;
  std::vector<std::string> dataTypes;
  std::vector<std::string> switches;
  int inputs;
};

class FrequencyPortTest : public ReceiverTest,
                          public ::testing::WithParamInterface<FrequencyPortCase> {};

// An input port needs two things at once: an enabled slot and the switch text "on", letter for
// letter. Both fields are written for all four slots, so the defaults of the test support have no
// say in the count.
TEST_P(FrequencyPortTest, OnlyAnExactOnOfAnEnabledSlotGivesAPort) {
  const FrequencyPortCase &c = GetParam();
  Fields fields;
  for (int k = 0; k < 4; ++k) {
    fields[slotField(k, "datatype")] = c.dataTypes[k];
    fields[slotField(k, "frequency_port")] = c.switches[k];
  }
  addReceiver("RX", fields);
  sl::Outcome o = update();
  ASSERT_TRUE(o.ok) << o.error;
  const sl::BlockInfo &info = engine().blockInfo("RX");
  ASSERT_EQ(static_cast<int>(info.inputs.size()), c.inputs);
  for (const sl::PortInfo &in : info.inputs) {
    EXPECT_EQ(in.dataType, SS_DOUBLE);
    EXPECT_EQ(in.complexSignal, COMPLEX_NO);
    EXPECT_EQ(in.frameData, FRAME_NO);
    EXPECT_EQ(in.rows, 1);
    EXPECT_EQ(in.cols, 1);
    EXPECT_EQ(in.width, 1);
    // Direct feedthrough tells Simulink that the input is used while the outputs are computed, so
    // the block that drives the frequency runs earlier in the same step.
    EXPECT_TRUE(in.directFeedThrough);
  }
}

// In A1AndB2 all four slots are enabled but two are switched off, which leaves 2. In the next case
// three switches are on, but their slots are disabled, which leaves 0. "On" with a capital counts
// as off and raises no error. AllFour has eight output ports but 4 inputs, since a slot gets one
// frequency port even when its data leaves as a pair.
INSTANTIATE_TEST_SUITE_P(
    Switches, FrequencyPortTest,
    ::testing::Values(FrequencyPortCase{"A1AndB2",
                                        {"DOUBLE Complex", "DOUBLE", "INT16", "INT16 Complex"},
                                        {"on", "off", "off", "on"},
                                        2},
                      FrequencyPortCase{"DisabledSlotWithOn",
                                        {"DOUBLE Complex", "Disabled", "Disabled", "Disabled"},
                                        {"off", "on", "on", "on"},
                                        0},
                      FrequencyPortCase{"CapitalOnAndOff",
                                        {"DOUBLE Complex", "DOUBLE", "Disabled", "Disabled"},
                                        {"On", "off", "off", "off"},
                                        0},
                      FrequencyPortCase{"AllFour",
                                        {"INT8", "INT8", "INT8", "INT8"},
                                        {"on", "on", "on", "on"},
                                        4}),
    [](const ::testing::TestParamInfo<FrequencyPortCase> &info) {
      return std::string(info.param.name);
    });

// Zero is the lowest length the reader accepts. The port is still declared, with width 0, and the
// sample time becomes 0 * decimation / 64e6 = 0 whatever the decimation is, so neither step may
// treat the empty frame as an error.
TEST_F(SetupTest, ZeroVectorLengthGivesEmptyPortsAndAZeroSampleTime) {
  addReceiver("RX", {{"vector_length", "0"}});
  sl::Outcome o = update();
  ASSERT_TRUE(o.ok) << o.error;
  const sl::BlockInfo &info = engine().blockInfo("RX");
  ASSERT_EQ(info.outputs.size(), 1u);
  EXPECT_EQ(info.outputs[0].width, 0);
  EXPECT_EQ(info.sampleTime, 0.0);
  EXPECT_EQ(info.offsetTime, 0.0);
}

// The widest frame a dialog accepts asks for 32 GiB of output port buffer (a complex double per
// sample), and four channels of 2^28 samples for 4 GiB each: beyond what the host allocates, the
// update fails at once with the block named, before any of it is allocated.
TEST_F(SetupTest, AFrameBeyondTheHostsAllocationLimitFailsTheUpdateNamingTheBlock) {
  // The second case names three slots and relies on the default of A1, a single complex output,
  // for the fourth channel. A complex double takes 16 bytes, so 2147483647 samples need just under
  // 32 GiB and 268435456 samples need 4 GiB for each port.
  const std::vector<Fields> cases = {
      {{"vector_length", "2147483647"}},
      {{"vector_length", "268435456"},
       {"sideA_subdev2_datatype", "DOUBLE Complex"},
       {"sideB_subdev1_datatype", "DOUBLE Complex"},
       {"sideB_subdev2_datatype", "DOUBLE Complex"}},
  };
  for (const Fields &fields : cases) {
    SCOPED_TRACE(fields.at("vector_length"));
    addReceiver("RX", fields);
    sl::Outcome o = update();
    EXPECT_FALSE(o.ok);
    EXPECT_EQ(o.error, "Out of memory while allocating the output port buffers of 'm/RX'.");
    EXPECT_EQ(o.block, "m/RX");
    // The next pass adds another block called "RX" to the same model, so the one that has just
    // failed must be gone by then.
    model().blocks().clear();
  }
}

// Lengths, decimations and factors are dialog texts, so that they pass through the same evaluation
// and the same readers as a user's entries. The expected time is in seconds per frame.
struct SampleTimeCase {
  const char *name;
  const char *vectorLength;
  const char *decimation;
  const char *factor;  // the configuration block's sample_time_factor; "" for no such block
  double sampleTime;
};

class SampleTimeTest : public ReceiverTest, public ::testing::WithParamInterface<SampleTimeCase> {};

// The expected time is vector_length * decimation / 64e6 * factor, for example 1000 * 64 / 64e6 =
// 0.001, and 0.0025 with a factor of 2.5. A model without a configuration block has to behave like
// one whose factor is 1.
TEST_P(SampleTimeTest, FrameDurationTimesTheFactor) {
  const SampleTimeCase &c = GetParam();
  addReceiver("RX", {{"vector_length", c.vectorLength}, {"decimation", c.decimation}});
  if (*c.factor != '\0') addConfiguration("Setup", {{"sample_time_factor", c.factor}});
  sl::Outcome o = update();
  ASSERT_TRUE(o.ok) << o.error;
  const sl::BlockInfo &info = engine().blockInfo("RX");
  // The time is the result of floating-point products and quotients, so a few units in the last
  // place are allowed. The offset is a plain zero and is compared exactly.
  EXPECT_DOUBLE_EQ(info.sampleTime, c.sampleTime);
  EXPECT_EQ(info.offsetTime, 0.0);
}

// A factor of -1 is handed on as the sample time -1, Simulink's mark for an inherited one, and is
// not multiplied with the frame duration. A decimation loses its fraction: 4.7 counts as 4, and
// 64000000.5 is accepted because it counts as 64000000, which gives 1 * 64000000 / 64e6 = 1
// second.
INSTANTIATE_TEST_SUITE_P(
    Factors, SampleTimeTest,
    ::testing::Values(SampleTimeCase{"NoConfigurationBlock", "1000", "64", "", 0.001},
                      SampleTimeCase{"FactorOne", "1000", "64", "1", 0.001},
                      SampleTimeCase{"FactorTwoAndAHalf", "1000", "64", "2.5", 0.0025},
                      SampleTimeCase{"Inherited", "1000", "64", "-1", -1.0},
                      SampleTimeCase{"DecimationReadTruncated", "1024", "4.7", "1",
                                     1024 * 4 / 64e6},
                      SampleTimeCase{"DecimationJustAboveItsMaximum", "1", "64000000.5", "1", 1.0}),
    [](const ::testing::TestParamInfo<SampleTimeCase> &info) {
      return std::string(info.param.name);
    });

// Empty receiver fields leave the receiver at its defaults, which suits the cases whose bad value
// sits in the configuration block. The error is the whole text, including its final newline,
// because it is compared for equality.
struct UpdateErrorCase {
  const char *name;
  Fields receiver;
  Fields configuration;  // empty: no configuration block
  std::string error;
};

class UpdateErrorTest : public ReceiverTest,
                        public ::testing::WithParamInterface<UpdateErrorCase> {};

TEST_P(UpdateErrorTest, StopsTheUpdateWithTheBlocksMessage) {
  const UpdateErrorCase &c = GetParam();
  addReceiver("RX", c.receiver);
  if (!c.configuration.empty()) addConfiguration("Setup", c.configuration);
  sl::Outcome o = update();
  EXPECT_FALSE(o.ok);
  EXPECT_EQ(o.error, c.error);
  // The receiver is named even when the bad value belongs to the configuration block, because it
  // is the receiver that reads the factor and raises the error.
  EXPECT_EQ(o.block, "m/RX");
}

// Both spellings of a disabled slot are mixed on purpose: if one of them counted as enabled, the
// update would not end in the message about all subdevices.
const Fields kAllDisabled = {{"sideA_subdev1_datatype", "Disabled"},
                             {"sideA_subdev2_datatype", "Disabled Complex"},
                             {"sideB_subdev1_datatype", "Disabled"},
                             {"sideB_subdev2_datatype", "Disabled"}};

// Type names are matched with their case, after one " Complex" at the end is taken off, which is
// why 'Double Complex' is reported as 'Double'. The factor meets two checks: Inf already fails in
// the reader's range check, while NaN gets past the reader and is refused by the block's own rule.
// A NaN vector length, in contrast, is refused by its reader. A decimation of 3.9 lies below the
// minimum of 4 and is not rounded up.
INSTANTIATE_TEST_SUITE_P(
    Messages, UpdateErrorTest,
    ::testing::Values(
        UpdateErrorCase{"AllDisabled", kAllDisabled, {}, "All subdevices are disabled.\n"},
        UpdateErrorCase{"LowerCaseTypeName",
                        {{"sideB_subdev1_datatype", "int16"}},
                        {},
                        "Unknown 'data_type' parameter: 'int16'.\n"},
        UpdateErrorCase{"LowerCaseComplexTypeName",
                        {{"sideA_subdev1_datatype", "Double Complex"}},
                        {},
                        "Unknown 'data_type' parameter: 'Double'.\n"},
        // " Complex" ends the text: anything after it makes the text no data type's.
        UpdateErrorCase{"ComplexTwice",
                        {{"sideA_subdev1_datatype", "DOUBLE Complex Complex"}},
                        {},
                        "Unknown 'data_type' parameter: 'DOUBLE Complex Complex'.\n"},
        UpdateErrorCase{"TextAfterComplex",
                        {{"sideB_subdev2_datatype", "INT16 Complexity"}},
                        {},
                        "Unknown 'data_type' parameter: 'INT16 Complexity'.\n"},
        UpdateErrorCase{"DisabledComplexTwice",
                        {{"sideA_subdev2_datatype", "Disabled Complex Complex"}},
                        {},
                        "Unknown 'data_type' parameter: 'Disabled Complex Complex'.\n"},
        UpdateErrorCase{"FactorZero",
                        {},
                        {{"sample_time_factor", "0"}},
                        "'Sample Time Factor' of orvane_setup must be non-negative or -1. Got "
                        "0.000000.\n"},
        UpdateErrorCase{"FactorMinusTwo",
                        {},
                        {{"sample_time_factor", "-2"}},
                        "'Sample Time Factor' of orvane_setup must be non-negative or -1. Got "
                        "-2.000000.\n"},
        UpdateErrorCase{"FactorNaN",
                        {},
                        {{"sample_time_factor", "NaN"}},
                        "'Sample Time Factor' of orvane_setup must be non-negative or -1. Got "
                        "nan.\n"},
        UpdateErrorCase{"EmptyVectorLength",
                        {{"vector_length", "[]"}},
                        {},
                        "Parameter 'vector_length' must be a scalar, not an array. The parameter "
                        "has 0 elements.\n"},
        UpdateErrorCase{"TwoVectorLengths",
                        {{"vector_length", "[1 2]"}},
                        {},
                        "Parameter 'vector_length' must be a scalar, not an array. The parameter "
                        "has 2 elements.\n"},
        UpdateErrorCase{"ComplexVectorLength",
                        {{"vector_length", "1+2i"}},
                        {},
                        "Parameter 'vector_length' must not be complex.\n"},
        UpdateErrorCase{"VectorLengthBeyondInt32",
                        {{"vector_length", "2147483648"}},
                        {},
                        "Parameter 'vector_length' is out of range. Must be between 0 and "
                        "2147483647.\n"},
        UpdateErrorCase{"VectorLengthNaN",
                        {{"vector_length", "NaN"}},
                        {},
                        "Parameter 'vector_length' is out of range. Must be between 0 and "
                        "2147483647.\n"},
        UpdateErrorCase{"NegativeVectorLength",
                        {{"vector_length", "-1"}},
                        {},
                        "Parameter 'vector_length' is out of range. Must be between 0 and "
                        "2147483647.\n"},
        UpdateErrorCase{"DecimationBelowFour",
                        {{"decimation", "3.9"}},
                        {},
                        "Parameter 'decimation' is out of range. Must be between 4 and "
                        "64000000.\n"},
        UpdateErrorCase{
            "InfiniteFactorCutAt255",
            {},
            {{"sample_time_factor", "Inf"}},
            ("Parameter 'sample_time_factor' is out of range. Must be between -" + kDoubleMaxDigits)
                .substr(0, 255)}),
    [](const ::testing::TestParamInfo<UpdateErrorCase> &info) {
      return std::string(info.param.name);
    });

// The message is limited to 511 characters, a 512-byte buffer less its terminating zero. The text
// before the name takes 32 of them, so 479 of the 600 letters remain, and the closing quote and
// the newline are lost. An overlong name must end in this shortened message, not in a write past
// the buffer.
TEST_F(SetupTest, ALongTypeNameIsCutToTheBlockMessageBuffer) {
  const std::string name(600, 'X');
  addReceiver("RX", {{"sideA_subdev1_datatype", name + " Complex"}});
  sl::Outcome o = update();
  EXPECT_FALSE(o.ok);
  EXPECT_EQ(o.error, ("Unknown 'data_type' parameter: '" + name).substr(0, 511));
}

// Uses the fixture's call counter to show that an update calls the console once, then swaps in a
// console that raises an error and expects the second update to succeed all the same.
TEST_F(SetupTest, EveryUpdateRunsTheConsoleFirstAndSurvivesAFailingOne) {
  addPlainReceiver(parameterList(29));
  ASSERT_TRUE(update().ok);
  EXPECT_EQ(consoleCalls_, 1);

  // A console that fails (or is missing) must not stop the block: its error is dropped.
  host::unregisterBuiltin("orvane_console");
  // The replacement still counts its calls, which tells a dropped error apart from a console that
  // was never called. It captures the running test, so it must not be called once this test is
  // over.
  host::registerBuiltin("orvane_console", [this](int, mxArray *[], int, const mxArray *[]) {
    ++consoleCalls_;
    mexErrMsgTxt("console unavailable");
  });
  // Taken after the first update, so the search below covers the output of the second one only.
  const size_t mark = host::transcriptSize();
  sl::Outcome o = update();
  EXPECT_TRUE(o.ok) << o.error;
  EXPECT_EQ(consoleCalls_, 2);
  EXPECT_EQ(host::transcriptSince(mark).find("console unavailable"), std::string::npos);
}

// ---- the parameter count, which Simulink checks itself ----------------------------------------

class ParameterCountTest : public ReceiverTest, public ::testing::WithParamInterface<int> {};

// Simulink compares the counts between the block's setup and its other work. The callback name
// shows that the message comes from that check and not from one of the block's readers. The word
// "only" appears for too few parameters and not for too many: "but only 28 were" but "but 30
// were".
TEST_P(ParameterCountTest, OnlySimulinksOwnMessage) {
  const int given = GetParam();
  // A vector_length no reader accepts and no enabled slot: a block that went on reading after
  // the count would report one of those instead.
  addPlainReceiver(parameterList(given, "[]", "'Disabled'"));
  sl::Outcome o = update();
  EXPECT_FALSE(o.ok);
  EXPECT_EQ(o.callback, "parameter count");
  EXPECT_EQ(o.error,
            "Error in 'm/RX' while executing MEX-file 'orvane_rx': S-function "
            "'orvane_rx' is expecting 29 parameters but " +
                std::string(given < 29 ? "only " : "") + std::to_string(given) +
                " were specified in its dialog");
  EXPECT_EQ(consoleCalls_, 1) << "the console runs before the count is known";
}

INSTANTIATE_TEST_SUITE_P(Counts, ParameterCountTest, ::testing::Values(28, 30));

// Here the S-function is called as a plain MATLAB function, without a model. The same mismatch
// therefore gives a shorter text, with no block path in front and no mention of a dialog.
TEST_F(SetupTest, MatlabModeWithTheWrongCountGivesTheCountMessage) {
  std::vector<host::ArrayPtr> p = defaultParameters();
  p.pop_back();
  host::CallResult r = sizesQuery(borrowed(p));
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.error,
            "S-function 'orvane_rx' is expecting 29 parameters but only 28 were specified");
}

// ---- the sizes query: parameters of any class ---------------------------------------------------

TEST_F(SetupTest, SizesQueryReportsPortsAndWorkVectors) {
  std::vector<host::ArrayPtr> p = defaultParameters();
  p[kVectorLengthParam].reset(mxCreateDoubleScalar(4.7));  // read as 4
  p[kA1FrequencyPortParam].reset(mxCreateString("on"));
  p[kA1DataTypeParam + 15].reset(mxCreateString("INT8"));  // B2 as a pair
  host::CallResult r = sizesQuery(borrowed(p));
  ASSERT_TRUE(r.ok) << r.error;
  ASSERT_EQ(r.outputs.size(), 1u);
  // The pointer leads into the array held by the call result, so the result has to stay alive
  // until the last row is read.
  const double *sizes = mxGetPr(r.outputs[0].get());
  EXPECT_EQ(sizes[kOutputWidthRow], 3 * 4);
  EXPECT_EQ(sizes[kInputWidthRow], 1);
  EXPECT_EQ(sizes[kSampleTimesRow], 1);
  EXPECT_EQ(sizes[kParameterCountRow], 29);
  EXPECT_EQ(sizes[kInputPortsRow], 1);
  EXPECT_EQ(sizes[kOutputPortsRow], 3);
  EXPECT_EQ(sizes[kPWorkRow], 5);
  EXPECT_EQ(sizes[kOptionsRow], 0);
}

// One parameter of a class the dialog texts of the other tests do not produce, with the message
// its reader must raise.
struct ReaderCase {
  const char *name;
  int parameter;
  // A function instead of a ready array: the array is created inside the running test, and each
  // run gets one of its own to hand over to the parameter list.
  std::function<mxArray *()> make;
  std::string error;
};

class SizesReaderTest : public ReceiverTest, public ::testing::WithParamInterface<ReaderCase> {};

// Starts from a valid parameter list and replaces a single entry, so an error can only come from
// that entry. The reset releases the default array and takes over the new one.
TEST_P(SizesReaderTest, RaisesTheReadersMessage) {
  const ReaderCase &c = GetParam();
  std::vector<host::ArrayPtr> p = defaultParameters();
  p[c.parameter].reset(c.make());
  host::CallResult r = sizesQuery(borrowed(p));
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.error, c.error);
}

// Nothing owns the returned array yet; the callers pass it straight to an owning pointer's reset.
mxArray *int32Scalar(int32_t v) {
  mxArray *a = mxCreateNumericMatrix(1, 1, mxINT32_CLASS, mxREAL);
  *static_cast<int32_t *>(mxGetData(a)) = v;
  return a;
}

// The class is checked, not the value: an int32 1024 or a logical true is refused although the
// number itself would do. The slot readers say 'sideX_subdevX', so the message does not tell which
// slot was wrong. An empty text has the right class and fails one step later, as an unknown type
// name.
INSTANTIATE_TEST_SUITE_P(
    Classes, SizesReaderTest,
    ::testing::Values(
        ReaderCase{"Int32VectorLength", kVectorLengthParam, [] { return int32Scalar(1024); },
                   "Parameter 'vector_length' must be of type 'double', 'int32' given.\n"},
        ReaderCase{"LogicalVectorLength", kVectorLengthParam,
                   [] { return mxCreateLogicalScalar(true); },
                   "Parameter 'vector_length' must be of type 'double', 'logical' given.\n"},
        ReaderCase{"TextVectorLength", kVectorLengthParam, [] { return mxCreateString("1"); },
                   "Parameter 'vector_length' must be of type 'double', 'char' given.\n"},
        ReaderCase{"NumericDataType", kA1DataTypeParam, [] { return mxCreateDoubleScalar(1); },
                   "Parameter 'sideX_subdevX_datatype' must be of type 'char', 'double' "
                   "given.\n"},
        ReaderCase{"NumericFrequencyPort", kA1FrequencyPortParam,
                   [] { return mxCreateDoubleScalar(1); },
                   "Parameter 'sideX_subdevX_frequency_port' must be of type 'char', 'double' "
                   "given.\n"},
        ReaderCase{"LogicalFrequencyPort", kA1FrequencyPortParam,
                   [] { return mxCreateLogicalScalar(true); },
                   "Parameter 'sideX_subdevX_frequency_port' must be of type 'char', 'logical' "
                   "given.\n"},
        ReaderCase{"EmptyTypeTextIsAnUnknownType", kA1DataTypeParam,
                   [] { return mxCreateString(""); }, "Unknown 'data_type' parameter: ''.\n"}),
    [](const ::testing::TestParamInfo<ReaderCase> &info) { return std::string(info.param.name); });

// An int32 in this place would raise the reader's class message, as it does for A1 in the table
// above, so a successful query proves that the reader was not called. This lets a disabled slot
// carry leftover values without stopping the model.
TEST_F(SetupTest, FrequencyPortOfADisabledSlotIsNeverRead) {
  std::vector<host::ArrayPtr> p = defaultParameters();
  p[kA1FrequencyPortParam + 5].reset(int32Scalar(1));  // A2, disabled
  host::CallResult r = sizesQuery(borrowed(p));
  EXPECT_TRUE(r.ok) << r.error;
}

}  // namespace
}  // namespace rxtest
