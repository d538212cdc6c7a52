// Portable sample converters, and the lookup in the kernel table that every implementation
// contributes to: the most preferred implementation the processor runs that has a loop for the
// element type, form, value width and channel count.
#include "sample_converters.h"

#include "sample_conversion_rules.h"

namespace sample_conversion {

namespace {

// Gives the shared loop the kernel signature by running it from sample 0 to n. The count must be
// zero or more, because the cast to size_t would turn a negative n into a huge end.
template <class T, bool Complex, int BytesPerValue>
void receivePortable(const unsigned char *buffer, int channelCount, int channel, int n, void *first,
                     void *second) {
  rules::receiveSamples<T, Complex, BytesPerValue>(buffer, channelCount, channel, 0,
                                                   static_cast<size_t>(n), first, second);
}

template <class T, bool Complex>
void transmitPortable(unsigned char *buffer, int channelCount, int channel, int n,
                      const void *first, const void *second) {
  rules::transmitSamples<T, Complex>(buffer, channelCount, channel, 0, static_cast<size_t>(n),
                                     first, second);
}

// The last template argument, the grid's channel count, is ignored because the loop takes its
// count at run time. No combination answers with NoLoop, so all 5 element types, 2 forms and 2
// widths get a row, 20 in total.
struct PortableReceive {
  template <class T, bool Complex, int BytesPerValue, int>
  static constexpr ReceiveKernel loop() {
    return receivePortable<T, Complex, BytesPerValue>;
  }
};

// Width is ignored here as well, since transmit values are always 16-bit; that leaves 5 types
// times 2 forms, 10 rows.
struct PortableTransmit {
  template <class T, bool Complex, int, int>
  static constexpr TransmitKernel loop() {
    return transmitPortable<T, Complex>;
  }
};

using table::Implementation;
using table::Row;
using table::Rows;

// Most preferred first.
const std::array<Implementation, 4> &implementations() {
  // Built once, on the first call, so pointers and references into it stay valid afterwards. The
  // order is the preference order: the portable part must stay last, because its rows match every
  // channel count and would hide whatever followed.
  static const std::array<Implementation, 4> all = {
      table::avx512VbmiImplementation(), table::avx512VlImplementation(),
      table::avx2Implementation(), table::portableImplementation()};
  return all;
}

template <class Kernel>
Rows<Kernel> rowsOf(const Implementation &implementation) {
  // The two members have different types, so the branch has to be dropped at compile time; a plain
  // if would not compile.
  if constexpr (std::is_same_v<Kernel, ReceiveKernel>) {
    return implementation.receive;
  } else {
    return implementation.transmit;
  }
}

bool inRange(Element element, Form form, int bytesPerValue, int channelCount) {
  // As unsigned, a negative enum value becomes a large one, so a single comparison rejects both
  // ends. The check protects the array indexing in choose.
  const auto e = static_cast<unsigned>(element), f = static_cast<unsigned>(form);
  return e < std::size(table::kElements) && f < std::size(table::kForms) &&
         (bytesPerValue == 1 || bytesPerValue == 2) && channelCount >= 1;
}

template <class Kernel>
Kernel loopOf(const Implementation &implementation, Element element, Form form, int bytesPerValue,
              int channelCount) {
  // The rows may be present although the processor cannot execute them, so this test has to come
  // before any kernel is handed out.
  if (!implementation.processorRuns) return nullptr;
  for (const Row<Kernel> &row : rowsOf<Kernel>(implementation)) {
    if (row.element == element && row.form == form && row.bytesPerValue == bytesPerValue &&
        (row.channelCount == channelCount || row.channelCount == table::kAnyChannelCount)) {
      return row.kernel;
    }
  }
  return nullptr;
}

// Falls through to the next implementation when one has no row for the combination, so a vector
// set may cover only some channel counts.
template <class Kernel>
Kernel fastest(Element element, Form form, int bytesPerValue, int channelCount) {
  for (const Implementation &implementation : implementations()) {
    if (Kernel kernel =
            loopOf<Kernel>(implementation, element, form, bytesPerValue, channelCount)) {
      return kernel;
    }
  }
  return nullptr;
}

// The choices for up to four channels (as many as a USRP1 streams) are made once, on first use,
// so that a lookup per frame costs an index; larger counts search the table each time.
constexpr int kCachedChannelCounts = 4;

template <class Kernel>
struct Choices {
  // Indexed by element, form, width - 1 and channel count - 1: 5 * 2 * 2 * 4 = 80 entries. The
  // enum values must therefore match the positions in kElements and kForms.
  Kernel kernel[std::size(table::kElements)][std::size(table::kForms)][2][kCachedChannelCounts];
};

template <class Kernel>
Choices<Kernel> allChoices() {
  Choices<Kernel> choices{};
  for (Element element : table::kElements) {
    for (Form form : table::kForms) {
      for (int width = 1; width <= 2; ++width) {
        for (int channels = 1; channels <= kCachedChannelCounts; ++channels) {
          // For transmit kernels the width 1 entries become nullptr, since transmit rows carry
          // width 2.
          choices
              .kernel[static_cast<int>(element)][static_cast<int>(form)][width - 1][channels - 1] =
              fastest<Kernel>(element, form, width, channels);
        }
      }
    }
  }
  return choices;
}

template <class Kernel>
Kernel choose(Element element, Form form, int bytesPerValue, int channelCount) {
  if (!inRange(element, form, bytesPerValue, channelCount)) return nullptr;
  if (channelCount > kCachedChannelCounts) {
    return fastest<Kernel>(element, form, bytesPerValue, channelCount);
  }
  // Each kernel type has its own table, and the language makes its first initialisation safe
  // between threads. A 16-bit frame of 2 channels reads the entry at [1][1] of its element and
  // form.
  static const Choices<Kernel> choices = allChoices<Kernel>();
  return choices.kernel[static_cast<int>(element)][static_cast<int>(form)][bytesPerValue - 1]
                       [channelCount - 1];
}

const Implementation *implementationOf(InstructionSet set) {
  for (const Implementation &implementation : implementations()) {
    if (implementation.set == set) return &implementation;
  }
  return nullptr;
}

// Asks one instruction set only, without falling back to another and without the cached choices;
// nullptr means that it cannot run here or has no such loop.
template <class Kernel>
Kernel chooseIn(InstructionSet set, Element element, Form form, int bytesPerValue,
                int channelCount) {
  const Implementation *implementation = implementationOf(set);
  if (implementation == nullptr || !inRange(element, form, bytesPerValue, channelCount)) {
    return nullptr;
  }
  return loopOf<Kernel>(*implementation, element, form, bytesPerValue, channelCount);
}

}  // namespace

namespace table {

Implementation portableImplementation() {
  return {InstructionSet::Portable, true,
          ReceiveTable<PortableReceive, Ints<1, 2>, Ints<kAnyChannelCount>>::rows(),
          TransmitTable<PortableTransmit, Ints<kAnyChannelCount>>::rows()};
}

}  // namespace table

ReceiveKernel receiveKernel(Element element, Form form, int bytesPerValue, int channelCount) {
  return choose<ReceiveKernel>(element, form, bytesPerValue, channelCount);
}

TransmitKernel transmitKernel(Element element, Form form, int channelCount) {
  return choose<TransmitKernel>(element, form, table::kTransmitBytesPerValue, channelCount);
}

bool processorRuns(InstructionSet set) {
  const Implementation *implementation = implementationOf(set);
  // A set that is not in the list counts as one the processor does not run.
  return implementation != nullptr && implementation->processorRuns;
}

ReceiveKernel receiveKernel(InstructionSet set, Element element, Form form, int bytesPerValue,
                            int channelCount) {
  return chooseIn<ReceiveKernel>(set, element, form, bytesPerValue, channelCount);
}

TransmitKernel transmitKernel(InstructionSet set, Element element, Form form, int channelCount) {
  return chooseIn<TransmitKernel>(set, element, form, table::kTransmitBytesPerValue, channelCount);
}

}  // namespace sample_conversion
