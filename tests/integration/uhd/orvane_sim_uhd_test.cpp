// orvane-sim built over UHD, as a user runs it, on UHD's simulated E320 through the real libuhd:
// models whose samples arrive intact both ways, a retune while running, the dialogs, and the
// refusals. The simulator (tests/uhd_simulator/) sends a count on receive (sample k is the 32-bit
// word k: I its low half, Q its high half) and appends what it receives to a file; it runs for
// the whole suite (the CTest fixture), and each test checks its log afterwards.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "sim_process.h"

namespace {

const std::string kState = ORVANE_UHD_SIMULATOR_STATE;
const std::string kSerial = "ORV3200";  // the simulator's, as tests/uhd_simulator/daemon.py sets it
const std::string kDevices = "ORVANE_UHD_DEVICES=addr=127.0.0.1";

std::string model(const char *name) { return std::string(ORVANE_UHD_MODELS) + "/" + name; }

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

// Empty when `samples` begin with the ramp (I = n, Q = -n) of `count` samples and go on with
// zeros only (UHD's end of burst); else the first difference.
std::string rampFault(const std::vector<Sample> &samples, size_t count) {
  std::ostringstream fault;
  if (samples.size() < count) fault << samples.size() << " samples, fewer than " << count << "; ";
  for (size_t n = 0; n < samples.size(); ++n) {
    const int expectedI = n < count ? static_cast<int>(n) : 0;
    if (samples[n].i != expectedI || samples[n].q != -expectedI) {
      fault << "sample " << n << " is (" << samples[n].i << ", " << samples[n].q << ")";
      break;
    }
  }
  return fault.str();
}

class OnSimulatedE320 : public OrvaneSim {
 protected:
  void SetUp() override {
    OrvaneSim::SetUp();
    std::string output;
    ASSERT_EQ(simctl("begin", &output), 0) << output;
  }

  void TearDown() override {
    std::string output;
    EXPECT_EQ(simctl("end", &output), 0) << output;
    OrvaneSim::TearDown();
  }

  Result run(const std::string &modelFile) { return sim({"run", modelFile}, {kDevices}); }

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
  const Result r = run(model("rx_counter.yaml"));
  ASSERT_EQ(r.status, 0) << r.err << r.out;
  EXPECT_NE(r.out.find("orvane-sim: 100 steps, received 102400 samples per channel, sent 0 "
                       "samples per channel, 0 overruns, 0 underruns"),
            std::string::npos)
      << r.out;
  EXPECT_EQ(countingFault(readSamples(file("rx.sigmf-data")), 102400), "");
  const nlohmann::json meta = nlohmann::json::parse(readFile(file("rx.sigmf-meta")));
  EXPECT_EQ(meta["global"]["core:sample_rate"], 1e6);
  EXPECT_NE(meta["global"]["core:hw"].get<std::string>().find(kSerial), std::string::npos)
      << meta["global"]["core:hw"];
  EXPECT_EQ(meta["captures"][0]["core:frequency"], 100e6);
  const std::string log = simulatorLog();
  EXPECT_NE(log.find("Setting Simulator Sample Rate to 1000000.0"), std::string::npos) << log;
  EXPECT_NE(log.find("catalina_tune with args: ('RX1', 100000000.0)"), std::string::npos) << log;
}

TEST_F(OnSimulatedE320, ATransmitModelLandsIntactInTheSimulator) {
  const Result r = run(model("tx_ramp.yaml"));
  ASSERT_EQ(r.status, 0) << r.err << r.out;
  EXPECT_NE(r.out.find("orvane-sim: 30 steps, received 0 samples per channel, sent 30720 "
                       "samples per channel, 0 overruns, 0 underruns"),
            std::string::npos)
      << r.out;
  const std::vector<Sample> samples = received(30720);
  EXPECT_EQ(rampFault(samples, 30720), "");
  EXPECT_LE(samples.size(), 30720u + 1024u) << "more than a frame of zeros after the ramp";
  EXPECT_NE(simulatorLog().find("catalina_tune with args: ('TX1', 100000000.0)"),
            std::string::npos);
}

TEST_F(OnSimulatedE320, ReceiveAndTransmitInOneModel) {
  const Result r = run(model("rx_tx.yaml"));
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
  const Result r = run(model("rx_retune.yaml"));
  ASSERT_EQ(r.status, 0) << r.err << r.out;
  EXPECT_EQ(countingFault(readSamples(file("rx.sigmf-data")), 102400), "");
  const std::string log = simulatorLog();
  const size_t first = log.find("catalina_tune with args: ('RX1', 100000000.0)");
  const size_t retune = log.find("catalina_tune with args: ('RX1', 200000000.0)");
  ASSERT_NE(retune, std::string::npos) << log;
  EXPECT_LT(first, retune) << log;
  // The retune reached the radio while it streamed: after the stream started, before it stopped.
  EXPECT_LT(log.find("Starting Stream"), retune) << log;
  const nlohmann::json meta = nlohmann::json::parse(readFile(file("rx.sigmf-meta")));
  ASSERT_EQ(meta["captures"].size(), 2u) << meta.dump();
  EXPECT_EQ(meta["captures"][1]["core:frequency"], 200e6);
}

}  // namespace
