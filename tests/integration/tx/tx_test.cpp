// orvane_tx as Simulink meets it: the module loaded by the emulated host from the MEX folder, its
// ports declared at model update, and runs of models on simulated USRP1 radios whose record of
// calls and transmitted samples the tests read.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "orvane/matlab_host.h"
#include "orvane/simulink.h"
#include "orvane/usrp_sim.h"
#include "standard_streams.h"

namespace {

namespace host = orvane::host;
namespace sl = orvane::simulink;
namespace sim = orvane::usrp_sim;

using Fields = std::map<std::string, std::string>;

// Dialog field names are built from a slot prefix and a suffix: kA1 + "datatype" gives
// "sideA_subdev1_datatype". The one-slot tests rely on A1 being enabled by default and B1 being
// disabled.
const char kA1[] = "sideA_subdev1_";
const char kB1[] = "sideB_subdev1_";

// Counts matches that do not overlap, since the search resumes behind the one just found: "uU"
// occurs twice in "uUuU". The needle must not be empty, or the search would resume at the same
// place and not end.
size_t occurrences(const std::string &text, const std::string &needle) {
  size_t n = 0;
  for (size_t at = text.find(needle); at != std::string::npos;
       at = text.find(needle, at + needle.size()))
    ++n;
  return n;
}

// Each test adds blocks to model_, then calls update() to check the declared ports or run() to
// step the model, and reads the engine and the simulated radio afterwards. SetUp records the
// host's counters and TearDown compares them, so a test that passes its own checks still fails if
// it leaks an array or leaves a radio open.
class TransmitterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    host::setMexFolder(ORVANE_MEX_DIR);
    sim::reset();  // radio 0: Basic Tx on side A, Flex 2400 Tx on side B
    if (standInForConsole()) {
      host::registerBuiltin("orvane_console", [](int, mxArray *plhs[], int, const mxArray *[]) {
        plhs[0] = mxCreateLogicalScalar(true);
      });
    }
    // Tests that loop over cases replace this model with a new one, also named "m", because
    // TearDown closes the model by that name.
    model_ = std::make_shared<sl::Model>("m");
    sl::openModel(model_);
    // Taken after the model is open, as baselines: TearDown looks for a difference from these
    // counts, not for zero, so arrays already alive in the process do not fail a test.
    live_ = host::liveArrays();
    leaked_ = host::leakedTemporaries();
    // transcript() returns the command window's text from this mark on. A loop that counts
    // messages per case moves the mark at the start of each case.
    mark_ = host::transcriptSize();
  }
  void TearDown() override {
    // The engine goes first, before the model is closed and the counters are read, so that nothing
    // it still holds is counted as left over.
    engine_.reset();
    sl::closeModel("m");
    EXPECT_EQ(host::liveArrays(), live_) << "arrays left alive";
    EXPECT_EQ(host::leakedTemporaries(), leaked_) << "arrays left to the host";
    if (standInForConsole()) host::unregisterBuiltin("orvane_console");
    EXPECT_EQ(sim::openHandles().tx, 0) << "a transmitter left open";
    EXPECT_EQ(sim::openHandles().rx, 0) << "a receiver left open";
    EXPECT_EQ(sim::danglingHandleUses(), 0) << "a daughterboard handle outlived its radio";
  }
  // SetUp and TearDown both ask this, so registering and unregistering stay paired. The override
  // takes effect because gtest calls SetUp once the object is fully constructed; a call from the
  // base constructor would not reach the derived class.
  virtual bool standInForConsole() const { return true; }

  // A transmitter with the given fields over the defaults (one "DOUBLE Complex" channel on A1,
  // vector length 1024, interpolation 128, radio 0).
  void addTransmitter(const std::string &name, const Fields &fields = {}) {
    model_->addBlock(name, "orvane_tx");
    // The map hands the fields over in alphabetical order, not in the order a test writes them, so
    // no test can rely on one field being set before another.
    for (const auto &[field, value] : fields) model_->setDialog(name, field, value);
  }
  void addBlock(const std::string &name, const std::string &type, const Fields &fields) {
    model_->addBlock(name, type);
    for (const auto &[field, value] : fields) model_->setDialog(name, field, value);
  }
  // Ports count from 1 here, while blockInfo().inputs counts from 0: line port 3 of the
  // transmitter is inputs[2].
  void connect(const std::string &from, int fromPort, const std::string &to, int toPort) {
    model_->addLine({from, fromPort, to, toPort});
  }
  // Stops at the model update, which is enough for ports, sample time and refused parameters; the
  // radio is left to run(). Each call replaces engine_, so read the results of one engine before
  // asking for the next.
  sl::Outcome update() {
    engine_ = std::make_unique<sl::Engine>(model_);
    return engine_->update();
  }
  // onStep is called with the step's number after that step is done: an unplug at step 1 still
  // leaves steps 0 and 1 complete. Left empty, it is not needed for the run.
  sl::Outcome run(int64_t steps, const std::function<void(int64_t)> &onStep = {}) {
    engine_ = std::make_unique<sl::Engine>(model_);
    return engine_->run(steps, onStep);
  }
  std::string transcript() const { return host::transcriptSince(mark_); }

  // sizes = orvane_tx(0, [], [], 0, p...) with the parameters a default dialog passes, of which
  // `count` are handed over.
  host::CallResult sizesQuery(size_t count) {
    // p owns the parameter arrays until the call has returned. TearDown's count of live arrays
    // also covers the ones made here.
    std::vector<host::ArrayPtr> p;
    auto number = [&p](double v) { p.emplace_back(mxCreateDoubleScalar(v)); };
    auto text = [&p](const char *v) { p.emplace_back(mxCreateString(v)); };
    // The four lines hold 4 + 4 + 4 + 5 = 17 values, the number the block declares. The second and
    // third lines are the slots A1 (enabled) and B1 (disabled). A parameter added to the block
    // needs its value here, at the same position.
    number(0), number(128), text("16 Bit"), number(1024);
    text("DOUBLE Complex"), number(0), text("off"), number(0);
    text("Disabled"), number(0), text("off"), number(0);
    number(1), number(0), number(0), text(""), text("");
    while (p.size() < count) number(0);
    // Cuts the list when fewer than 17 are wanted; the loop above has padded it with zeros when
    // more are. For 16 the last text is dropped, for 18 one zero is added.
    p.resize(count);
    // The arguments every S-function call starts with: time, states, inputs and flag. Flag 0 asks
    // for the sizes.
    std::vector<host::ArrayPtr> fixed;
    fixed.emplace_back(mxCreateDoubleScalar(0));
    fixed.emplace_back(mxCreateDoubleMatrix(0, 0, mxREAL));
    fixed.emplace_back(mxCreateDoubleMatrix(0, 0, mxREAL));
    fixed.emplace_back(mxCreateDoubleScalar(0));
    // Borrowed pointers into fixed and p. They are collected once both lists are final, since
    // resizing p afterwards could free an array that args still names.
    std::vector<const mxArray *> args;
    for (const auto &a : fixed) args.push_back(a.get());
    for (const auto &a : p) args.push_back(a.get());
    return host::call("orvane_tx", 1, args);
  }

  std::shared_ptr<sl::Model> model_;
  std::unique_ptr<sl::Engine> engine_;
  size_t live_ = 0, leaked_ = 0, mark_ = 0;
};

