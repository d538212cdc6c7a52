// bench_console: bytes per second that orvane_console carries from a writer thread through
// standard output into the command window transcript, with MATLAB's thread calling the command
// until everything has arrived; beside it the same writer copying through a plain pipe into a
// string on the reading thread, the floor any pipe-based redirection stands on.
#include <benchmark/benchmark.h>
#include <orvane/matlab_host.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <thread>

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
