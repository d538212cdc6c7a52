// orvane_setup as MATLAB and Simulink meet it: the module loaded by the emulated host from the MEX
// folder, called the way block dialogs call it (with the calling block current) and run as the
// configuration block of a model, against the simulated USRP1 radios.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "orvane/matlab_host.h"
#include "orvane/simulink.h"
#include "orvane/usrp_sim.h"

namespace {

namespace host = orvane::host;
namespace sl = orvane::simulink;
namespace sim = orvane::usrp_sim;

int consoleCalls = 0;

// Matched as a substring of the host's transcript by count(). The adjacent literals join without a
// separator, which is why the first ends in a space; a changed wording in the module makes the
// tests find 0 warnings.
const char kWarning[] =
    "orvane_setup block is executing. You can disable this diagnostic by enabling the 'Block "
    "Reduction' option on the Optimization pane of the Configuration Parameters dialog box.";

// The ArrayPtr owns the array, so a test's arguments are gone again before TearDown compares the
// number of live arrays. c_str() ends at the first NUL, so longer content behind one would not
// arrive.
host::ArrayPtr text(const std::string &value) {
  return host::ArrayPtr(mxCreateString(value.c_str()));
}

// Copies UTF-16 code units one to one, since an mxChar holds one unit. A character outside the
// basic plane takes two elements: U+1F600 becomes a 1x2 array. An empty string gives a 1x0 char
// array and copies nothing, which is how a test passes an empty name.
host::ArrayPtr utf16Text(const std::u16string &value) {
  const mwSize dims[2] = {1, value.size()};
  host::ArrayPtr array(mxCreateCharArray(2, dims));
  std::copy(value.begin(), value.end(), mxGetChars(array.get()));
  return array;
}

// A null or non-char array yields the marker "<not text>" instead of a crash, so a comparison
// fails with a readable value. mxArrayToString hands out a buffer that the caller owns, hence the
// copy into a std::string followed by mxFree.
std::string textOf(const mxArray *array) {
  if (array == nullptr || !mxIsChar(array)) return "<not text>";
  if (mxGetNumberOfElements(array) == 0) return "";
  char *s = mxArrayToString(array);
  std::string result = s;
  mxFree(s);
  return result;
}

// Counts matches that don't overlap, as the search goes on behind the last match: "aa" is found
// twice in "aaaa". The needle must not be empty, because a step of 0 would find the same place
// again without end.
size_t count(const std::string &haystack, const std::string &needle) {
  size_t n = 0;
  for (size_t at = haystack.find(needle); at != std::string::npos;
       at = haystack.find(needle, at + needle.size()))
    ++n;
  return n;
}

// Gives a test fresh simulated radios and an open model "m" with one configuration block, one
// receiver and one transmitter, then checks afterwards that the calls left no arrays and no open
// radio handles behind. Tests change settings with set(), call the module through dialog() or
// callWith(), and read the outcome with field().
class SetupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    host::setMexFolder(ORVANE_MEX_DIR);
    sim::reset();
    consoleCalls = 0;
    // Stands in for orvane_console so that the tests see every call of it; like the real one it
    // hands back a logical, also to a call that asked for no result.
    host::registerBuiltin("orvane_console", [](int, mxArray *plhs[], int, const mxArray *[]) {
      ++consoleCalls;
      // Written without a look at nlhs: the MEX interface has room for one output even when the
      // caller asked for none.
      plhs[0] = mxCreateLogicalScalar(true);
    });
    model_ = std::make_shared<sl::Model>("m");
    model_->addBlock("Config", "orvane_setup");
    model_->addBlock("RX", "orvane_rx");
    model_->addBlock("TX", "orvane_tx");
    sl::openModel(model_);
    // Comes after openModel so that the counts start at zero for the test body.
    // EveryHandlerChecksItsArity and BoardAndSubdeviceInfoOfAReceiverWritesThirteenFields compare
    // them without a reset of their own.
    sl::resetCommandCounts();
    // The baselines are taken last, so that arrays which the set-up itself keeps alive are not
    // held against the test.
    live_ = host::liveArrays();
    leaked_ = host::leakedTemporaries();
  }

  // The array counts are compared first, before closing the models can change them. Models "m" and
  // "e" are closed here; a test that opens a model under another name has to close it itself. The
  // radio checks come last and cover whatever the test opened.
  void TearDown() override {
    EXPECT_EQ(host::leakedTemporaries(), leaked_) << "arrays left to the host";
    EXPECT_EQ(host::liveArrays(), live_);
    sl::setCurrentBlock("");
    sl::closeModel("m");
    sl::closeModel("e");
    host::unregisterBuiltin("orvane_console");
    EXPECT_EQ(sim::openHandles().rx, 0);
    EXPECT_EQ(sim::openHandles().tx, 0);
    EXPECT_EQ(sim::danglingHandleUses(), 0) << "a daughterboard handle outlived its radio";
  }

  // orvane_setup(args...) from a callback of `block` (empty: no current block).
  host::CallResult dialog(const std::string &block, int nlhs,
                          const std::vector<std::string> &args) {
    std::vector<host::ArrayPtr> arrays;
    for (const std::string &a : args) arrays.push_back(text(a));
    return callWith(block, nlhs, arrays);
  }
  // Makes m/<block> the current block, or none for an empty name, and calls the module with raw
  // pointers into `arrays`, which stay owned by the caller and must outlive the call. The current
  // block remains set afterwards. Blocks of other models can't be reached this way, so tests for
  // those set the current block themselves.
  host::CallResult callWith(const std::string &block, int nlhs,
                            const std::vector<host::ArrayPtr> &arrays) {
    sl::setCurrentBlock(block.empty() ? "" : "m/" + block);
    std::vector<const mxArray *> args;
    for (const host::ArrayPtr &a : arrays) args.push_back(a.get());
    return host::call("orvane_setup", nlhs, args);
  }

  // A model that the engine can run without a transmitter: a receiver and its radio's
  // configuration block.
  std::shared_ptr<sl::Model> receiverModel() {
    // Opened under the name "e", which TearDown closes, so a test can call this without cleaning
    // up. A second call in one test would open the same name again.
    auto model = std::make_shared<sl::Model>("e");
    model->addBlock("Config", "orvane_setup");
    model->addBlock("RX", "orvane_rx");
    sl::openModel(model);
    return model;
  }

  // Reads the dialog value straight from the model object instead of through get_param, so a test
  // can look at results between two readings of the command counts.
  std::string field(const std::string &block, const std::string &name) {
    return model_->findBlock(block)->dialog.at(name);
  }
  // Edits the dialog as a user would have left it before the callback; values are text, numbers
  // included, and the module has to convert them.
  void set(const std::string &block, const std::string &name, const std::string &value) {
    model_->setDialog(block, name, value);
  }

  // Held for the whole test because tests also change simulationStatus on it and open it again
  // after they have replaced a Simulink command.
  std::shared_ptr<sl::Model> model_;
  // Values of liveArrays() and leakedTemporaries() at the end of SetUp, which TearDown expects to
  // find again.
  size_t live_ = 0, leaked_ = 0;
};

// ---- routing ----------------------------------------------------------------------------------

std::vector<host::ArrayPtr> matlabModeArguments() {
  // The argument list of MATLAB's sys = f(t, x, u, flag) call with flag 0, which asks an
  // S-function for its sizes. The routing tests pass it unchanged or with one property altered.
  std::vector<host::ArrayPtr> a;
  a.emplace_back(mxCreateDoubleScalar(0));             // t
  a.emplace_back(mxCreateDoubleMatrix(0, 0, mxREAL));  // x
  a.emplace_back(mxCreateDoubleMatrix(0, 0, mxREAL));  // u
  a.emplace_back(mxCreateDoubleScalar(0));             // flag
  return a;
}

