// Throughput of the radio connections' sample converters, per element type, form, value width
// and channel count, on 4096-sample frames, beside the copy of as many bytes as each converter
// writes (BM_Copy: the faster of memcpy and a vector loop) and VOLK's nearest kernels. Bytes per
// second are of OUTPUT: the model's arrays for receiving, the channel's 16-bit values for
// transmitting. check.py turns the JSON output into the table of ratios and targets.
#include <benchmark/benchmark.h>
#include <volk/volk.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <type_traits>
#include <vector>

#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
#include <immintrin.h>
#define BENCH_X86 1
#endif

#include "connection.h"
#include "orvane/usrp_sim.h"

namespace {

constexpr int kFrame = 4096;  // samples per channel and step

// Where buffers lie relative to each other decides much of a loop's speed here: a load whose
// address matches a recent store's in its low 12 bits waits for it (4K aliasing). So every
// benchmark places its buffers alike: the radio frame (page-aligned by the connection, as in a
// block) or a copy's source at the start of a page, the first array (a copy's destination) half a
// page and a cache line further, the second array a quarter page beyond that.
constexpr size_t kPage = 4096;
constexpr size_t kFirstOffset = kPage / 2 + 64;
constexpr size_t kSecondOffset = kFirstOffset + kPage / 4;

// Page-aligned memory.
unsigned char *pageAligned(size_t bytes) {
  return static_cast<unsigned char *>(
      std::aligned_alloc(kPage, (bytes + kPage - 1) / kPage * kPage));
}

// An array of `count` elements at `offset` bytes past a page start.
template <class T>
class PlacedArray {
 public:
  PlacedArray(size_t count, size_t offset)
      : base_(pageAligned(count * sizeof(T) + offset)),
        data_(reinterpret_cast<T *>(base_ + offset)) {}
  ~PlacedArray() { std::free(base_); }
  PlacedArray(const PlacedArray &) = delete;
  PlacedArray &operator=(const PlacedArray &) = delete;
  T *data() const { return data_; }

