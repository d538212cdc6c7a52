// Element rules of the sample converters, and the plain loop over one channel built on them.
// Shared by the portable converters and the tails of the vector ones, so that both follow one
// definition of every conversion. Also the form of the kernel table, to which each
// implementation file contributes its rows.
#ifndef ORVANE_COMMON_SAMPLE_CONVERSION_RULES_H
#define ORVANE_COMMON_SAMPLE_CONVERSION_RULES_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <tuple>
#include <type_traits>
#include <utility>

#include "sample_converters.h"

namespace sample_conversion {
namespace rules {

// USB values are little-endian whatever the host's byte order.
inline int value16(const unsigned char *p) {
  const int raw = p[0] | (p[1] << 8);
  return raw >= 0x8000 ? raw - 0x10000 : raw;
}
inline int value8(const unsigned char *p) { return p[0] >= 0x80 ? p[0] - 0x100 : p[0]; }
inline void storeValue16(unsigned char *p, unsigned value) {
  p[0] = static_cast<unsigned char>(value & 0xFF);
  p[1] = static_cast<unsigned char>((value >> 8) & 0xFF);
}

// Receiving: every type but int8 carries the 16-bit scale; int8 takes the low byte of a 16-bit
// value (not its high byte) and an 8-bit value as it is.
template <class T, int BytesPerValue>
inline T receivedElement(int value) {
  if constexpr (std::is_same_v<T, int8_t>) {
    const int low = value & 0xFF;
    return static_cast<int8_t>(low >= 0x80 ? low - 0x100 : low);
  } else if constexpr (BytesPerValue == 1) {
    return static_cast<T>(value * 256);
  } else {
    return static_cast<T>(value);
  }
}

// Transmitting: the low 16 bits of the integer value; floating values truncated toward zero
// first, and 0 for a NaN or a truncation outside int32.
template <class T>
inline unsigned transmittedValue(T element) {
  if constexpr (std::is_floating_point_v<T>) {
    const double value = static_cast<double>(element);
    if (!(value > -2147483649.0 && value < 2147483648.0)) return 0;
    return static_cast<unsigned>(static_cast<int64_t>(static_cast<int32_t>(value))) & 0xFFFFu;
  } else {
    return static_cast<unsigned>(static_cast<int64_t>(element)) & 0xFFFFu;
  }
}

// Samples [begin, end) of one channel, from a buffer of channelCount interleaved channels.
template <class T, bool Complex, int BytesPerValue>
inline void receiveSamples(const unsigned char *buffer, int channelCount, int channel, size_t begin,
                           size_t end, void *first, void *second) {
  T *out = static_cast<T *>(first);
  T *outQ = static_cast<T *>(second);
  const size_t stride = static_cast<size_t>(channelCount) * 2 * BytesPerValue;
  const unsigned char *p =
      buffer + begin * stride + static_cast<size_t>(channel) * 2 * BytesPerValue;
  for (size_t t = begin; t < end; ++t, p += stride) {
    const int i = BytesPerValue == 2 ? value16(p) : value8(p);
    const int q = BytesPerValue == 2 ? value16(p + 2) : value8(p + 1);
    if constexpr (Complex) {
      out[2 * t] = receivedElement<T, BytesPerValue>(i);
      out[2 * t + 1] = receivedElement<T, BytesPerValue>(q);
    } else {
      out[t] = receivedElement<T, BytesPerValue>(i);
      outQ[t] = receivedElement<T, BytesPerValue>(q);
    }
  }
}

template <class T, bool Complex>
inline void transmitSamples(unsigned char *buffer, int channelCount, int channel, size_t begin,
                            size_t end, const void *first, const void *second) {
  const T *in = static_cast<const T *>(first);
  const T *inQ = static_cast<const T *>(second);
  const size_t stride = static_cast<size_t>(channelCount) * 4;
  unsigned char *p = buffer + begin * stride + static_cast<size_t>(channel) * 4;
  for (size_t t = begin; t < end; ++t, p += stride) {
    if constexpr (Complex) {
      storeValue16(p, transmittedValue(in[2 * t]));
      storeValue16(p + 2, transmittedValue(in[2 * t + 1]));
    } else {
      storeValue16(p, transmittedValue(in[t]));
      storeValue16(p + 2, transmittedValue(inQ[t]));
    }
  }
}

}  // namespace rules

// ---- the kernel table ----
//
// A row names one loop and the combination it serves: element type, form, value width and
// channel count. Each implementation contributes its rows under its instruction set, and the
// lookup (sample_converters.cpp) takes the row of the most preferred implementation that the
// processor runs.
namespace table {

// Transmit frames always hold 16-bit values; transmit rows carry that width.
constexpr int kTransmitBytesPerValue = 2;
// The channel count of a row that serves every count (the portable loops).
constexpr int kAnyChannelCount = 0;

template <class Kernel>
struct Row {
  Element element;
  Form form;
  int bytesPerValue;
  int channelCount;
  Kernel kernel;
};

template <class Kernel>
struct Rows {
  const Row<Kernel> *first = nullptr;
  size_t count = 0;
  const Row<Kernel> *begin() const { return first; }
  const Row<Kernel> *end() const { return first + count; }
};

// One implementation's part of the table.
struct Implementation {
  InstructionSet set;
  bool processorRuns;  // and this build has it
  Rows<ReceiveKernel> receive;
  Rows<TransmitKernel> transmit;
};

// One function for each implementation, defined in its file (an empty part where the build
// cannot have it).
Implementation portableImplementation();
Implementation avx2Implementation();
Implementation avx512VlImplementation();
Implementation avx512VbmiImplementation();

// ---- writing rows: a grid of combinations, each given its loop at compile time ----

// The C++ type of each element, in the order of Element.
using ElementTypes = std::tuple<int8_t, int16_t, int32_t, float, double>;
template <Element E>
using ElementType = std::tuple_element_t<static_cast<size_t>(E), ElementTypes>;

constexpr Element kElements[] = {Element::Int8, Element::Int16, Element::Int32, Element::Single,
                                 Element::Double};
constexpr Form kForms[] = {Form::Complex, Form::Pair};
static_assert(std::tuple_size_v<ElementTypes> == std::size(kElements), "a type for every element");

// The value widths or channel counts of a grid.
template <int... Values>
struct Ints {
  static constexpr size_t kCount = sizeof...(Values);
  static constexpr int kValues[kCount] = {Values...};
};

// Every element type and form at each of Widths and Channels, combination i by number.
template <class Widths, class Channels>
struct Grid {
  static constexpr size_t kPerForm = Widths::kCount * Channels::kCount;
  static constexpr size_t kSize = std::size(kElements) * std::size(kForms) * kPerForm;
  static constexpr Element element(size_t i) {
    return kElements[i / (std::size(kForms) * kPerForm)];
  }
  static constexpr Form form(size_t i) { return kForms[i / kPerForm % std::size(kForms)]; }
  static constexpr int width(size_t i) {
    return Widths::kValues[i / Channels::kCount % Widths::kCount];
  }
  static constexpr int channels(size_t i) { return Channels::kValues[i % Channels::kCount]; }
};

// What Loops::loop gives for a combination that has no loop in the implementation. Told apart
// by its type: a function's address cannot be compared with nullptr at compile time in every
// build (the sanitizers keep null checks).
struct NoLoop {};
constexpr NoLoop kNoLoop{};

template <class Loops, class G, size_t I>
constexpr auto loopAt() {
  return Loops::template loop<ElementType<G::element(I)>, G::form(I) == Form::Complex, G::width(I),
                              G::channels(I)>();
}

template <class Loops, class G, size_t I>
constexpr bool kHasLoop = !std::is_same_v<decltype(loopAt<Loops, G, I>()), NoLoop>;

template <class Kernel, class Loops, class G, size_t I>
constexpr Row<Kernel> gridRow() {
  Kernel kernel = nullptr;
  if constexpr (kHasLoop<Loops, G, I>) kernel = loopAt<Loops, G, I>();
  return {G::element(I), G::form(I), G::width(I), G::channels(I), kernel};
}

// One row for each combination of the grid that has a loop.
template <class Kernel, class Loops, class G, size_t... I>
constexpr auto gridRows(std::index_sequence<I...>) {
  constexpr size_t kServed = (size_t{0} + ... + (kHasLoop<Loops, G, I> ? 1 : 0));
  std::array<Row<Kernel>, kServed> rows{};
  size_t next = 0;
  ((kHasLoop<Loops, G, I> ? static_cast<void>(rows[next++] = gridRow<Kernel, Loops, G, I>())
                          : static_cast<void>(0)),
   ...);
  return rows;
}

// The rows of a grid whose loops Loops::loop<T, Complex, BytesPerValue, Channels>() names
// (kNoLoop for a combination it has none for).
template <class Kernel, class Loops, class Widths, class Channels>
struct GridTable {
  using G = Grid<Widths, Channels>;
  static constexpr auto kRows = gridRows<Kernel, Loops, G>(std::make_index_sequence<G::kSize>());
  static Rows<Kernel> rows() { return {kRows.data(), kRows.size()}; }
};

template <class Loops, class Widths, class Channels>
using ReceiveTable = GridTable<ReceiveKernel, Loops, Widths, Channels>;
template <class Loops, class Channels>
using TransmitTable = GridTable<TransmitKernel, Loops, Ints<kTransmitBytesPerValue>, Channels>;

}  // namespace table
}  // namespace sample_conversion

#endif
