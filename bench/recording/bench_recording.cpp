// Recordings at constant memory: a receiver on all four channels of one USRP1 at the full USB
// rate (decimation 32, 2 MS/s per channel, complex int16 frames of 4096 samples), each channel
// into a sink of one format, for --seconds of signal (default 60) in virtual time. Per format:
// the peak resident set of the run, the bytes written, the sinks' rate (their bytes over the time
// they spent converting and writing) and the rate of a plain write() of the same bytes, made in
// the same run after each step into a file beside them (so that both meet the same page cache
// and the same writeback), with the ratio of the two. BM_Record/format:none runs the model
// without sinks, the resident set a recording is compared with.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "orvane/matlab_host.h"
#include "orvane/simulink.h"
#include "orvane/usrp_sim.h"

namespace {

namespace fs = std::filesystem;
namespace host = orvane::host;
namespace sl = orvane::simulink;
namespace sim = orvane::usrp_sim;

constexpr int kFrame = 4096;
constexpr double kRate = 2e6;  // per channel: 64 MHz / 32
double seconds = 60;
const char *const kFormats[] = {"none", ".cfile", ".mat", ".sigmf-data"};

// Peak resident set since the last reset (VmHWM), in bytes; the reset (clear_refs 5) makes each
// benchmark's peak its own.
long peakResident() {
  long kib = 0;
  if (FILE *f = std::fopen("/proc/self/status", "r")) {
    char line[256];
    while (std::fgets(line, sizeof line, f))
      if (std::sscanf(line, "VmHWM: %ld kB", &kib) == 1) break;
    std::fclose(f);
  }
  return kib * 1024;
}
bool resetPeak() {
  FILE *f = std::fopen("/proc/self/clear_refs", "w");
  if (f == nullptr) return false;
  bool ok = std::fputs("5", f) >= 0;
  return std::fclose(f) == 0 && ok;
}

// The plain write beside the sinks: one write() of a step's bytes after each step.
class PlainWriter {
 public:
  PlainWriter(const std::string &path, size_t perStep) : chunk_(perStep, 0x5a) {
    fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  }
  ~PlainWriter() { close(); }
  void step() {
    if (fd_ < 0 || chunk_.empty()) return;
    auto begin = std::chrono::steady_clock::now();
    for (size_t done = 0; done < chunk_.size();) {
      ssize_t w = ::write(fd_, chunk_.data() + done, chunk_.size() - done);
      if (w <= 0) {
        failed_ = true;
        return;
      }
      done += static_cast<size_t>(w);
    }
    bytes_ += chunk_.size();
    seconds_ += std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
  }
  void close() {
    if (fd_ < 0) return;
    auto begin = std::chrono::steady_clock::now();
    failed_ = ::close(fd_) != 0 || failed_;
    seconds_ += std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    fd_ = -1;
  }
  double seconds() const { return failed_ ? -1 : seconds_; }

