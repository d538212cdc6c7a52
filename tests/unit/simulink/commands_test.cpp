// The Simulink commands as MATLAB code runs them: gcb, bdroot, get_param, set_param, find_system,
// their forms, their errors, and the call counters.
#include "support.h"

namespace sltest {
namespace {

using orvane::host::call;
using orvane::host::CallResult;

// Fixture with one small model, "sl", for the command tests. Google Test builds a new fixture
// object for each test, so blocks and dialog values changed through m_ in one test are set up
// afresh for the next. Several tests compare call counters with exact totals, which holds only if
// those counters stand at zero when the test body starts.
class CommandsTest : public SimulinkTest {
 protected:
  // The base SetUp runs before any model is made. The order of the blocks matters: the find_system
  // tests expect paths in the order RX, Setup, C, Setup2, P, so a block added or moved here
  // changes their expected lists. Setup2 gives filters a second match that is not adjacent to the
  // first, and C is a block without a FunctionName parameter.
  void SetUp() override {
    SimulinkTest::SetUp();
    m_ = model("sl");
    m_->addBlock("RX", "orvane_rx");
    m_->addBlock("Setup", "orvane_setup");
    m_->addBlock("C", "constant");
    m_->addBlock("Setup2", "orvane_setup");
    probe(*m_, "P", "''");
  }
  // Runs a command with text arguments.
  CallResult run(const char *name, std::vector<std::string> args, int nlhs = 1) {
    // The argument list holds raw pointers, so owned must keep the arrays alive until call
    // returns. Growth of the vector moves the smart pointers but not the arrays they point to, so
    // the pointers already collected stay valid.
    std::vector<ArrayPtr> owned;
    std::vector<const mxArray *> a;
    for (const std::string &s : args) {
      owned.push_back(str(s.c_str()));
      a.push_back(owned.back().get());
    }
    return call(name, nlhs, a);
  }
  // A failed command yields "" as well as a recorded failure, so a test that expects "" cannot
  // pass by way of an error.
  std::string value(const char *name, std::vector<std::string> args) {
    CallResult r = run(name, args);
    EXPECT_TRUE(r.ok) << name << ": " << r.error;
    return r.ok ? text(r.outputs[0].get()) : "";
  }
  // Uses EXPECT with an early return because the ASSERT macros need a function returning void. The
  // return keeps outputs from being read after a failed command. The column check also covers
  // empty results, which must be 0-by-1 and not 0-by-0.
  std::vector<std::string> cell(const CallResult &r) {
    std::vector<std::string> out;
    EXPECT_TRUE(r.ok) << r.error;
    if (!r.ok) return out;
    const mxArray *c = r.outputs[0].get();
    EXPECT_TRUE(mxIsCell(c));
    EXPECT_EQ(mxGetN(c), 1u);  // a column
    for (size_t i = 0; i < mxGetNumberOfElements(c); ++i) out.push_back(text(mxGetCell(c, i)));
    return out;
  }
  std::shared_ptr<Model> m_;
};

TEST_F(CommandsTest, GcbAndBdrootNameTheCurrentBlockAndItsModel) {
  // Has to come before setCurrentBlock below, since the error exists only while no block is
  // current. Both commands must give the same text.
  CallResult none = run("gcb", {});
  EXPECT_FALSE(none.ok);
  EXPECT_EQ(none.error,
            "There is no current block: gcb and bdroot name the block whose callback or mask "
            "runs.");
  EXPECT_EQ(run("bdroot", {}).error, none.error);

  orvane::simulink::setCurrentBlock("sl/RX");
  EXPECT_EQ(value("gcb", {}), "sl/RX");
  EXPECT_EQ(value("gcb", {"sl"}), "sl/RX");
  // With a second model open, gcb("other") gives an empty name and no error, because the current
  // block lies in "sl". bdroot without arguments still follows the current block.
  model("other");
  EXPECT_EQ(value("gcb", {"other"}), "");
  EXPECT_EQ(value("bdroot", {}), "sl");
  EXPECT_EQ(value("bdroot", {"sl/C"}), "sl");
  EXPECT_EQ(value("bdroot", {"other"}), "other");
  // bdroot does not just cut the path at the first slash: the model and the block must both exist,
  // so "sl/Nope" fails although "sl" is open.
  EXPECT_EQ(run("bdroot", {"nope/C"}).error, "Invalid Simulink object name: nope/C");
  EXPECT_EQ(run("bdroot", {"sl/Nope"}).error, "Invalid Simulink object name: sl/Nope");
  EXPECT_EQ(run("gcb", {"a", "b"}).error, "Too many input arguments.");
  ArrayPtr five = num(5);
  EXPECT_EQ(call("bdroot", 1, {five.get()}).error,
            "Invalid Simulink object specifier: a block or model name must be a character "
            "vector.");
}

TEST_F(CommandsTest, GetParamAnswersDialogFieldsAndWhatSimulinkKeeps) {
  struct Case {
    const char *object, *param, *value;
  };
  // Set to "3" so that the lookup is told apart from the default "0", which the find_system test
  // relies on.
  m_->setDialog("RX", "usrp_number", "3");
  const Case cases[] = {
      {"sl/RX", "usrp_number", "3"},
      {"sl/RX", "USRP_Number", "3"},  // parameter names match whatever the case
      {"sl/RX", "sideA_subdev1_datatype", "DOUBLE Complex"},
      {"sl/RX", "serial_number", ""},
      {"sl/RX", "BlockType", "S-Function"},
      {"sl/RX", "FunctionName", "orvane_rx"},
      {"sl/Setup", "FunctionName", "orvane_setup"},
      {"sl/Setup", "sample_time_factor", "1"},
      {"sl/P", "FunctionName", "slprobe_events"},
      {"sl/P", "BlockType", "S-Function"},
      {"sl/C", "BlockType", "Constant"},
      {"sl/C", "Name", "C"},
      {"sl/C", "Parent", "sl"},
      {"sl", "SimulationStatus", "stopped"},
      {"sl", "SimulationMode", "normal"},
      {"sl", "Name", "sl"},
  };
  for (const Case &c : cases)
    EXPECT_EQ(value("get_param", {c.object, c.param}), c.value) << c.param;
  m_->simulationMode = orvane::simulink::SimulationMode::External;
  EXPECT_EQ(value("get_param", {"sl", "SimulationMode"}), "external");
  // One count per command: the 16 rows of the table plus the "external" query above. A new row
  // must raise this number too.
  EXPECT_EQ(orvane::simulink::commandCounts().getParam, 17);
}

TEST_F(CommandsTest, GetParamOfACellOfBlocksGivesACell) {
  std::vector<ArrayPtr> owned;
  ArrayPtr blocks(mxCreateCellMatrix(2, 1));
  mxSetCell(blocks.get(), 0, mxCreateString("sl/RX"));
  mxSetCell(blocks.get(), 1, mxCreateString("sl/C"));
  ArrayPtr name = str("BlockType");
  // The result keeps the order of the input cell, one value per block.
  EXPECT_EQ(cell(call("get_param", 1, {blocks.get(), name.get()})),
            (std::vector<std::string>{"S-Function", "Constant"}));
}

TEST_F(CommandsTest, GetParamErrors) {
  // The arguments are a vector because the rows differ in length, which lets the same table cover
  // too few and too many inputs.
  struct Case {
    std::vector<std::string> args;
    const char *error;
  };
  const Case cases[] = {
      {{"sl/RX", "foo"}, "'sl/RX' block does not have a parameter named 'foo'"},
      {{"sl/C", "FunctionName"}, "'sl/C' block does not have a parameter named 'FunctionName'"},
      {{"sl", "BlockType"}, "'sl' block_diagram does not have a parameter named 'BlockType'"},
      {{"sl/Nope", "Name"}, "Invalid Simulink object name: sl/Nope"},
      {{"nope", "Name"}, "Invalid Simulink object name: nope"},
      {{"sl/RX"}, "Not enough input arguments."},
      {{"sl/RX", "Name", "x"}, "Too many input arguments."},
  };
  for (const Case &c : cases) {
    CallResult r = run("get_param", c.args);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error, c.error);
  }
  // Numbers cannot go through run, which makes text arrays only, so these calls build their
  // arguments by hand. Each has just one bad argument, so the message shows which position was
  // checked.
  ArrayPtr block = str("sl/RX"), five = num(5);
  EXPECT_EQ(call("get_param", 1, {block.get(), five.get()}).error,
            "get_param: a parameter name must be a character vector.");
  EXPECT_EQ(call("get_param", 1, {five.get(), block.get()}).error,
            "Invalid Simulink object specifier: a block or model name must be a character "
            "vector.");
  CallResult r = run("get_param", {"sl/RX", "Name"}, 2);
  EXPECT_EQ(r.error, "Too many output arguments.");
  EXPECT_EQ(run("get_param", {"sl/RX", "foo"}).errorIdentifier, "Simulink:Commands:ParamUnknown");
  EXPECT_EQ(run("get_param", {"nope", "Name"}).errorIdentifier,
            "Simulink:Commands:InvSimulinkObjectName");
}

TEST_F(CommandsTest, SetParamWritesDialogFieldsInOneCall) {
  // Two pairs in one call. "DECIMATION" must land under the existing key "decimation", so the name
  // is matched whatever the case and no second key is relied on. The output count is 0 because
  // set_param refuses to return a value.
  CallResult r = run("set_param", {"sl/RX", "serial_number", "ABC", "DECIMATION", "128"}, 0);
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(m_->findBlock("RX")->dialog.at("serial_number"), "ABC");
  EXPECT_EQ(m_->findBlock("RX")->dialog.at("decimation"), "128");
  ASSERT_TRUE(run("set_param", {"sl", "SimulationMode", "external"}, 0).ok);
  EXPECT_EQ(m_->simulationMode, orvane::simulink::SimulationMode::External);
  // The probe's FunctionName can be written, whereas the same parameter of "sl/RX" is read-only in
  // the error test below.
  ASSERT_TRUE(run("set_param", {"sl/P", "FunctionName", "slprobe_gain"}, 0).ok);
  EXPECT_EQ(value("get_param", {"sl/P", "FunctionName"}), "slprobe_gain");
  // Counts calls and not pairs: the first call wrote two parameters but adds one, giving 3 in
  // total. The single get_param comes from value above.
  EXPECT_EQ(orvane::simulink::commandCounts().setParam, 3);
  EXPECT_EQ(orvane::simulink::commandCounts().getParam, 1);
  orvane::simulink::resetCommandCounts();
  EXPECT_EQ(orvane::simulink::commandCounts().setParam, 0);
}

// A call is all or nothing. The first two rows put a valid serial_number pair ahead of a bad one,
// so an implementation that wrote pairs as it read them would leave "X" behind and fail the checks
// at the end.
TEST_F(CommandsTest, SetParamErrorsWriteNothing) {
  struct Case {
    std::vector<std::string> args;
    const char *error;
  };
  const Case cases[] = {
      {{"sl/RX", "serial_number", "X", "foo", "1"},
       "'sl/RX' block does not have a parameter named 'foo'"},
      {{"sl/RX", "serial_number", "X", "BlockType", "Gain"},
       "'sl/RX' block parameter 'BlockType' is read-only"},
      {{"sl/RX", "FunctionName", "orvane_tx"},
       "'sl/RX' block parameter 'FunctionName' is read-only"},
      {{"sl", "SimulationStatus", "running"},
       "'sl' block_diagram parameter 'SimulationStatus' is read-only"},
      {{"sl", "SimulationMode", "fast"},
       "Invalid setting 'fast' for parameter 'SimulationMode' of 'sl': it must be 'normal' or "
       "'external'."},
      {{"sl/RX", "serial_number"},
       "set_param: wrong number of input arguments; use set_param(object, parameter1, value1, "
       "parameter2, value2, ...)."},
      {{"sl/RX"},
       "set_param: wrong number of input arguments; use set_param(object, parameter1, value1, "
       "parameter2, value2, ...)."},
      {{"sl/Nope", "Name", "x"}, "Invalid Simulink object name: sl/Nope"},
  };
  for (const Case &c : cases) {
    CallResult r = run("set_param", c.args, 0);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error, c.error);
  }
  ArrayPtr block = str("sl/RX"), name = str("serial_number"), five = num(5), x = str("X"),
           decimation = str("decimation");
  // Here the valid decimation pair comes first and the numeric value second, so decimation must
  // still be "64" afterwards.
  EXPECT_EQ(
      call("set_param", 0, {block.get(), decimation.get(), x.get(), name.get(), five.get()}).error,
      "Invalid setting for parameter 'serial_number' of 'sl/RX': the value must be a "
      "character vector.");
  // The arguments are valid and only the requested output is wrong, so the output count has to be
  // checked before anything is written.
  EXPECT_EQ(run("set_param", {"sl/RX", "serial_number", "X"}, 1).error,
            "Too many output arguments.");
  EXPECT_EQ(m_->findBlock("RX")->dialog.at("serial_number"), "");
  EXPECT_EQ(m_->findBlock("RX")->dialog.at("decimation"), "64");
  EXPECT_EQ(m_->simulationStatus, "stopped");
}

