// orvane_rx while it runs: retuning from its frequency inputs (once per change, on the slot's own
// channel, per block), what a failed read or retune reports, and overruns that only warn.
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "rx_test_support.h"

namespace rxtest {
namespace {

using rxtest::operator<<;

using OutputTest = ReceiverTest;

std::vector<double> tuneTargets(int radio) {
  std::vector<double> targets;
  for (const sim::CallRecord &r : callsOf(radio, "tune")) targets.push_back(r.value);
  return targets;
}

// The step after which each tune call of the run was made (-1: at start).
std::vector<int64_t> tuneSteps(const std::vector<size_t> &countAfterStep, size_t atStart) {
  std::vector<int64_t> steps;
  size_t seen = atStart;
  for (size_t k = 0; k < countAfterStep.size(); ++k) {
    for (; seen < countAfterStep[k]; ++seen) steps.push_back(static_cast<int64_t>(k));
  }
  return steps;
}

class RetuneTest : public ReceiverTest {
 protected:
  // Runs `steps` steps, noting after each how many tune calls radio 0 has had.
  sl::Outcome runCountingTunes(int64_t steps, int radio = 0) {
    counts_.clear();
    return run(steps, [this, radio](int64_t) { counts_.push_back(callsOf(radio, "tune").size()); });
  }
  std::vector<size_t> counts_;
};

TEST_F(RetuneTest, AConstantInputRetunesOnceInTheFirstStep) {
  addReceiver("RX", {{"sideA_subdev1_frequency", "1e6"}, {"sideA_subdev1_frequency_port", "on"}});
  addConstant("F", "100e6", "RX", 1);
  sl::Outcome o = runCountingTunes(10);
  ASSERT_TRUE(o.ok) << o.error;
  EXPECT_EQ(tuneTargets(0), (std::vector<double>{1e6, 100e6}));
  EXPECT_EQ(tuneSteps(counts_, 1), (std::vector<int64_t>{0}));
}

TEST_F(RetuneTest, AChangeRetunesOnceInTheStepItArrives) {
  addReceiver("RX", {{"sideA_subdev1_frequency_port", "on"}});
  model().addBlock("F", "step");
  model().setDialog("F", "steps", "[0 100e6; 50 100.001e6]");
  model().addLine({"F", 1, "RX", 1});
  sl::Outcome o = runCountingTunes(60);
  ASSERT_TRUE(o.ok) << o.error;
  EXPECT_EQ(tuneTargets(0), (std::vector<double>{0, 100e6, 100.001e6}));
  EXPECT_EQ(tuneSteps(counts_, 1), (std::vector<int64_t>{0, 50}));
  const std::vector<sim::CallRecord> tunes = callsOf(0, "tune");
  EXPECT_TRUE(tunes.back().result);
  EXPECT_EQ(tunes.back().channel, 0);
}

TEST_F(RetuneTest, MinusOneFromTheStartRetunesNothing) {
  addReceiver("RX", {{"sideA_subdev1_frequency_port", "on"}});
  addConstant("F", "-1", "RX", 1);
  sl::Outcome o = runCountingTunes(5);
  ASSERT_TRUE(o.ok) << o.error;
  EXPECT_EQ(tuneTargets(0), (std::vector<double>{0}));
}

TEST_F(RetuneTest, TheSmallestDifferenceCounts) {
  addReceiver("RX", {{"sideA_subdev1_frequency_port", "on"}});
  model().addBlock("F", "step");
  model().setDialog("F", "steps", "[0 1e6; 2 1000000.0000000001; 4 1000000.0000000001]");
  model().addLine({"F", 1, "RX", 1});
  sl::Outcome o = runCountingTunes(6);
  ASSERT_TRUE(o.ok) << o.error;
  EXPECT_EQ(tuneSteps(counts_, 1), (std::vector<int64_t>{0, 2}));
}

// Each slot with a frequency port retunes its own receive channel; the numbering of the ports
// follows the enabled slots with "on" in slot order (A1 port 1, B2 port 2 here).
TEST_F(RetuneTest, EachSlotRetunesItsOwnChannel) {
  addReceiver("RX", {{"sideA_subdev1_datatype", "INT16"},
                     {"sideA_subdev1_frequency_port", "on"},
                     {"sideA_subdev2_datatype", "INT16"},
                     {"sideB_subdev1_datatype", "INT16"},
                     {"sideB_subdev2_datatype", "INT16"},
                     {"sideB_subdev2_frequency_port", "on"}});
  addConfiguration("Setup", {{"bitstream", "std_4rx_0tx.rbf"}});
  addConstant("FA1", "1e6", "RX", 1);
  addConstant("FB2", "3e6", "RX", 2);
  sl::Outcome o = run(2);
  ASSERT_TRUE(o.ok) << o.error;
  const std::vector<sim::CallRecord> tunes = callsOf(0, "tune");
  ASSERT_EQ(tunes.size(), 4u + 2u);  // four at start, two in the first step
  EXPECT_EQ(tunes[4].value, 1e6);
  EXPECT_EQ(tunes[4].channel, 0);
  EXPECT_EQ(tunes[4].side, 0);
  EXPECT_EQ(tunes[4].subdev, 0);
  EXPECT_EQ(tunes[5].value, 3e6);
  EXPECT_EQ(tunes[5].channel, 3);
  EXPECT_EQ(tunes[5].side, 1);
  EXPECT_EQ(tunes[5].subdev, 1);
}

TEST_F(RetuneTest, RetuningASecondSlotLeavesTheFirstChannelAlone) {
  addReceiver("RX", {{"sideA_subdev1_datatype", "DOUBLE"},
                     {"sideA_subdev1_frequency", "1e6"},
                     {"sideB_subdev1_datatype", "DOUBLE"},
                     {"sideB_subdev1_frequency_port", "on"}});
  addConstant("F", "2e6", "RX", 1);
  sl::Outcome o = run(3);
  ASSERT_TRUE(o.ok) << o.error;
  const std::vector<sim::CallRecord> tunes = callsOf(0, "tune");
  ASSERT_EQ(tunes.size(), 3u);
  EXPECT_EQ(tunes[2].channel, 1);
  EXPECT_EQ(tunes[2].side, 1);
  // Channel 0's converter stays where the start put it.
  const std::vector<sim::CallRecord> ddc = callsOf(0, "set_rx_freq");
  ASSERT_FALSE(ddc.empty());
  for (const sim::CallRecord &r : ddc) {
    if (r.channel == 0) {
      EXPECT_EQ(r.value, ddc.front().value);
    }
  }
}

TEST_F(RetuneTest, TheIAndQChoiceRetunesSubdeviceTwo) {
  addReceiver("RX", {{"sideA_subdev1_antenna", "I&Q (BasicRX/LFRX only)"},
                     {"sideA_subdev1_frequency_port", "on"}});
  addConstant("F", "5e6", "RX", 1);
  sl::Outcome o = run(1);
  ASSERT_TRUE(o.ok) << o.error;
  const std::vector<sim::CallRecord> tunes = callsOf(0, "tune");
  ASSERT_EQ(tunes.size(), 2u);
  EXPECT_EQ(tunes[1].subdev, 2);
}

TEST_F(RetuneTest, ARefusedRetuneNamesTheSlot) {
  addReceiver("RX", {{"sideA_subdev1_datatype", "Disabled"},
                     {"sideB_subdev2_datatype", "INT16 Complex"},
                     {"sideB_subdev2_frequency_port", "on"}});
  addConstant("F", "3e6", "RX", 1);
  sim::failOperation(0, "tune", sim::Direction::rx, 1, 1);  // the start's tune passes
  sl::Outcome o = run(4);
  EXPECT_FALSE(o.ok);
  EXPECT_EQ(o.error,
            "Could not tune subdevice 1 on side B of USRP 0 to the target frequency of "
            "3000000.000000 Hz.\n");
  EXPECT_EQ(o.callback, "mdlOutputs");
  EXPECT_EQ(engine().stepsRun(), 0);
  EXPECT_EQ(callsOf(0, "stop").size(), 1u);
}

TEST_F(RetuneTest, ARefusedRetuneStopsTheLaterSlotsOfThatStep) {
  addReceiver("RX", {{"sideA_subdev1_datatype", "INT16"},
                     {"sideA_subdev1_frequency_port", "on"},
                     {"sideB_subdev1_datatype", "INT16"},
                     {"sideB_subdev1_frequency_port", "on"}});
  addConstant("FA", "1e6", "RX", 1);
  addConstant("FB", "2e6", "RX", 2);
  sim::failOperation(0, "tune", sim::Direction::rx, 1, 2);
  sl::Outcome o = run(2);
  EXPECT_EQ(o.error,
            "Could not tune subdevice 0 on side A of USRP 0 to the target frequency of "
            "1000000.000000 Hz.\n");
  EXPECT_EQ(tuneTargets(0), (std::vector<double>{0, 0, 1e6}));
}

// A frequency input that no board tunes to stops the run with the tune message, as a refused
// retune does, without asking libusrp (whose fold would never return for an infinite value, and
// for which the simulated radio ends the process).
struct UntunableCase {
  const char *name;
  const char *value;
  const char *shown;  // as the message prints it
};

class UntunableInputTest : public RetuneTest,
                           public ::testing::WithParamInterface<UntunableCase> {};

TEST_P(UntunableInputTest, StopsTheRunBeforeTheRadioIsAsked) {
  const UntunableCase &c = GetParam();
  addReceiver("RX", {{"sideA_subdev1_frequency_port", "on"}});
  addConstant("F", c.value, "RX", 1);
  sl::Outcome o = run(3);
  EXPECT_EQ(o.error,
            std::string("Could not tune subdevice 0 on side A of USRP 0 to the target frequency "
                        "of ") +
                c.shown + " Hz.\n");
  EXPECT_EQ(o.callback, "mdlOutputs");
  EXPECT_EQ(tuneTargets(0), (std::vector<double>{0})) << "the start's tune only";
  EXPECT_EQ(callsOf(0, "stop").size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(
    Values, UntunableInputTest,
    ::testing::Values(UntunableCase{"Infinity", "Inf", "inf"},
                      UntunableCase{"MinusInfinity", "-Inf", "-inf"},
                      UntunableCase{"NaN", "NaN", "nan"},
                      UntunableCase{"WhereTheFoldWouldHang", "1e18", "1000000000000000000.000000"},
                      UntunableCase{"BeyondTheBound", "-2e12", "-2000000000000.000000"}),
    [](const ::testing::TestParamInfo<UntunableCase> &info) {
      return std::string(info.param.name);
    });

TEST_F(RetuneTest, AFrequencyInputAtTheBoundIsTuned) {
  addReceiver("RX", {{"sideA_subdev1_frequency_port", "on"}});
  model().addBlock("F", "step");
  model().setDialog("F", "steps", "[0 1e12; 2 -1e12]");
  model().addLine({"F", 1, "RX", 1});
  sl::Outcome o = run(3);
  ASSERT_TRUE(o.ok) << o.error;
  EXPECT_EQ(tuneTargets(0), (std::vector<double>{0, 1e12, -1e12}));
}

TEST_F(RetuneTest, TwoBlocksKeepTheirOwnTables) {
  sim::Config config =
      configWith({radioWith("Basic Rx", "Basic Rx"), radioWith("Basic Rx", "Basic Rx"),
                  radioWith("Basic Rx", "None")});
  config.radios[1].serial = "5e4b1c23";
  config.radios[2].serial = "6f5c2d34";
  sim::configure(config);
  addReceiver("RX0", {{"sideA_subdev1_frequency_port", "on"}});
  addReceiver("RX1", {{"usrp_number", "1"}, {"sideA_subdev1_frequency_port", "on"}});
  addReceiver("RX2", {{"usrp_number", "2"}});
  addConstant("F0", "100e6", "RX0", 1);
  model().addBlock("F1", "step");
  model().setDialog("F1", "steps", "[0 5e6; 3 6e6]");
  model().addLine({"F1", 1, "RX1", 1});
  sl::Outcome o = run(6);
  ASSERT_TRUE(o.ok) << o.error;
  EXPECT_EQ(tuneTargets(0), (std::vector<double>{0, 100e6}));
  EXPECT_EQ(tuneTargets(1), (std::vector<double>{0, 5e6, 6e6}));
  EXPECT_EQ(tuneTargets(2), (std::vector<double>{0}));
}

// ---- reading ----------------------------------------------------------------------------------

struct ReadFailureCase {
  const char *name;
  sim::StreamFault fault;
  std::string stderrText;
};

class ReadFailureTest : public ReceiverTest,
                        public ::testing::WithParamInterface<ReadFailureCase> {};

TEST_P(ReadFailureTest, StopsTheRunAfterTheFramesBefore) {
  const ReadFailureCase &c = GetParam();
  addReceiver("RX");
  addSink("Sink", "RX", 1);
  sim::failStream(0, sim::Direction::rx, 3, c.fault);
  ::testing::internal::CaptureStderr();
  sl::Outcome o = run(5);
  const std::string errors = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(o.error, "Reading from the USRP failed.\n");
  EXPECT_EQ(o.callback, "mdlOutputs");
  EXPECT_EQ(engine().stepsRun(), 2);
  EXPECT_NE(errors.find(c.stderrText), std::string::npos) << errors;
  EXPECT_EQ(engine().recording("Sink")[0].values.size(), 2u * 1024 * 2);
}

INSTANTIATE_TEST_SUITE_P(
    Faults, ReadFailureTest,
    ::testing::Values(ReadFailureCase{"Short", sim::StreamFault::shortRead,
                                      "orvane_rx: short read.  Expected 4096, got 2048\n"},
                      ReadFailureCase{"Error", sim::StreamFault::error,
                                      "orvane_rx: short read.  Expected 4096, got -1\n"}),
    [](const ::testing::TestParamInfo<ReadFailureCase> &info) {
      return std::string(info.param.name);
    });

// A radio unplugged in the middle of a run, through the simulator's API between steps or by its
// configuration at a step: the read of the next step fails as libusrp reports it, the block says
// so in its own words, the run ends there, and terminate releases the radio though stop fails.
struct UnplugCase {
  const char *name;
  bool configured;  // unplugAtStep 2, else unplug() after step 1
};

class UnplugTest : public ReceiverTest, public ::testing::WithParamInterface<UnplugCase> {};

TEST_P(UnplugTest, TheNextReadFailsAndTheBlockReleasesTheRadio) {
  if (GetParam().configured) {
    sim::Config config = sim::currentConfig();
    config.radios[0].unplugAtStep = 2;
    sim::configure(config);
  }
  addReceiver("RX");
  addSink("Sink", "RX", 1);
  ::testing::internal::CaptureStderr();
  const sl::Outcome o = run(5, [&](int64_t step) {
    if (!GetParam().configured && step == 1) sim::unplug(0);
  });
  const std::string errors = ::testing::internal::GetCapturedStderr();
  EXPECT_FALSE(o.ok);
  EXPECT_EQ(o.error, "Reading from the USRP failed.\n");
  EXPECT_EQ(o.callback, "mdlOutputs");
  EXPECT_EQ(engine().stepsRun(), 2);
  EXPECT_EQ(engine().recording("Sink")[0].values.size(), 2u * 1024 * 2);
  EXPECT_EQ(errors,
            "fusb::_reap: No such device\n"
            "orvane_rx: short read.  Expected 4096, got -1\n"
            "usrp_basic_rx: failed to stop end point\n");
  EXPECT_EQ(sim::openHandles().rx, 0) << "terminate released the radio";
  const std::vector<sim::CallRecord> stops = sim::calls(0, "stop");
  ASSERT_EQ(stops.size(), 1u);
  EXPECT_FALSE(stops[0].result);
}

INSTANTIATE_TEST_SUITE_P(Unplugged, UnplugTest,
                         ::testing::Values(UnplugCase{"BetweenSteps", false},
                                           UnplugCase{"AtAConfiguredStep", true}),
                         [](const ::testing::TestParamInfo<UnplugCase> &info) {
                           return std::string(info.param.name);
                         });

TEST_F(OutputTest, AnOverrunWarnsOnStandardErrorAndTheStepGoesOn) {
  addReceiver("RX");
  addSink("Sink", "RX", 1);
  sim::failStream(0, sim::Direction::rx, 2, sim::StreamFault::overrun);
  ::testing::internal::CaptureStderr();
  sl::Outcome o = run(4);
  const std::string errors = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(o.ok) << o.error;
  EXPECT_EQ(occurrences(errors, "uO"), 1u);
  EXPECT_EQ(engine().recording("Sink")[0].values.size(), 4u * 1024 * 2);
}

TEST_F(OutputTest, AnEmptyFrameStepsWithoutSamples) {
  addReceiver("RX", {{"vector_length", "0"}});
  addSink("Sink", "RX", 1);
  sim::recordStream(0, true);
  sl::Outcome o = run(3);
  ASSERT_TRUE(o.ok) << o.error;
  EXPECT_EQ(engine().stepsRun(), 3);
  EXPECT_TRUE(engine().recording("Sink")[0].raw.empty());
  const std::vector<sim::StreamRecord> reads = sim::streamRecord(0);
  ASSERT_EQ(reads.size(), 3u);
  for (const sim::StreamRecord &r : reads) EXPECT_EQ(r.length, 0);
}

// With the real orvane_console the overrun text reaches the command window.
class ConsoleOutputTest : public ReceiverTest {
 protected:
  bool standInForConsole() const override { return false; }
};

TEST_F(ConsoleOutputTest, AnOverrunReachesTheCommandWindow) {
  addReceiver("RX");
  addSink("Sink", "RX", 1);
  sim::failStream(0, sim::Direction::rx, 2, sim::StreamFault::overrun);
  // The console owns the standard streams from the model update on (and keeps them for the rest
  // of the process, as in MATLAB): the command window is echoed to the terminal meanwhile so
  // that the test's own output stays visible.
  host::setEcho(1);
  sl::Outcome o = run(4);
  ASSERT_TRUE(o.ok) << o.error;
  EXPECT_EQ(engine().recording("Sink")[0].values.size(), 4u * 1024 * 2);
  // The console's listener hands the bytes over on its own thread; every call of the command
  // prints what has arrived.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (transcriptSinceStart().find("uO") == std::string::npos &&
         std::chrono::steady_clock::now() < deadline) {
    host::CallResult r = host::call("orvane_console", 0, {});
    ASSERT_TRUE(r.ok) << r.error;
    std::this_thread::yield();
  }
  EXPECT_EQ(occurrences(transcriptSinceStart(), "uO"), 1u);
}

}  // namespace
}  // namespace rxtest