// Four arguments, a real scalar t, a scalar flag and one requested result together mark the call
// as a sizes query. The answer is a non-empty double array, and the dialog code, which would
// refuse a numeric first argument, is not reached.
TEST_F(SetupTest, SizesQueryWithAResultGoesToTheTemplate) {
  host::CallResult r = callWith("", 1, matlabModeArguments());
  ASSERT_TRUE(r.ok) << r.error;
  ASSERT_EQ(r.outputs.size(), 1u);
  ASSERT_TRUE(r.outputs[0]);
  EXPECT_TRUE(mxIsDouble(r.outputs[0].get()));
  EXPECT_GT(mxGetNumberOfElements(r.outputs[0].get()), 0u);
  EXPECT_EQ(consoleCalls, 1) << "the block's own mdlInitializeSizes runs orvane_console";
}

// Same arguments as the test before, but nlhs is 0. That alone sends the call to the dialog code,
// which takes t for the sub-function name and so complains about a double.
TEST_F(SetupTest, SizesQueryWithoutAResultIsADialogCall) {
  host::CallResult r = callWith("", 0, matlabModeArguments());
  ASSERT_FALSE(r.ok);
  EXPECT_EQ(r.error, "Parameter 'sub_function' must be of type 'char', 'double' given.\n");
  EXPECT_EQ(consoleCalls, 1);
}

// A row departs from the sizes query in one property, with a result still requested, so the
// refusal can be put down to that property. The class named in the error is that of t, the first
// argument: "logical" in the last row and "double" in the others, even where it is the flag that
// differs.
TEST_F(SetupTest, ShapesCloseToTheSizesQueryAreDialogCalls) {
  // A complex t, a text flag, a flag of two elements, three arguments: all taken and refused.
  const struct {
    const char *what;
    int nrhs;
    mxArray *t, *flag;
    const char *given;
  } cases[] = {
      {"complex t", 4, mxCreateDoubleMatrix(1, 1, mxCOMPLEX), mxCreateDoubleScalar(0), "double"},
      {"text flag", 4, mxCreateDoubleScalar(0), mxCreateString("0"), "double"},
      {"vector flag", 4, mxCreateDoubleScalar(0), mxCreateDoubleMatrix(1, 2, mxREAL), "double"},
      {"three arguments", 3, mxCreateDoubleScalar(0), nullptr, "double"},
      {"logical t", 4, mxCreateLogicalScalar(true), mxCreateDoubleScalar(0), "logical"},
  };
  for (const auto &c : cases) {
    std::vector<host::ArrayPtr> a;
    // From here the ArrayPtr owns the array that the table made, and the loop body frees it at its
    // end.
    a.emplace_back(c.t);
    a.emplace_back(mxCreateDoubleMatrix(0, 0, mxREAL));
    a.emplace_back(mxCreateDoubleMatrix(0, 0, mxREAL));
    // The three-argument row has a null flag. Appending it would make a fourth argument of it, so
    // it is left out and the call gets nrhs 3.
    if (c.nrhs == 4) a.emplace_back(c.flag);
    host::CallResult r = callWith("", 1, a);
    ASSERT_FALSE(r.ok) << c.what;
    EXPECT_EQ(r.error, std::string("Parameter 'sub_function' must be of type 'char', '") + c.given +
                           "' given.\n")
        << c.what;
  }
}

// The call fails for want of a sub-function, yet the console has been redirected and USRP_PATH set
// by then. Both steps therefore have to stay ahead of the check of the arguments.
TEST_F(SetupTest, NoArgumentRedirectsTheConsoleAndSetsTheFirmwarePathFirst) {
  host::clear("orvane_setup");  // a fresh load sets USRP_PATH again
  // Removes a value left by an earlier load or by the shell, so that what getenv finds below was
  // set by this call.
  unsetenv("USRP_PATH");
  host::CallResult r = dialog("", 0, {});
  ASSERT_FALSE(r.ok);
  EXPECT_EQ(r.error, "No sub-function specified.\n");
  EXPECT_EQ(consoleCalls, 1);
  const char *path = std::getenv("USRP_PATH");
  ASSERT_NE(path, nullptr);
  const std::string module = host::modulePath("orvane_setup");
#if defined(_WIN32)
  // The module's folder as Windows names it (drive, backslashes), which the test knows only by
  // the host's spelling: the same folder, then the suffix in Windows' separators.
  const std::string value = path, suffix = "\\..\\firmware";
  // Guards the subtractions below: with a value shorter than the suffix the unsigned difference
  // would wrap round to a huge position and substr would throw.
  ASSERT_GT(value.size(), suffix.size());
  EXPECT_EQ(value.substr(value.size() - suffix.size()), suffix);
  EXPECT_TRUE(std::filesystem::equivalent(value.substr(0, value.size() - suffix.size()),
                                          std::filesystem::path(module).parent_path()))
      << value << " vs " << module;
#else
  // The folder is the module path up to its last slash, and the rest is appended without resolving
  // the "..": a module /a/mex/f gives /a/mex/../firmware. The comparison is one of text, so a
  // tidied path would fail here.
  EXPECT_EQ(std::string(path), module.substr(0, module.rfind('/')) + "/../firmware");
#endif
}

// Registers a console under the same name as the one from SetUp, which it replaces. It counts
// before it raises, so the count of 1 shows that the call was really made and its error swallowed,
// while GetParam still returns its value.
TEST_F(SetupTest, AFailingOrvaneConsoleIsIgnored) {
  host::registerBuiltin("orvane_console", [](int, mxArray *[], int, const mxArray *[]) {
    ++consoleCalls;
    mexErrMsgTxt("console unavailable");
  });
  set("Config", "sample_time_factor", "4");
  host::CallResult r = dialog("RX", 1, {"GetParam", "sample_time_factor"});
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(*mxGetPr(r.outputs[0].get()), 4.0);
  EXPECT_EQ(consoleCalls, 1);

  // The configuration block's sizes callback goes on as well.
  sl::Engine engine(receiverModel());
  sl::Outcome o = engine.update();
  ASSERT_TRUE(o.ok) << o.error;
  // The same options value as in the run with a working console, so the error did not cut the
  // sizes callback short before it set the options.
  EXPECT_EQ(engine.blockInfo("Config").options, 0x01000000u);
}

// With a single argument there is no question of a sizes query. The number is not converted to
// text; the type check refuses it before any name is compared.
TEST_F(SetupTest, NumericSubFunctionIsRefusedByTheTextReader) {
  std::vector<host::ArrayPtr> a;
  a.emplace_back(mxCreateDoubleScalar(1));
  host::CallResult r = callWith("", 0, a);
  ASSERT_FALSE(r.ok);
  EXPECT_EQ(r.error, "Parameter 'sub_function' must be of type 'char', 'double' given.\n");
}

// Case, a trailing space and emptiness count: "boardinfo" is not BoardInfo and "GetParam " is not
// GetParam. The message repeats the name in UTF-8, so the two UTF-16 units of U+1F600 must come
// out as the four bytes f0 9f 98 80, not as two separate sequences.
TEST_F(SetupTest, SubFunctionNamesMatchExactly) {
  const struct {
    std::u16string name;
    std::string shown;
  } cases[] = {
      {u"boardinfo", "boardinfo"},
      {u"GetParam ", "GetParam "},
      {u"", ""},
      {u"Gr\u00f6\u00dfe \u20ac",
       "Gr\xc3\xb6\xc3\x9f"
       "e \xe2\x82\xac"},
      {u"\U0001F600", "\xf0\x9f\x98\x80"},
  };
  for (const auto &c : cases) {
    std::vector<host::ArrayPtr> a;
    a.push_back(utf16Text(c.name));
    host::CallResult r = callWith("", 0, a);
    ASSERT_FALSE(r.ok);
    EXPECT_EQ(r.error, "No valid sub-function specified: " + c.shown + ".\n");
  }
}