// Property pairs are combined with "and". A block that lacks a named parameter is left out without
// an error, as C is for FunctionName. The model itself is listed only when there is no filter, and
// then ahead of its blocks.
TEST_F(CommandsTest, FindSystemFiltersByProperties) {
  EXPECT_EQ(
      cell(run("find_system", {"sl", "BlockType", "S-Function", "FunctionName", "orvane_setup"})),
      (std::vector<std::string>{"sl/Setup", "sl/Setup2"}));
  EXPECT_EQ(cell(run("find_system", {"sl", "BlockType", "S-Function"})),
            (std::vector<std::string>{"sl/RX", "sl/Setup", "sl/Setup2", "sl/P"}));
  EXPECT_EQ(cell(run("find_system", {"sl", "usrp_number", "0"})),
            (std::vector<std::string>{"sl/RX", "sl/Setup", "sl/Setup2"}));
  EXPECT_EQ(cell(run("find_system", {"sl"})),
            (std::vector<std::string>{"sl", "sl/RX", "sl/Setup", "sl/C", "sl/Setup2", "sl/P"}));
  EXPECT_EQ(cell(run("find_system", {"sl", "FunctionName", "orvane_tx"})),
            std::vector<std::string>{});
  // The list compared above would look the same for any empty cell, so the 0-by-1 shape is checked
  // on the result itself.
  CallResult none = run("find_system", {"sl", "FunctionName", "orvane_tx"});
  EXPECT_EQ(mxGetM(none.outputs[0].get()), 0u);
  EXPECT_EQ(mxGetN(none.outputs[0].get()), 1u);
  // A block path is accepted as the starting point, and the block itself is part of the result.
  EXPECT_EQ(cell(run("find_system", {"sl/C"})), std::vector<std::string>{"sl/C"});
}

