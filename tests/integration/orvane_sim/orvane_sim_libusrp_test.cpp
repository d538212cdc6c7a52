// orvane-sim built against libusrp, as a user runs it: a model runs on the radios libusrp finds
// (none on a build machine), and the model file's keys that describe simulated radios are
// refused, each by name, with exit status 2.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "sim_process.h"

namespace {

// Without a USRP1 on the USB (the simulated library as an installed libusrp reads this file and
// attaches none; the real one ignores it).
const std::vector<std::string> kNoRadio = {std::string("ORVANE_USRP_CONFIG=") + ORVANE_NO_RADIOS};

class OrvaneSimOnLibusrp : public OrvaneSim {
 protected:
  // A model of one receiver on radio 0, with `extra` lines at its end; returns its path.
  std::string model(const std::string &extra = "") {
    const std::string path = dir_ + "/model.yaml";
    std::ofstream(path) << "model: m\nsteps: 3\nblocks:\n  - {name: RX, type: orvane_rx}\n"
                        << extra;
    return path;
  }
};

TEST_F(OrvaneSimOnLibusrp, EachSimulatedRadioKeyIsRefusedByName) {
  const struct {
    const char *key;
    const char *value;
  } cases[] = {{"radios", "[{serial: \"4f3a0b12\"}]"},
               {"air", "[{frequency: 100e6, amplitude: 8000}]"},
               {"noise", "20"},
               {"seed", "7"},
               {"realtime", "true"},
               {"fusb", "windows"}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.key);
    const std::string path = model(std::string(c.key) + ": " + c.value + "\n");
    for (const char *verb : {"update", "run"}) {
      const Result r = sim({verb, path}, kNoRadio);
      EXPECT_EQ(r.status, 2) << r.err;
      EXPECT_EQ(r.err, path + ":5: " + c.key +
                           ": describes the simulated radios, which this orvane-sim does not "
                           "have: it is built against libusrp and runs on the radios libusrp "
                           "finds\n");
      EXPECT_EQ(r.out, "");
    }
  }
}

TEST_F(OrvaneSimOnLibusrp, AModelRunsOnTheRadiosLibusrpFinds) {
  const Result r = sim({"run", model()}, kNoRadio);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "Could not connect to USRP 0: Can't open usrp.\n");
  EXPECT_NE(r.out.find("usrp: failed to find usrp[0]\n"), std::string::npos) << r.out;
}

// libusrp's make reads an image name argument of more than 15 bytes after freeing it; the
// standard bitstream's name is 17 bytes. Named in the configuration block, it reaches libusrp
// through USRP_FPGA (USRP_VERBOSE makes libusrp say which file it loaded), and the model runs on
// the radio libusrp finds (the simulated library as an installed libusrp attaches one here).
TEST_F(OrvaneSimOnLibusrp, TheStandardBitstreamNamedInTheConfigurationBlockIsLoaded) {
  std::ofstream(dir_ + "/one_radio.yaml") << "radios:\n  - {serial: \"00000001\"}\n";
  const std::string path = model(
      "  - name: Config\n    type: orvane_setup\n"
      "    dialog: {bitstream: std_2rxhb_2tx.rbf, firmware: std.ihx}\n");
  const Result r =
      sim({"run", path}, {"ORVANE_USRP_CONFIG=" + dir_ + "/one_radio.yaml", "USRP_VERBOSE=1"});
  EXPECT_EQ(r.status, 0) << r.err << r.out;
  EXPECT_NE(r.out.find("/rev4/std_2rxhb_2tx.rbf loaded successfully.\n"), std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("/rev4/std.ihx loaded successfully.\n"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("Can't find"), std::string::npos) << r.out;
}

// The dialogs name the boards as the libusrp in use does: the 3.2 series has no name for the
// boards added later (WBX NG, Bitshark, the TV Rx MIMO variants).
TEST_F(OrvaneSimOnLibusrp, TheDialogsNameTheBoardsAsThisLibusrpDoes) {
  std::ofstream(dir_ + "/wbx.yaml")
      << "radios:\n  - {rx: [\"WBX NG RX\", \"Bitshark Rx\"], tx: [\"WBX NG TX\", \"None\"]}\n";
  const std::string path =
      model("  - {name: Config, type: orvane_setup, dialog: {usrp_number: 0}}\n");
  const Result r =
      sim({"dialog", path, "Config", "BoardInfo"}, {"ORVANE_USRP_CONFIG=" + dir_ + "/wbx.yaml"});
  ASSERT_EQ(r.status, 0) << r.err;
  const bool series32 = std::string(ORVANE_LIBUSRP_VERSION).rfind("3.2", 0) == 0;
  const std::string names = series32 ? "RX A: Unknown (0x0053), RX B: Unknown (0x0070), "
                                     : "RX A: WBX NG RX, RX B: Bitshark Rx, ";
  EXPECT_NE(r.out.find("daughterboards_rx: \"" + names + "\""), std::string::npos) << r.out;
}

TEST_F(OrvaneSimOnLibusrp, NoTransmitRecordAndTheUsageSaysWhy) {
  const Result record = sim({"run", model(), "--record-tx", "tx.cfile"}, kNoRadio);
  EXPECT_EQ(record.status, 2);
  EXPECT_EQ(record.err,
            "orvane-sim: --record-tx needs the simulated radios' record of what they sent; this "
            "orvane-sim runs on the radios libusrp finds\n");
  const Result help = sim({"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.out.find("with the USRP1 radios that libusrp finds."), std::string::npos)
      << help.out;
}

}  // namespace
