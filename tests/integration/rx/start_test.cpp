// orvane_rx at simulation start: how it opens and configures the radio (tuning, gain, antenna,
// multiplexer word, sample format), and what it reports, and releases, when a step fails.
#include <cmath>
#include <string>
#include <vector>

#include "rx_test_support.h"

namespace rxtest {
namespace {

using rxtest::operator<<;

// Used for the lower bound in the frequency reader's message. That text has 56 characters up to
// the minus sign, so the cut at 255 keeps the first 199 digits.
const std::string kDoubleMaxDigits =
    "179769313486231570814527423731704356798070567525844996598917476803157260780028538760589558632"
    "766878171540458953514382464234321326889464182768467546703537516986049910576551282076245490090"
    "389328944075868508455133942304583236903222948165808559332123348274797826204144723168738177180"
    "919299881250404026184124858368";
// Four channels open only with this FPGA image. The tests that enable all four slots and expect
// success therefore add a configuration block that names it.
const char kFourChannelImage[] = "std_4rx_0tx.rbf";
// This antenna text is not handed to the board. It makes the receiver use subdevice 2 of the side,
// the combined input, in place of subdevice 0, and it must match the dialog's choice letter for
// letter.
const char kIAndQ[] = "I&Q (BasicRX/LFRX only)";

using StartTest = ReceiverTest;

// Replaces the simulated hardware by a single radio, number 0, with the named boards on its two
// sides. It has to be called before the run, since the block looks at the boards while it starts.
void useRadio(const std::string &sideA, const std::string &sideB) {
  sim::configure(configWith({radioWith(sideA, sideB)}));
}

// Of several set_mux calls the last one counts, as it replaces the word before it. The 0 returned
// when there was no call differs from every word in the table below, so a missing call cannot pass
// as a match.
uint32_t lastMuxWord(int radio) {
  const std::vector<sim::CallRecord> muxes = callsOf(radio, "set_mux");
  return muxes.empty() ? 0 : muxes.back().word;
}

// In external mode the model runs on a target, so the block on the host must leave the hardware
// alone. Five steps have to succeed without a single call to the radio, not even the one that
// opens it, and without the option that normal start sets.
TEST_F(StartTest, ExternalModeOpensNothingAndSetsNoOption) {
  addReceiver("RX");
  model().simulationMode = sl::SimulationMode::External;
  sl::Outcome o = run(5);
  ASSERT_TRUE(o.ok) << o.error;
  EXPECT_TRUE(sim::calls(0).empty());
  EXPECT_EQ(engine().blockInfo("RX").options, 0u);
}

// The option makes Simulink call mdlTerminate even when a run ends in an error, and the release of
// the radio after a failed start depends on that. The other checks pin down what a default block
// asks of the library and that start and stop come in a pair.
TEST_F(StartTest, NormalStartAsksForTerminateOnExit) {
  addReceiver("RX");
  sl::Outcome o = run(1);
  ASSERT_TRUE(o.ok) << o.error;
  EXPECT_EQ(engine().blockInfo("RX").options,
            static_cast<unsigned>(SS_OPTION_CALL_TERMINATE_ON_EXIT));
  const std::vector<sim::CallRecord> makes = callsOf(0, "make");
  ASSERT_EQ(makes.size(), 1u);
  EXPECT_EQ(makes[0].value, 64);          // decimation
  EXPECT_EQ(makes[0].channel, 1);         // channel count
  EXPECT_EQ(makes[0].word, 0xFFFFFFFFu);  // multiplexer -1: the library's default
  EXPECT_EQ(makes[0].text, ",");          // default FPGA image and firmware
  EXPECT_EQ(callsOf(0, "start").size(), 1u);
  EXPECT_EQ(callsOf(0, "stop").size(), 1u);
}

// libusrp reads an image name argument of more than 15 bytes after freeing it, so the standard
// bitstream's name (17 bytes) would never be found: the receiver hands the configuration block's
// names over through USRP_FPGA / USRP_FIRMWARE and passes "" to make, then puts the variables
// back as they were (unset, or the user's).
TEST_F(StartTest, ImageNamesOfTheConfigurationBlockGoThroughTheEnvironment) {
  const struct {
    const char *label;
    const char *before;  // USRP_FPGA and USRP_FIRMWARE before the run; nullptr: unset
  } cases[] = {{"unset", nullptr}, {"the user's", "users.rbf"}};
  // One model serves both passes. Only the process environment differs between them.
  addReceiver("RX");
  addConfiguration("Setup", {{"bitstream", "std_2rxhb_2tx.rbf"}, {"firmware", "std.ihx"}});
  for (const auto &c : cases) {
    SCOPED_TRACE(c.label);
    // Forgets the calls of the previous pass; otherwise the second pass would count the first
    // one's make as well.
    sim::reset();
    for (const char *variable : {"USRP_FPGA", "USRP_FIRMWARE"}) {
      if (c.before)
        ::setenv(variable, c.before, 1);
      else
        ::unsetenv(variable);
    }
    sl::Outcome o = run(1);
    EXPECT_TRUE(o.ok) << o.error;
    const std::vector<sim::CallRecord> makes = callsOf(0, "make");
    ASSERT_EQ(makes.size(), 1u);
    EXPECT_EQ(makes[0].text, ",") << "make is given no name";
    // Together with the empty names above, this shows that the images were found by way of the
    // environment. In the second pass the variables already hold the user's name, so the receiver
    // has to replace it for the call and not merely fill in what is unset.
    EXPECT_TRUE(makes[0].result);
    // Checked after the run, when the block has to have undone its change: a variable that was
    // unset must be unset again, not left as an empty string. Both variables are cleared at the
    // end of the pass because the environment is shared by all tests of the process.
    for (const char *variable : {"USRP_FPGA", "USRP_FIRMWARE"}) {
      const char *after = std::getenv(variable);
      if (c.before)
        EXPECT_STREQ(after, c.before) << variable;
      else
        EXPECT_EQ(after, nullptr) << variable;
      ::unsetenv(variable);
    }
  }
}

// An image that libusrp finds in none of its folders: after libusrp's own line, one line per
// folder it looks in, in its order, for each revision with a folder of images (the toolbox has
// rev2/ and rev4/), saying which image is there; no hint about the cable then.
TEST_F(StartTest, AMissingImageNamesTheFoldersLookedIn) {
  const struct {
    // The label also steers the test: the exact text "firmware" selects the expected line about
    // missing.ihx further down, and any other label selects the one about missing.rbf.
    const char *label;
    Fields configuration;
    const char *libusrpsLine;
    const char *images;  // what the line of the toolbox's folder says
  } cases[] = {
      {"firmware",
       {{"firmware", "missing.ihx"}, {"bitstream", ""}},
       "Can't find firmware: missing.ihx\n",
       "missing.ihx is missing, std_2rxhb_2tx.rbf is there"},
      {"bitstream",
       {{"firmware", ""}, {"bitstream", "missing.rbf"}},
       "Can't find fpga bitstream: missing.rbf\n",
       "std.ihx is there, missing.rbf is missing"},
  };
  // The blocks are added once, and each pass only rewrites the dialog of the configuration block.
  // Both cases set both fields, so nothing of the first case is left in the second.
  addReceiver("RX");
  addConfiguration("Setup", {});
  for (const auto &c : cases) {
    SCOPED_TRACE(c.label);
    for (const auto &[field, value] : c.configuration) model().setDialog("Setup", field, value);
    ::testing::internal::CaptureStderr();
    // The run stands alone between the start and the end of the capture. A check that returned
    // from the test in between would leave the capture open, and GoogleTest ends the process when
    // a second one is started.
    const sl::Outcome o = run(1);
    const std::string said = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(o.error, "Could not connect to USRP 0: Can't open usrp.\n");
    const char *usrpPath = std::getenv("USRP_PATH");
    ASSERT_NE(usrpPath, nullptr);
    // A cursor into the captured text. It begins at libusrp's own line and moves on with each
    // folder line found, so the lines must appear after it and in the expected order, not just
    // somewhere in the output.
    size_t at = said.find(c.libusrpsLine);
    ASSERT_NE(at, std::string::npos) << said;
    const std::string missing =
        std::string(c.label) == "firmware" ? "missing.ihx is missing" : "missing.rbf is missing";
    // Two revisions with three folders each give the six lines counted at the end. Only the folder
    // in USRP_PATH holds the other image; for the two folders after it the test asks just for the
    // missing one.
    for (const char *revision : {"rev2", "rev4"}) {
      const struct {
        std::string start, says;
      } lines[] = {
          {std::string(usrpPath) + "/" + revision + "/ (USRP_PATH): ", c.images},
          {std::string(ORVANE_LIBUSRP_DATA_DIR) + "/" + revision + "/ (libusrp's data folder): ",
           missing},
          {std::string("/usr/local/share/usrp/") + revision + "/ (libusrp's last folder): ",
           missing},
      };
      for (const auto &line : lines) {
        // The fourth character of the folder name is the revision's digit, so "rev2" gives
        // "revision 2 board".
        const std::string start = std::string("libusrp looks for the images of a revision ") +
                                  (revision[3]) + " board in " + line.start;
        const size_t next = said.find(start, at);
        ASSERT_NE(next, std::string::npos) << start << " after " << at << " in:\n" << said;
        // Cuts the line out up to its newline, so that a statement about another folder further
        // down cannot satisfy the check. Without a newline the length is still larger than what
        // remains, and the rest of the text is taken.
        const std::string text = said.substr(next, said.find('\n', next) - next);
        EXPECT_NE(text.find(line.says), std::string::npos) << text;
        // One character past the start of this line is enough to keep the next search from finding
        // it again.
        at = next + 1;
      }
    }
    // The loop proves that the expected lines are present; the count proves that there are no
    // others, for instance for a revision without a folder of images.
    EXPECT_EQ(occurrences(said, "libusrp looks for the images"), 6u) << said;
    EXPECT_EQ(said.find("USB cable"), std::string::npos) << said;
  }
}

// ---- channels, subdevices and the multiplexer word -----------------------------------------

struct Tuned {
  // Expected target of one tune call. Side 0 is A and 1 is B, and subdevices count from 0, so slot
  // A2 is side 0, subdevice 1. The channel is the position among the enabled slots, not the slot's
  // own number.
  int channel, side, subdev;
};

// Boards and slots on one hand, and on the other the multiplexer word and the tune calls they must
// lead to. The same list of tunes also gives the order of the gain calls.
struct MuxCase {
  const char *name;
  const char *sideA, *sideB;
  Fields receiver;
  uint32_t word;
  std::vector<Tuned> tunes;
  // Needed for rows with four enabled slots, which would otherwise fail to open. The default lets
  // the other rows leave it out.
  bool fourChannelImage = false;
};

class MuxTest : public ReceiverTest, public ::testing::WithParamInterface<MuxCase> {};

// Channels are numbered without gaps over the enabled slots in the order A1, A2, B1, B2: with A2
// and B1 enabled, A2 is channel 0 and B1 is channel 1. Each channel has to be tuned once and its
// subdevice given a gain once, in that order of channels.
TEST_P(MuxTest, ChannelsFollowTheEnabledSlots) {
  const MuxCase &c = GetParam();
  useRadio(c.sideA, c.sideB);
  addReceiver("RX", c.receiver);
  if (c.fourChannelImage) addConfiguration("Setup", {{"bitstream", kFourChannelImage}});
  sl::Outcome o = run(1);
  ASSERT_TRUE(o.ok) << o.error;
  EXPECT_EQ(lastMuxWord(0), c.word) << std::hex << lastMuxWord(0);
  const std::vector<sim::CallRecord> tunes = callsOf(0, "tune");
  ASSERT_EQ(tunes.size(), c.tunes.size());
  for (size_t i = 0; i < tunes.size(); ++i) {
    SCOPED_TRACE("tune " + std::to_string(i));
    EXPECT_EQ(tunes[i].channel, c.tunes[i].channel);
    EXPECT_EQ(tunes[i].side, c.tunes[i].side);
    EXPECT_EQ(tunes[i].subdev, c.tunes[i].subdev);
  }
  // A gain belongs to a subdevice and not to a channel, so only side and subdevice are compared.
  const std::vector<sim::CallRecord> gains = callsOf(0, "set_gain");
  ASSERT_EQ(gains.size(), c.tunes.size());
  for (size_t i = 0; i < gains.size(); ++i) {
    EXPECT_EQ(gains[i].side, c.tunes[i].side);
    EXPECT_EQ(gains[i].subdev, c.tunes[i].subdev);
  }
  // Holds for the combined I&Q rows too: that choice changes the subdevice and is not sent to the
  // board as an antenna name.
  EXPECT_TRUE(callsOf(0, "select_rx_antenna").empty());
}

// Names the type of all four slots, so the default that enables A1 cannot slip into a case. The
// list must have four entries.
Fields slots(const std::vector<std::string> &types) {
  Fields f;
  for (int k = 0; k < 4; ++k) f[slotField(k, "datatype")] = types[k];
  return f;
}

// Works on its own copy and returns it, so calls can be nested inside the tables and shared
// constants stay unchanged. An existing field is replaced.
Fields withField(Fields f, const std::string &name, const std::string &value) {
  f[name] = value;
  return f;
}

INSTANTIATE_TEST_SUITE_P(
    Words, MuxTest,
    ::testing::Values(
        // Real inputs: unused channels take channel 0's constant-zero Q as well.
        MuxCase{"OneRealChannel",
                "Basic Rx",
                "Basic Rx",
                slots({"INT16 Complex", "Disabled", "Disabled", "Disabled"}),
                0xF0F0F0F0u,
                {{0, 0, 0}}},
        MuxCase{"A1AndB2",
                "Basic Rx",
                "Basic Rx",
                slots({"INT16 Complex", "Disabled", "Disabled", "DOUBLE"}),
                0xF0F0F3F0u,
                {{0, 0, 0}, {1, 1, 1}}},
        MuxCase{"A2AndB1",
                "Basic Rx",
                "Basic Rx",
                slots({"Disabled", "INT8", "SINGLE Complex", "Disabled"}),
                0xF0F0F2F1u,
                {{0, 0, 1}, {1, 1, 0}}},
        MuxCase{"FourRealChannelsAddNothing",
                "Basic Rx",
                "Basic Rx",
                slots({"INT16", "INT16", "INT16", "INT16"}),
                0xF3F2F1F0u,
                {{0, 0, 0}, {1, 0, 1}, {2, 1, 0}, {3, 1, 1}},
                true},
        // Quadrature inputs: no byte of the word has a constant-zero Q.
        MuxCase{"QuadratureBoard",
                "DBS Rx",
                "Basic Rx",
                withField(slots({"DOUBLE Complex", "Disabled", "Disabled", "Disabled"}),
                          "sideA_subdev1_frequency", "1e9"),
                0x00000010u,
                {{0, 0, 0}}},
        MuxCase{"TwoQuadratureBoardsOneSwapped",
                "DBS Rx",
                "Flex 2400 Rx",
                withField(withField(slots({"DOUBLE Complex", "Disabled", "DOUBLE", "Disabled"}),
                                    "sideA_subdev1_frequency", "1e9"),
                          "sideB_subdev1_frequency", "2.4e9"),
                0x00002310u,
                {{0, 0, 0}, {1, 1, 0}}},
        // The combined I&Q input of a BasicRX: subdevice 2 is tuned, gained and multiplexed.
        MuxCase{"IAndQChoiceOnA1",
                "Basic Rx",
                "Basic Rx",
                withField(slots({"INT16 Complex", "Disabled", "Disabled", "Disabled"}),
                          "sideA_subdev1_antenna", kIAndQ),
                0x00000010u,
                {{0, 0, 2}}},
        MuxCase{"IAndQChoiceOnAnLfRx",
                "LF Rx",
                "Basic Rx",
                withField(slots({"INT16 Complex", "Disabled", "Disabled", "Disabled"}),
                          "sideA_subdev1_antenna", kIAndQ),
                0x00000010u,
                {{0, 0, 2}}}),
    [](const ::testing::TestParamInfo<MuxCase> &info) { return std::string(info.param.name); });

// ---- antennas -------------------------------------------------------------------------------

TEST_F(StartTest, AnAntennaNameGoesToItsBoard) {
  // The boards differ so that the antenna has one place to go. A1 is disabled below because it is
  // enabled by default and would add a channel on side A.
  useRadio("Basic Rx", "Flex 2400 Rx");
  addReceiver("RX", {{"sideA_subdev1_datatype", "Disabled"},
                     {"sideB_subdev1_datatype", "DOUBLE Complex"},
                     {"sideB_subdev1_frequency", "2.4e9"},
                     {"sideB_subdev1_antenna", "RX2"}});
  sl::Outcome o = run(1);
  ASSERT_TRUE(o.ok) << o.error;
  const std::vector<sim::CallRecord> antennas = callsOf(0, "select_rx_antenna");
  ASSERT_EQ(antennas.size(), 1u);
  EXPECT_EQ(antennas[0].side, 1);
  EXPECT_EQ(antennas[0].subdev, 0);
  EXPECT_EQ(antennas[0].text, "RX2");
  // The call record shows what was asked for; this shows what the simulated board on side B ended
  // up with.
  EXPECT_EQ(sim::boardState(0, sim::Direction::rx, 1).antenna, "RX2");
}

// Succeeds only if the names on A2 and B2 are ignored: the failure table below shows that a
// BasicRX given "RX2" on A1 stops the start.
TEST_F(StartTest, TheSecondSubdevicesOfASideHaveNoAntenna) {
  // A BasicRX refuses "RX2"; on A2 and B2 the name is never read, let alone applied.
  addReceiver("RX", {{"sideA_subdev1_datatype", "INT16"},
                     {"sideA_subdev2_datatype", "INT16"},
                     {"sideA_subdev2_antenna", "RX2"},
                     {"sideB_subdev2_datatype", "INT16"},
                     {"sideB_subdev2_antenna", "RX2"},
                     {"sideB_subdev1_datatype", "INT16"}});
  addConfiguration("Setup", {{"bitstream", kFourChannelImage}});
  sl::Outcome o = run(1);
  ASSERT_TRUE(o.ok) << o.error;
  EXPECT_TRUE(callsOf(0, "select_rx_antenna").empty());
}

// ---- failures, each with its own message, and the radio released afterwards ---------------

struct StartFailureCase {
  const char *name;
  const char *sideA, *sideB;
  Fields receiver;
  std::string failingOperation;  // injected into radio 0; "" for none
  int skip;                      // calls of that operation that still succeed
  std::string error;
  // Decides whether one stop call is expected. A failure of make itself leaves no radio to stop,
  // while a failure in a later step does.
  bool opened;  // whether the radio was open when the start failed
  bool fourChannelImage = false;
};

class StartFailureTest : public ReceiverTest,
                         public ::testing::WithParamInterface<StartFailureCase> {};

// Checks a failed start from both ends: the user gets the message of the step that failed, and the
// radio is given back. The second matters because an open handle would keep the next run from a
// clean beginning.
TEST_P(StartFailureTest, ReportsTheStepAndReleasesTheRadio) {
  const StartFailureCase &c = GetParam();
  useRadio(c.sideA, c.sideB);
  addReceiver("RX", c.receiver);
  if (c.fourChannelImage) addConfiguration("Setup", {{"bitstream", kFourChannelImage}});
  // Rows without an operation inject nothing. There the failure has to arise by itself, from a
  // missing radio, a board's limits or a size that does not fit.
  if (!c.failingOperation.empty())
    sim::failOperation(0, c.failingOperation, sim::Direction::rx, 1, c.skip);
  sl::Outcome o = run(3);
  EXPECT_FALSE(o.ok);
  EXPECT_EQ(o.error, c.error);
  EXPECT_EQ(o.callback, "mdlStart");
  // Three steps were asked for, but none may run once mdlStart has failed.
  EXPECT_EQ(engine().stepsRun(), 0);
  // mdlTerminate stops a radio opened by the failed start, and releases it in every case.
  EXPECT_EQ(callsOf(0, "stop").size(), c.opened ? 1u : 0u);
  // A refused call is recorded as well, so the row that makes start itself fail is the one row
  // where a start call may be found.
  EXPECT_TRUE(callsOf(0, "start").empty() || c.failingOperation == "start");
  EXPECT_EQ(sim::openHandles(0).rx, 0);
}

// Leaves B1 as the only channel, on a board that accepts the antenna name, and tunes it within the
// board's range. Tuning and gain then succeed, and the injected antenna fault is the first thing
// to go wrong.
const Fields kFlexOnB = {{"sideA_subdev1_datatype", "Disabled"},
                         {"sideB_subdev1_datatype", "INT16 Complex"},
                         {"sideB_subdev1_frequency", "2.4e9"},
                         {"sideB_subdev1_gain", "5"},
                         {"sideB_subdev1_antenna", "RX2"}};
// The DBS Rx cannot tune to every frequency, as the row with 100e6 shows. This one lies in its
// range, so the cases built on it get as far as the step they are about.
const Fields kDbsOnA = {{"sideA_subdev1_frequency", "1e9"}};

// The messages count subdevices from 0, so A2 is "subdevice 1". In the USB row, 17408 is 34 * 512:
// it passes the block's own check and is then refused by the library. The tune of the second
// channel skips one call, so A1 is tuned and B2 fails. The last multiplexer row gets 10 for the
// quadrature board and f2 for the real input, a mixture the library does not accept. A frame of
// 1000 samples at 4 bytes each is 4000 bytes, not a multiple of 512.
INSTANTIATE_TEST_SUITE_P(
    Steps, StartFailureTest,
    ::testing::Values(
        StartFailureCase{"Open",
                         "Basic Rx",
                         "Basic Rx",
                         {},
                         "make",
                         0,
                         "Could not connect to USRP 0: Can't open usrp.\n",
                         false},
        StartFailureCase{"AbsentRadio",
                         "Basic Rx",
                         "Basic Rx",
                         {{"usrp_number", "3"}},
                         "",
                         0,
                         "Could not connect to USRP 3: Can't open usrp.\n",
                         false},
        StartFailureCase{"ThreeChannelsDoNotOpen", "Basic Rx", "Basic Rx",
                         slots({"INT16", "INT16", "INT16", "Disabled"}), "", 0,
                         "Could not connect to USRP 0: Can't open usrp.\n", false},
        StartFailureCase{"FourChannelsNeedTheirImage", "Basic Rx", "Basic Rx",
                         slots({"INT16", "INT16", "INT16", "INT16"}), "", 0,
                         "Could not connect to USRP 0: Can't open usrp.\n", false},
        StartFailureCase{"UsbBlockBeyondTheLibrarysLimit",
                         "Basic Rx",
                         "Basic Rx",
                         {{"usb_block_size", "17408"}},
                         "",
                         0,
                         "Could not connect to USRP 0: Can't open usrp.\n",
                         false},
        StartFailureCase{"MissingSecondSubdevice", "DBS Rx", "Basic Rx",
                         withField(slots({"Disabled", "INT16", "Disabled", "Disabled"}),
                                   "sideA_subdev2_frequency", "1e9"),
                         "", 0, "There is no subdevice 1 on side A of USRP 0.\n", true},
        StartFailureCase{"IAndQWithoutSubdeviceTwo", "DBS Rx", "Basic Rx",
                         withField(kDbsOnA, "sideA_subdev1_antenna", kIAndQ), "", 0,
                         "There is no subdevice 2 on side A of USRP 0.\n", true},
        StartFailureCase{"Tune",
                         "Basic Rx",
                         "Basic Rx",
                         {{"sideA_subdev1_frequency", "1e6"}},
                         "tune",
                         0,
                         "Could not tune subdevice 0 on side A of USRP 0 to the target frequency "
                         "of 1000000.000000 Hz.\n",
                         true},
        StartFailureCase{"TuneOutsideTheBoardsRange",
                         "DBS Rx",
                         "Basic Rx",
                         {{"sideA_subdev1_frequency", "100e6"}},
                         "",
                         0,
                         "Could not tune subdevice 0 on side A of USRP 0 to the target frequency "
                         "of 100000000.000000 Hz.\n",
                         true},
        StartFailureCase{"TuneOfTheSecondChannel", "Basic Rx", "Basic Rx",
                         withField(slots({"INT16", "Disabled", "Disabled", "INT16"}),
                                   "sideB_subdev2_frequency", "-2.5e6"),
                         "tune", 1,
                         "Could not tune subdevice 1 on side B of USRP 0 to the target frequency "
                         "of -2500000.000000 Hz.\n",
                         true},
        StartFailureCase{"Gain",
                         "Basic Rx",
                         "Basic Rx",
                         {{"sideA_subdev1_gain", "5"}},
                         "set_gain",
                         0,
                         "Could not set the gain of subdevice 0 on side A of USRP 0 to 5.000000 "
                         "dB.\n",
                         true},
        // libusrp's DBS Rx throws for a gain outside 0 to below 105 dB; the block reports it.
        StartFailureCase{"GainThrownByTheBoard", "DBS Rx", "Basic Rx",
                         withField(kDbsOnA, "sideA_subdev1_gain", "200"), "", 0,
                         "Could not set the gain of subdevice 0 on side A of USRP 0 to 200.000000 "
                         "dB.\n",
                         true},
        StartFailureCase{"NegativeGainThrownByTheBoard", "DBS Rx", "Basic Rx",
                         withField(kDbsOnA, "sideA_subdev1_gain", "-1"), "", 0,
                         "Could not set the gain of subdevice 0 on side A of USRP 0 to -1.000000 "
                         "dB.\n",
                         true},
        StartFailureCase{"NaNGainThrownByTheBoard", "DBS Rx", "Basic Rx",
                         withField(kDbsOnA, "sideA_subdev1_gain", "NaN"), "", 0,
                         "Could not set the gain of subdevice 0 on side A of USRP 0 to nan dB.\n",
                         true},
        // A BasicRX's I&Q input on side B has no gain stage of its own (PGA index 4).
        StartFailureCase{"IAndQGainOnSideB",
                         "Basic Rx",
                         "Basic Rx",
                         {{"sideA_subdev1_datatype", "Disabled"},
                          {"sideB_subdev1_datatype", "INT16 Complex"},
                          {"sideB_subdev1_antenna", kIAndQ}},
                         "",
                         0,
                         "Could not set the gain of subdevice 2 on side B of USRP 0 to 0.000000 "
                         "dB.\n",
                         true},
        StartFailureCase{"Antenna", "Basic Rx", "Flex 2400 Rx", kFlexOnB, "select_rx_antenna", 0,
                         "Could not set the rx antenna of subdevice 0 on side B of USRP 0 to "
                         "'RX2'.\n",
                         true},
        StartFailureCase{"AntennaTheBoardLacks",
                         "Basic Rx",
                         "Basic Rx",
                         {{"sideA_subdev1_antenna", "RX2"}},
                         "",
                         0,
                         "Could not set the rx antenna of subdevice 0 on side A of USRP 0 to "
                         "'RX2'.\n",
                         true},
        StartFailureCase{"Mux",
                         "Basic Rx",
                         "Basic Rx",
                         {},
                         "set_mux",
                         0,
                         "Could not set the RX MUX value to 'f0f0f0f0'. Hint: Are you using "
                         "real-valued and complex-valued sampling at the same time?\n",
                         true},
        StartFailureCase{"MuxOfRealAndComplexInputs", "DBS Rx", "Basic Rx",
                         withField(slots({"DOUBLE Complex", "Disabled", "INT16", "Disabled"}),
                                   "sideA_subdev1_frequency", "1e9"),
                         "", 0,
                         "Could not set the RX MUX value to '0000f210'. Hint: Are you using "
                         "real-valued and complex-valued sampling at the same time?\n",
                         true},
        StartFailureCase{"BufferNotWholePackets",
                         "Basic Rx",
                         "Basic Rx",
                         {{"vector_length", "1000"}},
                         "",
                         0,
                         "Could not allocate memory for the local buffer of the USRP 0.\n",
                         true},
        StartFailureCase{"Start",
                         "Basic Rx",
                         "Basic Rx",
                         {},
                         "start",
                         0,
                         "Could not start streaming of data from USRP 0.\n",
                         true}),
    [](const ::testing::TestParamInfo<StartFailureCase> &info) {
      return std::string(info.param.name);
    });

// ---- parameters read at start ---------------------------------------------------------------

struct StartReaderCase {
  const char *name;
  Fields receiver;
  std::string error;
};

class StartReaderTest : public ReceiverTest,
                        public ::testing::WithParamInterface<StartReaderCase> {};

// The callback is part of the check: the same value must not already be refused at model update,
// where a different set of parameters is read.
TEST_P(StartReaderTest, RaisesTheReadersMessage) {
  const StartReaderCase &c = GetParam();
  addReceiver("RX", c.receiver);
  sl::Outcome o = run(1);
  EXPECT_FALSE(o.ok);
  EXPECT_EQ(o.error, c.error);
  EXPECT_EQ(o.callback, "mdlStart");
}

// The first two values lie just outside their ranges, 65536 + 1 and 0 - 1. The gain is limited to
// what a single-precision number can hold, about 3.4e38, so 1e39 is refused although it is an
// ordinary double. The infinite frequency keeps 56 characters of text and 199 digits.
INSTANTIATE_TEST_SUITE_P(
    Parameters, StartReaderTest,
    ::testing::Values(
        StartReaderCase{"UsbBlockSize",
                        {{"usb_block_size", "65537"}},
                        "Parameter 'usb_block_size' is out of range. Must be between 0 and "
                        "65536.\n"},
        StartReaderCase{"UsbBlockCount",
                        {{"usb_nblocks", "-1"}},
                        "Parameter 'usb_nblocks' is out of range. Must be between 0 and "
                        "2147483647.\n"},
        // Read after the radio is open: the failed start leaves it to mdlTerminate.
        StartReaderCase{
            "InfiniteFrequencyCutAt255",
            {{"sideA_subdev1_frequency", "Inf"}},
            ("Parameter 'frequency' is out of range. Must be between -" + kDoubleMaxDigits)
                .substr(0, 255)},
        StartReaderCase{"GainBeyondSinglePrecision",
                        {{"sideA_subdev1_gain", "1e39"}},
                        "Parameter 'gain' is out of range. Must be between "
                        "-340282346638528859811704183484516925440.000000 and "
                        "340282346638528859811704183484516925440.000000.\n"},
        StartReaderCase{"ComplexGain",
                        {{"sideA_subdev1_gain", "2i"}},
                        "Parameter 'gain' must not be complex.\n"}),
    [](const ::testing::TestParamInfo<StartReaderCase> &info) {
      return std::string(info.param.name);
    });

// The last argument is the radio number, one more than the highest allowed; the first 1024 is the
// vector length. A number within the range but without a radio, such as 3 in the table above, gets
// past the reader and fails when the radio is opened.
TEST_F(StartTest, RadioNumberBeyondTheLastIsRefusedByItsReader) {
  addPlainReceiver(parameterList(29, "1024", "'DOUBLE Complex'", "1024"));
  sl::Outcome o = run(1);
  EXPECT_EQ(o.error, "Parameter 'usrp_number' is out of range. Must be between 0 and 1023.\n");
  EXPECT_EQ(o.callback, "mdlStart");
}

// ---- values the block keeps from libusrp ----------------------------------------------------

// A frequency no board tunes to (not a number, or beyond usrp1::kHighestTunableFrequencyHz) and a
// TV tuner's gain outside 0..115 dB never reach libusrp, whose fold would hang (the simulated
// radio ends the process for 1e18 Hz) or whose assert would end the process: the block refuses
// them with the message of a refused tune or gain.
struct GuardCase {
  const char *name;
  const char *sideA, *sideB;
  Fields receiver;
  const char *operation;  // never called on radio 0
  std::string error;
};

class StartGuardTest : public ReceiverTest, public ::testing::WithParamInterface<GuardCase> {};

// The message alone cannot tell a value stopped by the block from one refused by the radio, since
// both read the same. The empty list of calls makes the difference. The radio is already open at
// this point, so the failed start must still end in exactly one stop.
TEST_P(StartGuardTest, RefusedBeforeTheRadioIsAsked) {
  const GuardCase &c = GetParam();
  useRadio(c.sideA, c.sideB);
  addReceiver("RX", c.receiver);
  sl::Outcome o = run(2);
  EXPECT_EQ(o.error, c.error);
  EXPECT_EQ(o.callback, "mdlStart");
  EXPECT_TRUE(callsOf(0, c.operation).empty());
  EXPECT_EQ(callsOf(0, "stop").size(), 1u);
}

// A frequency these tuners can reach, so the gain is the value that gets refused.
const Fields kTvOnA = {{"sideA_subdev1_frequency", "100e6"}};
// The same for a tuner on side B. A1 is disabled so that the tuner is the only channel and the one
// gain call that could be recorded is its own.
const Fields kTunerOnB = {{"sideA_subdev1_datatype", "Disabled"},
                          {"sideB_subdev1_datatype", "INT16"},
                          {"sideB_subdev1_frequency", "500e6"}};

// The frequency bound applies to the magnitude, so -1.000001e12 is refused for being 1 MHz beyond
// 1e12. The gains lie just or far outside 0 to 115, on either side. NaN needs care when the guards
// are changed: it compares false with both bounds, so a test for "below the lowest or above the
// highest" would let it through.
INSTANTIATE_TEST_SUITE_P(
    Values, StartGuardTest,
    ::testing::Values(
        GuardCase{"FrequencyWhereTheFoldWouldHang",
                  "Basic Rx",
                  "Basic Rx",
                  {{"sideA_subdev1_frequency", "1e18"}},
                  "tune",
                  "Could not tune subdevice 0 on side A of USRP 0 to the target frequency of "
                  "1000000000000000000.000000 Hz.\n"},
        GuardCase{"FrequencyJustBeyondTheBound",
                  "Basic Rx",
                  "Basic Rx",
                  {{"sideA_subdev1_frequency", "-1.000001e12"}},
                  "tune",
                  "Could not tune subdevice 0 on side A of USRP 0 to the target frequency of "
                  "-1000001000000.000000 Hz.\n"},
        // The dialog's reader lets NaN through (Inf it refuses itself).
        GuardCase{"NaNFrequency",
                  "Basic Rx",
                  "Basic Rx",
                  {{"sideA_subdev1_frequency", "NaN"}},
                  "tune",
                  "Could not tune subdevice 0 on side A of USRP 0 to the target frequency of "
                  "nan Hz.\n"},
        GuardCase{"TvRxGainAboveItsRange", "TV Rx", "Basic Rx",
                  withField(kTvOnA, "sideA_subdev1_gain", "115.5"), "set_gain",
                  "Could not set the gain of subdevice 0 on side A of USRP 0 to 115.500000 "
                  "dB.\n"},
        GuardCase{"TvRxRev3NaNGain", "TV Rx Rev 3", "Basic Rx",
                  withField(kTvOnA, "sideA_subdev1_gain", "NaN"), "set_gain",
                  "Could not set the gain of subdevice 0 on side A of USRP 0 to nan dB.\n"},
        GuardCase{"Dtt754GainBelowItsRange", "Basic Rx", "DTT754",
                  withField(kTunerOnB, "sideB_subdev1_gain", "-0.5"), "set_gain",
                  "Could not set the gain of subdevice 0 on side B of USRP 0 to -0.500000 dB.\n"},
        GuardCase{"Dtt768GainAboveItsRange", "Basic Rx", "DTT768",
                  withField(kTunerOnB, "sideB_subdev1_gain", "200"), "set_gain",
                  "Could not set the gain of subdevice 0 on side B of USRP 0 to 200.000000 "
                  "dB.\n"}),
    [](const ::testing::TestParamInfo<GuardCase> &info) { return std::string(info.param.name); });

// The edges themselves reach the radio, and every other board takes its gains as before.
struct GuardEdgeCase {
  const char *name;
  const char *sideA;
  const char *frequency, *gain;
  // What the radio must receive. The gain is a float because the block hands it over in single
  // precision. The values in the table are exact in their types, so they can be compared for
  // equality.
  double tuned;
  float gained;
};

class StartGuardEdgeTest : public ReceiverTest,
                           public ::testing::WithParamInterface<GuardEdgeCase> {};

// The counterpart of the guard test: the same path, but the value has to arrive at the radio once
// and unchanged, neither refused nor clipped to a range.
TEST_P(StartGuardEdgeTest, ReachesTheRadio) {
  const GuardEdgeCase &c = GetParam();
  useRadio(c.sideA, "Basic Rx");
  addReceiver("RX", {{"sideA_subdev1_frequency", c.frequency}, {"sideA_subdev1_gain", c.gain}});
  sl::Outcome o = run(1);
  EXPECT_TRUE(o.ok) << o.error;
  const std::vector<sim::CallRecord> tunes = callsOf(0, "tune"), gains = callsOf(0, "set_gain");
  ASSERT_EQ(tunes.size(), 1u);
  EXPECT_EQ(tunes[0].value, c.tuned);
  ASSERT_EQ(gains.size(), 1u);
  EXPECT_EQ(gains[0].value, c.gained);
}

// Both limits are inclusive: 1e12 and -1e12 are tuned, and a TV tuner takes 0 and 115. The last
// two rows use gains that would be refused on a TV tuner, 200 and -7, and must pass, so the gain
// guard has to look at the kind of board first.
INSTANTIATE_TEST_SUITE_P(
    Edges, StartGuardEdgeTest,
    ::testing::Values(GuardEdgeCase{"HighestFrequency", "Basic Rx", "1e12", "0", 1e12, 0},
                      GuardEdgeCase{"LowestFrequency", "Basic Rx", "-1e12", "0", -1e12, 0},
                      GuardEdgeCase{"TvRxTopGain", "TV Rx", "100e6", "115", 100e6, 115},
                      GuardEdgeCase{"TvRxRev2BottomGain", "TV Rx Rev 2", "100e6", "0", 100e6, 0},
                      GuardEdgeCase{"FlexGainAboveItsRange", "Flex 900 Rx", "900e6", "200", 900e6,
                                    200},
                      GuardEdgeCase{"WbxNegativeGain", "WBX NG RX", "100e6", "-7", 100e6, -7}),
    [](const ::testing::TestParamInfo<GuardEdgeCase> &info) {
      return std::string(info.param.name);
    });

// The size typed in the dialog, whether it brings a warning, and the size that reaches the
// library.
struct BlockSizeCase {
  const char *name;
  const char *blockSize;
  bool warned;
  int opened;  // the block size make was given
};

class UsbBlockSizeTest : public ReceiverTest,
                         public ::testing::WithParamInterface<BlockSizeCase> {};

// A size that is not a multiple of 512 does not stop the start: the block prints a warning and
// passes 0, the library's default, in its place. The warning is counted, so that printing it twice
// would be noticed.
TEST_P(UsbBlockSizeTest, OnlyWholePacketsAreHandedOn) {
  const BlockSizeCase &c = GetParam();
  // The library refuses blocks above 16384 bytes, so a size that reached make unchanged would
  // fail to open.
  addReceiver("RX", {{"usb_block_size", c.blockSize}});
  sl::Outcome o = run(1);
  ASSERT_TRUE(o.ok) << o.error;
  const std::string warning =
      "Warning: 'usb_block_size' must be a multiple of 512. Using the default value instead.\n";
  EXPECT_EQ(occurrences(transcriptSinceStart(), warning), c.warned ? 1u : 0u);
  const std::vector<sim::CallRecord> makes = callsOf(0, "make");
  ASSERT_EQ(makes.size(), 1u);
  EXPECT_EQ(makes[0].blockSize, c.opened);
}

// Zero is a multiple of 512 and goes through without a warning. 511 and 513 are replaced by 0 and
// not rounded to 512. 16500 is 32 * 512 + 116, so it is replaced before its size can matter, and
// the radio opens; a whole multiple above the limit, like 17408, is not caught here and makes the
// start fail.
INSTANTIATE_TEST_SUITE_P(Sizes, UsbBlockSizeTest,
                         ::testing::Values(BlockSizeCase{"Zero", "0", false, 0},
                                           BlockSizeCase{"OnePacket", "512", false, 512},
                                           BlockSizeCase{"ThreePackets", "1536", false, 1536},
                                           BlockSizeCase{"WholePackets", "4096", false, 4096},
                                           BlockSizeCase{"JustUnderAPacket", "511", true, 0},
                                           BlockSizeCase{"JustOverAPacket", "513", true, 0},
                                           BlockSizeCase{"NotWholePackets", "1000", true, 0},
                                           BlockSizeCase{"NotWholeAndTooLarge", "16500", true, 0}),
                         [](const ::testing::TestParamInfo<BlockSizeCase> &info) {
                           return std::string(info.param.name);
                         });

// The two flags are separate because an unknown text behaves like "16 Bit" towards the radio and
// differs from it only in the notice.
struct WidthCase {
  const char *name;
  const char *sampleWidth;
  bool eightBit;
  bool notice;
};

class SampleWidthTest : public ReceiverTest, public ::testing::WithParamInterface<WidthCase> {};

// Counts the format calls and the notices for one text. An unknown width is no error: the run has
// to succeed with the 16-bit format that is already in place.
TEST_P(SampleWidthTest, OnlyEightBitChangesTheFormat) {
  const WidthCase &c = GetParam();
  addReceiver("RX", {{"sample_width", c.sampleWidth}});
  sl::Outcome o = run(1);
  ASSERT_TRUE(o.ok) << o.error;
  // make sets the 16-bit default itself; the block asks for the 8-bit format only.
  const std::vector<sim::CallRecord> formats = callsOf(0, "set_format");
  // Stops the test on a wrong count, since the first record is read right after.
  ASSERT_EQ(formats.size(), c.eightBit ? 1u : 0u);
  if (c.eightBit) {
    EXPECT_EQ(formats[0].word, 0x288u);
  }
  EXPECT_EQ(
      occurrences(transcriptSinceStart(), "Unknown 'sample_width' specified. Using 16 Bit.\n"),
      c.notice ? 1u : 0u);
}

// The text is compared with its case, so "16 bit" is unknown although it means the width used
// anyway. An empty text gets the same notice.
INSTANTIATE_TEST_SUITE_P(Widths, SampleWidthTest,
                         ::testing::Values(WidthCase{"Sixteen", "16 Bit", false, false},
                                           WidthCase{"Eight", "8 Bit", true, false},
                                           WidthCase{"LowerCase", "16 bit", false, true},
                                           WidthCase{"Empty", "", false, true}),
                         [](const ::testing::TestParamInfo<WidthCase> &info) {
                           return std::string(info.param.name);
                         });

// Runs the same block twice. The first run fails at its buffer, because 1000 samples do not fill
// whole packets, and it fails with the radio already open. The second run must not find anything
// left over from it.
TEST_F(StartTest, AFailedStartLeavesTheNextRunAFreshBlock) {
  addReceiver("RX", {{"vector_length", "1000"}});
  EXPECT_FALSE(run(1).ok);
  model().setDialog("RX", "vector_length", "1024");
  // Drops the calls of the failed run, so the counts below belong to the second run. A second make
  // or stop would mean that it had also dealt with a radio of the first.
  sim::clearCalls(0);
  sl::Outcome o = run(2);
  ASSERT_TRUE(o.ok) << o.error;
  EXPECT_EQ(callsOf(0, "make").size(), 1u);
  EXPECT_EQ(callsOf(0, "stop").size(), 1u);
}

}  // namespace
}  // namespace rxtest