TEST_F(CommandsTest, FindSystemOptions) {
  ArrayPtr sl = str("sl"), depth = str("SearchDepth"), zero = num(0), lum = str("LookUnderMasks"),
           all = str("all"), cs = str("CaseSensitive"), off = str("off"), bt = str("BlockType"),
           lower = str("s-function"), fn = str("FunctionName"), setup = str("ORVANE_SETUP");
  // SearchDepth takes a number, hence the direct call. Depth 0 stops at the model and lists none
  // of its blocks.
  EXPECT_EQ(cell(call("find_system", 1, {sl.get(), depth.get(), zero.get()})),
            std::vector<std::string>{"sl"});
  // Options come before the property pairs and are not treated as filters. With CaseSensitive off
  // the values match whatever the case: "s-function" finds "S-Function" and "ORVANE_SETUP" finds
  // "orvane_setup".
  EXPECT_EQ(cell(call("find_system", 1,
                      {sl.get(), lum.get(), all.get(), cs.get(), off.get(), bt.get(), lower.get(),
                       fn.get(), setup.get()})),
            (std::vector<std::string>{"sl/Setup", "sl/Setup2"}));
  // Without a system: every open model.
  auto other = model("other");
  other->addBlock("Setup", "orvane_setup");
  // The blocks of "other" come first although that model was opened after "sl", so the result does
  // not follow the order of opening.
  EXPECT_EQ(cell(run("find_system", {"FunctionName", "orvane_setup"})),
            (std::vector<std::string>{"other/Setup", "sl/Setup", "sl/Setup2"}));
  EXPECT_EQ(orvane::simulink::commandCounts().findSystem, 3);
}

