// The engine: model update with Simulink's parameter-count check, error status and MATLAB errors
// after every callback, terminate rules after failures, library misuse, ports and lines, sample
// times and data-flow order, external mode, per-run work data.
#include <cmath>
#include <cstring>

#include "support.h"

namespace sltest {
namespace {

using orvane::simulink::BlockInfo;
using orvane::simulink::SimulationMode;

// Tests build a model, mostly from probe blocks whose dialog text tells them what to do, hand it
// to an Engine and call update() or run(n). They then compare the returned Outcome, the lines the
// probes wrote to the log, and the engine's block info, step count or sink recordings. Models from
// model() go by the name 'sl', which is why block paths read 'sl/P'. Loops over cases close 'sl'
// at the end of each pass, before the next pass asks for a model of that name.
class EngineTest : public SimulinkTest {};

// The configuration text is itself a dialog parameter, so 'params=2' declares two parameters while
// supplying one. The last row is reversed: it declares one, and the extra 7 makes two.
TEST_F(EngineTest, ParameterCountMismatchFailsWithSimulinksOwnMessage) {
  struct Case {
    const char *parameters;
    const char *error;
  };
  const Case cases[] = {
      {"'params=2'",
       "Error in 'sl/P' while executing MEX-file 'slprobe_events': S-function 'slprobe_events' "
       "is expecting 2 parameters but only 1 were specified in its dialog"},
      {"'params=0'",
       "Error in 'sl/P' while executing MEX-file 'slprobe_events': S-function 'slprobe_events' "
       "is expecting 0 parameters but 1 were specified in its dialog"},
      {"'params=1', 7",
       "Error in 'sl/P' while executing MEX-file 'slprobe_events': S-function 'slprobe_events' "
       "is expecting 1 parameters but 2 were specified in its dialog"},
  };
  for (const Case &c : cases) {
    auto m = model();
    probe(*m, "P", c.parameters);
    Engine e(m);
    Outcome o = e.update();
    EXPECT_FALSE(o.ok) << c.parameters;
    EXPECT_EQ(o.error, c.error);
    // Failures found between callbacks carry the name of the engine's stage instead of a callback;
    // "mask", "lines" and "sample times" in later tests are of the same kind.
    EXPECT_EQ(o.callback, "parameter count");
    orvane::simulink::closeModel("sl");
  }
  // The count check comes after mdlInitializeSizes has declared the number and before the sample
  // times are asked for. The log is not marked anew between cases, so this zero covers the three
  // of them together.
  EXPECT_EQ(count(log(), "mdlInitializeSampleTimes"), 0);
}

TEST_F(EngineTest, UpdateDeclaresWhatTheBlockSetAndOptionsAreAssigned) {
  auto m = model();
  probe(*m, "P", "'assign st=0.25 off=0.125'");
  Engine e(m);
  Outcome o = e.update();
  ASSERT_TRUE(o.ok) << o.error;
  const BlockInfo &info = e.blockInfo("P");
  EXPECT_EQ(info.path, "sl/P");
  EXPECT_EQ(info.options, SS_OPTION_NONVOLATILE);  // the second ssSetOptions replaced the first
  EXPECT_EQ(info.numPWork, 2);
  EXPECT_EQ(info.numSFcnParams, 1);
  EXPECT_DOUBLE_EQ(info.sampleTime, 0.25);
  EXPECT_DOUBLE_EQ(info.offsetTime, 0.125);
  // With a period of 0.25 and an offset of 0.125 the base step is the smaller value, 0.125, so the
  // block's hits fall on steps 1, 3, 5 and so on.
  EXPECT_DOUBLE_EQ(e.baseStep(), 0.125);  // offsets count like periods for the base step
  ASSERT_EQ(info.outputs.size(), 1u);
  EXPECT_EQ(info.outputs[0].width, 1);
  EXPECT_EQ(info.outputs[0].dataType, SS_DOUBLE);
  // The addresses are compared, not the contents: the short name and the full path must lead to
  // the same BlockInfo object.
  EXPECT_EQ(&e.blockInfo("sl/P"), &info);
  // An update alone runs no simulation callbacks, and terminates nobody without the option.
  EXPECT_EQ(count(log(), "mdlStart"), 0);
  EXPECT_EQ(count(log(), "mdlTerminate"), 0);
  EXPECT_EQ(m->simulationStatus, "stopped");
}

// Which blocks get mdlTerminate after a failure, and what is reported.
TEST_F(EngineTest, TerminateRulesAfterFailures) {
  struct Case {
    const char *config;
    bool runIt;  // run (else update only)
    const char *error;
    const char *callback;
    // Exact number of mdlTerminate calls, so that a block with two reasons to be terminated is
    // still expected to get one call.
    int terminates;
  };
  // A failure in sizes, sample times or the parameter count leads to mdlTerminate just for blocks
  // with 'tonexit', while a block whose mdlStart was entered gets it without the option, even if
  // that mdlStart failed. A failing mdlTerminate is not called again. After a successful update
  // the option alone brings the call.
  const Case cases[] = {
      {"fail:sizes", true, "sl/P failed in sizes\n", "mdlInitializeSizes", 0},
      {"fail:sizes tonexit", true, "sl/P failed in sizes\n", "mdlInitializeSizes", 1},
      {"raise:sizes", true, "sl/P raised in sizes\n", "mdlInitializeSizes", 0},
      {"raise:sizes tonexit", true, "sl/P raised in sizes\n", "mdlInitializeSizes", 1},
      {"fail:times", true, "sl/P failed in times\n", "mdlInitializeSampleTimes", 0},
      {"fail:times tonexit", false, "sl/P failed in times\n", "mdlInitializeSampleTimes", 1},
      {"params=3 tonexit", true, nullptr, "parameter count", 1},
      {"fail:start", true, "sl/P failed in start\n", "mdlStart", 1},
      {"raise:start", true, "sl/P raised in start\n", "mdlStart", 1},
      {"fail:outputs@1", true, "sl/P failed in outputs\n", "mdlOutputs", 1},
      {"raise:outputs@0", true, "sl/P raised in outputs\n", "mdlOutputs", 1},
      {"fail:terminate", true, "sl/P failed in terminate\n", "mdlTerminate", 1},
      {"", false, nullptr, nullptr, 0},
      {"tonexit", false, nullptr, nullptr, 1},
      {"tonexit", true, nullptr, nullptr, 1},
  };
  for (const Case &c : cases) {
    // Each case counts its own mdlTerminate lines; without a new mark the calls of earlier cases
    // would add up.
    markLog();
    auto m = model();
    probe(*m, "P", std::string("'") + c.config + "'");
    Engine e(m);
    // Three steps are enough to reach the failure that 'fail:outputs@1' sets for the second step.
    Outcome o = c.runIt ? e.run(3) : e.update();
    SCOPED_TRACE(std::string(c.config) + (c.runIt ? " (run)" : " (update)"));
    // A null callback in the table marks a row that must succeed. A null error with a callback, as
    // in the 'params=3' row, leaves the message unchecked.
    EXPECT_EQ(o.ok, c.callback == nullptr);
    if (c.error != nullptr) {
      EXPECT_EQ(o.error, c.error);
    }
    if (c.callback != nullptr) {
      EXPECT_EQ(o.callback, c.callback);
    }
    if (!o.ok) {
      EXPECT_EQ(o.block, "sl/P");
    }
    EXPECT_EQ(count(log(), "[sl/P] mdlTerminate"), c.terminates);
    EXPECT_EQ(m->simulationStatus, "stopped");
    orvane::simulink::closeModel("sl");
  }
}

// A has started, B fails in mdlStart, C and E have not had their turn, and D has not either but
// asks for termination with 'tonexit'. So A, B and D are terminated, in block order, and C and E
// are not. The log also shows that sizes and sample times of all five blocks are done before the
// first mdlStart.
TEST_F(EngineTest, FailedStartTerminatesTheStartedBlocksAndThosePromisedIt) {
  auto m = model();
  probe(*m, "A", "''");
  probe(*m, "B", "'fail:start'");
  probe(*m, "C", "''");
  probe(*m, "D", "'tonexit'");
  probe(*m, "E", "''", "slprobe_nostart");
  Engine e(m);
  Outcome o = e.run(5);
  EXPECT_FALSE(o.ok);
  EXPECT_EQ(o.error, "sl/B failed in start\n");
  EXPECT_EQ(linesStarting(log(), "[sl/"),
            (std::vector<std::string>{
                "[sl/A] mdlInitializeSizes mode=0 count=1", "[sl/A] mdlInitializeSampleTimes",
                "[sl/B] mdlInitializeSizes mode=0 count=1", "[sl/B] mdlInitializeSampleTimes",
                "[sl/C] mdlInitializeSizes mode=0 count=1", "[sl/C] mdlInitializeSampleTimes",
                "[sl/D] mdlInitializeSizes mode=0 count=1", "[sl/D] mdlInitializeSampleTimes",
                "[sl/E] mdlInitializeSizes mode=0 count=1", "[sl/E] mdlInitializeSampleTimes",
                "[sl/A] mdlStart mode=0 pwork=null", "[sl/B] mdlStart mode=0 pwork=null",
                "[sl/A] mdlTerminate", "[sl/B] mdlTerminate", "[sl/D] mdlTerminate"}));
  // mdlStart of the blocks precedes step 0, so a failure there leaves no completed step.
  EXPECT_EQ(e.stepsRun(), 0);
}

// A gets through mdlStart before B fails, so it has both a finished start and the option as
// grounds for termination, and must still be terminated exactly once.
TEST_F(EngineTest, OptionAddedInStartIsHonoured) {
  auto m = model();
  probe(*m, "A", "'startopt'");
  probe(*m, "B", "'fail:start'");
  Engine e(m);
  EXPECT_FALSE(e.run(1).ok);
  EXPECT_EQ(count(log(), "[sl/A] mdlTerminate"), 1);
}

// Once the start phase is over, a missing mdlStart does not exempt a block from mdlTerminate. In
// the failed start above, block E runs the same S-function and gets no call, because the run broke
// off before its turn.
TEST_F(EngineTest, ABlockWithoutMdlStartIsStillTerminatedAfterARun) {
  auto m = model();
  probe(*m, "P", "''", "slprobe_nostart");
  Engine e(m);
  ASSERT_TRUE(e.run(2).ok);
  EXPECT_EQ(count(log(), "mdlStart"), 0);
  EXPECT_EQ(count(log(), "[sl/P] mdlOutputs"), 2);
  EXPECT_EQ(count(log(), "[sl/P] mdlTerminate"), 1);
}

// ssSetErrorStatus keeps the pointer it is given, not a copy of the text. The engine reads the
// characters when the callback has returned, so the buffer must still be valid then, and whatever
// it holds at that moment becomes the message.
TEST_F(EngineTest, ErrorStatusIsReadAsAPointerAfterTheCallback) {
  struct Case {
    const char *config;
    const char *error;
  };
  const Case cases[] = {
      {"'fail:outputs@2 late'", "late text from outputs"},  // written after ssSetErrorStatus
      {"'fail:outputs@2 twice'", "second status"},          // a later call replaces the pointer
  };
  for (const Case &c : cases) {
    auto m = model();
    probe(*m, "P", c.config);
    Engine e(m);
    Outcome o = e.run(10);
    EXPECT_EQ(o.error, c.error);
    EXPECT_EQ(o.callback, "mdlOutputs");
    EXPECT_EQ(e.stepsRun(), 2);  // steps 0 and 1 completed; step 2 stopped after the callback
    orvane::simulink::closeModel("sl");
  }
}

// A misused call does not crash or go unnoticed: it becomes a failed Outcome whose message starts
// with the call and ends with the block and the callback it was made in. Indices in these messages
// count from 0, as in the S-function API, so a block with one output port accepts just index 0.
TEST_F(EngineTest, CallsOutsideWhatIsSupportedSetAnErrorStatusNamingTheCall) {
  struct Case {
    const char *config;
    const char *error;
    const char *callback;
  };
  const Case cases[] = {
      {"misuse:port",
       "ssGetOutputPortWidth: output port index 7 out of range (the block has 1 output port) "
       "(block 'sl/P', in mdlOutputs).",
       "mdlOutputs"},
      {"misuse:setter",
       "ssSetNumInputPorts: may only be called in mdlInitializeSizes (block 'sl/P', in "
       "mdlOutputs).",
       "mdlOutputs"},
      {"misuse:param",
       "ssGetSFcnParam: parameter index 9 out of range (the dialog supplied 1) (block 'sl/P', in "
       "mdlInitializeSizes).",
       "mdlInitializeSizes"},
      {"misuse:signal",
       "ssGetOutputPortSignal: port signals exist only in mdlStart, mdlOutputs and mdlTerminate "
       "(block 'sl/P', in mdlInitializeSizes).",
       "mdlInitializeSizes"},
      {"misuse:sampletime",
       "ssSetSampleTime: sample time index 3 out of range (the block registered 1) (block "
       "'sl/P', in mdlInitializeSampleTimes).",
       "mdlInitializeSampleTimes"},
  };
  for (const Case &c : cases) {
    auto m = model();
    probe(*m, "P", std::string("'") + c.config + "'");
    Engine e(m);
    // Running, not merely updating, is needed for the rows that misuse a call in mdlOutputs; the
    // other rows fail before any step.
    Outcome o = e.run(2);
    EXPECT_FALSE(o.ok) << c.config;
    EXPECT_EQ(o.error, c.error);
    EXPECT_EQ(o.callback, c.callback);
    orvane::simulink::closeModel("sl");
  }
}

// The parameters of slprobe_gain used here are the width, whether the input must be contiguous, a
// number added to each element, direct feedthrough, and whether to read the input through the
// wrong view. Both ways of reading must give the same result.
TEST_F(EngineTest, ContiguousAndPointerInputsReadTheDrivingSignal) {
  for (const char *contiguous : {"1", "0"}) {
    auto m = model();
    m->addBlock("C", "constant");
    m->setDialog("C", "value", "[1 2 3]");
    probe(*m, "G", std::string("3, ") + contiguous + ", 10, 1, 0", "slprobe_gain");
    m->addBlock("Out", "sink");
    m->addLine({"C", 1, "G", 1});
    m->addLine({"G", 1, "Out", 1});
    Engine e(m);
    Outcome o = e.run(2);
    ASSERT_TRUE(o.ok) << o.error;
    // A recording appends the elements of each step: [1 2 3] plus 10 gives 11 12 13, and two steps
    // give it twice.
    EXPECT_EQ(e.recording("Out")[0].values, (std::vector<double>{11, 12, 13, 11, 12, 13}));
    EXPECT_EQ(e.blockInfo("G").inputs[0].requiredContiguous, contiguous[0] == '1');
    orvane::simulink::closeModel("sl");
  }
}

// The final parameter 1 makes the probe read through the accessor that does not fit its
// declaration. The refusal comes in the first mdlOutputs, so step 0 is never completed.
TEST_F(EngineTest, ReadingAnInputThroughTheWrongViewIsRefused) {
  struct Case {
    const char *contiguous;
    const char *error;
  };
  const Case cases[] = {
      {"1",
       "ssGetInputPortRealSignalPtrs: input port 0 is contiguous (read it through "
       "ssGetInputPortSignal) (block 'sl/G', in mdlOutputs)."},
      {"0",
       "ssGetInputPortSignal: input port 0 is not contiguous (declare it with "
       "ssSetInputPortRequiredContiguous, or read it through ssGetInputPortSignalPtrs) (block "
       "'sl/G', in mdlOutputs)."},
  };
  for (const Case &c : cases) {
    auto m = model();
    m->addBlock("C", "constant");
    m->setDialog("C", "value", "[1 2 3]");
    probe(*m, "G", std::string("3, ") + c.contiguous + ", 10, 1, 1", "slprobe_gain");
    m->addLine({"C", 1, "G", 1});
    Engine e(m);
    Outcome o = e.run(2);
    EXPECT_FALSE(o.ok);
    EXPECT_EQ(o.error, c.error);
    EXPECT_EQ(e.stepsRun(), 0);
    orvane::simulink::closeModel("sl");
  }
}

// No line drives G, so each of its two elements is 0 + 5. An unconnected port therefore needs
// readable zeros behind it, here through the pointer view.
TEST_F(EngineTest, UnconnectedInputsReadZeros) {
  auto m = model();
  probe(*m, "G", "2, 0, 5, 1, 0", "slprobe_gain");
  m->addBlock("Out", "sink");
  m->addLine({"G", 1, "Out", 1});
  Engine e(m);
  ASSERT_TRUE(e.run(1).ok);
  EXPECT_EQ(e.recording("Out")[0].values, (std::vector<double>{5, 5}));
}

// Element k in step s has the real part k + 1 + 10s and the negated value as imaginary part, which
// makes swapped or separated parts visible. For int16 the raw size is 2 steps * 2 parts * 3
// elements * 2 bytes = 24.
TEST_F(EngineTest, ComplexBuffersAreInterleavedWithTwoTimesWidthTimesElementBytes) {
  struct Case {
    DTypeId type;
    size_t elementBytes;
  };
  const Case cases[] = {{SS_DOUBLE, 8}, {SS_SINGLE, 4}, {SS_INT8, 1}, {SS_INT16, 2}, {SS_INT32, 4}};
  for (const Case &c : cases) {
    auto m = model();
    probe(*m, "A", std::to_string(c.type) + ", 3, 0", "slprobe_complex");
    m->addBlock("Out", "sink");
    m->addLine({"A", 1, "Out", 1});
    Engine e(m);
    Outcome o = e.run(2);
    ASSERT_TRUE(o.ok) << o.error;
    const auto &r = e.recording("Out")[0];
    EXPECT_TRUE(r.complex);
    EXPECT_EQ(r.dataType, c.type);
    EXPECT_EQ(r.raw.size(), 2 * 2 * 3 * c.elementBytes);  // two steps of 2·W·E bytes
    EXPECT_EQ(r.values, (std::vector<double>{1, -1, 2, -2, 3, -3, 11, -11, 12, -12, 13, -13}));
    orvane::simulink::closeModel("sl");
  }
  // The raw layout of int16: re0 im0 re1 im1 ...
  auto m = model();
  probe(*m, "A", "4, 2, 0", "slprobe_complex");
  m->addBlock("Out", "sink");
  m->addLine({"A", 1, "Out", 1});
  Engine e(m);
  ASSERT_TRUE(e.run(1).ok);
  const auto &raw = e.recording("Out")[0].raw;
  // One step of two int16 pairs takes 2 * 2 * 2 = 8 bytes. The size must be certain before the
  // copy below, which reads exactly that many.
  ASSERT_EQ(raw.size(), 8u);
  int16_t v[4];
  std::memcpy(v, raw.data(), sizeof v);
  EXPECT_EQ(std::vector<int16_t>(v, v + 4), (std::vector<int16_t>{1, -1, 2, -2}));
}

// Port buffers live under the host's limit for one allocation (2 GiB), each and all of a model's
// together: a width that asks for more fails the update at once, naming the block, before any
// buffer is allocated (a sanitizer build would otherwise touch every byte of it).
TEST_F(EngineTest, PortBuffersBeyondTheHostsAllocationLimitFailTheUpdateNamingTheBlock) {
  // The widths below are worked out for a limit of 2^31 bytes; with another limit the cases would
  // no longer sit where they are meant to.
  ASSERT_EQ(orvane::host::maxAllocation(), uint64_t(1) << 31);
  struct Case {
    const char *name;
    std::vector<std::string> probes;  // slprobe_complex parameters: type, width, input
    const char *error;
  };
  // A complex double takes 16 bytes. A width of 67108864 (2^26) is thus 2^30 bytes: the first such
  // block passes, and the second brings the sum to 2^31 and is the one named. In the last row 2^28
  // int8 pairs take 2^29 bytes, but 2^28 pointers of 8 bytes take 2^31.
  const Case cases[] = {
      {"widest port",
       {"0, 2147483647, 0"},
       "Out of memory while allocating the output port buffers of 'sl/P0'."},
      // 4 GiB: a byte count that wraps to 0 in 32 bits.
      {"2^28 complex doubles",
       {"0, 268435456, 0"},
       "Out of memory while allocating the output port buffers of 'sl/P0'."},
      {"two of 1 GiB",
       {"0, 67108864, 0", "0, 67108864, 0"},
       "Out of memory while allocating the output port buffers of 'sl/P1'."},
      // 512 MiB of int8 pairs fit; a pointer per element of its unconnected input does not.
      {"input pointers",
       {"2, 268435456, 1"},
       "Out of memory while allocating the input port buffers of 'sl/P0'."},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    auto m = model();
    for (size_t i = 0; i < c.probes.size(); ++i)
      probe(*m, "P" + std::to_string(i), c.probes[i], "slprobe_complex");
    Engine e(m);
    Outcome o = e.update();
    EXPECT_FALSE(o.ok);
    EXPECT_EQ(o.error, c.error);
    // The last block added is the one that goes over the limit in each row: P0 where there is one
    // probe, P1 where there are two.
    EXPECT_EQ(o.block, "sl/P" + std::to_string(c.probes.size() - 1));
    EXPECT_EQ(o.callback, "lines");
    orvane::simulink::closeModel("sl");
  }
}

// The third parameter 1 gives B an input port, whose elements it logs in memory order. The second
// step shows the values 10 higher, so B reads A's output of the current step.
TEST_F(EngineTest, ComplexInputOfAnSFunctionSeesTheInterleavedSignal) {
  auto m = model();
  probe(*m, "A", "4, 2, 0", "slprobe_complex");
  probe(*m, "B", "4, 2, 1", "slprobe_complex");
  m->addLine({"A", 1, "B", 1});
  Engine e(m);
  ASSERT_TRUE(e.run(2).ok);
  EXPECT_EQ(linesStarting(log(), "[sl/B] in"),
            (std::vector<std::string>{"[sl/B] in 1 -1 2 -2", "[sl/B] in 11 -11 12 -12"}));
}

TEST_F(EngineTest, LineErrors) {
  struct Case {
    std::function<void(Model &)> build;
    const char *error;
  };
  auto constant = [](Model &m, const char *value) {
    m.addBlock("C", "constant");
    m.setDialog("C", "value", value);
  };
  auto gain = [](Model &m) { probe(m, "G", "3, 0, 0, 1, 0", "slprobe_gain"); };
  // The length 3 matches what the gain expects, which leaves the data type or the complexity as
  // the sole mismatch in the rows that use this source.
  auto source = [](Model &m, const char *type) {
    m.addBlock("S", "source");
    m.setDialog("S", "datatype", type);
    m.setDialog("S", "vector_length", "3");
  };
  // Port numbers in lines count from 1, unlike the indices of the S-function calls.
  const Case cases[] = {
      {[&](Model &m) {
         gain(m);
         m.addLine({"X", 1, "G", 1});
       },
       "Invalid line: model 'sl' has no block named 'X'."},
      {[&](Model &m) {
         constant(m, "[1 2 3]");
         gain(m);
         m.addLine({"C", 2, "G", 1});
       },
       "Invalid line: 'sl/C' has no output port 2 (it has 1)."},
      {[&](Model &m) {
         constant(m, "[1 2 3]");
         gain(m);
         m.addLine({"C", 1, "G", 2});
       },
       "Invalid line: 'sl/G' has no input port 2 (it has 1)."},
      {[&](Model &m) {
         constant(m, "[1 2 3]");
         gain(m);
         m.addLine({"C", 1, "G", 1});
         // A line may name its blocks by full path. Written so, it reaches the same input port as
         // the line before, and is refused even though the driver is the same too.
         m.addLine({"sl/C", 1, "sl/G", 1});
       },
       "Invalid line: input port 1 of 'sl/G' is already driven by output port 1 of 'sl/C'."},
      {[&](Model &m) {
         source(m, "INT16");
         gain(m);
         m.addLine({"S", 1, "G", 1});
       },
       "Data type mismatch. Input port 1 of 'sl/G' expects a signal of data type 'double'. "
       "However, it is driven by a signal of data type 'int16' (output port 1 of 'sl/S')."},
      {[&](Model &m) {
         source(m, "DOUBLE Complex");
         gain(m);
         m.addLine({"S", 1, "G", 1});
       },
       "Complex signal mismatch. Input port 1 of 'sl/G' expects a signal of numeric type "
       "'real'. However, it is driven by a signal of numeric type 'complex' (output port 1 of "
       "'sl/S')."},
      {[&](Model &m) {
         constant(m, "[1 2]");
         gain(m);
         m.addLine({"C", 1, "G", 1});
       },
       "Error in port widths or dimensions. Input port 1 of 'sl/G' expects a signal of width 3. "
       "However, it is driven by a signal of width 2 (output port 1 of 'sl/C')."},
  };
  for (const Case &c : cases) {
    auto m = model();
    c.build(*m);
    Engine e(m);
    Outcome o = e.update();
    EXPECT_FALSE(o.ok);
    EXPECT_EQ(o.error, c.error);
    EXPECT_EQ(o.callback, "lines");
    orvane::simulink::closeModel("sl");
  }
}

// Besides the message, the outcome holds the missing port as data: the side it is on, the number
// as the line gave it, and how many ports the block declared. Port 0 counts as missing because
// numbering starts at 1. Other line errors leave this empty.
TEST_F(EngineTest, ALineToAMissingPortIsNamedInTheOutcome) {
  struct Case {
    std::vector<Line> lines;
    const char *block;  // "" when the outcome names no missing port
    bool output;
    int port, declared;
  };
  const Case cases[] = {
      {{{"C", 2, "G", 1}}, "sl/C", true, 2, 1},
      {{{"C", 0, "G", 1}}, "sl/C", true, 0, 1},
      {{{"C", 1, "G", 3}}, "sl/G", false, 3, 1},
      {{{"X", 1, "G", 1}}, "", false, 0, 0},                    // no such block
      {{{"C", 1, "G", 1}, {"C", 1, "G", 1}}, "", false, 0, 0},  // an input driven twice
  };
  for (const Case &c : cases) {
    auto m = model();
    m->addBlock("C", "constant");
    m->setDialog("C", "value", "[1 2 3]");
    probe(*m, "G", "3, 0, 0, 1, 0", "slprobe_gain");
    for (const Line &line : c.lines) m->addLine(line);
    Engine e(m);
    Outcome o = e.update();
    ASSERT_FALSE(o.ok);
    EXPECT_EQ(o.callback, "lines") << o.error;
    if (*c.block == '\0') {
      EXPECT_FALSE(o.missingPort) << o.error;
    } else {
      EXPECT_EQ(o.block, c.block) << o.error;
      // An assertion that stops the test, because the next lines dereference missingPort.
      ASSERT_TRUE(o.missingPort) << o.error;
      EXPECT_EQ(o.missingPort->output, c.output) << o.error;
      EXPECT_EQ(o.missingPort->port, c.port) << o.error;
      EXPECT_EQ(o.missingPort->declared, c.declared) << o.error;
    }
    orvane::simulink::closeModel("sl");
  }
}

// The blocks are added from the sink back to the source, so running them in that order would let
// G2 read its input before G1 had written it. In data-flow order each step gives 1 + 10 + 100 =
// 111.
TEST_F(EngineTest, OutputsRunInDataFlowOrderWhateverTheBlockOrder) {
  auto m = model();
  m->addBlock("Out", "sink");
  probe(*m, "G2", "1, 1, 100, 1, 0", "slprobe_gain");
  probe(*m, "G1", "1, 0, 10, 1, 0", "slprobe_gain");
  m->addBlock("C", "constant");
  m->setDialog("C", "value", "1");
  m->addLine({"G2", 1, "Out", 1});
  m->addLine({"G1", 1, "G2", 1});
  m->addLine({"C", 1, "G1", 1});
  Engine e(m);
  ASSERT_TRUE(e.run(2).ok);
  EXPECT_EQ(linesStarting(log(), "[sl/"),
            (std::vector<std::string>{"[sl/G1] mdlOutputs", "[sl/G2] mdlOutputs",
                                      "[sl/G1] mdlOutputs", "[sl/G2] mdlOutputs"}));
  EXPECT_EQ(e.recording("Out")[0].values, (std::vector<double>{111, 111}));
}

// The fourth parameter of G1 decides. Without direct feedthrough its output does not depend on its
// input in the same step, so G1 can run first and G2 after it, and the cycle can be ordered.
TEST_F(EngineTest, AlgebraicLoopsAreRefusedUnlessABlockBreaksThem) {
  for (const char *feedthrough : {"1", "0"}) {
    auto m = model();
    probe(*m, "G1", std::string("1, 0, 1, ") + feedthrough + ", 0", "slprobe_gain");
    probe(*m, "G2", "1, 0, 1, 1, 0", "slprobe_gain");
    m->addLine({"G1", 1, "G2", 1});
    m->addLine({"G2", 1, "G1", 1});
    Engine e(m);
    Outcome o = e.run(1);
    if (feedthrough[0] == '1') {
      EXPECT_EQ(o.error,
                "Algebraic loop: 'sl/G1', 'sl/G2' drive each other through direct-feedthrough "
                "ports; this Simulink does not solve algebraic loops.");
    } else {
      EXPECT_TRUE(o.ok) << o.error;
    }
    orvane::simulink::closeModel("sl");
  }
}

// The argument of run() counts base steps, not seconds: four steps of 0.5 cover t = 0, 0.5, 1 and
// 1.5. Slow is due at 0 and 1, Late at 0.5 and 1.5, and the inherited block at all four.
TEST_F(EngineTest, SampleHitsFollowTheFastestSampleTime) {
  auto m = model();
  probe(*m, "Fast", "'st=0.5'");
  probe(*m, "Slow", "'st=1'");
  probe(*m, "Late", "'st=1 off=0.5'");
  probe(*m, "Any", "''");  // inherited: every base step
  Engine e(m);
  ASSERT_TRUE(e.run(4).ok);
  EXPECT_DOUBLE_EQ(e.baseStep(), 0.5);
  EXPECT_EQ(e.stepsRun(), 4);
  std::string out = log();
  EXPECT_EQ(linesStarting(out, "[sl/Fast] mdlOutputs"),
            (std::vector<std::string>{
                "[sl/Fast] mdlOutputs t=0 tid=0", "[sl/Fast] mdlOutputs t=0.5 tid=0",
                "[sl/Fast] mdlOutputs t=1 tid=0", "[sl/Fast] mdlOutputs t=1.5 tid=0"}));
  EXPECT_EQ(linesStarting(out, "[sl/Slow] mdlOutputs"),
            (std::vector<std::string>{"[sl/Slow] mdlOutputs t=0 tid=0",
                                      "[sl/Slow] mdlOutputs t=1 tid=0"}));
  EXPECT_EQ(linesStarting(out, "[sl/Late] mdlOutputs"),
            (std::vector<std::string>{"[sl/Late] mdlOutputs t=0.5 tid=0",
                                      "[sl/Late] mdlOutputs t=1.5 tid=0"}));
  EXPECT_EQ(count(out, "[sl/Any] mdlOutputs"), 4);
}

TEST_F(EngineTest, BaseStepFromTheModelOrOneSecond) {
  {
    auto m = model();
    probe(*m, "P", "''");
    Engine e(m);
    ASSERT_TRUE(e.run(1).ok);
    // No block names a period and the model sets no step, so the base step falls back to one
    // second.
    EXPECT_DOUBLE_EQ(e.baseStep(), 1.0);
    orvane::simulink::closeModel("sl");
  }
  // The first model logged an mdlOutputs line under the same path 'sl/P'; without this mark the
  // count at the end would be 3 instead of 2.
  markLog();
  auto m = model();
  // A step set on the model wins over the one derived from the blocks. Four steps of 0.25 cover t
  // = 0 to 0.75, in which a period of 0.5 is hit at 0 and 0.5.
  m->fixedStep = 0.25;
  probe(*m, "P", "'st=0.5'");
  Engine e(m);
  ASSERT_TRUE(e.run(4).ok);
  EXPECT_DOUBLE_EQ(e.baseStep(), 0.25);
  EXPECT_EQ(count(log(), "[sl/P] mdlOutputs"), 2);
}

// The derived base step is the smallest time, not a common divisor: 0.2 and 0.3 give 0.2 rather
// than 0.1, and 0.3 / 0.2 = 1.5 is refused. An offset equal to the period is invalid as well. In
// the last row the period is 2^63 seconds, which at 0.5 seconds a step makes 2^64 steps, about
// 1.84467e+19.
TEST_F(EngineTest, SampleTimesThatAreNoMultipleOfTheStepOrInvalidFail) {
  struct Case {
    const char *a, *b, *error;
  };
  const Case cases[] = {
      {"'st=0.2'", "'st=0.3'",
       "The sample time period (0.3) of 'sl/B' is not an integer multiple of the fixed step size "
       "(0.2) of model 'sl'."},
      {"'st=0.2'", "'st=0.4 off=0.3'",
       "The sample time offset (0.3) of 'sl/B' is not an integer multiple of the fixed step size "
       "(0.2) of model 'sl'."},
      {"''", "'st=-2'",
       "Invalid sample time [-2, 0] of 'sl/B': the period must be -1 (inherited), 0, or positive "
       "with an offset from 0 up to the period."},
      {"''", "'st=1 off=1'",
       "Invalid sample time [1, 1] of 'sl/B': the period must be -1 (inherited), 0, or positive "
       "with an offset from 0 up to the period."},
      // Step counts are 64-bit: 2^63 (about 9.22e18) base steps apart or more cannot be scheduled.
      {"'st=1e-3'", "'st=1e16'",
       "The sample time period (1e+16) of 'sl/B' is 1e+19 times the fixed step size (0.001) of "
       "model 'sl': sample times must be fewer than 2^63 steps apart."},
      {"'st=1'", "'st=1e300'",
       "The sample time period (1e+300) of 'sl/B' is 1e+300 times the fixed step size (1) of "
       "model 'sl': sample times must be fewer than 2^63 steps apart."},
      {"'st=0.5'", "'st=9223372036854775808 off=0.5'",
       "The sample time period (9.22337e+18) of 'sl/B' is 1.84467e+19 times the fixed step size "
       "(0.5) of model 'sl': sample times must be fewer than 2^63 steps apart."},
  };
  for (const Case &c : cases) {
    auto m = model();
    probe(*m, "A", c.a);
    probe(*m, "B", c.b);
    Engine e(m);
    Outcome o = e.update();
    EXPECT_EQ(o.error, c.error);
    EXPECT_EQ(o.callback, "sample times");
    orvane::simulink::closeModel("sl");
  }
}

// Just below 2^63 base steps apart: the slow block's only hit in a short run is at step 0.
TEST_F(EngineTest, ASampleTimeJustBelowTwoToTheSixtyThreeStepsRunsOnlyAtItsHits) {
  auto m = model();
  probe(*m, "Fast", "'st=1'");
  // The offset moves the first hit to t = 1, the second of the four steps, and the next one would
  // follow 9.2e18 steps later. That count is still below 2^63, so the update accepts it.
  probe(*m, "Slow", "'st=9.2e18 off=1'");
  Engine e(m);
  Outcome o = e.run(4);
  ASSERT_TRUE(o.ok) << o.error;
  EXPECT_EQ(count(log(), "[sl/Fast] mdlOutputs"), 4);
  EXPECT_EQ(linesStarting(log(), "[sl/Slow] mdlOutputs"),
            (std::vector<std::string>{"[sl/Slow] mdlOutputs t=1 tid=0"}));
}

TEST_F(EngineTest, SimulationStatusAsCallbacksSeeIt) {
  auto m = model();
  probe(*m, "P", "'status'");
  Engine e(m);
  std::vector<std::string> seen;
  // The step function is called while the status is still "running", once for the single step.
  ASSERT_TRUE(e.run(1, [&](int64_t) { seen.push_back(m->simulationStatus); }).ok);
  EXPECT_EQ(seen, (std::vector<std::string>{"running"}));
  EXPECT_EQ(linesStarting(log(), "[sl/P] status"),
            (std::vector<std::string>{"[sl/P] status initializing",  // sizes, as part of the run
                                      "[sl/P] status initializing",  // mdlStart
                                      "[sl/P] status running", "[sl/P] status terminating"}));
  EXPECT_EQ(m->simulationStatus, "stopped");
  // The same engine is used again. The mark drops the lines of the run, so that the single status
  // line comes from the update, which calls mdlInitializeSizes anew.
  markLog();
  ASSERT_TRUE(e.update().ok);
  EXPECT_EQ(linesStarting(log(), "[sl/P] status"),
            (std::vector<std::string>{"[sl/P] status updating"}));
  markLog();
  // The mode is changed after the engine was built, and the next run follows it. With no
  // mdlOutputs call in external mode, the "running" line is absent from the log.
  m->simulationMode = SimulationMode::External;
  ASSERT_TRUE(e.run(1).ok);
  EXPECT_EQ(linesStarting(log(), "[sl/P] status"),
            (std::vector<std::string>{"[sl/P] status initializing", "[sl/P] status initializing",
                                      "[sl/P] status terminating"}));
}

// The probe sees mode=3 here where ordinary runs show mode=0. Initialization, start and
// termination still take place, but the requested three steps are not counted, since none is
// computed.
TEST_F(EngineTest, ExternalModeStartsAndTerminatesWithoutComputingOutputs) {
  auto m = model();
  m->simulationMode = SimulationMode::External;
  probe(*m, "P", "''");
  Engine e(m);
  ASSERT_TRUE(e.run(3).ok);
  EXPECT_EQ(linesStarting(log(), "[sl/"),
            (std::vector<std::string>{"[sl/P] mdlInitializeSizes mode=3 count=1",
                                      "[sl/P] mdlInitializeSampleTimes",
                                      "[sl/P] mdlStart mode=3 pwork=null", "[sl/P] mdlTerminate"}));
  EXPECT_EQ(e.stepsRun(), 0);
}

// Pointers a block stored in one run must not reach the next, where they could refer to memory its
// mdlTerminate has released. The NULL line appears once in three steps, so within a run the stored
// pointer is kept.
TEST_F(EngineTest, UserDataAndPointerWorkStartNullOnEveryRun) {
  auto m = model();
  probe(*m, "P", "''");
  Engine e(m);
  for (int run = 0; run < 2; ++run) ASSERT_TRUE(e.run(3).ok);
  std::string out = log();
  EXPECT_EQ(count(out, "[sl/P] userdata NULL"), 2);  // once per run, however many steps
  EXPECT_EQ(count(out, "[sl/P] mdlStart mode=0 pwork=null"), 2);
}

// An exception from the caller's step function is not turned into an Outcome, as errors raised in
// S-function callbacks are. It leaves run() unchanged, but the blocks are terminated and the
// status reset first.
TEST_F(EngineTest, OnStepExceptionTerminatesAndPassesOn) {
  auto m = model();
  probe(*m, "P", "''");
  Engine e(m);
  EXPECT_THROW(e.run(5,
                     [](int64_t step) {
                       if (step == 1) throw std::runtime_error("stop");
                     }),
               std::runtime_error);
  EXPECT_EQ(count(log(), "[sl/P] mdlTerminate"), 1);
  EXPECT_EQ(m->simulationStatus, "stopped");
}

// The parameter text is split at its commas before any S-function sees it, and the gap between the
// two commas is an error rather than a skipped or empty parameter.
TEST_F(EngineTest, MaskErrorsFailTheUpdate) {
  auto m = model();
  probe(*m, "P", "1,,2");
  Engine e(m);
  Outcome o = e.update();
  EXPECT_EQ(o.error, "Empty entry in the parameter list '1,,2'.");
  EXPECT_EQ(o.callback, "mask");
}

TEST_F(EngineTest, EngineOpensAModelThatIsNotOpenAndClosesItAgain) {
  // Made directly instead of through model(), so that the model is not open when the engine
  // receives it.
  auto m = std::make_shared<Model>("sl_closed");
  probe(*m, "P", "''");
  {
    // The constructor opens the model and the destructor closes it. The inner block ends the
    // engine's life before the last check, which would otherwise still find the model open.
    Engine e(m);
    EXPECT_EQ(orvane::simulink::findModel("sl_closed"), m);
    ASSERT_TRUE(e.run(1).ok);
  }
  EXPECT_EQ(orvane::simulink::findModel("sl_closed"), nullptr);
}

}  // namespace
}  // namespace sltest