TEST_F(SetupTest, UnknownSubFunctionMessageIsCutTo255BytesOnACharacterBoundary) {
  std::vector<host::ArrayPtr> a;
  a.push_back(text(std::string(300, 'x')));
  host::CallResult r = callWith("", 0, a);
  ASSERT_FALSE(r.ok);
  // The prefix takes 33 bytes, which leaves 255 - 33 = 222 of the 300 x's. The closing ".\n" falls
  // to the cut as well, so the expected text ends in an x.
  EXPECT_EQ(r.error, "No valid sub-function specified: " + std::string(255 - 33, 'x'));

  // 33 bytes of prefix, then two-byte characters: byte 255 would split the 112th of them.
  a.clear();
  a.push_back(utf16Text(std::u16string(150, u'\u00e9')));
  r = callWith("", 0, a);
  ASSERT_FALSE(r.ok);
  std::string expected = "No valid sub-function specified: ";
  // 111 characters of two bytes fill the remaining 222 bytes, since 33 + 111 * 2 = 255. The
  // expected text is made of whole characters, with no single byte of a pair at its end.
  for (int i = 0; i < 111; ++i) expected += "\xc3\xa9";
  EXPECT_EQ(r.error, expected);
}

// The three display functions take no further argument and return nothing; GetParam takes exactly
// one argument and returns exactly one result. A row breaks one of these two numbers, too many and
// too few both being covered for GetParam.
TEST_F(SetupTest, EveryHandlerChecksItsArity) {
  const struct {
    const char *name;
    int nlhs;
    int extra;  // arguments after the sub-function name
  } cases[] = {
      {"BoardInfo", 1, 0},
      {"BoardInfo", 0, 1},
      {"BoardAndSubdeviceInfo", 1, 0},
      {"BoardAndSubdeviceInfo", 0, 1},
      {"SamplingRateAndBandwidth", 1, 0},
      {"SamplingRateAndBandwidth", 0, 2},
      {"GetParam", 0, 1},
      {"GetParam", 1, 0},
      {"GetParam", 1, 2},
      {"GetParam", 2, 1},
  };
  for (const auto &c : cases) {
    std::vector<std::string> args = {c.name};
    // "firmware" is a name that GetParam accepts, so the number of arguments is the reason for the
    // refusal and not their content.
    for (int i = 0; i < c.extra; ++i) args.push_back("firmware");
    host::CallResult r = dialog("RX", c.nlhs, args);
    ASSERT_FALSE(r.ok) << c.name;
    EXPECT_EQ(r.error, std::string("OrvaneSetupMexFcn::") + c.name +
                           ": Wrong number of input or output parameters.\n");
  }
  // Covers the calls since SetUp, all of which ran with a current block. A handler that looked at
  // the simulation status before counting its arguments would show up here.
  EXPECT_EQ(sl::commandCounts().getParam, 0) << "the arity is checked before anything else";
}

// ---- the configuration block --------------------------------------------------------------------

TEST_F(SetupTest, ConfigurationBlockHasNoPortsAndAnInheritedSampleTime) {
  sl::Engine engine(receiverModel());
  sl::Outcome o = engine.update();
  ASSERT_TRUE(o.ok) << o.error;
  const sl::BlockInfo &info = engine.blockInfo("Config");
  EXPECT_TRUE(info.inputs.empty());
  EXPECT_TRUE(info.outputs.empty());
  EXPECT_EQ(info.numSFcnParams, 0);
  // Simulink's value for an inherited sample time, so the block imposes no rate of its own on the
  // model.
  EXPECT_EQ(info.sampleTime, -1.0);
  EXPECT_EQ(info.offsetTime, 0.0);
  EXPECT_EQ(info.options, 0x01000000u);
  // A lower bound, because the test doesn't fix how many times the engine goes through the sizes
  // callback during an update.
  EXPECT_GE(consoleCalls, 1);
}

// The runs have different lengths, 5 and 3, yet add one warning apiece. The mark isn't moved
// between them, so the second count is the total: 1 + 1 = 2. A warning given per step would make
// it 8.
TEST_F(SetupTest, ConfigurationBlockWarnsOncePerRun) {
  sl::Engine engine(receiverModel());
  const size_t mark = host::transcriptSize();
  sl::Outcome o = engine.run(5);
  ASSERT_TRUE(o.ok) << o.error;
  EXPECT_EQ(count(host::transcriptSince(mark), kWarning), 1u);
  o = engine.run(3);
  ASSERT_TRUE(o.ok) << o.error;
  EXPECT_EQ(count(host::transcriptSince(mark), kWarning), 2u);
}

TEST_F(SetupTest, EachConfigurationBlockWarnsForItself) {
  std::shared_ptr<sl::Model> model = receiverModel();
  model->addBlock("Config2", "orvane_setup");
  // Radio 1, because two configuration blocks for the receiver's radio 0 would be refused as
  // duplicates before the run could show any warning.
  model->setDialog("Config2", "usrp_number", "1");
  sl::Engine engine(model);
  const size_t mark = host::transcriptSize();
  sl::Outcome o = engine.run(4);
  ASSERT_TRUE(o.ok) << o.error;
  EXPECT_EQ(count(host::transcriptSince(mark), kWarning), 2u);
}

// Uses the generic S-function block, whose dialog has a Parameters field, to hand the module a
// parameter that the orvane_setup block doesn't pass. The refusal comes from the parameter count
// the module declares, 0, against the 1 given.
TEST_F(SetupTest, ConfigurationBlockWithParametersIsRefusedBySimulink) {
  auto model = std::make_shared<sl::Model>("p");
  model->addBlock("Config", "sfunction");
  model->setDialog("Config", "FunctionName", "orvane_setup");
  model->setDialog("Config", "Parameters", "1");
  sl::openModel(model);
  sl::Engine engine(model);
  sl::Outcome o = engine.update();
  // Done before the first ASSERT, which would leave the test body on failure, because TearDown
  // doesn't close "p".
  sl::closeModel("p");
  ASSERT_FALSE(o.ok);
  EXPECT_NE(o.error.find("S-function 'orvane_setup' is expecting 0 parameters but 1 were "
                         "specified"),
            std::string::npos)
      << o.error;
}

// ---- GetParam ---------------------------------------------------------------------------------

TEST_F(SetupTest, GetParamWithoutConfigurationBlockGivesTheDefaults) {
  set("RX", "usrp_number", "5");
  {
    host::CallResult r = dialog("RX", 1, {"GetParam", "firmware"});
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_TRUE(mxIsChar(r.outputs[0].get()));
    // An unset firmware is an empty char array, not an empty double, so a caller may treat the
    // result as text without checking its type.
    EXPECT_EQ(mxGetNumberOfElements(r.outputs[0].get()), 0u);
  }
  {
    host::CallResult r = dialog("RX", 1, {"GetParam", "bitstream"});
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(textOf(r.outputs[0].get()), "");
  }
  // With no configuration block for the radio the defaults are numeric except for firmware and
  // bitstream, and a name such as "anything" gets 0 instead of an error.
  // GetParamOfAParameterTheConfigurationBlockLacks shows the other side: once a block is found, an
  // unknown name fails.
  const struct {
    const char *name;
    double value;
  } numbers[] = {{"sample_time_factor", 1.0}, {"usb_block_size", 0.0}, {"anything", 0.0}};
  for (const auto &c : numbers) {
    host::CallResult r = dialog("RX", 1, {"GetParam", c.name});
    ASSERT_TRUE(r.ok) << r.error;
    const mxArray *v = r.outputs[0].get();
    ASSERT_TRUE(mxIsDouble(v) && mxGetNumberOfElements(v) == 1) << c.name;
    EXPECT_EQ(*mxGetPr(v), c.value) << c.name;
  }
}

