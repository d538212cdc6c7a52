// The deliverables where libusrp finds no radio: loaded by the emulated host, run by the emulated
// Simulink with the real console redirection, against whichever radio library the build links.
// A block's start reports "Could not connect to USRP 0: Can't open usrp.", and libusrp's own line
// about the missing radio reaches the command window, followed by the deliverables' hint on
// what to do; the dialogs say the board was not found.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "orvane/matlab_host.h"
#include "orvane/simulink.h"

namespace {

namespace host = orvane::host;
namespace sl = orvane::simulink;

#if defined(ORVANE_NO_RADIO_LINE)
// The layer over UHD's line, up to UHD's own reason; UHD looks for radios at every open.
const char kLibusrpsLine[] = ORVANE_NO_RADIO_LINE;
const char kHint[] =
    "If USRP 0 is plugged in: check that ORVANE_UHD_DEVICES names it (UHD device arguments, ';' "
    "between radios), or that uhd_find_devices lists it.\n";
#else
const char kLibusrpsLine[] = "usrp: failed to find usrp[0]\n";
// What the deliverables add after it, every image being where libusrp looks: the cable, and
// that with libusb-0.1 libusrp looks at the USB once.
const char kHint[] =
    "If USRP 0 is plugged in, check its USB cable: libusrp looks for radios once, when the first "
    "block or dialog opens one, so a radio plugged in after that is found only after clear "
    "orvane_rx orvane_tx orvane_setup.\n";
#endif

// The radio library's line, then the hint after it.
::testing::AssertionResult showsTheLinesOfAMissingRadio(const std::string &window) {
  const std::size_t line = window.find(kLibusrpsLine);
  if (line == std::string::npos)
    return ::testing::AssertionFailure() << "no library line:\n" << window;
  if (window.find(kHint, line) == std::string::npos)
    return ::testing::AssertionFailure() << "no hint after the library line:\n" << window;
  // The images are all there: no line about the folders they are looked for in.
  if (window.find("looks for the images") != std::string::npos)
    return ::testing::AssertionFailure() << "image folders listed:\n" << window;
  return ::testing::AssertionSuccess();
}

class NoRadioTest : public ::testing::Test {
 protected:
  void SetUp() override {
    host::setMexFolder(ORVANE_MEX_DIR);
    // The console owns the standard streams from the first block on, as in MATLAB; the command
    // window is echoed to the terminal so that the test's own output stays visible.
    host::setEcho(1);
    model_ = std::make_shared<sl::Model>("m");
    sl::openModel(model_);
    mark_ = host::transcriptSize();
  }
  void TearDown() override {
    sl::setCurrentBlock("");
    sl::closeModel("m");
  }

  // The command window since the test began, once it holds `text` or a generous deadline has
  // passed: the console's listener hands what the library printed over on its own thread, and
  // every call of the command prints what has arrived.
  std::string windowOnceItShows(const std::string &text) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (host::transcriptSince(mark_).find(text) == std::string::npos &&
           std::chrono::steady_clock::now() < deadline) {
      host::CallResult r = host::call("orvane_console", 0, {});
      EXPECT_TRUE(r.ok) << r.error;
      std::this_thread::yield();
    }
    return host::transcriptSince(mark_);
  }

  std::string field(const std::string &block, const std::string &name) {
    return model_->findBlock(block)->dialog.at(name);
  }

  std::shared_ptr<sl::Model> model_;
  size_t mark_ = 0;
};

class BlockStartTest : public NoRadioTest, public ::testing::WithParamInterface<const char *> {};

TEST_P(BlockStartTest, ReportsTheConnectFailureWithLibusrpsLine) {
  model_->addBlock("B", GetParam());
  sl::Engine engine(model_);
  sl::Outcome o = engine.run(3);
  EXPECT_FALSE(o.ok);
  EXPECT_EQ(o.error, "Could not connect to USRP 0: Can't open usrp.\n");
  EXPECT_EQ(o.callback, "mdlStart");
  EXPECT_EQ(engine.stepsRun(), 0);
  EXPECT_TRUE(showsTheLinesOfAMissingRadio(windowOnceItShows(kHint)));
}