 private:
  int fd_ = -1;
  std::vector<char> chunk_;
  uint64_t bytes_ = 0;
  double seconds_ = 0;
  bool failed_ = false;
};

std::shared_ptr<sl::Model> fourChannelModel(const std::string &format, const fs::path &dir) {
  host::setMexFolder(ORVANE_MEX_DIR);
  // A stand-in for orvane_console, so that the benchmark's output stays on the terminal.
  host::registerBuiltin("orvane_console", [](int, mxArray *plhs[], int, const mxArray *[]) {
    plhs[0] = mxCreateLogicalScalar(true);
  });
  sim::Config config;
  sim::RadioConfig radio;
  radio.rx = {sim::dbidFromName("Basic Rx"), sim::dbidFromName("Basic Rx")};
  config.radios = {radio};
  config.air.emitters = {{250e3, 8000, 0}, {-125e3, 2000, 0}};
  config.air.noise = 50;
  sim::configure(config);

  auto model = std::make_shared<sl::Model>("bench_recording");
  model->addBlock("Setup", "orvane_setup");
  model->setDialog("Setup", "bitstream", "std_4rx_0tx.rbf");
  model->addBlock("RX", "orvane_rx");
  model->setDialog("RX", "decimation", "32");
  model->setDialog("RX", "vector_length", std::to_string(kFrame));
  const char *slots[4] = {"sideA_subdev1", "sideA_subdev2", "sideB_subdev1", "sideB_subdev2"};
  for (int k = 0; k < 4; ++k) {
    model->setDialog("RX", std::string(slots[k]) + "_datatype", "INT16 Complex");
    if (format == "none") continue;
    const std::string sink = "Sink" + std::to_string(k + 1);
    model->addBlock(sink, "sink");
    model->setDialog(sink, "file", (dir / ("channel" + std::to_string(k + 1) + format)).string());
    model->addLine({"RX", k + 1, sink, 1});
  }
  sl::openModel(model);
  return model;
}

void BM_Record(benchmark::State &state) {
  const std::string format = kFormats[state.range(0)];
  const fs::path dir = fs::temp_directory_path() / ("bench_recording_" + std::to_string(getpid()));
  fs::create_directories(dir);
  const int64_t steps = static_cast<int64_t>(seconds * kRate / kFrame);
  std::shared_ptr<sl::Model> model = fourChannelModel(format, dir);
  uint64_t bytes = 0;
  double sinkSeconds = 0, plainSeconds = 0, runSeconds = 0;
  long peak = 0;
  bool peakOk = true;
  // What the sinks write per step: four complex int16 frames, or float32 pairs for a .cfile.
  const size_t perStep = format == "none" ? 0 : 4 * kFrame * (format == ".cfile" ? 8 : 4);
  for (auto _ : state) {
    peakOk = resetPeak() && peakOk;
    sl::Engine engine(model);
    PlainWriter plain((dir / "plain.bin").string(), perStep);
    auto begin = std::chrono::steady_clock::now();
    sl::Outcome o = engine.run(steps, [&](int64_t) { plain.step(); });
    plain.close();
    runSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    peak = peakResident();
    plainSeconds = plain.seconds();
    if (!o.ok) {
      state.SkipWithError(o.error.c_str());
      break;
    }
    bytes = 0;
    sinkSeconds = 0;
    for (const sl::SinkReport &r : engine.sinkReports()) {
      bytes += r.bytes;
      sinkSeconds += r.seconds;
    }
    for (const auto &entry : fs::directory_iterator(dir)) fs::remove(entry.path());
  }
  sl::closeModel(model->name());
  host::unregisterBuiltin("orvane_console");
  std::error_code ignored;
  fs::remove_all(dir, ignored);
  // What is still being written back would slow the next benchmark's writes: wait for it here.
  ::sync();
  state.counters["signal_s"] = static_cast<double>(steps) * kFrame / kRate;
  state.counters["run_s"] = runSeconds;
  state.counters["peak_rss_mib"] = peakOk ? peak / 1048576.0 : -1;
  state.counters["written_mib"] = bytes / 1048576.0;
  if (bytes > 0 && sinkSeconds > 0 && plainSeconds > 0) {
    state.counters["sink_mib_s"] = bytes / 1048576.0 / sinkSeconds;
    state.counters["plain_mib_s"] = bytes / 1048576.0 / plainSeconds;
    state.counters["sink_vs_plain"] = plainSeconds / sinkSeconds;
  }
}

BENCHMARK(BM_Record)->ArgName("format")->DenseRange(0, 3)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

int main(int argc, char **argv) {
  benchmark::Initialize(&argc, argv);
  for (int i = 1; i < argc; ++i) {
    const char flag[] = "--seconds=";
    if (std::strncmp(argv[i], flag, sizeof flag - 1) == 0) {
      seconds = std::max(0.01, std::atof(argv[i] + sizeof flag - 1));
    } else {
      std::fprintf(stderr, "bench_recording: unknown option %s\n", argv[i]);
      return 2;
    }
  }
  std::printf("formats: 0 none, 1 .cfile, 2 .mat, 3 .sigmf-data\n");
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
