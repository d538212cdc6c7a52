// Texts that the dialogs show, computed from numbers alone: frequencies with their unit, and the
// sample rate and USB bandwidth that a block's settings imply. Numbers are written as the standard
// stream insertion writes them by default (6 significant digits, no trailing zeros).
#ifndef ORVANE_SETUP_DISPLAY_TEXT_H
#define ORVANE_SETUP_DISPLAY_TEXT_H

#include <string>

namespace OrvaneSetupMexFcn {

// "2.4 GHz", "-32 MHz", "1000 kHz" (for exactly 1e6: the unit thresholds are strict), "0 Hz".
std::string formatFrequency(double hertz);

// "C Channels: R kSps, B kB/s, M Mbit/s." for C enabled channels at decimation (receiver) or
// interpolation (transmitter) D with B bytes per I or Q value; "Number of channels out of range."
// unless 1 <= C <= 4 (receiver) or 1 <= C <= 2 (transmitter).
std::string describeRateAndBandwidth(bool transmit, int decimation, int channels,
                                     int bytesPerValue);

// A number written with the default stream format in the classic locale.
std::string formatNumber(double value);
std::string formatNumber(float value);

}  // namespace OrvaneSetupMexFcn

#endif