// The value is taken from the block whose usrp_number equals that of the calling block. The
// firmware comes back as text, while the sample time factor is converted, so "2.5" arrives as the
// double 2.5. A transmitter on radio 0 finds no match and gets the default 1.
TEST_F(SetupTest, GetParamReadsTheConfigurationBlockOfTheRadio) {
  set("Config", "usrp_number", "2");
  set("Config", "firmware", "my.ihx");
  set("Config", "sample_time_factor", "2.5");
  set("RX", "usrp_number", "2");
  host::CallResult r = dialog("RX", 1, {"GetParam", "firmware"});
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(textOf(r.outputs[0].get()), "my.ihx");
  r = dialog("RX", 1, {"GetParam", "sample_time_factor"});
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(*mxGetPr(r.outputs[0].get()), 2.5);
  // Another radio has no configuration block.
  set("TX", "usrp_number", "0");
  r = dialog("TX", 1, {"GetParam", "sample_time_factor"});
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(*mxGetPr(r.outputs[0].get()), 1.0);
}

// GetParam must answer in a state where the display functions return without doing anything, so
// the check of the simulation status belongs to those functions and not to the common entry.
TEST_F(SetupTest, GetParamAnswersWhileASimulationRuns) {
  set("Config", "sample_time_factor", "3");
  model_->simulationStatus = "running";
  host::CallResult r = dialog("RX", 1, {"GetParam", "sample_time_factor"});
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(*mxGetPr(r.outputs[0].get()), 3.0);
}

// Both blocks are on the same radio here, so the configuration block is found and the read from it
// fails. The error names the parameter asked for.
TEST_F(SetupTest, GetParamOfAParameterTheConfigurationBlockLacks) {
  host::CallResult r = dialog("RX", 1, {"GetParam", "no_such_setting"});
  ASSERT_FALSE(r.ok);
  EXPECT_EQ(r.error, "Error while fetching the value of parameter 'no_such_setting'.\n");
}

TEST_F(SetupTest, GetParamOfANonNumericSettingGivesTheEmptyArrayOfStr2num) {
  set("Config", "sample_time_factor", "fast");
  // str2num yields an empty matrix for text it can't evaluate, and this is handed on without an
  // error. A caller therefore has to be ready for zero elements where it expects a scalar.
  host::CallResult r = dialog("RX", 1, {"GetParam", "sample_time_factor"});
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_TRUE(mxIsDouble(r.outputs[0].get()));
  EXPECT_EQ(mxGetNumberOfElements(r.outputs[0].get()), 0u);
}

// The call has the right number of arguments and a valid current block, so it gets past the arity
// check and stops at the type of the name.
TEST_F(SetupTest, GetParamWithANumericParameterName) {
  std::vector<host::ArrayPtr> a;
  a.push_back(text("GetParam"));
  a.emplace_back(mxCreateDoubleScalar(3));
  host::CallResult r = callWith("RX", 1, a);
  ASSERT_FALSE(r.ok);
  EXPECT_EQ(r.error, "Parameter 'parameter name' must be of type 'char', 'double' given.\n");
}

// Each call raises while it holds arrays it made (the model's and the block's names, parameter
// values): MATLAB frees them after the error, so the sub-function must leave them (the host
// reports a second free as the fault it is, and frees them itself).
TEST_F(SetupTest, ASubFunctionThatRaisesLeavesItsArraysToMatlab) {
  // Values chosen to fail at different checks: 2000 lies above the limit 1023, 2147483648 is one
  // more than the largest 32-bit int, and "x" turns into an empty array with 0 elements. Settings
  // are not undone between rows, so Config stays at 2000 while the second row runs.
  const struct {
    const char *block, *field, *value;  // the setting that makes the call fail
    const char *caller;                 // the block whose callback calls
    int nlhs;
    std::vector<std::string> call;
    const char *error;
  } cases[] = {
      {"Config",
       "usrp_number",
       "2000",
       "RX",
       1,
       {"GetParam", "firmware"},
       "Parameter 'usrp_number' is out of range. Must be between 0 and 1023.\n"},
      {"RX",
       "decimation",
       "2147483648",
       "RX",
       0,
       {"SamplingRateAndBandwidth"},
       "Parameter 'decimation' is out of range. Must be between -2147483648 and 2147483647.\n"},
      {"Config",
       "usrp_number",
       "x",
       "Config",
       0,
       {"BoardInfo"},
       "Parameter 'board_number' must be a scalar, not an array. The parameter has 0 elements.\n"},
  };
  for (const auto &c : cases) {
    set(c.block, c.field, c.value);
    // Taken after the setting is made and before dialog() builds its arguments, which are freed
    // when it returns. Any difference afterwards comes from arrays made during the call.
    const size_t live = host::liveArrays();
    host::CallResult r = dialog(c.caller, c.nlhs, c.call);
    ASSERT_FALSE(r.ok) << c.call[0];
    EXPECT_EQ(r.error, c.error);
    EXPECT_EQ(host::liveArrays(), live) << c.call[0] << ": arrays left alive after the error";
  }
  // A parameter name that is not text: refused while the model's name and the radio number are
  // held.
  set("Config", "usrp_number", "0");
  std::vector<host::ArrayPtr> a;
  a.push_back(text("GetParam"));
  a.emplace_back(mxCreateDoubleScalar(3));
  // Here the arguments in `a` already exist and live past the call, so they are part of both
  // readings.
  const size_t live = host::liveArrays();
  host::CallResult r = callWith("RX", 1, a);
  ASSERT_FALSE(r.ok);
  EXPECT_EQ(r.error, "Parameter 'parameter name' must be of type 'char', 'double' given.\n");
  EXPECT_EQ(host::liveArrays(), live);
}

// Duplicates matter for the radio that is asked about. Config and Config2 share radio 0, so a
// receiver there is refused; after it moves to radio 1, where Config3 stands alone, the same model
// answers with "one.ihx".
TEST_F(SetupTest, TwoConfigurationBlocksForOneRadio) {
  model_->addBlock("Config2", "orvane_setup");  // radio 0 as well
  model_->addBlock("Config3", "orvane_setup");
  set("Config3", "usrp_number", "1");
  set("Config3", "firmware", "one.ihx");
  host::CallResult r = dialog("RX", 1, {"GetParam", "firmware"});
  ASSERT_FALSE(r.ok);
  EXPECT_EQ(r.error, "There is more than one 'orvane_setup' block configured for the same USRP.\n");
  set("RX", "usrp_number", "1");
  r = dialog("RX", 1, {"GetParam", "firmware"});
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(textOf(r.outputs[0].get()), "one.ihx");
}

// The range 0 to 1023 applies to the calling block's number and to those of the configuration
// blocks it is compared with. In the second row the receiver asks for radio 5, yet a configuration
// block with -1 stops the lookup: a bad number is an error, not merely a mismatch. "[1 2]" fails
// on its 2 elements before any range check.
TEST_F(SetupTest, RadioNumbersAreValidatedOnEveryLookup) {
  const struct {
    const char *configNumber, *blockNumber, *error;
  } cases[] = {
      {"2000", "0", "Parameter 'usrp_number' is out of range. Must be between 0 and 1023.\n"},
      {"-1", "5", "Parameter 'usrp_number' is out of range. Must be between 0 and 1023.\n"},
      {"abc", "0",
       "Parameter 'usrp_number' must be a scalar, not an array. The parameter has 0 elements.\n"},
      {"[1 2]", "0",
       "Parameter 'usrp_number' must be a scalar, not an array. The parameter has 2 elements.\n"},
      {"0", "1024", "Parameter 'usrp_number' is out of range. Must be between 0 and 1023.\n"},
      {"0", "1+2i", "Parameter 'usrp_number' must not be complex.\n"},
  };
  for (const auto &c : cases) {
    set("Config", "usrp_number", c.configNumber);
    set("RX", "usrp_number", c.blockNumber);
    host::CallResult r = dialog("RX", 1, {"GetParam", "firmware"});
    ASSERT_FALSE(r.ok) << c.configNumber << " " << c.blockNumber;
    EXPECT_EQ(r.error, c.error) << c.configNumber << " " << c.blockNumber;
  }
}