// ---- block setup ---------------------------------------------------------------------------

// The standard bitstream's name is longer than libusrp's make reads safely (15 bytes): the
// transmitter hands it over through USRP_FPGA, passes "" and restores the variable.
TEST_F(TransmitterTest, TheStandardBitstreamNamedInTheConfigurationBlockOpens) {
  ::unsetenv("USRP_FPGA");
  ::unsetenv("USRP_FIRMWARE");
  // The transmitter's own dialog names no bitstream; the name has to reach it from the
  // configuration block of the same model.
  addTransmitter("TX");
  addBlock("Setup", "orvane_setup", {{"bitstream", "std_2rxhb_2tx.rbf"}});
  sl::Outcome o = run(1);
  ASSERT_TRUE(o.ok) << o.error;
  const std::vector<sim::CallRecord> makes = sim::calls(0, "make");
  ASSERT_EQ(makes.size(), 1u);
  // Nothing but the separating comma is left of the text, so both image names were handed over
  // empty.
  EXPECT_EQ(makes[0].text, ",");
  // The variable was unset before the run, so restoring means unsetting it again. A null pointer
  // tells that apart from a variable left behind with an empty value, for which getenv returns "".
  EXPECT_EQ(std::getenv("USRP_FPGA"), nullptr);
  EXPECT_EQ(std::getenv("USRP_FIRMWARE"), nullptr);
}

TEST_F(TransmitterTest, DataPortsComeFirstThenFrequencyPorts) {
  addTransmitter("TX", {{std::string(kA1) + "datatype", "INT16 Complex"},
                        {std::string(kA1) + "frequency_port", "on"},
                        {std::string(kB1) + "datatype", "DOUBLE"},
                        {std::string(kB1) + "frequency_port", "on"}});
  sl::Outcome o = update();
  ASSERT_TRUE(o.ok) << o.error;
  const sl::BlockInfo &info = engine_->blockInfo("TX");
  // An ASSERT, since the loop below indexes five ports.
  ASSERT_EQ(info.inputs.size(), 5u);
  EXPECT_TRUE(info.outputs.empty());
  struct Expected {
    DTypeId type;
    int width, complexSignal, frame;
    bool contiguous;
  };
  const Expected expected[] = {{SS_INT16, 1024, COMPLEX_YES, FRAME_YES, true},
                               {SS_DOUBLE, 1024, COMPLEX_NO, FRAME_YES, true},
                               {SS_DOUBLE, 1024, COMPLEX_NO, FRAME_YES, true},
                               {SS_DOUBLE, 1, COMPLEX_NO, FRAME_NO, false},
                               {SS_DOUBLE, 1, COMPLEX_NO, FRAME_NO, false}};
  for (size_t p = 0; p < 5; ++p) {
    SCOPED_TRACE("input port " + std::to_string(p));
    const sl::PortInfo &port = info.inputs[p];
    EXPECT_EQ(port.dataType, expected[p].type);
    EXPECT_EQ(port.width, expected[p].width);
    // A frame is a column: as many rows as samples, and one column. For a frequency port both are
    // 1.
    EXPECT_EQ(port.rows, expected[p].width);
    EXPECT_EQ(port.cols, 1);
    EXPECT_EQ(port.complexSignal, expected[p].complexSignal);
    EXPECT_EQ(port.frameData, expected[p].frame);
    EXPECT_EQ(port.requiredContiguous, expected[p].contiguous);
    EXPECT_TRUE(port.directFeedThrough);
  }
  EXPECT_EQ(info.numPWork, 3);
  // The same 17 that sizesQuery has to pass for the call to be accepted.
  EXPECT_EQ(info.numSFcnParams, 17);
}

