// The link between a receiver or transmitter block and its radio's configuration block: the
// lookup by radio number (at most one configuration block per radio) and GetParam, by which the
// dialogs fetch the configuration block's settings.
#include <string>
#include <vector>

#include "dialog_functions.h"
#include "matlab_bridge.h"
#include "parameters.h"
#include "usrp1.h"

using SimulinkOrvaneSetup::OwnedArray;

namespace OrvaneSetupMexFcn {

bool isSimulationActive() {
  OwnedArray system = SimulinkOrvaneSetup::getCurrentSystem();
  OwnedArray status = SimulinkOrvaneSetup::getParam(system.get(), "SimulationStatus");
  const std::string text = SimulinkOrvaneSetup::readCharParam(status.get(), "SimulationStatus");
  return text != "stopped" && text != "initializing";
}

std::string findConfigurationBlock(const mxArray *system, const mxArray *wanted) {
  const int32_t radio = SimulinkOrvaneSetup::readIntParam(
      wanted, "usrp_number", usrp1::kLowestRadioNumber, usrp1::kHighestRadioNumber);
  std::string found;
  // The whole list is scanned: a second block of the same radio is an error wherever it lies,
  // and every block's number is validated.
  for (const std::string &path : SimulinkOrvaneSetup::findConfigurationBlocks(system)) {
    OwnedArray pathArray(mxCreateString(path.c_str()));
    OwnedArray number = SimulinkOrvaneSetup::getParam(pathArray.get(), "usrp_number");
    pathArray.reset();
    SimulinkOrvaneSetup::applyStr2num(number);
    const int32_t blockRadio = SimulinkOrvaneSetup::readIntParam(
        number.get(), "usrp_number", usrp1::kLowestRadioNumber, usrp1::kHighestRadioNumber);
    number.reset();
    if (blockRadio != radio) continue;
    if (!found.empty()) {
      SimulinkOrvaneSetup::raiseReaderError(
          "There is more than one 'orvane_setup' block configured for the same USRP.\n");
    }
    found = path;
  }
  return found;
}

OwnedArray getConfigurationParam(const mxArray *system, const mxArray *wanted,
                                 const std::string &name) {
  const std::string path = findConfigurationBlock(system, wanted);
  if (path.empty()) return OwnedArray();
  OwnedArray pathArray(mxCreateString(path.c_str()));
  return SimulinkOrvaneSetup::getParam(pathArray.get(), name);
}

void GetParam(int nlhs, mxArray *plhs[], int nrhs, const mxArray *prhs[]) {
  OwnedArray system = SimulinkOrvaneSetup::getCurrentSystem();
  OwnedArray block = SimulinkOrvaneSetup::getCurrentBlock();
  OwnedArray number = SimulinkOrvaneSetup::getParam(block.get(), "usrp_number");
  SimulinkOrvaneSetup::applyStr2num(number);
  block.reset();

  const std::string name = SimulinkOrvaneSetup::readCharParam(prhs[1], "parameter name");
  OwnedArray value = getConfigurationParam(system.get(), number.get(), name);
  system.reset();
  number.reset();

  if (name == "firmware" || name == "bitstream") {
    // The file names go to the blocks as get_param gives them; "" means libusrp's default.
    if (!value) value.reset(mxCreateString(""));
  } else if (value) {
    SimulinkOrvaneSetup::applyStr2num(value);
  } else {
    value.reset(mxCreateDoubleScalar(name == "sample_time_factor" ? 1.0 : 0.0));
  }
  plhs[0] = value.release();
}

}  // namespace OrvaneSetupMexFcn
