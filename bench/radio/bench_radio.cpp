// Throughput of the simulated USRP1's receive stream: bytes per second delivered by
// usrp_basic_rx::read for 1, 2 and 4 channels of 16-bit samples, with one emitter per channel
// in band, with and without noise. The "usb_x" counter is the rate over a real USRP1's 32 MB/s.
#include <benchmark/benchmark.h>
#include <orvane/usrp_sim.h>
#include <usrp/usrp_standard.h>

#include <cstdlib>
#include <vector>

namespace sim = orvane::usrp_sim;

namespace {

void receive(benchmark::State &state) {
  const int channels = static_cast<int>(state.range(0));
  const bool noisy = state.range(1) != 0;
  if (!std::getenv("USRP_PATH")) ::setenv("USRP_PATH", ORVANE_FIRMWARE_DIR, 1);
  sim::reset();
  sim::Air air;
  air.emitters.push_back({10.1e6, 8000, 0});
  air.emitters.push_back({2.4501e9, 6000, 0});
  air.noise = noisy ? 50 : 0;
  sim::setAir(air);
  // Each setting asks 32 MB/s of the USB, the most a USRP1 carries.
  const unsigned decim = 8 * channels;
  auto rx = usrp_standard_rx::make(/*which_board=*/0, decim, channels, /*mux=*/-1, /*mode=*/0,
                                   /*fusb_block_size=*/0, /*fusb_nblocks=*/0,
                                   /*fpga_filename=*/channels == 4 ? "std_4rx_0tx.rbf" : "");
  if (!rx) {
    state.SkipWithError("cannot open the simulated radio (USRP_PATH?)");
    return;
  }
  for (int c = 0; c < channels; ++c) {
    usrp_tune_result r;
    const int side = c % 2;
    rx->tune(c, rx->db(side)[0], side == 0 ? 10e6 : 2.45e9, &r);
  }
  rx->start();
  std::vector<char> buffer(64 * 1024);
  for (auto _ : state) {
    bool overrun = false;
    const int got = rx->read(buffer.data(), static_cast<int>(buffer.size()), &overrun);
    benchmark::DoNotOptimize(buffer.data());
    if (got != static_cast<int>(buffer.size())) state.SkipWithError("short read");
  }
  rx->stop();
  const double bytes = static_cast<double>(state.iterations()) * buffer.size();
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
  state.counters["usb_x"] = benchmark::Counter(bytes / 32e6, benchmark::Counter::kIsRate);
}

BENCHMARK(receive)
    ->ArgNames({"channels", "noise"})
    ->Args({1, 0})
    ->Args({2, 0})
    ->Args({4, 0})
    ->Args({1, 1})
    ->Args({2, 1})
    ->Args({4, 1})
    ->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