// With no current block neither bdroot nor gcb can answer, and the message about bdroot appears
// for all four sub-functions. The system's name is thus asked for first, and a change of that
// order would change the error.
TEST_F(SetupTest, WithoutCurrentBlockTheWrappersReportIt) {
  const char *bdroot =
      "Error while fetching the name of the current system (bdroot). This function can only be "
      "used from within a Simulink Callback Function.\n";
  for (const char *sub : {"BoardInfo", "BoardAndSubdeviceInfo", "SamplingRateAndBandwidth"}) {
    host::CallResult r = dialog("", 0, {sub});
    ASSERT_FALSE(r.ok);
    EXPECT_EQ(r.error, bdroot) << sub;
  }
  host::CallResult r = dialog("", 1, {"GetParam", "firmware"});
  ASSERT_FALSE(r.ok);
  EXPECT_EQ(r.error, bdroot);
}

TEST_F(SetupTest, MissingGcbIsReportedWhenBdrootStillAnswers) {
  // gcb fails while bdroot answers: a builtin gcb that errors takes the place of Simulink's.
  sl::setCurrentBlock("m/RX");
  host::registerBuiltin("gcb",
                        [](int, mxArray *[], int, const mxArray *[]) { mexErrMsgTxt("no block"); });
  host::CallResult r = dialog("RX", 0, {"SamplingRateAndBandwidth"});
  // The replaced command is taken out and Simulink's own put back before the first ASSERT, since a
  // failed ASSERT leaves the test body and would skip the repair. Other tests here that replace a
  // command follow the same order.
  host::unregisterBuiltin("gcb");
  sl::openModel(model_);  // registers the Simulink commands again
  ASSERT_FALSE(r.ok);
  EXPECT_EQ(r.error,
            "Error while fetching the name of the current block. This function can only be used "
            "from within a Simulink Callback Function.\n");
}

// ---- simulation state and setParams
// --------------------------------------------------------------

TEST_F(SetupTest, DisplayFunctionsDoNothingWhileTheSimulationIsActive) {
  // Only "stopped" and "initializing" let the display functions work. The remaining six states,
  // "terminating" and "external" among them, make them return successfully with the fields
  // untouched.
  const struct {
    const char *status;
    bool active;
  } states[] = {{"stopped", false},    {"initializing", false}, {"running", true},
                {"paused", true},      {"compiled", true},      {"updating", true},
                {"terminating", true}, {"external", true}};
  for (const auto &s : states) {
    model_->simulationStatus = s.status;
    set("RX", "sampling_rate_and_bandwidth", "");
    sl::resetCommandCounts();
    host::CallResult r = dialog("RX", 0, {"SamplingRateAndBandwidth"});
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(sl::commandCounts().setParam, s.active ? 0 : 1) << s.status;
    // The field was emptied just before, so it is still empty exactly when the call was held back;
    // comparing the two booleans covers both outcomes in one line.
    EXPECT_EQ(field("RX", "sampling_rate_and_bandwidth").empty(), s.active) << s.status;
    if (s.active) {
      EXPECT_EQ(sl::commandCounts().getParam, 1) << "only SimulationStatus";
    }

    set("Config", "serial_number", "");
    r = dialog("Config", 0, {"BoardInfo"});
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(field("Config", "serial_number").empty(), s.active) << s.status;
    set("RX", "serial_number", "");
    r = dialog("RX", 0, {"BoardAndSubdeviceInfo"});
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(field("RX", "serial_number").empty(), s.active) << s.status;
  }
}

// The replacement answers any parameter with a number, and the error names SimulationStatus, so
// this is the first value the display function reads and it is checked for its type before use.
TEST_F(SetupTest, SimulationStatusThatIsNotText) {
  // A get_param that answers SimulationStatus with a number.
  host::registerBuiltin("get_param", [](int, mxArray *plhs[], int, const mxArray *[]) {
    plhs[0] = mxCreateDoubleScalar(1);
  });
  host::CallResult r = dialog("RX", 0, {"SamplingRateAndBandwidth"});
  host::unregisterBuiltin("get_param");
  sl::openModel(model_);
  ASSERT_FALSE(r.ok);
  EXPECT_EQ(r.error, "Parameter 'SimulationStatus' must be of type 'char', 'double' given.\n");
}

TEST_F(SetupTest, SetParamsWritesEverythingWhenOneValueDiffersAndNothingOtherwise) {
  // A first call fills in the fields, so that the next one finds them equal to what it computes.
  host::CallResult r = dialog("Config", 0, {"BoardInfo"});
  ASSERT_TRUE(r.ok) << r.error;
  const std::string serial = field("Config", "serial_number");
  const std::string rx = field("Config", "daughterboards_rx");
  const std::string tx = field("Config", "daughterboards_tx");

  // Unchanged: SimulationStatus, usrp_number and the three current values are read, nothing is
  // written.
  sl::resetCommandCounts();
  r = dialog("Config", 0, {"BoardInfo"});
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(sl::commandCounts().setParam, 0);
  // One read of the status, one of usrp_number and three of the current values: 1 + 1 + 3 = 5.
  EXPECT_EQ(sl::commandCounts().getParam, 5);

  // The middle value differs: reading stops there and one set_param writes all three.
  set("Config", "daughterboards_rx", "edited");
  sl::resetCommandCounts();
  r = dialog("Config", 0, {"BoardInfo"});
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(sl::commandCounts().setParam, 1);
  // 1 + 1 + 2: serial_number matches, daughterboards_rx doesn't, and daughterboards_tx is no
  // longer read. The comparison thus goes in the order in which the fields are written.
  EXPECT_EQ(sl::commandCounts().getParam, 4);
  EXPECT_EQ(field("Config", "serial_number"), serial);
  EXPECT_EQ(field("Config", "daughterboards_rx"), rx);
  EXPECT_EQ(field("Config", "daughterboards_tx"), tx);

  // The first value differs: nothing more is read.
  set("Config", "serial_number", "edited");
  sl::resetCommandCounts();
  r = dialog("Config", 0, {"BoardInfo"});
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(sl::commandCounts().setParam, 1);
  // 1 + 1 + 1, as the difference is found at the first field.
  EXPECT_EQ(sl::commandCounts().getParam, 3);
  EXPECT_EQ(field("Config", "serial_number"), serial);
}

TEST_F(SetupTest, SetParamsRefusesACurrentValueThatIsNotText) {
  // Stands in for get_param as a whole, so it has to give usable answers to whatever is read
  // before the field under test: status, block type, decimation, sample width and data types. The
  // parameter name is the second argument, behind the block.
  host::registerBuiltin("get_param", [](int, mxArray *plhs[], int nrhs, const mxArray *prhs[]) {
    char name[64] = "";
    mxGetString(prhs[1], name, sizeof name);
    const std::string n = name;
    if (n == "SimulationStatus") {
      plhs[0] = mxCreateString("stopped");
    } else if (n == "FunctionName") {
      plhs[0] = mxCreateString("orvane_rx");
    } else if (n == "decimation") {
      plhs[0] = mxCreateString("64");
    } else if (n == "sample_width") {
      plhs[0] = mxCreateString("16 Bit");
    } else if (n == "sampling_rate_and_bandwidth") {
      // The number 7 is the current value that the new text would be compared with. It is refused
      // for its type rather than taken as different and overwritten.
      plhs[0] = mxCreateDoubleScalar(7);
    } else {
      plhs[0] = mxCreateString("Disabled");
    }
  });
  host::CallResult r = dialog("RX", 0, {"SamplingRateAndBandwidth"});
  host::unregisterBuiltin("get_param");
  sl::openModel(model_);
  ASSERT_FALSE(r.ok);
  EXPECT_EQ(r.error,
            "Parameter 'sampling_rate_and_bandwidth' must be of type 'char', 'double' given.\n");
}