TEST_F(CommandsTest, FindSystemErrors) {
  EXPECT_EQ(run("find_system", {"nope", "BlockType", "S-Function"}).error,
            "Invalid Simulink object name: nope");
  ArrayPtr sl = str("sl"), bt = str("BlockType"), five = num(5);
  EXPECT_EQ(call("find_system", 1, {sl.get(), bt.get(), five.get()}).error,
            "find_system: the value of property 'BlockType' must be a character vector.");
  // An unsupported option is an error rather than being ignored, since otherwise "S.*" would be
  // compared as plain text and quietly match nothing.
  EXPECT_EQ(run("find_system", {"sl", "RegExp", "on", "Name", "S.*"}).error,
            "find_system: the option 'RegExp' is not supported by this Simulink.");
}

// The refusals in turn: a name already taken, even by another block type; an unknown type; a slash
// in a name, which would be confused with the path separator; an unknown dialog field; and an
// unknown block.
TEST_F(CommandsTest, BuildingModelsRefusesWhatSimulinkWouldNot) {
  EXPECT_THROW(m_->addBlock("RX", "constant"), orvane::simulink::ModelError);
  EXPECT_THROW(m_->addBlock("X", "gain"), orvane::simulink::ModelError);
  EXPECT_THROW(m_->addBlock("a/b", "constant"), orvane::simulink::ModelError);
  EXPECT_THROW(m_->setDialog("RX", "foo", "1"), orvane::simulink::ModelError);
  EXPECT_THROW(m_->setDialog("Nope", "value", "1"), orvane::simulink::ModelError);
  // The full path and the bare name lead to the same block.
  EXPECT_EQ(m_->findBlock("sl/RX"), m_->findBlock("RX"));
}

