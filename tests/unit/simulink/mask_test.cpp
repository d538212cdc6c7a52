// Masks: the positional S-function parameters of orvane_rx (29) and orvane_tx (17), numbers as
// str2num gives them, texts as char arrays, the configuration settings fetched with
// orvane_setup('GetParam', name); the parameter list of a generic S-function block.
#include <unistd.h>

#include <filesystem>

#include "support.h"

namespace sltest {
namespace {

namespace fs = std::filesystem;
using orvane::simulink::evaluateMask;

// Replaces the console command for each test, so that evaluating a mask can call the setup command
// without side effects on the test process.
class MaskTest : public SimulinkTest {
 protected:
  void SetUp() override {
    SimulinkTest::SetUp();
    // orvane_setup runs orvane_console, which would take this process's standard streams; a
    // builtin of that name answers first.
    orvane::host::registerBuiltin("orvane_console",
                                  [](int nlhs, mxArray *plhs[], int, const mxArray *[]) {
                                    // An output is created only when the caller asks for one,
                                    // since plhs has no requested slot otherwise.
                                    if (nlhs > 0) plhs[0] = mxCreateLogicalScalar(true);
                                  });
  }
  void TearDown() override {
    // Builtins are registered with the host and not with a model, so without this the replacement
    // would outlive the test.
    orvane::host::unregisterBuiltin("orvane_console");
    SimulinkTest::TearDown();
  }
};

// Points the host at an empty MEX folder for the scope: no orvane_setup module there.
class EmptyMexFolder {
 public:
  // The previous folder is remembered before the host is pointed elsewhere, and the destructor
  // puts it back before deleting the temporary one, so the host is never left with a folder that
  // is gone.
  EmptyMexFolder()
      : previous_(orvane::host::mexFolder()),
        dir_(fs::temp_directory_path() / ("simulink_mask_" + std::to_string(::getpid()))) {
    fs::create_directories(dir_);
    orvane::host::setMexFolder(dir_.string());
  }
  ~EmptyMexFolder() {
    orvane::host::setMexFolder(previous_);
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
  }

