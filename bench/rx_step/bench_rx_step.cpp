// One receive step of orvane_rx (one frame of 4096 samples per channel read from the radio and
// converted to complex doubles), for 1 and 4 channels, two ways: through the emulated Simulink
// engine and the block as built (BM_EngineStep), and as the radio read and the converters alone
// (BM_ReadAndConvert). The table at the end gives what the engine and the block add per step.
// BM_LongRun runs one model for --long_run_steps steps (default one million) and reports the
// resident set size after warm-up and at the end, which must stay flat. With
// --benchmark_repetitions=N the table takes the fastest repetition of each.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "connection.h"
#include "orvane/matlab_host.h"
#include "orvane/simulink.h"
#include "orvane/usrp_sim.h"

namespace {

namespace host = orvane::host;
namespace sl = orvane::simulink;
namespace sim = orvane::usrp_sim;

constexpr int kFrame = 4096;
constexpr int kStepsPerRun = 2000;
const char kFourChannelImage[] = "std_4rx_0tx.rbf";
int64_t longRunSteps = 1000000;

// The same air and radios for every way: BasicRX boards on both sides, a tone and noise.
void configureRadio(int radios = 1) {
  sim::Config config;
  sim::RadioConfig radio;
  radio.rx = {sim::dbidFromName("Basic Rx"), sim::dbidFromName("Basic Rx")};
  config.radios.assign(radios, radio);
  config.air.emitters = {{250e3, 8000, 0}, {-125e3, 2000, 0}};
  config.air.noise = 50;
  sim::configure(config);
}

// The multiplexer word the block builds for its first `channels` slots on BasicRX boards.
int muxFor(int channels) {
  const uint32_t bytes[4] = {0xF0, 0xF1, 0xF2, 0xF3};
  uint32_t word = 0;
  for (int c = 0; c < 4; ++c) word |= (c < channels ? bytes[c] : 0xF0u) << (8 * c);
  return static_cast<int>(word);
}

long residentBytes() {
  long pages = 0, resident = 0;
  if (FILE *f = std::fopen("/proc/self/statm", "r")) {
    if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
    std::fclose(f);
  }
  return resident * sysconf(_SC_PAGESIZE);
}

// ---- the radio read and the converters alone ------------------------------------------------

// A receiver opened and started directly on `radioNumber`, as the block opens it, with one
// complex double array per channel.
class DirectReceiver {
 public:
  DirectReceiver(int radioNumber, int channels) : channels_(channels) {
    if (!std::getenv("USRP_PATH")) ::setenv("USRP_PATH", ORVANE_FIRMWARE_DIR, 1);
    try {
      connection_ = std::make_unique<ReceiveConnection>(radioNumber, 64, channels, -1, 0, 0, 0,
                                                        channels == 4 ? kFourChannelImage : "", "");
    } catch (const std::exception &e) {
      error_ = e.what();
      return;
    }
    usrp_standard_rx &radio = *connection_->radio;
    const auto boards = radio.db();
    for (int c = 0; c < channels; ++c) {
      usrp_tune_result tuned;
      radio.tune(c, boards[c / 2][c % 2], 0, &tuned);
    }
    radio.set_mux(muxFor(channels));
    ports_.assign(channels, std::vector<creal_T>(kFrame));
    if (!connection_->allocateBuffer(kFrame) || !radio.start()) error_ = "cannot start the radio";
    // One converter per channel, chosen for a complex double port and bound once, as the block
    // binds them at start.
    for (int c = 0; c < channels; ++c) {
      converters_.push_back(ReceiveConnection::ChannelConverter::forPort(SS_DOUBLE, true));
      converters_.back().bind(*connection_, c);
    }
  }
  ~DirectReceiver() {
    if (connection_) connection_->radio->stop();
  }
  const std::string &error() const { return error_; }

  // One step: the read and the conversion of every channel.
  bool step() {
    if (!connection_->read()) return false;
    for (int c = 0; c < channels_; ++c) {
      if (!converters_[c].convert(*connection_, kFrame, ports_[c].data(), nullptr)) return false;
      benchmark::DoNotOptimize(ports_[c].data());
    }
    return true;
  }