// One set_param carries all three fields, so the module can't tell which of them failed; the
// message gives the first name of the list.
TEST_F(SetupTest, FailingSetParamIsReportedWithTheFirstName) {
  host::registerBuiltin(
      "set_param", [](int, mxArray *[], int, const mxArray *[]) { mexErrMsgTxt("read-only"); });
  host::CallResult r = dialog("Config", 0, {"BoardInfo"});
  host::unregisterBuiltin("set_param");
  sl::openModel(model_);
  ASSERT_FALSE(r.ok);
  EXPECT_EQ(r.error, "Error while setting the value of parameter 'serial_number'.\n");
}

// GetParam depends on find_system to find the configuration blocks and on str2num to turn dialog
// text into numbers. A failure of either is turned into the module's own message, which hides the
// text that the command raised.
TEST_F(SetupTest, FailingFindSystemAndStr2numAreReported) {
  host::registerBuiltin("find_system",
                        [](int, mxArray *[], int, const mxArray *[]) { mexErrMsgTxt("broken"); });
  host::CallResult r = dialog("RX", 1, {"GetParam", "firmware"});
  host::unregisterBuiltin("find_system");
  sl::openModel(model_);
  ASSERT_FALSE(r.ok);
  EXPECT_EQ(r.error, "Error while executing find_system().\n");

  // get_param answering usrp_number with a cell, which str2num refuses.
  host::registerBuiltin("get_param", [](int, mxArray *plhs[], int, const mxArray *[]) {
    // The error below names str2num and not SimulationStatus, in line with GetParam not reading
    // the status at all.
    plhs[0] = mxCreateCellMatrix(1, 1);
  });
  r = dialog("RX", 1, {"GetParam", "firmware"});
  host::unregisterBuiltin("get_param");
  sl::openModel(model_);
  ASSERT_FALSE(r.ok);
  EXPECT_EQ(r.error, "Error while executing str2num().\n");
}

// ---- board inventory --------------------------------------------------------------------------

const char *const kReceiverFields[] = {"serial_number",
                                       "sideA_subdev1_subdevice",
                                       "sideA_subdev1_frequency_range",
                                       "sideA_subdev1_gain_range",
                                       "sideA_subdev2_subdevice",
                                       "sideA_subdev2_frequency_range",
                                       "sideA_subdev2_gain_range",
                                       "sideB_subdev1_subdevice",
                                       "sideB_subdev1_frequency_range",
                                       "sideB_subdev1_gain_range",
                                       "sideB_subdev2_subdevice",
                                       "sideB_subdev2_frequency_range",
                                       "sideB_subdev2_gain_range"};
// One subdevice per side instead of the receiver's two: 1 + 2 * 3 = 7 fields against 1 + 4 * 3 =
// 13. The tests pair these names with the expected texts by index, so the order has to agree with
// the tables there.
const char *const kTransmitterFields[] = {"serial_number",
                                          "sideA_subdev1_subdevice",
                                          "sideA_subdev1_frequency_range",
                                          "sideA_subdev1_gain_range",
                                          "sideB_subdev1_subdevice",
                                          "sideB_subdev1_frequency_range",
                                          "sideB_subdev1_gain_range"};

TEST_F(SetupTest, BoardInfoDescribesTheRadio) {
  host::CallResult r = dialog("Config", 0, {"BoardInfo"});
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(field("Config", "serial_number"), "S/N: 4f3a0b12.\n");
  // The receive text ends in a comma and a space and the transmit text in a full stop, so the two
  // fields read one after the other as a single sentence. A side without a trailing mark would
  // break that.
  EXPECT_EQ(field("Config", "daughterboards_rx"), "RX A: Basic Rx, RX B: Flex 2400 Rx, ");
  EXPECT_EQ(field("Config", "daughterboards_tx"), "TX A: Basic Tx, TX B: Flex 2400 Tx.");
  EXPECT_EQ(sim::openHandles().rx + sim::openHandles().tx, 0);
  EXPECT_EQ(sim::calls(0, "make").size(), 3u) << "receive; then receive and transmit together";
}

TEST_F(SetupTest, BoardAndSubdeviceInfoOfAReceiverWritesThirteenFields) {
  sim::RadioConfig radio;
  radio.serial = "AB12";
  radio.rx = {0x000f, 0x0053};  // LF Rx, WBX NG RX
  sim::Config config;
  // The default radio comes first so that the described one has number 1. A call that ignored
  // usrp_number would report the serial number of radio 0.
  config.radios = {sim::RadioConfig{}, radio};
  sim::configure(config);
  set("RX", "usrp_number", "1");
  // Emptied beforehand, so a field that the call failed to write shows up as a difference below.
  for (const char *f : kReceiverFields) set("RX", f, "");

  host::CallResult r = dialog("RX", 0, {"BoardAndSubdeviceInfo"});
  ASSERT_TRUE(r.ok) << r.error;
  // The board on side A has two subdevices with the same data. The one on side B has one, so its
  // second slot reads "Not available." and both ranges "Unknown.", which shows that absent
  // subdevices are still written and don't leave old text in the dialog.
  const std::string expected[] = {"S/N: AB12.\n",
                                  "LF Rx",
                                  "Min: 0 Hz, Max: 32 MHz.",
                                  "Min: 0 dB, Max: 20 dB, Step Size: 1 dB.",
                                  "LF Rx",
                                  "Min: 0 Hz, Max: 32 MHz.",
                                  "Min: 0 dB, Max: 20 dB, Step Size: 1 dB.",
                                  "WBX NG RX",
                                  "Min: 68.75 MHz, Max: 2.2 GHz.",
                                  "Min: 0 dB, Max: 50.5 dB, Step Size: 0.05 dB.",
                                  "Not available.",
                                  "Unknown.",
                                  "Unknown."};
  for (size_t i = 0; i < 13; ++i) EXPECT_EQ(field("RX", kReceiverFields[i]), expected[i]);
  // The thirteen fields go out in one command instead of thirteen.
  EXPECT_EQ(sl::commandCounts().setParam, 1);
  EXPECT_EQ(sim::calls(1, "make").size(), 2u) << "serial number, then the subdevices";
}

// Follows the receiver's test with the seven transmit fields. Numbers are shown with up to six
// significant digits, as in the step of 0.0784314 dB, and frequencies with a unit that suits their
// size.
TEST_F(SetupTest, BoardAndSubdeviceInfoOfATransmitterWritesSevenFields) {
  for (const char *f : kTransmitterFields) set("TX", f, "");
  host::CallResult r = dialog("TX", 0, {"BoardAndSubdeviceInfo"});
  ASSERT_TRUE(r.ok) << r.error;
  const std::string expected[] = {"S/N: 4f3a0b12.\n",
                                  "Basic Tx",
                                  "Min: -90 GHz, Max: 90 GHz.",
                                  "Min: -20 dB, Max: 0 dB, Step Size: 0.0784314 dB.",
                                  "Flex 2400 Tx",
                                  "Min: 2.3 GHz, Max: 2.9 GHz.",
                                  "Min: 0 dB, Max: 0 dB, Step Size: 1 dB."};
  for (size_t i = 0; i < 7; ++i) EXPECT_EQ(field("TX", kTransmitterFields[i]), expected[i]);
  // The serial number comes through a receive connection, the subdevices through a transmit one.
  const auto makes = sim::calls(0, "make");
  ASSERT_EQ(makes.size(), 2u);
  EXPECT_EQ(makes[0].direction, sim::Direction::rx);
  EXPECT_EQ(makes[1].direction, sim::Direction::tx);
}