 private:
  std::string previous_;
  fs::path dir_;
};

// The class is tested as well as the text, so an empty numeric array does not pass for an empty
// char array.
bool isText(const mxArray *a, const std::string &expected) {
  return mxIsChar(a) && text(a) == expected;
}

// The size is checked before the element is read, so an empty array gives false and no read out of
// bounds. The comparison is exact, which suits values that come straight from parsed text.
bool isNumber(const mxArray *a, double expected) {
  return mxIsDouble(a) && !mxIsComplex(a) && mxGetNumberOfElements(a) == 1 &&
         mxGetPr(a)[0] == expected;
}

// The masks ask the real orvane_setup for the configuration settings.
#ifdef ORVANE_HAVE_SETUP
#define requireSetupModule() (void)0
#else
// GTEST_SKIP returns from the function it stands in, so this has to be a macro used directly in
// the test body. Inside a helper function it would leave just the helper.
#define requireSetupModule() GTEST_SKIP() << "orvane_setup is not built"
#endif

TEST_F(MaskTest, WithoutTheSetupCommandTheUpdateFailsAsMatlabWould) {
  orvane::host::clear("orvane_setup");  // a loaded module would answer whatever the folder
  // Must come after the clear above and stay alive until the mask has been evaluated, as its
  // destructor brings the real folder back.
  EmptyMexFolder noSetup;
  auto m = model();
  m->addBlock("RX", "orvane_rx");
  std::vector<ArrayPtr> p;
  Outcome o = evaluateMask(*m, "RX", &p);
  EXPECT_FALSE(o.ok);
  EXPECT_EQ(o.error, "Undefined function or variable 'orvane_setup'.");
}

TEST_F(MaskTest, ReceiverParametersInOrderWithoutAConfigurationBlock) {
  requireSetupModule();
  auto m = model();
  m->addBlock("RX", "orvane_rx");
  m->setDialog("RX", "usrp_number", "2");
  m->setDialog("RX", "sideB_subdev2_gain", "7.5");
  m->setDialog("RX", "sideB_subdev1_frequency_port", "on");
  m->setDialog("RX", "usb_nblocks", "16");
  std::vector<ArrayPtr> p;
  Outcome o = evaluateMask(*m, "RX", &p);
  ASSERT_TRUE(o.ok) << o.error;
  ASSERT_EQ(p.size(), 29u);
  EXPECT_TRUE(isNumber(p[0].get(), 2));
  EXPECT_TRUE(isNumber(p[1].get(), 64));
  EXPECT_TRUE(isText(p[2].get(), "16 Bit"));
  EXPECT_TRUE(isNumber(p[3].get(), 1024));
  // From index 4 on, each of the four receive channels takes five places: datatype, frequency,
  // frequency port, gain and one more text. The port set for sideB_subdev1 (k = 2) is thus at 6 +
  // 10 = 16, and the gain of sideB_subdev2 (k = 3) at 7 + 15 = 22. The settings start at 24.
  const char *types[] = {"DOUBLE Complex", "Disabled", "Disabled", "Disabled"};
  for (int k = 0; k < 4; ++k) {
    EXPECT_TRUE(isText(p[4 + 5 * k].get(), types[k])) << k;
    EXPECT_TRUE(isNumber(p[5 + 5 * k].get(), 0)) << k;
    EXPECT_TRUE(isText(p[6 + 5 * k].get(), k == 2 ? "on" : "off")) << k;
    EXPECT_TRUE(isNumber(p[7 + 5 * k].get(), k == 3 ? 7.5 : 0)) << k;
    EXPECT_TRUE(isText(p[8 + 5 * k].get(), "Not applicable")) << k;
  }
  // What a model without a configuration block answers.
  EXPECT_TRUE(isNumber(p[24].get(), 1));
  EXPECT_TRUE(isNumber(p[25].get(), 0));
  EXPECT_TRUE(isNumber(p[26].get(), 16));
  EXPECT_TRUE(isText(p[27].get(), ""));
  EXPECT_TRUE(isText(p[28].get(), ""));
}

TEST_F(MaskTest, TransmitterParametersInOrder) {
  requireSetupModule();
  auto m = model();
  m->addBlock("TX", "orvane_tx");
  m->setDialog("TX", "sideB_subdev1_datatype", "INT16");
  m->setDialog("TX", "sideB_subdev1_frequency", "2.4e9");
  std::vector<ArrayPtr> p;
  Outcome o = evaluateMask(*m, "TX", &p);
  ASSERT_TRUE(o.ok) << o.error;
  // The transmitter has two channels of four places each, at 4 to 7 and 8 to 11, followed by the
  // five settings from 12 on.
  ASSERT_EQ(p.size(), 17u);
  EXPECT_TRUE(isNumber(p[1].get(), 128));
  EXPECT_TRUE(isText(p[4].get(), "DOUBLE Complex"));
  EXPECT_TRUE(isText(p[8].get(), "INT16"));
  EXPECT_TRUE(isNumber(p[9].get(), 2.4e9));
  EXPECT_TRUE(isText(p[10].get(), "off"));
  EXPECT_TRUE(isNumber(p[11].get(), 0));
  EXPECT_TRUE(isNumber(p[12].get(), 1));
  EXPECT_TRUE(isNumber(p[13].get(), 0));
  EXPECT_TRUE(isNumber(p[14].get(), 0));
  EXPECT_TRUE(isText(p[15].get(), ""));
  EXPECT_TRUE(isText(p[16].get(), ""));
}

TEST_F(MaskTest, NumbersAreHandedOverAsStr2numGivesThem) {
  requireSetupModule();
  auto m = model();
  m->addBlock("RX", "orvane_rx");
  m->setDialog("RX", "decimation", "[]");
  m->setDialog("RX", "vector_length", "abc");
  m->setDialog("RX", "sideA_subdev1_frequency", "1+2i");
  m->setDialog("RX", "sideA_subdev1_gain", "[1 2 3]");
  std::vector<ArrayPtr> p;
  // Text that is no number, such as abc, becomes an empty array and the mask still succeeds.
  // Vectors and complex values pass through unchanged, so judging them is left to whoever receives
  // the parameters.
  ASSERT_TRUE(evaluateMask(*m, "RX", &p).ok);
  EXPECT_TRUE(mxIsDouble(p[1].get()));
  EXPECT_EQ(mxGetNumberOfElements(p[1].get()), 0u);
  EXPECT_EQ(mxGetNumberOfElements(p[3].get()), 0u);
  ASSERT_TRUE(mxIsComplex(p[5].get()));
  EXPECT_EQ(mxGetPr(p[5].get())[0], 1);
  EXPECT_EQ(mxGetPi(p[5].get())[0], 2);
  EXPECT_EQ(mxGetNumberOfElements(p[7].get()), 3u);
}

TEST_F(MaskTest, ConfigurationBlockAndGenericSFunctionParameters) {
  auto m = model();
  m->addBlock("Setup", "orvane_setup");
  // The list is split at commas outside quotes, so 'a,b' stays one parameter and the vector counts
  // as one too. A doubled quote inside a text stands for a single one, and double quotes also make
  // a char array.
  probe(*m, "P", "1, 'a,b', [1 2], 'it''s', \"q\", -3");
  std::vector<ArrayPtr> p;
  ASSERT_TRUE(evaluateMask(*m, "Setup", &p).ok);
  EXPECT_TRUE(p.empty());
  ASSERT_TRUE(evaluateMask(*m, "P", &p).ok);
  ASSERT_EQ(p.size(), 6u);
  EXPECT_TRUE(isNumber(p[0].get(), 1));
  EXPECT_TRUE(isText(p[1].get(), "a,b"));
  EXPECT_EQ(mxGetNumberOfElements(p[2].get()), 2u);
  EXPECT_TRUE(isText(p[3].get(), "it's"));
  EXPECT_TRUE(isText(p[4].get(), "q"));
  EXPECT_TRUE(isNumber(p[5].get(), -3));
  // p still holds the six parameters from before. A failed evaluation must empty it, so that no
  // stale values are taken for the new ones.
  m->setDialog("P", "Parameters", "'open");
  Outcome o = evaluateMask(*m, "P", &p);
  EXPECT_EQ(o.error, "Unterminated text in the parameter list ''open'.");
  EXPECT_TRUE(p.empty());
  // An unknown block, or one without S-function parameters, is a mistake of the caller and throws,
  // whereas a bad setting comes back in the Outcome.
  EXPECT_THROW(evaluateMask(*m, "Nope", &p), orvane::simulink::ModelError);
  m->addBlock("C", "constant");
  EXPECT_THROW(evaluateMask(*m, "C", &p), orvane::simulink::ModelError);
}

#ifdef ORVANE_HAVE_SETUP
TEST_F(MaskTest, SettingsComeFromTheConfigurationBlockOfTheRadio) {
  auto m = model();
  m->addBlock("Setup", "orvane_setup");
  m->setDialog("Setup", "usrp_number", "1");
  m->setDialog("Setup", "firmware", "std.ihx");
  m->setDialog("Setup", "bitstream", "std_2rxhb_2tx.rbf");
  m->setDialog("Setup", "sample_time_factor", "2.5");
  m->addBlock("RX", "orvane_rx");
  // The number matches the one set on the configuration block, and that is how the mask finds its
  // settings.
  m->setDialog("RX", "usrp_number", "1");
  m->addBlock("TX", "orvane_tx");  // radio 0: no configuration block
  std::vector<ArrayPtr> p;
  Outcome o = evaluateMask(*m, "RX", &p);
  ASSERT_TRUE(o.ok) << o.error;
  EXPECT_TRUE(isNumber(p[24].get(), 2.5));
  EXPECT_TRUE(isText(p[27].get(), "std.ihx"));
  EXPECT_TRUE(isText(p[28].get(), "std_2rxhb_2tx.rbf"));
  o = evaluateMask(*m, "TX", &p);
  ASSERT_TRUE(o.ok) << o.error;
  EXPECT_TRUE(isNumber(p[12].get(), 1));
  EXPECT_TRUE(isText(p[15].get(), ""));
  EXPECT_TRUE(isText(p[16].get(), ""));
  EXPECT_EQ(orvane::simulink::currentBlock(), "");  // restored after the mask
}

// Both configuration blocks keep the same default radio number, as does the receiver, so the
// lookup is ambiguous. The trailing newline of the message is kept.
TEST_F(MaskTest, AGetParamErrorFailsTheMaskWithItsText) {
  auto m = model();
  m->addBlock("Setup", "orvane_setup");
  m->addBlock("Setup2", "orvane_setup");
  m->addBlock("RX", "orvane_rx");
  std::vector<ArrayPtr> p;
  Outcome o = evaluateMask(*m, "RX", &p);
  EXPECT_FALSE(o.ok);
  EXPECT_EQ(o.error, "There is more than one 'orvane_setup' block configured for the same USRP.\n");
  EXPECT_EQ(o.callback, "mask");
  Engine e(m);
  // The engine evaluates the same mask during its update and must pass the text on unchanged,
  // adding the path of the block.
  Outcome u = e.update();
  EXPECT_EQ(u.error, o.error);
  EXPECT_EQ(u.block, "sl/RX");
}
#endif

}  // namespace
}  // namespace sltest
