// bench_console: bytes per second that orvane_console carries from a writer thread through
// standard output into the command window transcript, with MATLAB's thread calling the command
// until everything has arrived; beside it the same writer copying through a plain pipe into a
// string on the reading thread, the floor any pipe-based redirection stands on. Also the share of
// many threads' raw write() output that reaches the command window while MATLAB's thread hands
// output over without pause.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <orvane/matlab_host.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "standard_streams.h"

namespace {

namespace host = orvane::host;

constexpr size_t kBytesPerIteration = 4 * 1024 * 1024;
constexpr size_t kSinkLimit = 1 << 20;

const orvane_test::SavedStreams &savedStreams() {
  static const orvane_test::SavedStreams saved;
  return saved;
}

// Lines of digits and letters: what a radio library's log looks like to the pipe.
std::string payload() {
  std::string text(kBytesPerIteration, '\0');
  for (size_t i = 0; i < text.size(); ++i) {
    text[i] = i % 64 == 63 ? '\n' : static_cast<char>('0' + i % 43);
  }
  return text;
}

void BM_ConsoleIntoCommandWindow(benchmark::State &state) {
  const size_t chunk = static_cast<size_t>(state.range(0));
  const std::string data = payload();
  size_t arrived = 0;
  host::setTranscriptListener([&](const std::string &text) { arrived += text.size(); });
  if (!host::call("orvane_console", 0, {}).ok) state.SkipWithError("orvane_console failed");
  for (auto _ : state) {
    arrived = 0;
    std::thread writer([&] {
      for (size_t pos = 0; pos < data.size(); pos += chunk) {
        std::fwrite(data.data() + pos, 1, std::min(chunk, data.size() - pos), stdout);
      }
    });
    while (arrived < data.size()) {
      host::call("orvane_console", 0, {});
      host::clearTranscript();
    }
    writer.join();
  }
  host::clear("orvane_console");
  host::setTranscriptListener(nullptr);
  host::clearTranscript();
  // The teardown closed standard output, which the benchmark's report is about to use.
  savedStreams().restore();
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * data.size()));
}
BENCHMARK(BM_ConsoleIntoCommandWindow)->Arg(64)->Arg(4096)->Arg(65536)->UseRealTime();

// From one byte written on standard error until it is in the command window, with MATLAB's
// thread calling orvane_console back to back: the floor of how soon text can appear.
void BM_ConsoleSingleByteLatency(benchmark::State &state) {
  size_t arrived = 0;
  host::setTranscriptListener([&](const std::string &text) { arrived += text.size(); });
  if (!host::call("orvane_console", 0, {}).ok) state.SkipWithError("orvane_console failed");
  size_t calls = 0;
  for (auto _ : state) {
    arrived = 0;
    std::fputc('u', stderr);
    while (arrived == 0) {
      host::call("orvane_console", 0, {});
      ++calls;
    }
    host::clearTranscript();
  }
  host::clear("orvane_console");
  host::setTranscriptListener(nullptr);
  host::clearTranscript();
  savedStreams().restore();
  state.counters["calls_per_byte"] =
      benchmark::Counter(static_cast<double>(calls) / static_cast<double>(state.iterations()));
}
BENCHMARK(BM_ConsoleSingleByteLatency)->UseRealTime();

// Threads writing lines with raw write() on standard output (a library that bypasses the C
// streams) while MATLAB's thread calls orvane_console back to back. What a hand-over sends past
// the command window goes to the original standard output, here /dev/null. Counter
// share_in_command_window: the part of all written bytes that reached the transcript.
void BM_ConsoleRawWritersShare(benchmark::State &state) {
  const unsigned threads = static_cast<unsigned>(state.range(0));
  const size_t lines = static_cast<size_t>(state.range(1));
  const std::string line = std::string(213, 'r') + "\n";
  size_t arrived = 0;
  host::setTranscriptListener([&](const std::string &text) { arrived += text.size(); });
  int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  double written = 0, reached = 0;
  for (auto _ : state) {
    state.PauseTiming();
    std::fflush(stdout);
    ::dup2(null, 1);
    if (!host::call("orvane_console", 0, {}).ok) state.SkipWithError("orvane_console failed");
    // The command window has something to show before the writers start, as a model update's
    // first messages would.
    std::fputs("starting\n", stdout);
    while (arrived == 0) host::call("orvane_console", 0, {});
    arrived = 0;
    state.ResumeTiming();
    std::atomic<unsigned> running{threads};
    std::vector<std::thread> writers;
    for (unsigned t = 0; t < threads; ++t) {
      writers.emplace_back([&] {
        for (size_t i = 0; i < lines; ++i) {
          if (::write(1, line.data(), line.size()) != static_cast<ssize_t>(line.size())) break;
        }
        --running;
      });
    }
    while (running.load() > 0) {
      host::call("orvane_console", 0, {});
      host::clearTranscript();
    }
    for (std::thread &writer : writers) writer.join();
    host::clear("orvane_console");
    host::clearTranscript();
    written += static_cast<double>(threads * lines * line.size());
    reached += static_cast<double>(arrived);
    arrived = 0;
    state.PauseTiming();
    savedStreams().restore();
    state.ResumeTiming();
  }
  ::close(null);
  host::setTranscriptListener(nullptr);
  state.counters["share_in_command_window"] =
      benchmark::Counter(written > 0 ? reached / written : 0);
  state.counters["written_MB"] = benchmark::Counter(written / 1e6 / state.iterations());
  state.SetBytesProcessed(static_cast<int64_t>(written));
}
BENCHMARK(BM_ConsoleRawWritersShare)->Args({8, 100000})->Iterations(1)->UseRealTime();

void BM_PlainPipeCopy(benchmark::State &state) {
  const size_t chunk = static_cast<size_t>(state.range(0));
  const std::string data = payload();
  int ends[2];
  if (::pipe(ends) != 0) {
    state.SkipWithError("pipe failed");
    return;
  }
  std::string sink;
  sink.reserve(kSinkLimit + 64 * 1024);
  char buffer[64 * 1024];
  for (auto _ : state) {
    std::thread writer([&] {
      for (size_t pos = 0; pos < data.size(); pos += chunk) {
        size_t size = std::min(chunk, data.size() - pos);
        for (size_t done = 0; done < size;) {
          ssize_t n = ::write(ends[1], data.data() + pos + done, size - done);
          if (n <= 0) return;
          done += static_cast<size_t>(n);
        }
      }
    });
    size_t arrived = 0;
    while (arrived < data.size()) {
      ssize_t n = ::read(ends[0], buffer, sizeof buffer);
      if (n <= 0) break;
      sink.append(buffer, static_cast<size_t>(n));
      if (sink.size() > kSinkLimit) sink.clear();
      arrived += static_cast<size_t>(n);
    }
    writer.join();
  }
  ::close(ends[0]);
  ::close(ends[1]);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * data.size()));
}
BENCHMARK(BM_PlainPipeCopy)->Arg(64)->Arg(4096)->Arg(65536)->UseRealTime();

}  // namespace

int main(int argc, char **argv) {
  // MATLAB's thread is this one; the copies of the streams are taken before any redirection.
  host::setMexFolder(ORVANE_MEX_DIR);
  savedStreams();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