 private:
  unsigned char *base_;
  T *data_;
};

// ---- element types ----

struct ElementInfo {
  const char *name;
  size_t size;
};

template <class Real>
const char *elementName();
template <>
const char *elementName<int8_T>() {
  return "int8";
}
template <>
const char *elementName<int16_T>() {
  return "int16";
}
template <>
const char *elementName<int32_T>() {
  return "int32";
}
template <>
const char *elementName<real32_T>() {
  return "single";
}
template <>
const char *elementName<real_T>() {
  return "double";
}

// Inputs of the model's kind for transmitting: full-scale values with fractions.
template <class Real>
Real sampleValue(std::mt19937 &random) {
  std::uniform_real_distribution<double> value(-32768.0, 32767.0);
  if constexpr (std::is_same_v<Real, int8_T>) {
    return static_cast<int8_T>(random());
  } else {
    return static_cast<Real>(value(random));
  }
}

// ---- connections on the simulated radio ----

// The port data type of each element type.
template <class Real>
constexpr DTypeId kPortType = std::is_same_v<Real, real_T>     ? SS_DOUBLE
                              : std::is_same_v<Real, real32_T> ? SS_SINGLE
                              : std::is_same_v<Real, int8_T>   ? SS_INT8
                              : std::is_same_v<Real, int16_T>  ? SS_INT16
                                                               : SS_INT32;

// A frame of values of the radio's kind: any bytes.
void fillFrame(unsigned char *buffer, int size) {
  std::mt19937 random(1);
  for (int k = 0; k < size; ++k) buffer[k] = static_cast<unsigned char>(random());
}

// Receivers and transmitters opened and shaped as the blocks open and shape them (four receive
// channels need their FPGA image; libusrp opens at most two transmit channels), the frame
// page-aligned by the connection itself.
std::unique_ptr<ReceiveConnection> receiver(int channels, int bytesPerValue) {
  orvane::usrp_sim::reset();
  auto connection = std::make_unique<ReceiveConnection>(0, 16, channels, -1, 0, 0, 0,
                                                        channels == 4 ? "std_4rx_0tx.rbf" : "", "");
  if (bytesPerValue == 1) {
    connection->radio->set_format(usrp_standard_rx::make_format(8, 8, true, false));
  }
  if (!connection->allocateBuffer(kFrame)) return nullptr;
  fillFrame(connection->buffer(), connection->bufferSize());
  return connection;
}

std::unique_ptr<TransmitConnection> transmitter(int channels) {
  orvane::usrp_sim::reset();
  auto connection = std::make_unique<TransmitConnection>(0, 32, channels, -1, 0, 0, "", "");
  if (!connection->allocateBuffer(kFrame)) return nullptr;
  fillFrame(connection->buffer(), connection->bufferSize());
  return connection;
}

// Each benchmark runs the converter of the last channel as a block runs it: chosen for its port,
// bound once to the frame, then one convert per step.
template <class Real, bool IsComplex>
void receive(benchmark::State &state, int bitsPerValue, int channels) {
  auto connection = receiver(channels, bitsPerValue / 8);
  if (!connection) {
    state.SkipWithError("cannot shape the frame");
    return;
  }
  auto converter = ReceiveConnection::ChannelConverter::forPort(kPortType<Real>, IsComplex);
  converter.bind(*connection, channels - 1);
  PlacedArray<Real> first(2 * kFrame, kFirstOffset), second(kFrame, kSecondOffset);
  for (auto _ : state) {
    const bool ok = converter.convert(*connection, kFrame, first.data(), second.data());
    if (!ok) state.SkipWithError("converter refused the frame");
    benchmark::DoNotOptimize(ok);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kFrame * 2 * sizeof(Real));
}

template <class Real, bool IsComplex>
void transmit(benchmark::State &state, int channels) {
  auto connection = transmitter(channels);
  if (!connection) {
    state.SkipWithError("cannot shape the frame");
    return;
  }
  auto converter = TransmitConnection::ChannelConverter::forPort(kPortType<Real>, IsComplex);
  converter.bind(*connection, channels - 1);
  std::mt19937 random(2);
  PlacedArray<Real> first(2 * kFrame, kFirstOffset), second(kFrame, kSecondOffset);
  for (int k = 0; k < 2 * kFrame; ++k) first.data()[k] = sampleValue<Real>(random);
  for (int k = 0; k < kFrame; ++k) second.data()[k] = sampleValue<Real>(random);
  for (auto _ : state) {
    const bool ok = converter.convert(*connection, kFrame, first.data(), second.data());
    if (!ok) state.SkipWithError("converter refused the frame");
    benchmark::DoNotOptimize(ok);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kFrame * 4);
}

template <class Real>
void registerElement() {
  const std::string element = elementName<Real>();
  for (const char *form : {"complex", "pair"}) {
    const bool isComplex = std::strcmp(form, "complex") == 0;
    for (int bits : {16, 8}) {
      for (int channels : {1, 2, 4}) {
        const std::string name = "BM_Receive/" + element + "/" + form + "/" + std::to_string(bits) +
                                 "/" + std::to_string(channels);
        benchmark::RegisterBenchmark(name.c_str(), [=](benchmark::State &state) {
          isComplex ? receive<Real, true>(state, bits, channels)
                    : receive<Real, false>(state, bits, channels);
        });
      }
    }
    for (int channels : {1, 2}) {
      const std::string name =
          "BM_Transmit/" + element + "/" + form + "/" + std::to_string(channels);
      benchmark::RegisterBenchmark(name.c_str(), [=](benchmark::State &state) {
        isComplex ? transmit<Real, true>(state, channels) : transmit<Real, false>(state, channels);
      });
    }
  }
}

// ---- copy references ----

// An explicit copy loop, 64 bytes per round; GCC is told not to turn it into memcpy.
#if defined(BENCH_X86)
__attribute__((target("avx2"))) void copyAvx2(void *to, const void *from, size_t bytes) {
  auto *d = static_cast<unsigned char *>(to);
  auto *s = static_cast<const unsigned char *>(from);
  size_t k = 0;
  for (; k + 64 <= bytes; k += 64) {
    const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(s + k));
    const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(s + k + 32));
    _mm256_storeu_si256(reinterpret_cast<__m256i *>(d + k), a);
    _mm256_storeu_si256(reinterpret_cast<__m256i *>(d + k + 32), b);
  }
  for (; k < bytes; ++k) d[k] = s[k];
}
#endif