// An absent radio is not an error of the call: it succeeds and puts the notice in the dialog.
// Fields that name something get the long text with the board number, while those that hold a
// range get the short "Unknown.".
TEST_F(SetupTest, RadioThatIsNotAttached) {
  const std::string missing = "Unknown (USRP Board #3 not found).";
  set("Config", "usrp_number", "3");
  host::CallResult r = dialog("Config", 0, {"BoardInfo"});
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(field("Config", "serial_number"), missing);
  EXPECT_EQ(field("Config", "daughterboards_rx"), missing);
  EXPECT_EQ(field("Config", "daughterboards_tx"), missing);

  set("RX", "usrp_number", "3");
  r = dialog("RX", 0, {"BoardAndSubdeviceInfo"});
  ASSERT_TRUE(r.ok) << r.error;
  for (const char *f : kReceiverFields) {
    const std::string name = f;
    // Splits the field list by name, so the serial number and the subdevice names fall to the long
    // text and the frequency and gain ranges to the short one.
    const bool range = name.find("_range") != std::string::npos;
    EXPECT_EQ(field("RX", f), range ? "Unknown." : missing) << f;
  }
}

// What a dialog that opens no radio adds after libusrp's line: the folders libusrp looks in when
// an image is in none of them (the dialogs pass no names: USRP_FIRMWARE or libusrp's default
// applies), else the line about the cable and the one look at the USB.
TEST_F(SetupTest, ARadioThatDoesNotOpenSaysWhatToLookAt) {
  const struct {
    const char *label;
    const char *usrpNumber;
    const char *firmware;  // USRP_FIRMWARE; nullptr: unset
    const char *libusrpsLine;
    const char *says;
    const char *saysNot;
  } cases[] = {
      {"image", "0", "missing.ihx", "Can't find firmware: missing.ihx\n",
       "/rev4/ (USRP_PATH): missing.ihx is missing, std_2rxhb_2tx.rbf is there.\n", "USB cable"},
      {"radio", "3", nullptr, "usrp: failed to find usrp[3]\n",
       "If USRP 3 is plugged in, check its USB cable: ", "looks for the images"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.label);
    set("Config", "usrp_number", c.usrpNumber);
    // Set just for the one call and removed right after it, ahead of the ASSERT, so that the next
    // row and later tests see libusrp's default again.
    if (c.firmware != nullptr) ::setenv("USRP_FIRMWARE", c.firmware, 1);
    ::testing::internal::CaptureStderr();
    const host::CallResult r = dialog("Config", 0, {"BoardInfo"});
    const std::string said = ::testing::internal::GetCapturedStderr();
    ::unsetenv("USRP_FIRMWARE");
    ASSERT_TRUE(r.ok) << r.error;
    // The dialog shows the same "not found" text for both causes, even for radio 0, which is
    // attached and merely lacks its image. What tells them apart goes to stderr.
    EXPECT_EQ(field("Config", "serial_number"),
              std::string("Unknown (USRP Board #") + c.usrpNumber + " not found).");
    // The search for the advice starts at libusrp's line, so advice printed ahead of it would not
    // count. The text that belongs to the other cause must be absent from the whole output.
    const size_t line = said.find(c.libusrpsLine);
    ASSERT_NE(line, std::string::npos) << said;
    EXPECT_NE(said.find(c.says, line), std::string::npos) << said;
    EXPECT_EQ(said.find(c.saysNot), std::string::npos) << said;
  }
}

// Makes one open of radio 0 fail at a chosen place: `skip` is the number of opens in that
// direction that succeed first. With rx and 1, for example, the serial number is read and the next
// receive open fails. The calls must still succeed and leave no handle open, including a receiver
// opened just before its transmitter failed.
TEST_F(SetupTest, BoardInventoryClosesTheRadioWhateverFails) {
  const struct {
    const char *what;
    const char *sub;
    sim::Direction direction;
    int skip;
  } cases[] = {
      {"second open of BoardInfo (transmit)", "BoardInfo", sim::Direction::tx, 0},
      {"second receive open of BoardInfo", "BoardInfo", sim::Direction::rx, 1},
      {"first open of BoardInfo", "BoardInfo", sim::Direction::rx, 0},
      {"subdevice open of a receiver", "BoardAndSubdeviceInfo", sim::Direction::rx, 1},
      {"serial open of a receiver", "BoardAndSubdeviceInfo", sim::Direction::rx, 0},
  };
  for (const auto &c : cases) {
    // Drops the failure armed by the row before, so that rows don't influence one another.
    sim::reset();
    sim::failOperation(0, "make", c.direction, 1, c.skip);
    const std::string block = std::string(c.sub) == "BoardInfo" ? "Config" : "RX";
    host::CallResult r = dialog(block, 0, {c.sub});
    ASSERT_TRUE(r.ok) << c.what << ": " << r.error;
    EXPECT_EQ(sim::openHandles().rx, 0) << c.what;
    EXPECT_EQ(sim::openHandles().tx, 0) << c.what;
  }
  // The transmit open failing after the receive open: serial number known, boards not.
  sim::reset();
  sim::failOperation(0, "make", sim::Direction::tx);
  host::CallResult r = dialog("Config", 0, {"BoardInfo"});
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(field("Config", "serial_number"), "S/N: 4f3a0b12.\n");
  // The receive side opened, but the pair is described together, so its text is lost too when the
  // transmit side fails. The serial number was read through an earlier open and stays.
  EXPECT_EQ(field("Config", "daughterboards_rx"), "Unknown (USRP Board #0 not found).");
  EXPECT_EQ(field("Config", "daughterboards_tx"), "Unknown (USRP Board #0 not found).");
}

// The limits are the same as for GetParam, but the same dialog field is reported as 'board_number'
// here and as 'usrp_number' there. 1024 and -1 are the first values outside the range at either
// end.
TEST_F(SetupTest, BoardNumberIsValidated) {
  const struct {
    const char *number, *error;
  } cases[] = {
      {"1024", "Parameter 'board_number' is out of range. Must be between 0 and 1023.\n"},
      {"-1", "Parameter 'board_number' is out of range. Must be between 0 and 1023.\n"},
      {"x",
       "Parameter 'board_number' must be a scalar, not an array. The parameter has 0 "
       "elements.\n"},
  };
  for (const auto &c : cases) {
    set("Config", "usrp_number", c.number);
    host::CallResult r = dialog("Config", 0, {"BoardInfo"});
    ASSERT_FALSE(r.ok) << c.number;
    EXPECT_EQ(r.error, c.error);
  }
}

TEST_F(SetupTest, UnknownBlockTypeCountsAsAReceiver) {
  auto model = std::make_shared<sl::Model>("g");
  model->addBlock("Other", "sfunction");
  model->setDialog("Other", "FunctionName", "my_block");
  sl::openModel(model);
  // The generic block has no usrp_number: the type notice comes first, then the read fails.
  sl::setCurrentBlock("g/Other");
  const size_t mark = host::transcriptSize();
  // The array made by text() is a temporary that lives until the end of this statement, so the raw
  // pointer stays valid during the call.
  host::CallResult r = host::call("orvane_setup", 0, {text("BoardAndSubdeviceInfo").get()});
  sl::closeModel("g");
  ASSERT_FALSE(r.ok);
  EXPECT_EQ(r.error, "Error while fetching the value of parameter 'usrp_number'.\n");
  EXPECT_NE(host::transcriptSince(mark).find(
                "Unknown block type specified: 'my_block'. Assuming an RX block.\n"),
            std::string::npos);
}

// ---- sampling rate and bandwidth ----------------------------------------------------------------