// A1 has its frequency port switched on but is disabled, so it contributes nothing. The three
// ports are all B1's: I, Q and frequency.
TEST_F(TransmitterTest, DisabledSlotAddsNoPortWhateverItsSwitch) {
  addTransmitter("TX", {{std::string(kA1) + "datatype", "Disabled"},
                        {std::string(kA1) + "frequency_port", "on"},
                        {std::string(kB1) + "datatype", "SINGLE"},
                        {std::string(kB1) + "frequency_port", "on"}});
  ASSERT_TRUE(update().ok);
  const sl::BlockInfo &info = engine_->blockInfo("TX");
  ASSERT_EQ(info.inputs.size(), 3u);
  EXPECT_EQ(info.inputs[0].dataType, SS_SINGLE);
  EXPECT_EQ(info.inputs[1].dataType, SS_SINGLE);
  // Width 1 without the contiguous requirement marks this as the frequency port and not a third
  // data port.
  EXPECT_EQ(info.inputs[2].width, 1);
  EXPECT_FALSE(info.inputs[2].requiredContiguous);
}

// The comparison is exact: another case or a leading space counts as off, without an error. The
// default transmitter has a single complex data port, so one input means that no frequency port
// was added.
TEST_F(TransmitterTest, OnlyAnExactOnGivesAFrequencyPort) {
  for (const char *value : {"On", "off", "ON", " on"}) {
    SCOPED_TRACE(value);
    model_ = std::make_shared<sl::Model>("m");
    sl::openModel(model_);
    addTransmitter("TX", {{std::string(kA1) + "frequency_port", value}});
    ASSERT_TRUE(update().ok);
    EXPECT_EQ(engine_->blockInfo("TX").inputs.size(), 1u);
  }
}

// The expected time is vector length × interpolation / 128e6 × factor: 1024 × 128 / 128e6 =
// 0.001024 s, and 2.5 times that is 0.00256 s. Factor -1 is not multiplied in but gives -1,
// Simulink's inherited sample time. A length or an interpolation of 0 gives 0.
TEST_F(TransmitterTest, SampleTimeFollowsFrameLengthInterpolationAndFactor) {
  struct Case {
    const char *vectorLength, *interpolation, *factor;
    double sampleTime;
  };
  // Without a configuration block the factor comes from its dialog answer, 1; the cases with
  // another factor set it on the radio's configuration block.
  const Case cases[] = {{"1024", "128", "1", 0.001024},  {"1000", "128", "1", 0.001},
                        {"1024", "128", "2.5", 0.00256}, {"1024", "128", "-1", -1.0},
                        {"0", "128", "1", 0.0},          {"1024", "0", "1", 0.0}};
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.vectorLength) + " / " + c.interpolation + " / " + c.factor);
    model_ = std::make_shared<sl::Model>("m");
    sl::openModel(model_);
    // The transmitter's interpolation is stored in the dialog field called "decimation".
    addTransmitter("TX", {{"vector_length", c.vectorLength}, {"decimation", c.interpolation}});
    addBlock("Setup", "orvane_setup", {{"sample_time_factor", c.factor}});
    sl::Outcome o = update();
    ASSERT_TRUE(o.ok) << o.error;
    EXPECT_DOUBLE_EQ(engine_->blockInfo("TX").sampleTime, c.sampleTime);
    EXPECT_EQ(engine_->blockInfo("TX").offsetTime, 0.0);
  }
}

