// What the layer over UHD adds to every frame, against copying the frame's bytes: receive
// interleaving of 1, 2 and 4 channels into libusrp's layout, the 8-bit values made from 16-bit
// ones (where the radio has no sc8), and transmit de-interleaving. Frames of 4096 sample times.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "orvane/uhd_device.h"

namespace {

using orvane::uhd_layer::Sample;
constexpr std::size_t kSamples = 4096;

struct Frame {
  explicit Frame(std::size_t channels) : buffers(channels, std::vector<Sample>(kSamples)) {
    for (std::size_t c = 0; c < channels; ++c)
      for (std::size_t t = 0; t < kSamples; ++t)
        buffers[c][t] = Sample(static_cast<std::int16_t>(t * 7 + c), static_cast<std::int16_t>(-t));
    for (auto &b : buffers) {
      from.push_back(b.data());
      to.push_back(b.data());
    }
    out.resize(channels * kSamples * sizeof(Sample));
  }
  std::vector<std::vector<Sample> > buffers;
  std::vector<const Sample *> from;
  std::vector<Sample *> to;
  std::vector<unsigned char> out;
};

// Runs `work` on a frame of state.range(0) channels; the bytes processed are the frame's in
// libusrp's layout.
template <class Work>
void measure(benchmark::State &state, Work work) {
  Frame f(state.range(0));
  for (auto _ : state) {
    work(f);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * f.out.size()));
}

// The reference: the frame's receive bytes copied once, channel after channel.
void PlainCopy(benchmark::State &state) {
  measure(state, [](Frame &f) {
    unsigned char *at = f.out.data();
    for (const Sample *b : f.from) {
      std::memcpy(at, b, kSamples * sizeof(Sample));
      at += kSamples * sizeof(Sample);
    }
    benchmark::DoNotOptimize(f.out.data());
  });
}

void Interleave(benchmark::State &state) {
  measure(state, [](Frame &f) {
    orvane::uhd_layer::interleave(f.from, kSamples, f.out.data());
    benchmark::DoNotOptimize(f.out.data());
  });
}

// 16-bit values in, as the other rows.
void InterleaveNarrow(benchmark::State &state) {
  measure(state, [](Frame &f) {
    orvane::uhd_layer::interleaveNarrow(f.from, kSamples, 8, f.out.data());
    benchmark::DoNotOptimize(f.out.data());
  });
}

void Deinterleave(benchmark::State &state) {
  measure(state, [](Frame &f) {
    orvane::uhd_layer::deinterleave(f.out.data(), kSamples, f.to);
    benchmark::DoNotOptimize(f.buffers[0].data());
  });
}

BENCHMARK(PlainCopy)->Arg(1)->Arg(2)->Arg(4);
BENCHMARK(Interleave)->Arg(1)->Arg(2)->Arg(4);
BENCHMARK(InterleaveNarrow)->Arg(1)->Arg(2)->Arg(4);
BENCHMARK(Deinterleave)->Arg(1)->Arg(2);

}  // namespace

BENCHMARK_MAIN();
