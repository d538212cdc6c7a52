// The USRP1's fixed numbers, as the blocks and the dialogs use them: its converter clocks, the
// radio numbers libusrp counts, the subdevice slots of each direction, the multiplexer fields the
// blocks build, and what its USB 2.0 link carries.
#ifndef ORVANE_COMMON_USRP1_H
#define ORVANE_COMMON_USRP1_H

#include <cstdint>

namespace usrp1 {

// Samples per second at the converters: the ADCs (and the FPGA) run at 64 MHz, so a receive
// channel gives kReceiveClockHz / decimation samples per second; the DACs run at 128 MHz, so a
// transmit channel takes kTransmitClockHz / interpolation.
constexpr double kReceiveClockHz = 64e6;
constexpr double kTransmitClockHz = 128e6;

// Radio numbers: the position of a USRP1 among the attached ones as libusrp counts them.
constexpr int kLowestRadioNumber = 0;
constexpr int kHighestRadioNumber = 1023;

// Subdevice slots, side by side: a receiver has A1, A2, B1, B2 (two subdevices per side), a
// transmitter A1 and B1 (one per side). Each slot is one channel when enabled.
constexpr int kReceiveSlotCount = 4;
constexpr int kTransmitSlotCount = 2;
constexpr int kReceiveSubdevicesPerSide = 2;
constexpr int kTransmitSubdevicesPerSide = 1;
constexpr int kSideCount = 2;  // daughterboard sides A (libusrp's side 0) and B (side 1)

// Receive multiplexer word: one byte per channel (channel c in bits 8c..8c+7), the ADC feeding I
// in the low nibble and the one feeding Q in the high nibble; a Q nibble of kZeroQ feeds zero.
// The FPGA takes a word only if the Q nibbles of all four channels are zero-Q or none is.
constexpr uint32_t kRxMuxFieldMask = 0xFFu;
constexpr int kRxMuxBitsPerChannel = 8;
constexpr int kRxMuxQShift = 4;
constexpr uint32_t kRxMuxZeroQ = 0xFu;
constexpr uint32_t kRxMuxUnusedChannelZeroQ = kRxMuxZeroQ << kRxMuxQShift;  // 0xF0

// Transmit multiplexer word: one nibble per DAC (DACs 0, 1 on side A, 2, 3 on side B), bit 3
// enabling it and bits 0..2 its source (0, 1: channel 0's I and Q; 2, 3: channel 1's). Added to
// side B's own word (0x9800) when side B is channel 1, it moves DACs 2 and 3 to channel 1.
constexpr uint32_t kTxMuxSideBFromChannel1 = 0x2200u;

// What the USRP1's USB 2.0 link sustains, both directions together.
constexpr double kUsbBytesPerSecond = 32e6;

// libusrp moves whole USB packets of 512 bytes: a USB block size, and a frame of samples in bytes,
// must be made of them. 65536 bytes is the largest USB block size libusrp takes.
constexpr int kUsbPacketBytes = 512;
constexpr int kLargestUsbBlockSize = 65536;

// The rates the blocks accept: a receive decimation from 4 up to the receive clock, a transmit
// interpolation from 0 up to 65536.
constexpr int kLowestDecimation = 4;
constexpr int kHighestDecimation = 64000000;
constexpr int kLowestInterpolation = 0;
constexpr int kHighestInterpolation = 65536;

// The narrow receive format: 8-bit values, the upper byte of the 16-bit ones (shift 8).
constexpr int kNarrowSampleBits = 8;
constexpr int kNarrowSampleShift = 8;

// BasicRX and LFRX offer a third receive subdevice on their side, number 2: both ADCs as one
// complex (I&Q) input.
constexpr int kCombinedIAndQSubdevice = 2;

// The largest frequency, of either sign, that the blocks hand libusrp's tune: far above every
// USRP1 daughterboard (the highest tunes to 6 GHz; the Basic boards report +-90 GHz), and low
// enough that tune answers at once. libusrp folds the offset into the converter rate by repeated
// subtraction: for ever larger values that takes ever longer, and for an infinite one it never
// ends. A frequency beyond this, or not a number, is refused as a frequency that cannot be tuned.
constexpr double kHighestTunableFrequencyHz = 1e12;

// The TV tuners take a gain of 0 to 115 dB, and libusrp asserts it (an assert that ends the
// process): the blocks refuse any other gain, as a gain that cannot be set. Their daughterboard
// ids: TV Rx, TV Rx Rev 2, TV Rx Rev 3, DTT754, DTT768, and the MIMO forms of the three TV Rx.
constexpr int kTvTunerIds[] = {0x0003, 0x000c, 0x0040, 0x0041, 0x0042, 0x0043, 0x0044, 0x0045};
constexpr float kLowestTvTunerGain = 0.0f;
constexpr float kHighestTvTunerGain = 115.0f;

// What the blocks pass to usrp_standard_rx::make and usrp_standard_tx::make: a multiplexer value
// of -1 leaves it to the block's own set_mux later, and receive mode 0 is the normal one.
constexpr int kMuxSetLater = -1;
constexpr int kNormalReceiveMode = 0;

}  // namespace usrp1

#endif