 private:
  int channels_;
  std::unique_ptr<ReceiveConnection> connection_;
  std::vector<ReceiveConnection::ChannelConverter> converters_;
  std::vector<std::vector<creal_T>> ports_;
  std::string error_;
};

void BM_ReadAndConvert(benchmark::State &state) {
  const int channels = static_cast<int>(state.range(0));
  configureRadio();
  DirectReceiver receiver(0, channels);
  if (!receiver.error().empty()) {
    state.SkipWithError(receiver.error().c_str());
    return;
  }
  for (auto _ : state) {
    if (!receiver.step()) state.SkipWithError("read failed");
  }
  state.SetItemsProcessed(state.iterations() * kFrame * channels);
}

// ---- through the engine and the block ---------------------------------------------------------

class BlockModel {
 public:
  BlockModel(int channels, const std::string &name, int radios = 1) {
    host::setMexFolder(ORVANE_MEX_DIR);
    // A stand-in for orvane_console, so that the benchmark's output stays on the terminal.
    host::registerBuiltin("orvane_console", [](int, mxArray *plhs[], int, const mxArray *[]) {
      plhs[0] = mxCreateLogicalScalar(true);
    });
    configureRadio(radios);
    model_ = std::make_shared<sl::Model>(name);
    model_->addBlock("RX", "orvane_rx");
    const char *slots[4] = {"sideA_subdev1", "sideA_subdev2", "sideB_subdev1", "sideB_subdev2"};
    model_->setDialog("RX", "vector_length", std::to_string(kFrame));
    for (int k = 0; k < 4; ++k) {
      model_->setDialog("RX", std::string(slots[k]) + "_datatype",
                        k < channels ? "DOUBLE Complex" : "Disabled");
    }
    if (channels == 4) {
      model_->addBlock("Setup", "orvane_setup");
      model_->setDialog("Setup", "bitstream", kFourChannelImage);
    }
    sl::openModel(model_);
  }
  ~BlockModel() {
    sl::closeModel(model_->name());
    host::unregisterBuiltin("orvane_console");
  }
  std::shared_ptr<sl::Model> model() const { return model_; }

 private:
  std::shared_ptr<sl::Model> model_;
};

// Each iteration is one run of kStepsPerRun steps; only the steps after the first are timed,
// so that the update and start of the run stay out of the figure.
void BM_EngineStep(benchmark::State &state) {
  const int channels = static_cast<int>(state.range(0));
  BlockModel blocks(channels, "bench_rx_step");
  sl::Engine engine(blocks.model());
  int64_t timedSteps = 0;
  for (auto _ : state) {
    std::chrono::steady_clock::time_point first, last;
    sl::Outcome o = engine.run(kStepsPerRun, [&](int64_t k) {
      if (k == 0) first = std::chrono::steady_clock::now();
      if (k == kStepsPerRun - 1) last = std::chrono::steady_clock::now();
    });
    if (!o.ok) {
      state.SkipWithError(o.error.c_str());
      return;
    }
    state.SetIterationTime(std::chrono::duration<double>(last - first).count());
    timedSteps += kStepsPerRun - 1;
  }
  state.SetItemsProcessed(timedSteps * kFrame * channels);
  state.counters["steps"] = static_cast<double>(timedSteps);
}

// Both ways in turn, step by step, under the same load: after each step of the engine (the block
// on radio 0) the direct receiver on radio 1 makes its step. An iteration is one run, timed as
// for BM_EngineStep; the counters give both ways per step and what the engine and block add.
void BM_PairedStep(benchmark::State &state) {
  const int channels = static_cast<int>(state.range(0));
  BlockModel blocks(channels, "bench_rx_paired", 2);
  DirectReceiver receiver(1, channels);
  if (!receiver.error().empty()) {
    state.SkipWithError(receiver.error().c_str());
    return;
  }
  sl::Engine engine(blocks.model());
  using Clock = std::chrono::steady_clock;
  double engineSeconds = 0, directSeconds = 0;
  int64_t timedSteps = 0;
  for (auto _ : state) {
    Clock::time_point lastEnd;
    double runSeconds = 0;
    bool directFailed = false;
    sl::Outcome o = engine.run(kStepsPerRun, [&](int64_t k) {
      const Clock::time_point engineDone = Clock::now();
      if (k > 0) runSeconds += std::chrono::duration<double>(engineDone - lastEnd).count();
      directFailed = !receiver.step() || directFailed;
      const Clock::time_point directDone = Clock::now();
      if (k > 0) directSeconds += std::chrono::duration<double>(directDone - engineDone).count();
      lastEnd = Clock::now();
    });
    if (!o.ok || directFailed) {
      state.SkipWithError(o.ok ? "direct read failed" : o.error.c_str());
      return;
    }
    state.SetIterationTime(runSeconds);
    engineSeconds += runSeconds;
    timedSteps += kStepsPerRun - 1;
  }
  const double engineStep = engineSeconds / timedSteps, directStep = directSeconds / timedSteps;
  state.counters["engine_us"] = engineStep * 1e6;
  state.counters["direct_us"] = directStep * 1e6;
  state.counters["added_pct"] = 100 * (engineStep - directStep) / directStep;
}

// One long run; RSS after a warm-up of 1000 steps and after the last step.
void BM_LongRun(benchmark::State &state) {
  BlockModel blocks(1, "bench_rx_long");
  sl::Engine engine(blocks.model());
  const int64_t warmUp = std::min<int64_t>(1000, longRunSteps / 2);
  long before = 0, after = 0, peak = 0;
  for (auto _ : state) {
    sl::Outcome o = engine.run(longRunSteps, [&](int64_t k) {
      if (k + 1 == warmUp) before = residentBytes();
      if (k + 1 > warmUp && (k + 1) % 65536 == 0) peak = std::max(peak, residentBytes());
      if (k + 1 == longRunSteps) after = residentBytes();
    });
    if (!o.ok) {
      state.SkipWithError(o.error.c_str());
      return;
    }
  }
  peak = std::max(peak, after);
  state.counters["steps"] = static_cast<double>(longRunSteps);
  state.counters["rss_before_kib"] = before / 1024.0;
  state.counters["rss_after_kib"] = after / 1024.0;
  state.counters["rss_peak_kib"] = peak / 1024.0;
  state.counters["rss_growth_kib"] = (after - before) / 1024.0;
}

BENCHMARK(BM_ReadAndConvert)->ArgName("channels")->Arg(1)->Arg(4)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_EngineStep)
    ->ArgName("channels")
    ->Arg(1)
    ->Arg(4)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PairedStep)
    ->ArgName("channels")
    ->Arg(1)
    ->Arg(4)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);

