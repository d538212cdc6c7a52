// The conversion loops behind the connections' extract and place members: one pass over one
// channel of the interleaved I/Q buffer. A portable implementation, and AVX2 and AVX-512 ones
// chosen at run time on x86 processors that have them; all follow the same element rules.
#ifndef ORVANE_COMMON_SAMPLE_CONVERTERS_H
#define ORVANE_COMMON_SAMPLE_CONVERTERS_H

namespace sample_conversion {

enum class Element { Int8, Int16, Int32, Single, Double };
// Complex: one array of interleaved (real, imaginary) elements. Pair: two arrays, I and Q.
enum class Form { Complex, Pair };

// Moves n samples of channel `channel` out of a buffer of channelCount interleaved channels
// (values of bytesPerValue bytes) into first (and second for a pair). Arguments are checked by
// the caller: 0 <= channel < channelCount, buffer holds n * channelCount samples.
using ReceiveKernel = void (*)(const unsigned char *buffer, int channelCount, int channel, int n,
                               void *first, void *second);
// The mirror: n samples from first (and second) into the 16-bit values of the channel; the other
// channels' values are left as they are.
using TransmitKernel = void (*)(unsigned char *buffer, int channelCount, int channel, int n,
                                const void *first, const void *second);

// The fastest implementation this processor runs; nullptr for bytesPerValue other than 1 or 2,
// or a channel count below 1.
ReceiveKernel receiveKernel(Element element, Form form, int bytesPerValue, int channelCount);
TransmitKernel transmitKernel(Element element, Form form, int channelCount);

// The portable implementation, on every processor.
ReceiveKernel portableReceiveKernel(Element element, Form form, int bytesPerValue);
TransmitKernel portableTransmitKernel(Element element, Form form);

// The AVX2 implementation for 1, 2 and 4 channels; nullptr elsewhere, for other channel counts
// and when the processor lacks AVX2.
ReceiveKernel avx2ReceiveKernel(Element element, Form form, int bytesPerValue, int channelCount);
TransmitKernel avx2TransmitKernel(Element element, Form form, int channelCount);
bool processorHasAvx2();

// The AVX-512 (F, BW, VL, VBMI) implementation, for receiving into int8 from 16-bit values at
// 1, 2 and 4 channels and from 8-bit values at 2 and 4, and into an int16 pair from one channel
// of 8-bit values; nullptr elsewhere and when the processor lacks those extensions. Chosen
// before the AVX2 one.
ReceiveKernel avx512ReceiveKernel(Element element, Form form, int bytesPerValue, int channelCount);
bool processorHasAvx512Vbmi();
// The AVX-512 (F, VL) transmit implementation for 2 and 4 channels, which writes the channel's
// words by masked stores; nullptr elsewhere. Chosen before the AVX2 one.
TransmitKernel avx512TransmitKernel(Element element, Form form, int channelCount);
bool processorHasAvx512Vl();

}  // namespace sample_conversion

#endif