TEST_F(CommandsTest, BlockTypeDefaults) {
  const auto &d = orvane::simulink::blockTypeDefaults();
  const auto &rx = d.at("orvane_rx");
  EXPECT_EQ(rx.at("decimation"), "64");
  EXPECT_EQ(rx.at("sideA_subdev1_datatype"), "DOUBLE Complex");
  EXPECT_EQ(rx.at("sideB_subdev2_datatype"), "Disabled");
  EXPECT_EQ(rx.at("sideB_subdev2_antenna"), "Not applicable");
  EXPECT_EQ(rx.at("sideA_subdev2_frequency_port"), "off");
  EXPECT_EQ(rx.at("sideB_subdev1_gain_range"), "");
  // 8 fields for the block plus 8 for each of four subdevices (sides A and B, subdev1 and
  // subdev2), so 40. A field added to the defaults has to be reflected here.
  EXPECT_EQ(rx.size(), 8u + 4 * 8);
  const auto &tx = d.at("orvane_tx");
  EXPECT_EQ(tx.at("decimation"), "128");
  EXPECT_EQ(tx.at("sideB_subdev1_datatype"), "Disabled");
  EXPECT_EQ(tx.count("sideA_subdev1_antenna"), 0u);
  EXPECT_EQ(tx.count("sideA_subdev2_datatype"), 0u);
  // The transmitter has one subdevice per side with 7 fields each, so 8 + 14 = 22. The two counts
  // of zero above confirm that antenna and subdev2 fields are absent.
  EXPECT_EQ(tx.size(), 8u + 2 * 7);
  const auto &setup = d.at("orvane_setup");
  EXPECT_EQ(setup.size(), 7u);
  EXPECT_EQ(setup.at("sample_time_factor"), "1");
}

}  // namespace
}  // namespace sltest