// Keeps the per-step time of every run, for the table at the end.
class StepReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run> &runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run &run : runs) {
      if (run.error_occurred || run.run_type != Run::RT_Iteration) continue;
      double perStep = run.GetAdjustedRealTime();  // in the run's time unit (microseconds)
      auto steps = run.counters.find("steps");
      if (steps != run.counters.end() && run.iterations > 0) {
        // An engine iteration is a whole run of timed steps.
        perStep = perStep * static_cast<double>(run.iterations) / steps->second.value;
      }
      auto engineUs = run.counters.find("engine_us"), directUs = run.counters.find("direct_us");
      if (engineUs != run.counters.end() && directUs != run.counters.end()) {
        auto known = paired_.find(run.benchmark_name());
        if (known == paired_.end() || engineUs->second.value < known->second.first)
          paired_[run.benchmark_name()] = {engineUs->second.value, directUs->second.value};
        continue;
      }
      // With repetitions the fastest counts: the machine's other load only ever adds time.
      auto known = perStep_.find(run.benchmark_name());
      if (known == perStep_.end() || perStep < known->second)
        perStep_[run.benchmark_name()] = perStep;
    }
  }
  void printTable() const {
    std::printf("\nPer receive step of %d samples per channel (microseconds):\n", kFrame);
    std::printf("%-10s %20s %20s %10s\n", "channels", "read + converters", "engine + block",
                "added");
    for (int channels : {1, 4}) {
      auto alone = perStep_.find("BM_ReadAndConvert/channels:" + std::to_string(channels));
      auto engine =
          perStep_.find("BM_EngineStep/channels:" + std::to_string(channels) + "/manual_time");
      if (alone == perStep_.end() || engine == perStep_.end()) continue;
      std::printf("%-10d %20.2f %20.2f %9.1f%%\n", channels, alone->second, engine->second,
                  100.0 * (engine->second - alone->second) / alone->second);
    }
    std::printf("Measured in turn, step by step (BM_PairedStep):\n");
    for (int channels : {1, 4}) {
      auto paired =
          paired_.find("BM_PairedStep/channels:" + std::to_string(channels) + "/manual_time");
      if (paired == paired_.end()) continue;
      const auto [engine, direct] = paired->second;
      std::printf("%-10d %20.2f %20.2f %9.1f%%\n", channels, direct, engine,
                  100.0 * (engine - direct) / direct);
    }
  }

 private:
  std::map<std::string, double> perStep_;
  std::map<std::string, std::pair<double, double>> paired_;  // engine, direct per step
};

}  // namespace

int main(int argc, char **argv) {
  benchmark::Initialize(&argc, argv);
  for (int i = 1; i < argc; ++i) {
    const char flag[] = "--long_run_steps=";
    if (std::strncmp(argv[i], flag, sizeof flag - 1) == 0) {
      longRunSteps = std::max<int64_t>(2, std::atoll(argv[i] + sizeof flag - 1));
    } else {
      std::fprintf(stderr, "bench_rx_step: unknown option %s\n", argv[i]);
      return 2;
    }
  }
  benchmark::RegisterBenchmark("BM_LongRun", BM_LongRun)->Iterations(1)->Unit(benchmark::kSecond);
  StepReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.printTable();
  benchmark::Shutdown();
  return 0;
}
