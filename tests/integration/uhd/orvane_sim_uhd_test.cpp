// orvane-sim built over UHD, as a user runs it, on UHD's simulated E320 through the real libuhd:
// models whose samples arrive intact both ways, a retune while running, the dialogs, and the
// refusals. The simulator (tests/uhd_simulator/) sends a count on receive (sample k is the 32-bit
// word k: I its low half, Q its high half) and appends what it receives to a file; it runs for
// the whole suite (the CTest fixture), and each test checks its log afterwards.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "sim_process.h"

namespace {

const std::string kState = ORVANE_UHD_SIMULATOR_STATE;
const char *const kDevices = "addr=127.0.0.1";  // the simulator, and a search on loopback alone

std::string fixture(const char *name) { return std::string(ORVANE_UHD_MODELS) + "/" + name; }

std::string readFile(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The harness's command `verb` on the simulator's state folder; its status, with what it printed
// in `output`.
int simctl(const char *verb, std::string *output) {
  const std::string command = std::string("'") + ORVANE_UHD_SIMULATOR_PYTHON + "' '" +
                              ORVANE_UHD_SIMCTL + "' " + verb + " '" + kState + "' 2>&1";
  FILE *pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return -1;
  char buf[4096];
  size_t n = 0;
  while ((n = fread(buf, 1, sizeof buf, pipe)) > 0) output->append(buf, n);
  const int status = pclose(pipe);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

struct Sample {
  int16_t i, q;
};

// Interleaved little-endian int16 I/Q: a ci16_le recording, or what the simulator received.
std::vector<Sample> readSamples(const std::string &path) {
  const std::string bytes = readFile(path);
  std::vector<Sample> samples(bytes.size() / sizeof(Sample));
  std::memcpy(samples.data(), bytes.data(), samples.size() * sizeof(Sample));
  return samples;
}

// Empty when `samples` are the simulator's count from 0, `count` of them; else the first
// difference.
std::string countingFault(const std::vector<Sample> &samples, size_t count) {
  std::ostringstream fault;
  if (samples.size() != count) fault << samples.size() << " samples, not " << count << "; ";
  for (size_t k = 0; k < samples.size(); ++k) {
    const uint32_t word = static_cast<uint16_t>(samples[k].i) |
                          static_cast<uint32_t>(static_cast<uint16_t>(samples[k].q)) << 16;
    if (word != k) {
      fault << "sample " << k << " is count " << word;
      break;
    }
  }
  return fault.str();
}

// Empty when `samples` are the ramp (I = n, Q = -n) of `count` samples, followed by at most one
// zero sample (the one an end of burst without samples carries in UHD); else the first
// difference.
std::string rampFault(const std::vector<Sample> &samples, size_t count) {
  std::ostringstream fault;
  if (samples.size() < count || samples.size() > count + 1)
    fault << samples.size() << " samples, not " << count << " (and an end of burst); ";
  for (size_t n = 0; n < samples.size(); ++n) {
    const int expectedI = n < count ? static_cast<int>(n) : 0;
    if (samples[n].i != expectedI || samples[n].q != -expectedI) {
      fault << "sample " << n << " is (" << samples[n].i << ", " << samples[n].q << ")";
      break;
    }
  }
  return fault.str();
}

// libusrp's 8-bit value of a 16-bit one: its upper byte, rounded, saturated.
int narrow(int16_t v) { return std::min(127, (v + 128) >> 8); }

// Empty when `bytes` are the simulator's count from 0 as libusrp's 8-bit samples, `count` of
// them (int8 I/Q pairs, a ci8 recording); else the first difference.
std::string narrowCountingFault(const std::string &bytes, size_t count) {
  std::ostringstream fault;
  if (bytes.size() != 2 * count) fault << bytes.size() / 2 << " samples, not " << count << "; ";
  for (size_t k = 0; 2 * k + 1 < bytes.size(); ++k) {
    const int i = static_cast<int8_t>(bytes[2 * k]), q = static_cast<int8_t>(bytes[2 * k + 1]);
    const int expectedI = narrow(static_cast<int16_t>(k & 0xFFFF));
    const int expectedQ = narrow(static_cast<int16_t>(k >> 16));
    if (i != expectedI || q != expectedQ) {
      fault << "sample " << k << " is (" << i << ", " << q << "), not (" << expectedI << ", "
            << expectedQ << ")";
      break;
    }
  }
  return fault.str();
}

class OnSimulatedE320 : public OrvaneSim {
 protected:
  void SetUp() override {
    OrvaneSim::SetUp();
    setenv("ORVANE_UHD_DEVICES", kDevices, 1);  // orvane-sim inherits it
    std::string output;
    ASSERT_EQ(simctl("begin", &output), 0) << output;
  }

  void TearDown() override {
    std::string output;
    EXPECT_EQ(simctl("end", &output), 0) << output;
    OrvaneSim::TearDown();
  }

  Result run(const std::string &modelFile) { return sim({"run", modelFile}); }

  // A model of a setup block with `setup` as its dialog and receiver blocks with `receivers` as
  // theirs: fields of one complex int16 channel at decimation 64 and 100 MHz, but for those a
  // receiver's text gives itself. 3 steps.
  std::string model(const std::string &setup, const std::vector<std::string> &receivers) {
    const char *const defaults[] = {"decimation: 64", "vector_length: 1024",
                                    "sideA_subdev1_datatype: INT16 Complex",
                                    "sideA_subdev1_frequency: 100e6"};
    const std::string path = file("model.yaml");
    std::ofstream out(path);
    out << "model: m\nsteps: 3\nblocks:\n  - {name: Setup, type: orvane_setup, dialog: {" << setup
        << "}}\n";
    for (size_t k = 0; k < receivers.size(); ++k) {
      std::string dialog = receivers[k];
      for (const std::string field : defaults) {
        const std::string key = field.substr(0, field.find(':') + 1);
        if (dialog.find(key) == std::string::npos) dialog += (dialog.empty() ? "" : ", ") + field;
      }
      out << "  - {name: RX" << k << ", type: orvane_rx, dialog: {" << dialog << "}}\n";
    }
    return path;
  }

  // What the simulator received since the test began, once `count` samples are there (the last
  // packets may reach its file just after orvane-sim ends), or after 10 s.
  std::vector<Sample> received(size_t count) {
    const std::string sink = kState + "/tx.sc16";
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (readFile(sink).size() < count * sizeof(Sample) &&
           std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));  // and nothing after it
    return readSamples(sink);
  }

  // The simulator's log since the test began (it names every tune and rate the radio was given).
  static std::string simulatorLog() {
    const std::string log = readFile(kState + "/daemon.log");
    const size_t mark = std::strtoull(readFile(kState + "/log.mark").c_str(), nullptr, 10);
    return mark <= log.size() ? log.substr(mark) : "";
  }

  std::string file(const char *name) const { return dir_ + "/" + name; }
};

TEST_F(OnSimulatedE320, AReceiveModelRecordsTheCounterIntact) {
  const Result r = run(fixture("rx_counter.yaml"));
  ASSERT_EQ(r.status, 0) << r.err << r.out;
  EXPECT_NE(r.out.find("orvane-sim: 100 steps, received 102400 samples per channel, sent 0 "
                       "samples per channel, 0 overruns, 0 underruns"),
            std::string::npos)
      << r.out;
  EXPECT_EQ(countingFault(readSamples(file("rx.sigmf-data")), 102400), "");
  const nlohmann::json meta = nlohmann::json::parse(readFile(file("rx.sigmf-meta")));
  EXPECT_EQ(meta["global"]["core:sample_rate"], 1e6);
  EXPECT_EQ(meta["captures"][0]["core:frequency"], 100e6);
  const std::string log = simulatorLog();
  EXPECT_NE(log.find("Setting Simulator Sample Rate to 1000000.0"), std::string::npos) << log;
  EXPECT_NE(log.find("catalina_tune with args: ('RX1', 100000000.0)"), std::string::npos) << log;
}

// The count's low half runs through 32767 to -32768 in these 102400 samples: the rounding, the
// saturation at 127 and negative values.
TEST_F(OnSimulatedE320, EightBitSamplesAreMadeFromTheSixteenBitCount) {
  const Result r = run(fixture("rx_8bit.yaml"));
  ASSERT_EQ(r.status, 0) << r.err << r.out;
  EXPECT_EQ(narrowCountingFault(readFile(file("rx.sigmf-data")), 102400), "");
  const nlohmann::json meta = nlohmann::json::parse(readFile(file("rx.sigmf-meta")));
  EXPECT_EQ(meta["global"]["core:datatype"], "ci8");
}

TEST_F(OnSimulatedE320, ATransmitModelLandsIntactInTheSimulator) {
  const Result r = run(fixture("tx_ramp.yaml"));
  ASSERT_EQ(r.status, 0) << r.err << r.out;
  EXPECT_NE(r.out.find("orvane-sim: 30 steps, received 0 samples per channel, sent 30720 "
                       "samples per channel, 0 overruns, 0 underruns"),
            std::string::npos)
      << r.out;
  EXPECT_EQ(rampFault(received(30720), 30720), "");
  EXPECT_NE(simulatorLog().find("catalina_tune with args: ('TX1', 100000000.0)"),
            std::string::npos);
}

TEST_F(OnSimulatedE320, ReceiveAndTransmitInOneModel) {
  const Result r = run(fixture("rx_tx.yaml"));
  ASSERT_EQ(r.status, 0) << r.err << r.out;
  EXPECT_NE(r.out.find("orvane-sim: 30 steps, received 30720 samples per channel, sent 30720 "
                       "samples per channel, 0 overruns, 0 underruns"),
            std::string::npos)
      << r.out;
  EXPECT_EQ(countingFault(readSamples(file("rx.sigmf-data")), 30720), "");
  EXPECT_EQ(rampFault(received(30720), 30720), "");
  const std::string log = simulatorLog();
  EXPECT_NE(log.find("catalina_tune with args: ('RX1', 100000000.0)"), std::string::npos) << log;
  EXPECT_NE(log.find("catalina_tune with args: ('TX1', 150000000.0)"), std::string::npos) << log;
}

TEST_F(OnSimulatedE320, ARetuneWhileRunningLosesNothing) {
  const Result r = run(fixture("rx_retune.yaml"));
  ASSERT_EQ(r.status, 0) << r.err << r.out;
  EXPECT_EQ(countingFault(readSamples(file("rx.sigmf-data")), 102400), "");
  const std::string log = simulatorLog();
  const size_t first = log.find("catalina_tune with args: ('RX1', 100000000.0)");
  const size_t retune = log.find("catalina_tune with args: ('RX1', 200000000.0)");
  ASSERT_NE(retune, std::string::npos) << log;
  EXPECT_LT(first, retune) << log;
  // The retune reached the radio while it streamed: after the stream started, before it stopped.
  EXPECT_LT(log.find("Streaming with StreamSpec"), retune) << log;
  EXPECT_LT(retune, log.find("Stream Worker Stopped", retune)) << log;
  const nlohmann::json meta = nlohmann::json::parse(readFile(file("rx.sigmf-meta")));
  ASSERT_EQ(meta["captures"].size(), 2u) << meta.dump();
  EXPECT_EQ(meta["captures"][1]["core:frequency"], 200e6);
}

// Serial ORV3200 is the simulator's (tests/uhd_simulator/daemon.py); the front ends and ranges
// are the E320's as libuhd gives them.
TEST_F(OnSimulatedE320, TheDialogsDescribeTheSimulatedRadio) {
  const struct {
    const char *model, *block, *subfunction, *expected;
  } cases[] = {
      {"rx_counter.yaml", "Setup", "BoardInfo",
       "serial_number: \"S/N: ORV3200.\\n\"\n"
       "daughterboards_rx: \"RX A: E3xx, RX B: <none>, \"\n"
       "daughterboards_tx: \"TX A: E3xx, TX B: E3xx.\"\n"},
      {"rx_counter.yaml", "RX", "BoardAndSubdeviceInfo",
       "serial_number: \"S/N: ORV3200.\\n\"\n"
       "sideA_subdev1_subdevice: \"E3xx\"\n"
       "sideA_subdev1_frequency_range: \"Min: 70 MHz, Max: 6 GHz.\"\n"
       "sideA_subdev1_gain_range: \"Min: 0 dB, Max: 76 dB, Step Size: 1 dB.\"\n"
       "sideA_subdev2_subdevice: \"E3xx\"\n"
       "sideA_subdev2_frequency_range: \"Min: 70 MHz, Max: 6 GHz.\"\n"
       "sideA_subdev2_gain_range: \"Min: 0 dB, Max: 76 dB, Step Size: 1 dB.\"\n"
       "sideB_subdev1_subdevice: \"Not available.\"\n"
       "sideB_subdev1_frequency_range: \"Unknown.\"\n"
       "sideB_subdev1_gain_range: \"Unknown.\"\n"
       "sideB_subdev2_subdevice: \"Not available.\"\n"
       "sideB_subdev2_frequency_range: \"Unknown.\"\n"
       "sideB_subdev2_gain_range: \"Unknown.\"\n"},
      {"tx_ramp.yaml", "TX", "BoardAndSubdeviceInfo",
       "serial_number: \"S/N: ORV3200.\\n\"\n"
       "sideA_subdev1_subdevice: \"E3xx\"\n"
       "sideA_subdev1_frequency_range: \"Min: 47 MHz, Max: 6 GHz.\"\n"
       "sideA_subdev1_gain_range: \"Min: 0 dB, Max: 89.75 dB, Step Size: 0.25 dB.\"\n"
       "sideB_subdev1_subdevice: \"E3xx\"\n"
       "sideB_subdev1_frequency_range: \"Min: 47 MHz, Max: 6 GHz.\"\n"
       "sideB_subdev1_gain_range: \"Min: 0 dB, Max: 89.75 dB, Step Size: 0.25 dB.\"\n"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(std::string(c.block) + " " + c.subfunction);
    const Result r = sim({"dialog", fixture(c.model), c.block, c.subfunction});
    ASSERT_EQ(r.status, 0) << r.err << r.out;
    const size_t first = r.out.find("serial_number:");
    ASSERT_NE(first, std::string::npos) << r.out;
    EXPECT_EQ(r.out.substr(first), c.expected);
  }
}

// Each refused as the blocks refuse what a radio cannot do: the block's error on standard error,
// and the layer's line saying why in the command window (orvane-sim's standard output).
TEST_F(OnSimulatedE320, WhatTheRadioCannotDoIsRefused) {
  const struct {
    const char *what;
    std::string setup;
    std::vector<std::string> receivers;
    const char *devices;
    std::string error, line;
  } cases[] = {
      // 64 kS/s: the simulated E320 runs at 220 kS/s at least (it has no DDC).
      {"a rate not exact",
       "",
       {"decimation: 1000"},
       kDevices,
       "Could not connect to USRP 0: ",
       "UHD radio 0: a receive rate of 64000 S/s (64 MHz / 1000) is not exact on this radio (it "
       "would run at 220000 S/s"},
      {"a frequency below the range",
       "",
       {"sideA_subdev1_frequency: 10e6"},
       kDevices,
       "Could not tune subdevice 0 on side A of USRP 0 to the target frequency of 10000000.000000 "
       "Hz.\n",
       ""},
      {"a frequency above the range",
       "",
       {"sideA_subdev1_frequency: 7e9"},
       kDevices,
       "Could not tune subdevice 0 on side A of USRP 0 to the target frequency of "
       "7000000000.000000 Hz.\n",
       ""},
      {"a gain above the range",
       "",
       {"sideA_subdev1_gain: 77"},
       kDevices,
       "Could not set the gain of subdevice 0 on side A of USRP 0 to 77.000000 dB.\n",
       ""},
      {"a gain below the range",
       "",
       {"sideA_subdev1_gain: -1"},
       kDevices,
       "Could not set the gain of subdevice 0 on side A of USRP 0 to -1.000000 dB.\n",
       ""},
      {"a second receiver of the radio",
       "",
       {"", ""},
       kDevices,
       "Could not connect to USRP 0: ",
       "UHD radio 0: its receiver is already open in this process"},
      {"an image name",
       "firmware: std.ihx",
       {""},
       kDevices,
       "Could not connect to USRP 0: ",
       "UHD radio 0: UHD chooses the radio's images itself (from UHD_IMAGES_DIR"},
      {"a radio ORVANE_UHD_DEVICES does not name",
       "usrp_number: 1",
       {"usrp_number: 1"},
       kDevices,
       "Could not connect to USRP 1: ",
       "UHD radio 1: ORVANE_UHD_DEVICES names 1 radio(s) (\"addr=127.0.0.1\"), none with number 1"},
      {"a radio that is not there",
       "",
       {""},
       "addr=127.0.0.1,serial=NOSUCH1",
       "Could not connect to USRP 0: ",
       "UHD radio 0: UHD cannot open \"addr=127.0.0.1,serial=NOSUCH1\": no radio answers to "
       "them\n"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    setenv("ORVANE_UHD_DEVICES", c.devices, 1);
    const Result r = run(model(c.setup, c.receivers));
    EXPECT_EQ(r.status, 1) << r.err << r.out;
    EXPECT_EQ(r.err.rfind(c.error, 0), 0u) << r.err;
    EXPECT_NE(r.out.find(c.line), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("orvane-sim: 3 steps"), std::string::npos) << r.out;
  }
  setenv("ORVANE_UHD_DEVICES", kDevices, 1);
  // Nothing of the refusals stays behind: the radio streams for the next model.
  const Result r = run(fixture("rx_counter.yaml"));
  ASSERT_EQ(r.status, 0) << r.err << r.out;
  EXPECT_EQ(countingFault(readSamples(file("rx.sigmf-data")), 102400), "");
}

}  // namespace
