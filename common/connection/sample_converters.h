// The conversion loops behind the connections' channel converters: one pass over one channel of
// the interleaved I/Q buffer. A portable implementation, and AVX2 and AVX-512 ones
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
// or a channel count below 1. Cheap enough to call per frame; a caller may equally keep it.
ReceiveKernel receiveKernel(Element element, Form form, int bytesPerValue, int channelCount);
TransmitKernel transmitKernel(Element element, Form form, int channelCount);

// The implementations, in rising order of preference; each needs the extensions of the one
// before it.
//   Portable    every element type, form, value width and channel count
//   Avx2        every combination at 1, 2 and 4 channels (x86)
//   Avx512Vl    transmitting at 2 and 4 channels, the channel's words by masked stores (F, VL;
//               x86-64)
//   Avx512Vbmi  receiving into int8 from 16-bit values at 1, 2 and 4 channels and from 8-bit
//               values at 2 and 4, and into an int16 pair from one channel of 8-bit values; one
//               two-register byte permute in place of a chain of shuffles (F, BW, VL, VBMI;
//               x86-64)
enum class InstructionSet { Portable, Avx2, Avx512Vl, Avx512Vbmi };

// Whether this build has the implementation and this processor runs it.
bool processorRuns(InstructionSet set);

// The one implementation's loop for these, or nullptr where it has none, the processor does not
// run it, or the arguments are out of range as above.
ReceiveKernel receiveKernel(InstructionSet set, Element element, Form form, int bytesPerValue,
                            int channelCount);
TransmitKernel transmitKernel(InstructionSet set, Element element, Form form, int channelCount);

}  // namespace sample_conversion

#endif