// Each refusal comes at model update, before a radio is involved. Disabling A1 is enough to
// disable every slot, as B1 is disabled by default. Type names must match in full and in case, and
// 65537 is the first value above the decimation limit.
TEST_F(TransmitterTest, RefusedSampleTimeFactorsAndDisabledSlots) {
  struct Case {
    Fields transmitter;
    const char *factor;
    const char *error;
  };
  const Case cases[] = {
      {{}, "0", "'Sample Time Factor' of orvane_setup must be non-negative or -1. Got 0.000000.\n"},
      {{},
       "-2",
       "'Sample Time Factor' of orvane_setup must be non-negative or -1. Got -2.000000.\n"},
      {{{std::string(kA1) + "datatype", "Disabled"}}, "1", "All subdevices are disabled.\n"},
      {{{std::string(kA1) + "datatype", "int16"}},
       "1",
       "Unknown 'data_type' parameter: 'int16'.\n"},
      {{{std::string(kA1) + "datatype", "DOUBLE Complex Complex"}},
       "1",
       "Unknown 'data_type' parameter: 'DOUBLE Complex Complex'.\n"},
      {{{"decimation", "65537"}},
       "1",
       "Parameter 'decimation' is out of range. Must be between 0 and 65536.\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.error);
    model_ = std::make_shared<sl::Model>("m");
    sl::openModel(model_);
    addTransmitter("TX", c.transmitter);
    addBlock("Setup", "orvane_setup", {{"sample_time_factor", c.factor}});
    sl::Outcome o = update();
    EXPECT_FALSE(o.ok);
    // The whole text is compared, with its line end, so a second message appended to the first
    // would fail here too.
    EXPECT_EQ(o.error, c.error);
  }
}

TEST_F(TransmitterTest, WrongParameterCountLeavesTheMessageToSimulink) {
  // One parameter too few and one too many; the call with exactly 17 below shows that the count
  // alone caused the refusal.
  for (size_t count : {16u, 18u}) {
    SCOPED_TRACE(count);
    host::CallResult r = sizesQuery(count);
    ASSERT_FALSE(r.ok);
    // Position 0 means that the error begins with this text; what follows it is left open.
    EXPECT_EQ(r.error.find("S-function 'orvane_tx' is expecting 17 parameters"), 0u) << r.error;
  }
  host::CallResult r = sizesQuery(17);
  ASSERT_TRUE(r.ok) << r.error;
}

// ---- start ---------------------------------------------------------------------------------

TEST_F(TransmitterTest, BothSlotsGiveTheTwoChannelMultiplexerValue) {
  addTransmitter("TX", {{std::string(kA1) + "datatype", "INT16 Complex"},
                        {std::string(kA1) + "frequency", "10e6"},
                        {std::string(kB1) + "datatype", "DOUBLE"},
                        {std::string(kB1) + "frequency", "2.45e9"}});
  sl::Outcome o = run(1);
  ASSERT_TRUE(o.ok) << o.error;
  const auto mux = sim::calls(0, "set_mux");
  ASSERT_EQ(mux.size(), 1u);
  // Side A's part is the lower byte and side B's the upper one. Channel 0 gives 0x98, channel 1
  // gives 0xBA, hence 0xBA98 for both slots.
  EXPECT_EQ(mux[0].word, 0xBA98u);
  const auto tunes = sim::calls(0, "tune");
  ASSERT_EQ(tunes.size(), 2u);
  EXPECT_EQ(tunes[0].side, 0);
  EXPECT_EQ(tunes[0].channel, 0);
  EXPECT_EQ(tunes[1].side, 1);
  EXPECT_EQ(tunes[1].channel, 1);
  const auto enables = sim::calls(0, "set_enable");
  ASSERT_EQ(enables.size(), 2u);
  EXPECT_EQ(enables[0].side, 0);
  EXPECT_EQ(enables[1].side, 1);
  EXPECT_EQ(enables[1].value, 1.0);
  // The start leaves automatic transmit/receive switching and the sample format alone; a call to
  // either would show up here.
  EXPECT_TRUE(sim::calls(0, "set_auto_tr").empty());
  EXPECT_TRUE(sim::calls(0, "set_format").empty());
  // One write per step of both channels: 1024 samples × 2 channels × 4 bytes.
  EXPECT_EQ(sim::transmittedCount(0, 0), 1024u);
  EXPECT_EQ(sim::transmittedCount(0, 1), 1024u);
}

TEST_F(TransmitterTest, OnlySideBIsChannelZeroWithItsOwnValue) {
  addTransmitter("TX", {{std::string(kA1) + "datatype", "Disabled"},
                        {std::string(kB1) + "datatype", "SINGLE Complex"},
                        {std::string(kB1) + "frequency", "2.45e9"}});
  sl::Outcome o = run(1);
  ASSERT_TRUE(o.ok) << o.error;
  const auto mux = sim::calls(0, "set_mux");
  ASSERT_EQ(mux.size(), 1u);
  // B1 alone is channel 0, so it gets the byte 0x98 that A1 gets when alone, but in side B's
  // position: 0x98 << 8 = 0x9800.
  EXPECT_EQ(mux[0].word, 0x9800u);
  const auto tunes = sim::calls(0, "tune");
  ASSERT_EQ(tunes.size(), 1u);
  EXPECT_EQ(tunes[0].channel, 0);
  EXPECT_EQ(tunes[0].side, 1);
}

// "8 Bit" is accepted without a message and "12 Bit" draws a warning, but all three widths put the
// same 1024 samples on the radio.
TEST_F(TransmitterTest, SampleWidthIsReadButNeverChangesTheFormat) {
  for (const char *width : {"8 Bit", "16 Bit", "12 Bit"}) {
    SCOPED_TRACE(width);
    model_ = std::make_shared<sl::Model>("m");
    sl::openModel(model_);
    // Moves the mark so that a warning from the previous width is not counted again for this one.
    mark_ = host::transcriptSize();
    addTransmitter("TX", {{"sample_width", width}});
    sl::Outcome o = run(1);
    ASSERT_TRUE(o.ok) << o.error;
    EXPECT_EQ(occurrences(transcript(), "Unknown 'sample_width' specified. Using 16 Bit.\n"),
              std::string(width) == "12 Bit" ? 1u : 0u);
    EXPECT_EQ(sim::transmittedCount(0, 0), 1024u) << "16-bit values, 4 bytes a sample";
    // The next width's sample count has to start from an empty record.
    sim::reset();
  }
}

TEST_F(TransmitterTest, UsbBlockSizeNotAMultipleOf512WarnsAndUsesTheDefault) {
  const char kWarning[] =
      "'usb_block_size' must be a multiple of 512. Using the default value instead.\n";
  // 512 and 1536 are whole packets but not whole multiples of two packets.
  for (const char *size : {"1000", "0", "4096", "512", "1536", "513"}) {
    SCOPED_TRACE(size);
    model_ = std::make_shared<sl::Model>("m");
    sl::openModel(model_);
    mark_ = host::transcriptSize();
    // Clears the record of calls, so that exactly one make is expected for each size.
    sim::clearCalls(0);
    addTransmitter("TX", {{"usb_block_size", size}, {"usb_nblocks", "16"}});
    sl::Outcome o = run(1);
    ASSERT_TRUE(o.ok) << o.error;
    // 513 and 1000 leave a remainder when divided by 512. Zero leaves none, so it passes without a
    // warning.
    const bool refused = std::string(size) == "1000" || std::string(size) == "513";
    EXPECT_EQ(occurrences(transcript(), kWarning), refused ? 1u : 0u);
    const auto makes = sim::calls(0, "make");
    ASSERT_EQ(makes.size(), 1u);
    // A refused size is handed over as 0, just as a dialog value of "0" is. The block count is
    // independent of this and stays 16 either way.
    EXPECT_EQ(makes[0].blockSize, refused ? 0 : std::stoi(size));
    EXPECT_EQ(makes[0].blockCount, 16);
  }
}

TEST_F(TransmitterTest, MissingSubdeviceOnSideBIsReportedAfterSideA) {
  sim::Config config;
  // The list gives side A first, then side B: side A keeps its Basic Tx and side B is left without
  // a subdevice.
  config.radios[0].tx = {sim::dbidFromName("Basic Tx"), sim::kNoSubdevices};
  sim::configure(config);
  addTransmitter("TX", {{std::string(kB1) + "datatype", "INT16 Complex"}});
  sl::Outcome o = run(1);
  EXPECT_FALSE(o.ok);
  EXPECT_EQ(o.error, "There is no subdevice 0 on side B of USRP 0.\n");
  // A1 was configured before: tuned, gained, switched on.
  EXPECT_EQ(sim::calls(0, "tune").size(), 1u);
  EXPECT_EQ(sim::calls(0, "set_enable").size(), 1u);
  // The multiplexer value is set once the slots are configured, so a failure on B1 ends the start
  // before it.
  EXPECT_TRUE(sim::calls(0, "set_mux").empty());
}

TEST_F(TransmitterTest, AbsentRadioStoresNoConnection) {
  addTransmitter("TX", {{"usrp_number", "3"}});
  sl::Outcome o = run(1);
  EXPECT_FALSE(o.ok);
  EXPECT_EQ(o.error, "Could not connect to USRP 3: Can't open usrp.\n");
  // The transmitter does not fall back on radio 0, which is present.
  EXPECT_TRUE(sim::calls(0, "make").empty());
}

// In External mode all three steps succeed without a radio. With nothing opened there is nothing
// to release, so the block does not ask Simulink to call its terminate function on exit.
TEST_F(TransmitterTest, ExternalModeOpensNothingAndSetsNoOption) {
  model_->simulationMode = sl::SimulationMode::External;
  addTransmitter("TX");
  sl::Outcome o = run(3);
  ASSERT_TRUE(o.ok) << o.error;
  EXPECT_TRUE(sim::calls(0, "make").empty());
  EXPECT_EQ(engine_->blockInfo("TX").options & SS_OPTION_CALL_TERMINATE_ON_EXIT, 0u);
}

TEST_F(TransmitterTest, EveryStartStepReportsItsOwnFailureAndTerminateReleasesTheRadio) {
  struct Case {
    const char *operation;  // injected into the simulated radio ("" for none)
    Fields fields;
    const char *error;
  };
  // The case without an operation injects no fault: its vector length alone makes the start fail.
  // 1000 samples of 4 bytes are 4000 bytes, which is no whole number of 512-byte packets, whereas
  // 1024 samples make 4096 bytes, eight packets.
  const Case cases[] = {
      {"make", {}, "Could not connect to USRP 0: Can't open usrp.\n"},
      {"tune",
       {{std::string(kA1) + "frequency", "1e6"}},
       "Could not tune subdevice 0 on side A of USRP 0 to the target frequency of 1000000.000000 "
       "Hz.\n"},
      {"set_gain",
       {{std::string(kA1) + "gain", "-5"}},
       "Could not set the gain of subdevice 0 on side A of USRP 0 to -5.000000 dB.\n"},
      {"set_enable", {}, "Could not enable the tramsmitter on side A of USRP 0.\n"},
      {"set_mux", {}, "Could not set the TX MUX value to '00000098'.\n"},
      {"",
       {{"vector_length", "1000"}},
       "Could not allocate memory for the local buffer of the USRP 0.\n"},
      {"start", {}, "Could not start streaming of data to the USRP 0.\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.error);
    // The reset comes before the injection, so that the fault belongs to this case alone and the
    // calls counted below start from none.
    sim::reset();
    model_ = std::make_shared<sl::Model>("m");
    sl::openModel(model_);
    if (*c.operation != '\0') sim::failOperation(0, c.operation, sim::Direction::tx);
    addTransmitter("TX", c.fields);
    sl::Outcome o = run(2);
    EXPECT_FALSE(o.ok);
    EXPECT_EQ(o.error, c.error);
    EXPECT_EQ(sim::openHandles().tx, 0) << "terminate releases what the start opened";
    EXPECT_EQ(sim::transmittedCount(0, 0), 0u) << "nothing is written after a failed start";
    // When make itself fails there is no radio to stop. After any later failure, terminate must
    // stop the opened one exactly once.
    if (std::string(c.operation) != "make") {
      EXPECT_EQ(sim::calls(0, "stop").size(), 1u) << "the opened radio is stopped once";
    }
  }
}

TEST_F(TransmitterTest, BasicTransmitterCannotTuneBeyondItsUpconverter) {
  // A Basic Tx has no LO: 50 MHz lies beyond the DUC's 44 MHz reach.
  addTransmitter("TX", {{std::string(kA1) + "frequency", "50e6"}});
  sl::Outcome o = run(1);
  EXPECT_FALSE(o.ok);
  EXPECT_EQ(o.error,
            "Could not tune subdevice 0 on side A of USRP 0 to the target frequency of "
            "50000000.000000 Hz.\n");
}

// ---- input step ----------------------------------------------------------------------------

TEST_F(TransmitterTest, RetunesOncePerChangeBeforeThatStepsFrameIsWritten) {
  // Two complex slots take the data ports 1 and 2, so B1's frequency port is port 3.
  addTransmitter("TX", {{std::string(kA1) + "datatype", "INT16 Complex"},
                        {std::string(kB1) + "datatype", "INT16 Complex"},
                        {std::string(kB1) + "frequency", "2.45e9"},
                        {std::string(kB1) + "frequency_port", "on"}});
  // Each pair is a step number and the value from that step on. Steps 1 to 49 repeat the frequency
  // of step 0 and must not tune again.
  addBlock("F", "step", {{"steps", "[[0, 2.45e9], [50, 2.46e9]]"}});
  connect("F", 1, "TX", 3);
  std::vector<size_t> tunesAfterStep;
  sl::Outcome o = run(60, [&](int64_t) { tunesAfterStep.push_back(sim::calls(0, "tune").size()); });
  ASSERT_TRUE(o.ok) << o.error;
  ASSERT_EQ(tunesAfterStep.size(), 60u);
  // Start tunes A1 and B1; step 0 retunes B1 (its last frequency starts at -1), step 50 again.
  EXPECT_EQ(tunesAfterStep[0], 3u);
  EXPECT_EQ(tunesAfterStep[49], 3u);
  EXPECT_EQ(tunesAfterStep[50], 4u);
  EXPECT_EQ(tunesAfterStep[59], 4u);
  const auto tunes = sim::calls(0, "tune");
  EXPECT_EQ(tunes[3].value, 2.46e9);
  EXPECT_EQ(tunes[3].channel, 1) << "B1 is transmit channel 1: its own DUC is retuned";
  EXPECT_EQ(tunes[3].side, 1);
}

// The sample count shows the order within a step: the retune comes before the write, so the step
// whose retune fails adds no frame.
TEST_F(TransmitterTest, RetuneFailureWritesNothingInThatStep) {
  // The message names the radio the start opened: radio 1 is a second radio attached here.
  sim::RadioConfig second;
  second.serial = "00000001";
  sim::attachRadio(second);
  const struct Case {
    int radio;
    Fields fields;
    const char *steps;
    int port;  // the frequency port, after the data ports (1-based, as lines count them)
    int tunesBefore;
    int64_t runSteps;
    const char *error;
    uint64_t written;
    const char *why;
  } cases[] = {
      // Start tunes A1 and B1, step 0 retunes B1: the fourth tune is the one of step 5.
      {0,
       {{std::string(kB1) + "datatype", "DOUBLE Complex"},
        {std::string(kB1) + "frequency", "2.45e9"},
        {std::string(kB1) + "frequency_port", "on"}},
       "[[0, 2.45e9], [5, 2.46e9]]",
       3,
       3,
       10,
       "Could not tune subdevice 0 on side B of USRP 0 to the target frequency of "
       "2460000000.000000 Hz.\n",
       5u * 1024,
       "steps 0 to 4 written, step 5 not"},
      // Start tunes A1, step 0 retunes it: the third tune is the one of step 3.
      {1,
       {{"usrp_number", "1"}, {std::string(kA1) + "frequency_port", "on"}},
       "[[0, 1e6], [3, 2e6]]",
       2,
       2,
       6,
       "Could not tune subdevice 0 on side A of USRP 1 to the target frequency of "
       "2000000.000000 Hz.\n",
       3u * 1024,
       "steps 0 to 2 written, step 3 not"},
  };
  // The two cases use different radios, so their sample counts do not mix although the simulator
  // is not reset between them.
  for (const Case &c : cases) {
    SCOPED_TRACE("radio " + std::to_string(c.radio));
    model_ = std::make_shared<sl::Model>("m");
    sl::openModel(model_);
    addTransmitter("TX", c.fields);
    addBlock("F", "step", {{"steps", c.steps}});
    connect("F", 1, "TX", c.port);
    // Lets tunesBefore tunes succeed and then fails one. With 3, the fourth tune fails, which the
    // first case reaches at step 5.
    sim::failOperation(c.radio, "tune", sim::Direction::tx, 1, c.tunesBefore);
    sl::Outcome o = run(c.runSteps);
    EXPECT_FALSE(o.ok);
    EXPECT_EQ(o.error, c.error);
    EXPECT_EQ(sim::transmittedCount(c.radio, 0), c.written) << c.why;
  }
}

// A frequency no board tunes to never reaches libusrp, whose fold would hang (the simulated radio
// ends the process for 1e18 Hz): at start from the dialog and at run time from the frequency
// input, it is refused with the message of a refused tune, before that step's frame is written.
TEST_F(TransmitterTest, AFrequencyNoBoardTunesToIsRefusedBeforeTheRadio) {
  // NaN needs its own cases: it compares false with every number, so a check for "below the
  // minimum or above the maximum" would let it through.
  const struct Case {
    bool atStart;
    const char *value;
    const char *shown;
  } cases[] = {{true, "1e18", "1000000000000000000.000000"},
               {true, "NaN", "nan"},
               {true, "-1.5e12", "-1500000000000.000000"},
               {false, "Inf", "inf"},
               {false, "NaN", "nan"},
               {false, "-1e18", "-1000000000000000000.000000"}};
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.atStart ? "start: " : "input: ") + c.value);
    sim::reset();
    model_ = std::make_shared<sl::Model>("m");
    sl::openModel(model_);
    if (c.atStart) {
      addTransmitter("TX", {{std::string(kA1) + "frequency", c.value}});
    } else {
      addTransmitter("TX", {{std::string(kA1) + "frequency_port", "on"}});
      addBlock("F", "constant", {{"value", c.value}});
      connect("F", 1, "TX", 2);
    }
    sl::Outcome o = run(3);
    EXPECT_EQ(o.error, std::string("Could not tune subdevice 0 on side A of USRP 0 to the target "
                                   "frequency of ") +
                           c.shown + " Hz.\n");
    // The callback tells the two paths apart: a dialog value is refused while starting, an input
    // value in the first output step.
    EXPECT_EQ(o.callback, c.atStart ? "mdlStart" : "mdlOutputs");
    EXPECT_EQ(sim::calls(0, "tune").size(), c.atStart ? 0u : 1u) << "only the start's tune";
    // This holds for the input cases as well, since the bad value is already there at step 0,
    // before its frame is written.
    EXPECT_EQ(sim::transmittedCount(0, 0), 0u);
    EXPECT_EQ(sim::calls(0, "stop").size(), 1u);
  }
}

