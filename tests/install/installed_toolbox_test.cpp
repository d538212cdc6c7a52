// The installed toolbox as a user has it: this host program loads the four deliverables from
// <toolbox>/mex, runs models and the dialog calls through them on the simulated radios that
// ORVANE_USRP_CONFIG names, and checks that every module and the radio library were loaded from
// the toolbox and that nothing was loaded from the folders given after it (the build and source
// trees, the prefix the toolbox was installed into before it was moved).
//   installed_toolbox_test [gtest flags] TOOLBOX FORBIDDEN_DIR...
// The program links the emulated host and Simulink only, never the radio library.
#include <gtest/gtest.h>
#include <orvane/matlab_host.h>
#include <orvane/simulink.h>

#if defined(_WIN32)
#include <windows.h>
// After windows.h, which it needs.
#include <tlhelp32.h>
#else
#include <link.h>
#endif

#include <algorithm>
#include <cctype>
#include <cmath>
#include <complex>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "../integration/console/standard_streams.h"

namespace {

namespace host = orvane::host;
namespace sl = orvane::simulink;
namespace fs = std::filesystem;

std::string gToolbox;
std::vector<std::string> gForbidden;

const char *const kDeliverables[] = {"orvane_rx", "orvane_tx", "orvane_setup", "orvane_console"};

const orvane_test::SavedStreams &savedStreams() {
  static const orvane_test::SavedStreams saved;
  return saved;
}

// A path in one spelling for comparisons: "..", separators and (on Windows) case folded.
std::string normalized(const std::string &path) {
  std::string text = fs::path(path).lexically_normal().generic_string();
#if defined(_WIN32)
  std::replace(text.begin(), text.end(), '\\', '/');
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
#endif
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  return text;
}

std::string directoryOf(const std::string &path) {
  return normalized(fs::path(path).parent_path().string());
}

bool isInside(const std::string &path, const std::string &folder) {
  const std::string p = normalized(path), f = normalized(folder);
  return p.size() > f.size() && p.compare(0, f.size(), f) == 0 && p[f.size()] == '/';
}

std::string fileNameOf(const std::string &path) {
  std::string name = fs::path(path).filename().string();
#if defined(_WIN32)
  std::transform(name.begin(), name.end(), name.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
#endif
  return name;
}

// Full file names of the shared objects (DLLs) loaded into this process.
std::vector<std::string> loadedObjects() {
  std::vector<std::string> paths;
#if defined(_WIN32)
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPMODULE | TH32CS_SNAPMODULE32, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return paths;
  MODULEENTRY32W entry;
  entry.dwSize = sizeof entry;
  for (BOOL more = Module32FirstW(snapshot, &entry); more; more = Module32NextW(snapshot, &entry)) {
    char name[4 * MAX_PATH];
    int n =
        WideCharToMultiByte(CP_UTF8, 0, entry.szExePath, -1, name, sizeof name, nullptr, nullptr);
    if (n > 0) paths.emplace_back(name);
  }
  CloseHandle(snapshot);
#else
  dl_iterate_phdr(
      [](struct dl_phdr_info *info, size_t, void *data) {
        if (info->dlpi_name != nullptr && info->dlpi_name[0] == '/') {
          static_cast<std::vector<std::string> *>(data)->emplace_back(info->dlpi_name);
        }
        return 0;
      },
      &paths);
#endif
  return paths;
}

class InstalledToolbox : public testing::Test {
 protected:
  void SetUp() override {
    model_ = std::make_shared<sl::Model>("m");
    sl::openModel(model_);
  }
  // orvane_console has the process's standard streams: its teardown hands what they still hold
  // to the command window (echoed to the original standard output), then they are put back so
  // that GoogleTest's report reaches the terminal.
  void TearDown() override {
    sl::closeModel("m");
    if (host::isLoaded("orvane_console")) host::clear("orvane_console");
    savedStreams().restore();
  }

  void dialog(const std::string &block, const std::map<std::string, std::string> &fields) {
    for (const auto &[field, value] : fields) model_->setDialog(block, field, value);
  }

  // A receiver of radio 0 with one complex double channel, `slot` at `frequency`, 1 MS/s, into
  // a sink.
  void addReceiver(const std::string &name, const std::string &slot, const std::string &frequency,
                   const std::string &sink) {
    model_->addBlock(name, "orvane_rx");
    dialog(name, {{"usrp_number", "0"},
                  {"decimation", "64"},
                  {"vector_length", "1024"},
                  {"sideA_subdev1_datatype", "Disabled"},
                  {"sideA_subdev2_datatype", "Disabled"},
                  {"sideB_subdev1_datatype", "Disabled"},
                  {"sideB_subdev2_datatype", "Disabled"}});
    dialog(name, {{slot + "_datatype", "DOUBLE Complex"}, {slot + "_frequency", frequency}});
    model_->addBlock(sink, "sink");
    model_->addLine({name, 1, sink, 1});
  }

  std::vector<std::complex<double>> received(const sl::Engine &engine, const std::string &sink) {
    const std::vector<double> &v = engine.recording(sink).at(0).values;
    std::vector<std::complex<double>> samples;
    for (size_t k = 0; k + 1 < v.size(); k += 2) samples.emplace_back(v[k], v[k + 1]);
    return samples;
  }

  std::shared_ptr<sl::Model> model_;
};

// The air holds a tone at 100.1 MHz of 8000 counts; a quadrature receiver (WBX NG RX, side B)
// tuned to 100 MHz hears it at +100 kHz with that amplitude.
TEST_F(InstalledToolbox, ReceiverHearsTheAir) {
  model_->addBlock("Config", "orvane_setup");
  addReceiver("RX", "sideB_subdev1", "100e6", "Sink");
  sl::Engine engine(model_);
  sl::Outcome outcome = engine.run(4);
  ASSERT_TRUE(outcome.ok) << outcome.callback << ": " << outcome.error;

  std::vector<std::complex<double>> x = received(engine, "Sink");
  ASSERT_EQ(x.size(), 4u * 1024u);
  const double step = 2 * M_PI * 100e3 / 1e6;
  for (size_t k = 1; k < x.size(); ++k) {
    ASSERT_NEAR(std::abs(x[k]), 8000, 8) << "sample " << k;
    ASSERT_NEAR(std::arg(x[k] * std::conj(x[k - 1])), step, 1e-3) << "sample " << k;
  }
}

// A transmitter and a receiver of one radio, tuned alike, hear each other only when both
// modules use one radio library: the toolbox's single copy.
TEST_F(InstalledToolbox, TransmitterReachesTheReceiverOfTheSameRadio) {
  model_->addBlock("Tone", "source");
  dialog("Tone", {{"signal", "tone"},
                  {"frequency", "10e3"},
                  {"amplitude", "1000"},
                  {"sample_rate", "1e6"},
                  {"datatype", "INT16 Complex"},
                  {"vector_length", "1024"}});
  model_->addBlock("TX", "orvane_tx");
  dialog("TX", {{"usrp_number", "0"},
                {"decimation", "128"},
                {"vector_length", "1024"},
                {"sideA_subdev1_datatype", "INT16 Complex"},
                {"sideA_subdev1_frequency", "10e6"},
                {"sideB_subdev1_datatype", "Disabled"}});
  model_->addLine({"Tone", 1, "TX", 1});
  addReceiver("RX", "sideA_subdev1", "10e6", "Sink");
  model_->setDialog("RX", "sideA_subdev1_antenna", "I&Q (BasicRX/LFRX only)");
  sl::Engine engine(model_);
  sl::Outcome outcome = engine.run(20);
  ASSERT_TRUE(outcome.ok) << outcome.callback << ": " << outcome.error;

  std::vector<std::complex<double>> x = received(engine, "Sink");
  ASSERT_EQ(x.size(), 20u * 1024u);
  double peak = 0;
  for (size_t k = x.size() - 1024; k < x.size(); ++k) peak = std::max(peak, std::abs(x[k].real()));
  EXPECT_NEAR(peak, 1000, 10);
}

// The dialog calls write what the radio is, as a user's masks would have them.
TEST_F(InstalledToolbox, DialogCallsDescribeTheRadio) {
  model_->addBlock("Config", "orvane_setup");
  model_->addBlock("RX", "orvane_rx");
  dialog("RX", {{"sideA_subdev1_datatype", "Disabled"}, {"sideB_subdev1_datatype", "INT16"}});
  struct Case {
    const char *block, *call, *field, *text;
  };
  const Case cases[] = {
      {"Config", "BoardInfo", "serial_number", "S/N: 4f3a0b12.\n"},
      {"Config", "BoardInfo", "daughterboards_rx", "RX A: Basic Rx, RX B: WBX NG RX, "},
      {"Config", "BoardInfo", "daughterboards_tx", "TX A: Basic Tx, TX B: WBX NG TX."},
      {"RX", "BoardAndSubdeviceInfo", "serial_number", "S/N: 4f3a0b12.\n"},
      {"RX", "BoardAndSubdeviceInfo", "sideA_subdev1_subdevice", "Basic Rx"},
      {"RX", "BoardAndSubdeviceInfo", "sideB_subdev1_frequency_range",
       "Min: 68.75 MHz, Max: 2.2 GHz."},
      {"RX", "BoardAndSubdeviceInfo", "sideB_subdev1_gain_range",
       "Min: 0 dB, Max: 50.5 dB, Step Size: 0.05 dB."},
      {"RX", "BoardAndSubdeviceInfo", "sideB_subdev2_subdevice", "Not available."},
      {"RX", "SamplingRateAndBandwidth", "sampling_rate_and_bandwidth",
       "1 Channels: 1000 kSps, 3906.25 kB/s, 30.5176 Mbit/s."},
  };
  for (const Case &c : cases) {
    host::ArrayPtr name(mxCreateString(c.call));
    sl::setCurrentBlock(std::string("m/") + c.block);
    host::CallResult result = host::call("orvane_setup", 0, {name.get()});
    sl::setCurrentBlock("");
    ASSERT_TRUE(result.ok) << c.call << ": " << result.error;
    EXPECT_EQ(model_->findBlock(c.block)->dialog.at(c.field), c.text) << c.call << " " << c.field;
  }

  // GetParam answers from the configuration block: a number and a text.
  host::ArrayPtr getParam(mxCreateString("GetParam"));
  model_->setDialog("Config", "sample_time_factor", "2.5");
  model_->setDialog("Config", "firmware", "std.ihx");
  sl::setCurrentBlock("m/RX");
  host::ArrayPtr factor(mxCreateString("sample_time_factor")), firmware(mxCreateString("firmware"));
  host::CallResult number = host::call("orvane_setup", 1, {getParam.get(), factor.get()});
  host::CallResult text = host::call("orvane_setup", 1, {getParam.get(), firmware.get()});
  sl::setCurrentBlock("");
  ASSERT_TRUE(number.ok) << number.error;
  ASSERT_TRUE(text.ok) << text.error;
  ASSERT_TRUE(mxIsDouble(number.outputs.at(0).get()));
  EXPECT_EQ(mxGetScalar(number.outputs[0].get()), 2.5);
  char name[32] = "";
  ASSERT_EQ(mxGetString(text.outputs.at(0).get(), name, sizeof name), 0);
  EXPECT_STREQ(name, "std.ihx");
}

// Each deliverable, the radio library and the firmware come from the toolbox; nothing loaded
// into the process lies in a forbidden folder.
TEST_F(InstalledToolbox, EverythingComesFromTheToolbox) {
  const std::string mex = gToolbox + "/mex";
  for (const char *name : kDeliverables) {
    std::string error;
    ASSERT_NE(host::loadModule(name, &error), nullptr) << name << ": " << error;
    EXPECT_EQ(directoryOf(host::modulePath(name)), normalized(mex)) << name;
  }
  // The deliverables point USRP_PATH at the firmware folder beside their own.
  host::ArrayPtr getParam(mxCreateString("GetParam")), factor(mxCreateString("sample_time_factor"));
  model_->addBlock("RX", "orvane_rx");
  sl::setCurrentBlock("m/RX");
  host::CallResult result = host::call("orvane_setup", 1, {getParam.get(), factor.get()});
  sl::setCurrentBlock("");
  ASSERT_TRUE(result.ok) << result.error;
  const char *usrpPath = std::getenv("USRP_PATH");
  ASSERT_NE(usrpPath, nullptr);
  EXPECT_EQ(normalized(usrpPath), normalized(gToolbox + "/firmware"));
  EXPECT_TRUE(fs::is_regular_file(fs::path(usrpPath) / "rev4" / "std.ihx")) << usrpPath;

  int radioLibraries = 0;
  for (const std::string &object : loadedObjects()) {
    for (const std::string &folder : gForbidden) {
      EXPECT_FALSE(isInside(object, folder)) << object << " is loaded from " << folder;
    }
    const std::string file = fileNameOf(object);
    if (file.find("orvane_usrp") != std::string::npos) {
      ++radioLibraries;
      EXPECT_EQ(directoryOf(object), normalized(mex)) << object;
    }
  }
  EXPECT_EQ(radioLibraries, 1);
}

}  // namespace

int main(int argc, char **argv) {
  testing::InitGoogleTest(&argc, argv);
  if (argc < 2) {
    std::fprintf(stderr, "usage: installed_toolbox_test [gtest flags] TOOLBOX FORBIDDEN_DIR...\n");
    return 2;
  }
  gToolbox = argv[1];
  gForbidden.assign(argv + 2, argv + argc);
  savedStreams();
  // The command window, which holds whatever the redirected streams carried, goes to the
  // original standard output.
  host::setEcho(1);
  host::setMexFolder(gToolbox + "/mex");
  return RUN_ALL_TESTS();
}
