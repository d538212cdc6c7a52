// Block libraries: masked S-function block types from a library file, their fields at their
// defaults, their parameters in the order the file lists them (evaluated, literal, or a mask
// initialization variable fetched by a call with the block current), the files that are refused,
// and a library found beside the MEX folder.
#include <filesystem>
#include <fstream>

#include "support.h"

namespace sltest {
namespace {

namespace fs = std::filesystem;
namespace sl = orvane::simulink;

class BlockLibraryTest : public SimulinkFolderTest {
 protected:
  BlockLibraryTest() : SimulinkFolderTest("simulink_library_") {}
  void SetUp() override {
    SimulinkFolderTest::SetUp();
    // The initialization's function: "ARG1:ARG2 in BLOCK", or nothing for the argument "none".
    orvane::host::registerBuiltin(
        "probe_settings", [](int nlhs, mxArray *plhs[], int nrhs, const mxArray *prhs[]) {
          if (nrhs != 2 || nlhs != 1) mexErrMsgTxt("probe_settings: 2 in, 1 out");
          const std::string b = text(prhs[1]);
          if (b == "none") return;
          const std::string value = text(prhs[0]) + ":" + b + " in " + sl::currentBlock();
          plhs[0] = mxCreateString(value.c_str());
        });
  }
  void TearDown() override {
    orvane::host::unregisterBuiltin("probe_settings");
    SimulinkFolderTest::TearDown();
  }
  std::string write(const std::string &name, const std::string &content) {
    fs::create_directories((dir_ / name).parent_path());
    std::ofstream((dir_ / name).string()) << content;
    return (dir_ / name).string();
  }
  // A library of one type TYPE running probe_masked.
  std::string library(const std::string &type, const std::string &parameters) {
    return "library: lib\nblocks:\n  - type: " + type +
           "\n    function: probe_masked\n"
           "    fields:\n"
           "      - {name: number, default: \"2*3\", evaluate: true}\n"
           "      - {name: words, default: \"2*3\", evaluate: false}\n"
           "      - {name: shown, default: \"\"}\n"
           "    initialization:\n"
           "      function: probe_settings\n"
           "      arguments: [Get]\n"
           "      variables:\n"
           "        - {name: v_first, argument: first}\n"
           "        - {name: v_none, argument: none}\n"
           "    parameters: " +
           parameters + "\n";
  }
};

TEST_F(BlockLibraryTest, AMaskedTypeHasItsFieldsAndHandsItsParametersInOrder) {
  sl::loadBlockLibrary(write("a.yaml", library("lib_in_order", "[v_first, words, number]")));
  auto m = model("lm");
  Block &b = m->addBlock("B", "lib_in_order");
  EXPECT_EQ(b.dialog, (std::map<std::string, std::string>{
                          {"number", "2*3"}, {"words", "2*3"}, {"shown", ""}}));
  EXPECT_EQ(sl::blockTypeDefaults().at("lib_in_order"), b.dialog);

  std::vector<ArrayPtr> params;
  Outcome o = sl::evaluateMask(*m, "B", &params);
  ASSERT_TRUE(o.ok) << o.error;
  ASSERT_EQ(params.size(), 3u);
  EXPECT_EQ(text(params[0].get()), "Get:first in lm/B");  // called with the block current
  EXPECT_EQ(text(params[1].get()), "2*3");                // literal
  ASSERT_TRUE(mxIsDouble(params[2].get()));               // evaluated
  EXPECT_EQ(mxGetPr(params[2].get())[0], 6);
  EXPECT_EQ(sl::currentBlock(), "");

  // get_param's FunctionName is the library's function.
  ArrayPtr path = str("lm/B"), name = str("FunctionName");
  orvane::host::CallResult r = orvane::host::call("get_param", 1, {path.get(), name.get()});
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(text(r.outputs[0].get()), "probe_masked");
}

TEST_F(BlockLibraryTest, AnInitializationCallThatGivesNothingFailsTheMask) {
  sl::loadBlockLibrary(write("a.yaml", library("lib_nothing", "[number, v_none]")));
  auto m = model("ln");
  m->addBlock("B", "lib_nothing");
  std::vector<ArrayPtr> params;
  Outcome o = sl::evaluateMask(*m, "B", &params);
  EXPECT_FALSE(o.ok);
  // As MATLAB says it of a function that sets no output.
  EXPECT_EQ(o.error,
            "One or more output arguments not assigned during call to \"probe_settings\".");
  EXPECT_EQ(o.callback, "mask");
  EXPECT_TRUE(params.empty());
}

TEST_F(BlockLibraryTest, LibraryFilesThatAreRefused) {
  sl::loadBlockLibrary(write("taken.yaml", library("lib_taken", "[number]")));
  const struct {
    const char *name;
    std::string content;
    std::string error;  // a part of the message
  } cases[] = {
      {"second.yaml", library("lib_taken", "[number]"),
       "the block type 'lib_taken' is defined already"},
      {"helper.yaml", library("sink", "[number]"), "the block type 'sink' is defined already"},
      {"unknown.yaml", library("lib_unknown", "[number, nothing]"),
       "the parameter 'nothing' is neither a field nor a variable"},
      {"twice.yaml",
       "blocks:\n  - {type: lib_twice, function: f, fields: [{name: a, default: x}, {name: a, "
       "default: y}]}\n",
       "the field 'a' twice"},
      {"noblocks.yaml", "library: x\n", "'blocks' must be a list"},
      {"notype.yaml", "blocks:\n  - {function: f}\n", "'type' must be a text"},
      {"syntax.yaml", "blocks: [\n", "Cannot read the block library"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    try {
      sl::loadBlockLibrary(write(c.name, c.content));
      ADD_FAILURE() << "loaded";
    } catch (const sl::ModelError &e) {
      EXPECT_NE(std::string(e.what()).find(c.error), std::string::npos) << e.what();
    }
  }
  EXPECT_THROW(sl::loadBlockLibrary((dir_ / "missing.yaml").string()), sl::ModelError);
  // A refused file adds none of its types; loading the same file again does nothing.
  auto m = model("lr");
  EXPECT_THROW(m->addBlock("U", "lib_unknown"), sl::ModelError);
  sl::loadBlockLibrary((dir_ / "taken.yaml").string());
}

TEST_F(BlockLibraryTest, ALibraryBesideTheMexFolderIsFoundWhenATypeIsNotKnown) {
  write("library/found.yaml", library("lib_found_beside", "[number]"));
  fs::create_directories(dir_ / "mex");
  const std::string previous = orvane::host::mexFolder();
  orvane::host::setMexFolder((dir_ / "mex").string());
  auto m = model("lf");
  EXPECT_NO_THROW(m->addBlock("B", "lib_found_beside"));
  orvane::host::setMexFolder(previous);
  EXPECT_EQ(m->blocks()[0].dialog.at("number"), "2*3");
}

}  // namespace
}  // namespace sltest