// An input is tuned to when it differs from the last one, and the last one starts at -1. A
// constant -1 therefore never looks like a change.
TEST_F(TransmitterTest, ConstantMinusOneRetunesNothing) {
  addTransmitter("TX", {{std::string(kA1) + "frequency_port", "on"}});
  addBlock("F", "constant", {{"value", "-1"}});
  connect("F", 1, "TX", 2);
  ASSERT_TRUE(run(5).ok);
  EXPECT_EQ(sim::calls(0, "tune").size(), 1u) << "the start's tune only";
}

// Both blocks run in the same loaded module, so the radio and the last frequency must be kept per
// block. If they were shared, T0's changes could reach radio 1 or hide a retune.
TEST_F(TransmitterTest, TwoTransmittersRetuneOnlyTheirOwnSlots) {
  sim::RadioConfig second;
  second.serial = "00000001";
  sim::attachRadio(second);
  addTransmitter("T0", {{std::string(kA1) + "frequency_port", "on"}});
  addTransmitter("T1", {{"usrp_number", "1"}});
  addBlock("F", "step", {{"steps", "[[0, 1e6], [3, 2e6]]"}});
  connect("F", 1, "T0", 2);
  ASSERT_TRUE(run(6).ok);
  EXPECT_EQ(sim::calls(0, "tune").size(), 3u);  // start, step 0, step 3
  EXPECT_EQ(sim::calls(1, "tune").size(), 1u);  // start only
}