void copyPlain(void *to, const void *from, size_t bytes) {
  auto *d = static_cast<uint64_t *>(to);
  auto *s = static_cast<const uint64_t *>(from);
  for (size_t k = 0; k < bytes / 8; ++k) d[k] = s[k];
}

using CopyFunction = void (*)(void *, const void *, size_t);

CopyFunction vectorCopy() {
#if defined(BENCH_X86)
  if (__builtin_cpu_supports("avx2")) return copyAvx2;
#endif
  return copyPlain;
}

void copyMemcpy(void *to, const void *from, size_t bytes) { std::memcpy(to, from, bytes); }

// Source placed as a connection's frame, destination as a converter's first array.
struct CopyBuffers {
  explicit CopyBuffers(size_t bytes) : source(bytes, 0), target(bytes, kFirstOffset) {
    std::memset(source.data(), 0x5A, bytes);
  }
  PlacedArray<unsigned char> source, target;
};

void runCopy(benchmark::State &state, CopyFunction copy, size_t bytes, CopyBuffers &buffers) {
  for (auto _ : state) {
    copy(buffers.target.data(), buffers.source.data(), bytes);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * bytes);
}

double secondsFor(CopyFunction copy, size_t bytes, CopyBuffers &buffers, int rounds) {
  const auto start = std::chrono::steady_clock::now();
  for (int k = 0; k < rounds; ++k) {
    copy(buffers.target.data(), buffers.source.data(), bytes);
    benchmark::ClobberMemory();
  }
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// BM_Copy/<bytes>: whichever of the two copies is faster here, chosen by a short trial of each
// before timing; its label says which.
void copyFaster(benchmark::State &state, size_t bytes) {
  CopyBuffers buffers(bytes);
  const CopyFunction vector = vectorCopy();
  double memcpySeconds = 1e300, vectorSeconds = 1e300;
  for (int trial = 0; trial < 5; ++trial) {
    memcpySeconds = std::min(memcpySeconds, secondsFor(copyMemcpy, bytes, buffers, 200));
    vectorSeconds = std::min(vectorSeconds, secondsFor(vector, bytes, buffers, 200));
  }
  const bool useVector = vectorSeconds < memcpySeconds;
  state.SetLabel(useVector ? "vector" : "memcpy");
  runCopy(state, useVector ? vector : copyMemcpy, bytes, buffers);
}

void registerCopies() {
  for (size_t bytes : {8192u, 16384u, 32768u, 65536u}) {
    const std::string size = std::to_string(bytes);
    benchmark::RegisterBenchmark(("BM_Copy/" + size).c_str(),
                                 [=](benchmark::State &state) { copyFaster(state, bytes); });
    benchmark::RegisterBenchmark(("BM_CopyMemcpy/" + size).c_str(), [=](benchmark::State &state) {
      CopyBuffers buffers(bytes);
      runCopy(state, copyMemcpy, bytes, buffers);
    });
    benchmark::RegisterBenchmark(("BM_CopyVector/" + size).c_str(), [=](benchmark::State &state) {
      CopyBuffers buffers(bytes);
      runCopy(state, vectorCopy(), bytes, buffers);
    });
  }
}

// ---- cache read references ----

// BM_CacheRead/<bytes>: reading a buffer over and over with vector loads and nothing else, the
// ceiling of any converter that must touch that many bytes per call (its frame and its arrays
// together; check.py pairs each converter with the size it touches). Up to 32 KiB stays in the
// L1 data cache; more comes from L2 on a 32 KiB L1.
#if defined(BENCH_X86)
__attribute__((target("avx2"))) __m256i readAvx2(const unsigned char *s, size_t bytes) {
  __m256i a = _mm256_setzero_si256(), b = a, c = a, d = a;
  for (size_t k = 0; k + 128 <= bytes; k += 128) {
    a = _mm256_or_si256(a, _mm256_load_si256(reinterpret_cast<const __m256i *>(s + k)));
    b = _mm256_or_si256(b, _mm256_load_si256(reinterpret_cast<const __m256i *>(s + k + 32)));
    c = _mm256_or_si256(c, _mm256_load_si256(reinterpret_cast<const __m256i *>(s + k + 64)));
    d = _mm256_or_si256(d, _mm256_load_si256(reinterpret_cast<const __m256i *>(s + k + 96)));
  }
  return _mm256_or_si256(_mm256_or_si256(a, b), _mm256_or_si256(c, d));
}

__attribute__((target("avx2"))) void cacheRead(benchmark::State &state, size_t bytes) {
  if (!__builtin_cpu_supports("avx2")) {
    state.SkipWithError("no AVX2");
    return;
  }
  PlacedArray<unsigned char> source(bytes, 0);
  std::memset(source.data(), 0x5A, bytes);
  for (auto _ : state) {
    __m256i sum = readAvx2(source.data(), bytes);
    benchmark::DoNotOptimize(sum);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * bytes);
}

void registerCacheReads() {
  for (size_t kib : {16u, 24u, 32u, 40u, 48u, 64u, 72u, 80u, 96u, 128u}) {
    const size_t bytes = kib * 1024;
    benchmark::RegisterBenchmark(("BM_CacheRead/" + std::to_string(bytes)).c_str(),
                                 [=](benchmark::State &state) { cacheRead(state, bytes); });
  }
}
#else
void registerCacheReads() {}
#endif

// ---- VOLK ----

template <class T>
struct VolkBuffer {
  explicit VolkBuffer(size_t count)
      : data(static_cast<T *>(volk_malloc(count * sizeof(T), volk_get_alignment()))) {}
  ~VolkBuffer() { volk_free(data); }
  VolkBuffer(const VolkBuffer &) = delete;
  VolkBuffer &operator=(const VolkBuffer &) = delete;
  T *data;
};

void volk16icTo32fc(benchmark::State &state) {
  VolkBuffer<lv_16sc_t> in(kFrame);
  VolkBuffer<lv_32fc_t> out(kFrame);
  for (int k = 0; k < kFrame; ++k) in.data[k] = lv_16sc_t(k % 2000 - 1000, 1000 - k % 2000);
  for (auto _ : state) {
    volk_16ic_convert_32fc(out.data, in.data, kFrame);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kFrame * sizeof(lv_32fc_t));
}

void volk16iTo8i(benchmark::State &state) {
  VolkBuffer<int16_t> in(2 * kFrame);
  VolkBuffer<int8_t> out(2 * kFrame);
  for (int k = 0; k < 2 * kFrame; ++k) in.data[k] = static_cast<int16_t>(k * 37);
  for (auto _ : state) {
    volk_16i_convert_8i(out.data, in.data, 2 * kFrame);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * 2 * kFrame);
}

// VOLK has no plain float to int16 conversion; the scaled one with a scale of 1 is the nearest.
void volk32fTo16i(benchmark::State &state) {
  VolkBuffer<float> in(2 * kFrame);
  VolkBuffer<int16_t> out(2 * kFrame);
  for (int k = 0; k < 2 * kFrame; ++k) in.data[k] = static_cast<float>(k % 65536 - 32768) + 0.25f;
  for (auto _ : state) {
    volk_32f_s32f_convert_16i(out.data, in.data, 1.0f, 2 * kFrame);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * 2 * kFrame * sizeof(int16_t));
}

}  // namespace

int main(int argc, char **argv) {
  // Opening a simulated radio loads its images; the build's firmware folder unless told otherwise.
  setenv("USRP_PATH", ORVANE_FIRMWARE_DIR, 0);
  registerElement<int8_T>();
  registerElement<int16_T>();
  registerElement<int32_T>();
  registerElement<real32_T>();
  registerElement<real_T>();
  registerCopies();
  registerCacheReads();
  benchmark::RegisterBenchmark("BM_Volk/16ic_convert_32fc", volk16icTo32fc);
  benchmark::RegisterBenchmark("BM_Volk/16i_convert_8i", volk16iTo8i);
  benchmark::RegisterBenchmark("BM_Volk/32f_s32f_convert_16i", volk32fTo16i);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
