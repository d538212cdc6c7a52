// The SamplingRateAndBandwidth sub-function: reads the calling receiver or transmitter block's
// settings and shows the sample rate and USB data rate they imply. It never touches the radio.
#include <cstdint>
#include <string>

#include "dialog_functions.h"
#include "display_text.h"
#include "matlab_bridge.h"
#include "parameters.h"

using SimulinkOrvaneSetup::OwnedArray;

namespace OrvaneSetupMexFcn {

void SamplingRateAndBandwidth(int nlhs, mxArray *plhs[], int nrhs, const mxArray *prhs[]) {
  if (isSimulationActive()) return;

  OwnedArray block = SimulinkOrvaneSetup::getCurrentBlock();

  OwnedArray value = SimulinkOrvaneSetup::getParam(block.get(), "FunctionName");
  const bool transmit = SimulinkOrvaneSetup::isTransmitBlock(
      SimulinkOrvaneSetup::readCharParam(value.get(), "Block Type"));

  value = SimulinkOrvaneSetup::getParam(block.get(), "decimation");
  SimulinkOrvaneSetup::applyStr2num(value);
  const int decimation =
      SimulinkOrvaneSetup::readIntParam(value.get(), "decimation", INT32_MIN, INT32_MAX);

  value = SimulinkOrvaneSetup::getParam(block.get(), "sample_width");
  const int bytesPerValue = SimulinkOrvaneSetup::sampleWidthFromText(
      SimulinkOrvaneSetup::readCharParam(value.get(), "sample_width"));
  value.reset();

  // A transmitter has subdevice 1 on each side only.
  int channels = 0;
  for (const SlotPlace &slot : blockSlots(transmit)) {
    const std::string name = slotField(slot, "datatype");
    value = SimulinkOrvaneSetup::getParam(block.get(), name);
    const std::u16string type = SimulinkOrvaneSetup::readWideCharParam(value.get(), name.c_str());
    value.reset();
    if (type != u"Disabled") ++channels;
  }

  SimulinkOrvaneSetup::setParams(
      block.get(), {"sampling_rate_and_bandwidth",
                    describeRateAndBandwidth(transmit, decimation, channels, bytesPerValue)});
}

}  // namespace OrvaneSetupMexFcn