// ---- samples --------------------------------------------------------------------------------

TEST_F(TransmitterTest, AnEmptyFrameStepsWithoutSamples) {
  // Ports of width 0 have no samples to place: each step writes an empty frame, as the receiver
  // reads one.
  addTransmitter("TX", {{"vector_length", "0"}, {std::string(kA1) + "datatype", "INT16"}});
  sim::recordStream(0, true);
  sl::Outcome o = run(3);
  ASSERT_TRUE(o.ok) << o.error;
  EXPECT_EQ(engine_->stepsRun(), 3);
  const std::vector<sim::StreamRecord> writes = sim::streamRecord(0);
  // One empty write per step is expected, not none: the step must still reach the radio.
  ASSERT_EQ(writes.size(), 3u);
  for (const sim::StreamRecord &w : writes) {
    EXPECT_EQ(w.direction, sim::Direction::tx);
    EXPECT_EQ(w.length, 0);
  }
}

// What the radio must receive for one input value of each element type.
int16_t expectedValue(DTypeId type, double v) {
  switch (type) {
    case SS_INT8:
    case SS_INT16:
      // These types fit into 16 bits, so the value passes unchanged.
      return static_cast<int16_t>(v);
    case SS_INT32:
      // Keeps the low 16 bits: 40003 becomes 40003 - 65536 = -25533. The detour over unsigned
      // types makes the reduction well defined.
      return static_cast<int16_t>(
          static_cast<uint16_t>(static_cast<uint32_t>(static_cast<int32_t>(v))));
    default: {
      // Fractions are cut towards zero, then the value wraps as an INT32 does: 40000.5 becomes
      // 40000 and then -25536. NaN and values outside the 32-bit range give 0. The range is
      // checked before the cast because converting such a double to int32_t is undefined in C++.
      const double t = std::trunc(v);
      if (std::isnan(t) || t < -2147483648.0 || t > 2147483647.0) return 0;
      return static_cast<int16_t>(
          static_cast<uint16_t>(static_cast<uint32_t>(static_cast<int32_t>(t))));
    }
  }
}