TEST_F(SetupTest, SamplingRateAndBandwidthExamples) {
  // The rate is the sum over the channels. For a receiver it is channels * 64 MHz / decimation,
  // for a transmitter channels * 128 MHz / decimation; a sample takes 4 bytes at 16 bits and 2 at
  // 8 bits. So 4 channels at 32 and 8 bits give 8000 kSps, 16e6 / 1024 = 15625 kB/s and 16e6 * 8 /
  // 1048576 = 122.07 Mbit/s. The data types decide which channels count, not how wide they are:
  // INT8 and DOUBLE weigh the same.
  const struct {
    const char *block, *decimation, *width;
    std::vector<const char *> types;  // A1, A2, B1, B2 (receiver) or A1, B1 (transmitter)
    const char *text;
  } cases[] = {
      {"RX",
       "64",
       "16 Bit",
       {"DOUBLE Complex", "Disabled", "Disabled", "Disabled"},
       "1 Channels: 1000 kSps, 3906.25 kB/s, 30.5176 Mbit/s."},
      {"RX",
       "8",
       "16 Bit",
       {"Disabled", "Disabled", "INT16", "Disabled"},
       "1 Channels: 8000 kSps, 31250 kB/s, 244.141 Mbit/s."},
      {"RX",
       "32",
       "8 Bit",
       {"INT8 Complex", "INT8", "DOUBLE", "SINGLE Complex"},
       "4 Channels: 8000 kSps, 15625 kB/s, 122.07 Mbit/s."},
      {"TX",
       "128",
       "8 Bit",
       {"DOUBLE Complex", "INT16"},
       "2 Channels: 2000 kSps, 3906.25 kB/s, 30.5176 Mbit/s."},
      {"TX",
       "128",
       "16 Bit",
       {"DOUBLE Complex", "INT16"},
       "2 Channels: 2000 kSps, 7812.5 kB/s, 61.0352 Mbit/s."},
      {"RX",
       "64",
       "16 Bit",
       {"Disabled", "Disabled", "Disabled", "Disabled"},
       "Number of channels out of range."},
      {"RX",
       "64",
       "16 bit",
       {"DOUBLE Complex", "Disabled", "Disabled", "Disabled"},
       "1 Channels: 1000 kSps, 3906.25 kB/s, 30.5176 Mbit/s."},
  };
  for (const auto &c : cases) {
    set(c.block, "decimation", c.decimation);
    set(c.block, "sample_width", c.width);
    const bool rx = std::string(c.block) == "RX";
    const char *const rxSlots[] = {"sideA_subdev1", "sideA_subdev2", "sideB_subdev1",
                                   "sideB_subdev2"};
    const char *const txSlots[] = {"sideA_subdev1", "sideB_subdev1"};
    // Every slot of the block is set anew in each row, so channels switched on by the row before
    // don't carry over into the count.
    for (size_t i = 0; i < c.types.size(); ++i)
      set(c.block, std::string(rx ? rxSlots[i] : txSlots[i]) + "_datatype", c.types[i]);
    host::CallResult r = dialog(c.block, 0, {"SamplingRateAndBandwidth"});
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(field(c.block, "sampling_rate_and_bandwidth"), c.text) << c.decimation;
  }
}

TEST_F(SetupTest, SamplingRateAndBandwidthNotices) {
  set("RX", "sample_width", "16 bit");
  // Marked after the setting and before the call, so the notice must come from this call. The
  // spelling differs from the accepted "16 Bit" only in its case, and the fallback is announced,
  // not refused.
  const size_t mark = host::transcriptSize();
  host::CallResult r = dialog("RX", 0, {"SamplingRateAndBandwidth"});
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_NE(host::transcriptSince(mark).find("Unknown 'sample_width' specified. Using 16 Bit.\n"),
            std::string::npos);
}

TEST_F(SetupTest, TransmitterIgnoresTheSecondSubdevices) {
  // A transmit block with receiver-style fields: the subdevice-2 data types are never read.
  auto model = std::make_shared<sl::Model>("t");
  model->addBlock("T", "sfunction");
  model->setDialog("T", "FunctionName", "orvane_tx");
  sl::openModel(model);
  host::registerBuiltin("get_param", [](int, mxArray *plhs[], int, const mxArray *prhs[]) {
    char name[64] = "";
    mxGetString(prhs[1], name, sizeof name);
    const std::string n = name;
    // The two second subdevices answer with an active data type. If the module read them it would
    // count 2 channels; with the first ones disabled the count is 0, and the text about the range
    // shows that.
    const char *value = n == "SimulationStatus"              ? "stopped"
                        : n == "FunctionName"                ? "orvane_tx"
                        : n == "decimation"                  ? "128"
                        : n == "sample_width"                ? "16 Bit"
                        : n == "sideA_subdev2_datatype"      ? "INT16 Complex"
                        : n == "sideB_subdev2_datatype"      ? "INT16 Complex"
                        : n == "sampling_rate_and_bandwidth" ? ""
                                                             : "Disabled";
    plhs[0] = mxCreateString(value);
  });
  std::vector<std::string> written;
  // Collects names and values but not the block, which is argument 0. The lambda holds a reference
  // to `written`, so it has to be unregistered before this test ends.
  host::registerBuiltin("set_param", [&](int, mxArray *[], int nrhs, const mxArray *prhs[]) {
    for (int i = 1; i < nrhs; ++i) written.push_back(textOf(prhs[i]));
  });
  sl::setCurrentBlock("t/T");
  host::CallResult r = host::call("orvane_setup", 0, {text("SamplingRateAndBandwidth").get()});
  host::unregisterBuiltin("get_param");
  host::unregisterBuiltin("set_param");
  sl::closeModel("t");
  sl::openModel(model_);
  ASSERT_TRUE(r.ok) << r.error;
  // Exactly one name and one value: the transmitter's text is sent even though it reports a
  // channel count of 0, because it differs from the current "".
  EXPECT_EQ(written, (std::vector<std::string>{"sampling_rate_and_bandwidth",
                                               "Number of channels out of range."}));
}

// The first call brings the field up to date, so the second computes the same text and finds
// nothing to write. This keeps a repeated callback from changing the model for no reason.
TEST_F(SetupTest, SamplingRateAndBandwidthRefreshWithoutChangeWritesNothing) {
  host::CallResult r = dialog("RX", 0, {"SamplingRateAndBandwidth"});
  ASSERT_TRUE(r.ok) << r.error;
  sl::resetCommandCounts();
  r = dialog("RX", 0, {"SamplingRateAndBandwidth"});
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(sl::commandCounts().setParam, 0);
}

// The value is one above the largest 32-bit int, 2147483647. It is refused with the limits of the
// type instead of being wrapped or cut to fit.
TEST_F(SetupTest, DecimationIsReadAsAnInteger) {
  set("RX", "decimation", "2147483648");
  host::CallResult r = dialog("RX", 0, {"SamplingRateAndBandwidth"});
  ASSERT_FALSE(r.ok);
  EXPECT_EQ(r.error,
            "Parameter 'decimation' is out of range. Must be between -2147483648 and "
            "2147483647.\n");
}

// ---- the path from the configuration block to the receiver
// ---------------------------------------

TEST_F(SetupTest, ReceiverSampleTimeFollowsTheConfigurationBlock) {
  std::shared_ptr<sl::Model> model = receiverModel();
  model->setDialog("RX", "vector_length", "1024");
  model->setDialog("RX", "decimation", "64");
  // 1024 samples at 64 MHz / 64 = 1 MHz last 1.024 ms.
  const double frame = 1024.0 * 64 / 64e6;
  const struct {
    const char *factor, *radio;
    double sampleTime;
  } cases[] = {{"1", "0", frame}, {"2", "0", 2 * frame}, {"2", "1", frame}, {"-1", "0", -1.0}};
  // The factor multiplies the frame time, so 2 gives 2.048 ms. A configuration block on radio 1
  // leaves the receiver of radio 0 with the default factor 1. A factor of -1 is passed through as
  // the inherited sample time instead of being multiplied, which would give -1.024 ms.
  for (const auto &c : cases) {
    model->setDialog("Config", "sample_time_factor", c.factor);
    model->setDialog("Config", "usrp_number", c.radio);  // another radio's block does not apply
    sl::Engine engine(model);
    sl::Outcome o = engine.update();
    ASSERT_TRUE(o.ok) << o.error;
    EXPECT_DOUBLE_EQ(engine.blockInfo("RX").sampleTime, c.sampleTime) << c.factor << " " << c.radio;
  }
}

}  // namespace
