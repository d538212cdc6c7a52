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
  checkArity("OrvaneSetupMexFcn::SamplingRateAndBandwidth", nlhs, 0, nrhs, 1);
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

  // A transmitter has subdevice 1 on each side only (slots 0 and 2 of the A1 A2 B1 B2 order).
  int channels = 0;
  for (int slot = 0; slot < 4; slot += transmit ? 2 : 1) {
    std::string name = "sideX_subdevX_datatype";
    name[4] = static_cast<char>('A' + slot / 2);
    name[12] = static_cast<char>('1' + slot % 2);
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