INSTANTIATE_TEST_SUITE_P(Blocks, BlockStartTest, ::testing::Values("orvane_rx", "orvane_tx"),
                         [](const ::testing::TestParamInfo<const char *> &info) {
                           return std::string(info.param);
                         });

TEST_F(NoRadioTest, TheConfigurationDialogSaysTheBoardIsNotFound) {
  model_->addBlock("Config", "orvane_setup");
  sl::setCurrentBlock("m/Config");
  host::ArrayPtr name(mxCreateString("BoardInfo"));
  host::CallResult r = host::call("orvane_setup", 0, {name.get()});
  ASSERT_TRUE(r.ok) << r.error;
  const std::string notFound = "Unknown (USRP Board #0 not found).";
  EXPECT_EQ(field("Config", "serial_number"), notFound);
  EXPECT_EQ(field("Config", "daughterboards_rx"), notFound);
  EXPECT_EQ(field("Config", "daughterboards_tx"), notFound);
  EXPECT_TRUE(showsTheLinesOfAMissingRadio(windowOnceItShows(kHint)));
}

std::string textOf(const mxArray *array) {
  char *text = mxArrayToString(array);
  const std::string result = text != nullptr ? text : "<not text>";
  mxFree(text);
  return result;
}

host::CallResult query(const char *subFunction) {
  host::ArrayPtr name(mxCreateString(subFunction));
  return host::call("orvane_setup", 1, {name.get()});
}

// What orvane_check asks, with no block concerned: the radio library as this build made it.
TEST_F(NoRadioTest, TheSetupModuleNamesItsRadioLibrary) {
  host::CallResult r = query("RadioLibrary");
  ASSERT_TRUE(r.ok) << r.error;
  ASSERT_TRUE(mxIsChar(r.outputs[0].get()));
  const std::string text = textOf(r.outputs[0].get());
#if defined(ORVANE_EXPECTED_UHD_VERSION)
  // The version UHD reports at run time comes first; the one built against in the brackets.
  EXPECT_EQ(text.rfind("UHD ", 0), 0u) << text;
  EXPECT_NE(
      text.find(" (through orvane's layer over UHD, built against UHD " ORVANE_EXPECTED_UHD_VERSION
                ")"),
      std::string::npos)
      << text;
#elif defined(ORVANE_EXPECTED_LIBUSRP_VERSION)
  EXPECT_EQ(text, "libusrp " ORVANE_EXPECTED_LIBUSRP_VERSION);
#else
  EXPECT_EQ(text, "the simulated USRP1 of orvane " ORVANE_EXPECTED_VERSION " (no radio hardware)");
#endif
}

TEST_F(NoRadioTest, TheSetupModuleListsTheImagesABlockMayAskFor) {
  host::CallResult r = query("ImageNames");
  ASSERT_TRUE(r.ok) << r.error;
  const mxArray *names = r.outputs[0].get();
  ASSERT_TRUE(mxIsCell(names));
  std::vector<std::string> listed;
  for (size_t k = 0; k < mxGetNumberOfElements(names); ++k)
    listed.push_back(textOf(mxGetCell(names, k)));
#if defined(ORVANE_EXPECTED_UHD_VERSION)
  // UHD loads its own images.
  EXPECT_EQ(listed, std::vector<std::string>{});
#else
  EXPECT_EQ(listed, (std::vector<std::string>{"std.ihx", "std_2rxhb_2tx.rbf", "std_4rx_0tx.rbf"}));
  EXPECT_EQ(mxGetM(names), 1u);
#endif
}

TEST_F(NoRadioTest, NoRadioIsListedAsAttached) {
  host::CallResult r = query("AttachedRadios");
  ASSERT_TRUE(r.ok) << r.error;
  const mxArray *radios = r.outputs[0].get();
  ASSERT_TRUE(mxIsStruct(radios));
  EXPECT_EQ(mxGetNumberOfElements(radios), 0u);
  ASSERT_EQ(mxGetNumberOfFields(radios), 4);
  const char *fields[] = {"number", "serial_number", "daughterboards_rx", "daughterboards_tx"};
  for (int k = 0; k < 4; ++k) EXPECT_STREQ(mxGetFieldNameByNumber(radios, k), fields[k]);
  EXPECT_TRUE(showsTheLinesOfAMissingRadio(windowOnceItShows(kHint)));
}

}  // namespace