TEST_F(TransmitterTest, TransmittedSamplesAreTheInputFramesConverted) {
  struct Type {
    const char *name;
    DTypeId id;
    const char *amplitude;  // big enough to wrap 16 bits where the type carries more
  };
  const Type types[] = {{"INT8", SS_INT8, "1"},
                        {"INT16", SS_INT16, "97"},
                        {"INT32", SS_INT32, "40003"},
                        {"SINGLE", SS_SINGLE, "1.75"},
                        {"DOUBLE", SS_DOUBLE, "40000.5"}};
  for (const Type &type : types) {
    for (bool complex : {true, false}) {
      SCOPED_TRACE(std::string(type.name) + (complex ? " Complex" : " pair"));
      sim::reset();
      model_ = std::make_shared<sl::Model>("m");
      sl::openModel(model_);
      const std::string datatype = std::string(type.name) + (complex ? " Complex" : "");
      addTransmitter("TX", {{std::string(kA1) + "datatype", datatype},
                            {std::string(kB1) + "datatype", datatype},
                            {std::string(kB1) + "frequency", "2.45e9"},
                            {"vector_length", "512"}});
      const int portsPerSlot = complex ? 1 : 2;
      // Slot A1 takes a ramp, slot B1 a tone, so the two channels differ.
      addBlock("A", "source",
               {{"signal", "ramp"},
                {"amplitude", type.amplitude},
                {"datatype", datatype},
                {"vector_length", "512"}});
      addBlock("B", "source",
               {{"signal", "tone"},
                {"amplitude", "3000.5"},
                {"frequency", "3e3"},
                {"datatype", datatype},
                {"vector_length", "512"}});
      addBlock("SinkA", "sink", {{"inputs", std::to_string(portsPerSlot)}});
      addBlock("SinkB", "sink", {{"inputs", std::to_string(portsPerSlot)}});
      for (int p = 1; p <= portsPerSlot; ++p) {
        connect("A", p, "TX", p);
        connect("B", p, "TX", portsPerSlot + p);
        // The sinks record the very signals that feed the transmitter, so the expected samples
        // come from the recording and the test need not know how a source computes its waveform.
        connect("A", p, "SinkA", p);
        connect("B", p, "SinkB", p);
      }
      sl::Outcome o = run(3);
      ASSERT_TRUE(o.ok) << o.error;
      const char *sinks[] = {"SinkA", "SinkB"};
      for (int channel = 0; channel < 2; ++channel) {
        const std::vector<sl::Recording> &rec = engine_->recording(sinks[channel]);
        const std::vector<std::complex<int16_t>> sent = sim::transmitted(0, channel);
        ASSERT_EQ(sent.size(), 3u * 512);
        for (size_t t = 0; t < sent.size(); ++t) {
          const double i = complex ? rec[0].values[2 * t] : rec[0].values[t];
          const double q = complex ? rec[0].values[2 * t + 1] : rec[1].values[t];
          ASSERT_EQ(sent[t].real(), expectedValue(type.id, i))
              << "channel " << channel << " t " << t;
          ASSERT_EQ(sent[t].imag(), expectedValue(type.id, q))
              << "channel " << channel << " t " << t;
        }
      }
    }
  }
}

