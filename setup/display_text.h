// Texts that the dialogs show, computed from numbers alone: frequencies with their unit, the
// sample rate and USB bandwidth that a block's settings imply, and the names of the per-slot
// dialog fields. Numbers are written as the standard stream insertion writes them by default
// (6 significant digits, no trailing zeros).
#ifndef ORVANE_SETUP_DISPLAY_TEXT_H
#define ORVANE_SETUP_DISPLAY_TEXT_H

#include <string>
#include <vector>

#include "orvane_block_layout.h"

namespace OrvaneSetupMexFcn {

// "2.4 GHz", "-32 MHz", "1000 kHz" (for exactly 1e6: the unit thresholds are strict), "0 Hz".
std::string formatFrequency(double hertz);

// "C Channels: R kSps, B kB/s, M Mbit/s." for C enabled channels at decimation (receiver) or
// interpolation (transmitter) D with B bytes per I or Q value; "Number of channels out of range."
// unless 1 <= C <= 4 (receiver) or 1 <= C <= 2 (transmitter).
std::string describeRateAndBandwidth(bool transmit, int decimation, int channels,
                                     int bytesPerValue);

// A block's subdevice slot: its name, side 0 (A) or 1 (B) and subdevice 0 (the first) or 1, as
// the blocks' description (orvane_block_layout.h) gives them.
using SlotPlace = orvane::blocks::Slot;
// A block's slots in order: a receiver's A1, A2, B1, B2, a transmitter's A1, B1.
std::vector<SlotPlace> blockSlots(bool transmit);
// The dialog field of a slot: "sideB_subdev1_" + field for side 1, subdevice 0.
std::string slotField(const SlotPlace &slot, const std::string &field);

// A number written with the default stream format in the classic locale.
std::string formatNumber(double value);
std::string formatNumber(float value);

}  // namespace OrvaneSetupMexFcn

#endif
