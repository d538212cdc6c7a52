// Number formatting of the dialog texts. The stream is imbued with the classic locale so that a
// global locale set elsewhere in the process cannot change the decimal point.
#include "display_text.h"

#include <iterator>
#include <locale>
#include <sstream>

#include "usrp1.h"

namespace OrvaneSetupMexFcn {

namespace {

template <typename T>
std::string insert(T value) {
  std::ostringstream out;
  out.imbue(std::locale::classic());
  out << value;
  return out.str();
}

constexpr double kKiloSamples = 1000;
constexpr double kKiloBytes = 1024;
constexpr double kValuesPerSample = 2;  // I and Q
constexpr double kBitsPerByte = 8;

}  // namespace

std::string formatNumber(double value) { return insert(value); }
std::string formatNumber(float value) { return insert(value); }

std::vector<SlotPlace> blockSlots(bool transmit) {
  if (transmit)
    return {std::begin(orvane::blocks::kTransmitterSlots),
            std::end(orvane::blocks::kTransmitterSlots)};
  return {std::begin(orvane::blocks::kReceiverSlots), std::end(orvane::blocks::kReceiverSlots)};
}

std::string slotField(const SlotPlace &slot, const std::string &field) {
  return std::string(slot.name) + "_" + field;
}

std::string formatFrequency(double hertz) {
  if (hertz > 1e9 || hertz < -1e9) return formatNumber(hertz / 1e9) + " GHz";
  if (hertz > 1e6 || hertz < -1e6) return formatNumber(hertz / 1e6) + " MHz";
  if (hertz > 1000 || hertz < -1000) return formatNumber(hertz / 1000) + " kHz";
  return formatNumber(hertz) + " Hz";
}

std::string describeRateAndBandwidth(bool transmit, int decimation, int channels,
                                     int bytesPerValue) {
  // Each enabled slot is one channel.
  if (channels < 1 || channels > usrp1::kReceiveSlotCount ||
      (transmit && channels > usrp1::kTransmitSlotCount)) {
    return "Number of channels out of range.";
  }
  const double clk = transmit ? usrp1::kTransmitClockHz : usrp1::kReceiveClockHz;
  const double D = decimation;
  const double C = channels;
  const double B = bytesPerValue;
  // The order of operations is kept as written so that the figures round the same way everywhere.
  const double rate = C * ((clk / kKiloSamples) / D);
  const double bytes = ((B * (kValuesPerSample * (clk / kKiloBytes))) / D) * C;
  const double bits =
      (((((clk / kKiloBytes) / kKiloBytes) * kValuesPerSample) * B * kBitsPerByte) / D) * C;
  return std::to_string(channels) + " Channels: " + formatNumber(rate) + " kSps, " +
         formatNumber(bytes) + " kB/s, " + formatNumber(bits) + " Mbit/s.";
}

}  // namespace OrvaneSetupMexFcn