// A radio unplugged in the middle of a run, by the simulator's API between steps or by its
// configuration at a step: the write of the next step fails, the block says so in its own words,
// the run ends there, and terminate releases the radio though stop fails.
TEST_F(TransmitterTest, AnUnpluggedRadioFailsTheNextWriteAndIsReleased) {
  // One model serves both passes: run() makes a new engine each time, and only the simulator is
  // reset.
  addTransmitter("TX");
  for (const bool configured : {false, true}) {
    SCOPED_TRACE(configured ? "unplugAtStep 2" : "unplug() after step 1");
    sim::reset();
    if (configured) {
      sim::Config config;
      config.radios[0].unplugAtStep = 2;
      sim::configure(config);
    }
    ::testing::internal::CaptureStderr();
    // Both variants lose the radio between the end of step 1 and the write of step 2, so the
    // expectations below hold for either.
    const sl::Outcome o = run(5, [&](int64_t step) {
      if (!configured && step == 1) sim::unplug(0);
    });
    const std::string errors = ::testing::internal::GetCapturedStderr();
    EXPECT_FALSE(o.ok);
    EXPECT_EQ(o.error, "Writing to the USRP failed.\n");
    EXPECT_EQ(o.callback, "mdlOutputs");
    EXPECT_EQ(engine_->stepsRun(), 2);
    EXPECT_EQ(sim::transmittedCount(0, 0), 2u * 1024) << "the frames before the unplug";
    // The run includes the terminate, so the captured text holds the lines of the failed write
    // followed by the line of the failed stop.
    EXPECT_EQ(errors,
              "fusb::_submit_urb: No such device\n_submit_urb failed\n"
              "usrp_basic_tx: failed to stop end point\n");
    EXPECT_EQ(sim::openHandles().tx, 0) << "terminate released the radio";
    const std::vector<sim::CallRecord> stops = sim::calls(0, "stop");
    ASSERT_EQ(stops.size(), 1u);
    EXPECT_FALSE(stops[0].result);
  }
}

class TransmitterConsoleTest : public TransmitterTest {
 protected:
  bool standInForConsole() const override { return false; }
};

TEST_F(TransmitterConsoleTest, UnderrunShowsInTheCommandWindowAndTheRunGoesOn) {
  // The redirection takes this process's standard streams and its teardown closes them: the
  // checks come after they are back.
  const orvane_test::SavedStreams streams;
  addTransmitter("TX");
  // The fault hits one write in the middle of the run, which leaves steps after it to show that
  // the run continues.
  sim::failStream(0, sim::Direction::tx, 2, sim::StreamFault::underrun);
  const sl::Outcome o = run(4);
  // Called before the module is cleared, so that text still held back reaches the transcript; its
  // result is checked once the streams are restored.
  const host::CallResult flush = host::call("orvane_console", 0, {});
  host::clear("orvane_console");
  streams.restore();
  ASSERT_TRUE(o.ok) << o.error;
  ASSERT_TRUE(flush.ok) << flush.error;
  EXPECT_EQ(occurrences(transcript(), "uU"), 1u) << transcript();
  // The frame of the step with the underrun counts as well: 4 × 1024 samples.
  EXPECT_EQ(sim::transmittedCount(0, 0), 4u * 1024);
}

}  // namespace
