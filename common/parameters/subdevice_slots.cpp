// countEnabledSubdevices: the data type parameters of a block's subdevice slots, read into
// records and counted. Kept apart from the readers because it alone needs a SimStruct.
#include "parameters.h"

namespace SimulinkOrvaneSetup {

int countEnabledSubdevices(SimStruct *S, int slotCount, int firstParam, int paramsPerSlot,
                           std::vector<SubdeviceSlot> &records, int *portCount) {
  const long long needed =
      static_cast<long long>(firstParam) + static_cast<long long>(slotCount) * paramsPerSlot;
  // The parameters supplied must reach as far as the declared ones: reading past them would read
  // whatever lies behind Simulink's parameter table.
  if (ssGetNumSFcnParams(S) < needed || ssGetSFcnParamsCount(S) < needed) {
    raiseReaderError(
        "%s", "SimulinkOrvaneSetup::countEnabledSubdevices: To few S-Function parameters.\n");
  }
  const bool keepRecords = slotCount >= 0 && records.size() == static_cast<size_t>(slotCount);
  int count = 0;
  for (int slot = 0; slot < slotCount; ++slot) {
    std::string text = readCharParam(ssGetSFcnParam(S, firstParam + slot * paramsPerSlot),
                                     "sideX_subdevX_datatype");
    const size_t suffix = text.find(" Complex");
    const int complex = suffix != std::string::npos ? 1 : 0;
    if (complex) text.erase(suffix);
    const bool enabled = text != "Disabled";
    if (enabled) {
      ++count;
      if (portCount != nullptr) *portCount += complex ? 1 : 2;
    }
    if (keepRecords) {
      SubdeviceSlot &record = records[static_cast<size_t>(slot)];
      record.enabled = enabled;
      record.complex = complex;
      record.typeName = std::move(text);
    }
  }
  return count;
}

}  // namespace SimulinkOrvaneSetup
