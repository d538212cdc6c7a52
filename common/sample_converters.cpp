// Portable sample converters and the choice between them and the vector ones, made per call from
// the element type, the form, the value width and the channel count.
#include "sample_converters.h"

#include "sample_conversion_rules.h"

namespace sample_conversion {

namespace {

// The templates fix element type, form and value width at compile time, so choosing a kernel only
// means picking a function pointer, and the sample loop never tests them. The count n must not be
// negative: the cast to size_t would turn it into a huge end index, while 0 converts nothing.
template <class T, bool Complex, int BytesPerValue>
void receivePortable(const unsigned char *buffer, int channelCount, int channel, int n, void *first,
                     void *second) {
  rules::receiveSamples<T, Complex, BytesPerValue>(buffer, channelCount, channel, 0,
                                                   static_cast<size_t>(n), first, second);
}

// There is no width parameter because transmitted values are always 16 bits: with 2 channels,
// sample t of channel 1 starts at byte 8t + 4.
template <class T, bool Complex>
void transmitPortable(unsigned char *buffer, int channelCount, int channel, int n,
                      const void *first, const void *second) {
  rules::transmitSamples<T, Complex>(buffer, channelCount, channel, 0, static_cast<size_t>(n),
                                     first, second);
}

template <class T>
ReceiveKernel receiveFor(Form form, int bytesPerValue) {
  const bool complex = form == Form::Complex;
  if (bytesPerValue == 2) {
    return complex ? receivePortable<T, true, 2> : receivePortable<T, false, 2>;
  }
  if (bytesPerValue == 1) {
    return complex ? receivePortable<T, true, 1> : receivePortable<T, false, 1>;
  }
  // Any other width yields nullptr, which reaches the caller through both receive choosers, so the
  // result must be tested before it is called.
  return nullptr;
}

template <class T>
TransmitKernel transmitFor(Form form) {
  return form == Form::Complex ? transmitPortable<T, true> : transmitPortable<T, false>;
}

}  // namespace

ReceiveKernel portableReceiveKernel(Element element, Form form, int bytesPerValue) {
  switch (element) {
    case Element::Int8:
      return receiveFor<int8_t>(form, bytesPerValue);
    case Element::Int16:
      return receiveFor<int16_t>(form, bytesPerValue);
    case Element::Int32:
      return receiveFor<int32_t>(form, bytesPerValue);
    case Element::Single:
      return receiveFor<float>(form, bytesPerValue);
    case Element::Double:
      return receiveFor<double>(form, bytesPerValue);
  }
  // Reached only by a value outside the enumerators, since every case returns.
  return nullptr;
}

TransmitKernel portableTransmitKernel(Element element, Form form) {
  switch (element) {
    case Element::Int8:
      return transmitFor<int8_t>(form);
    case Element::Int16:
      return transmitFor<int16_t>(form);
    case Element::Int32:
      return transmitFor<int32_t>(form);
    case Element::Single:
      return transmitFor<float>(form);
    case Element::Double:
      return transmitFor<double>(form);
  }
  return nullptr;
}

ReceiveKernel receiveKernel(Element element, Form form, int bytesPerValue, int channelCount) {
  // The portable chooser never sees the channel count, so it is checked here; a count of 0 would
  // give a stride of 0 and read the same sample n times.
  if (channelCount < 1) return nullptr;
  // A nullptr from a vector chooser means "not covered", not failure, and the next one is asked.
  // With 3 channels both decline and the portable kernel is used.
  if (ReceiveKernel wide = avx512ReceiveKernel(element, form, bytesPerValue, channelCount)) {
    return wide;
  }
  if (ReceiveKernel vector = avx2ReceiveKernel(element, form, bytesPerValue, channelCount)) {
    return vector;
  }
  return portableReceiveKernel(element, form, bytesPerValue);
}

TransmitKernel transmitKernel(Element element, Form form, int channelCount) {
  if (channelCount < 1) return nullptr;
  // One channel is outside the AVX-512 transmit set, so it falls to AVX2 or the portable kernel.
  if (TransmitKernel wide = avx512TransmitKernel(element, form, channelCount)) return wide;
  if (TransmitKernel vector = avx2TransmitKernel(element, form, channelCount)) return vector;
  return portableTransmitKernel(element, form);
}

}  // namespace sample_conversion
