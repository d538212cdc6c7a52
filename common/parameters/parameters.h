// Validating readers for dialog and S-function parameters, and the rules that turn dialog texts
// into the system's enumerations. A failed check raises a MATLAB error naming the parameter; the
// message is formatted into this deliverable's 256-byte reader buffer first.
#ifndef ORVANE_COMMON_PARAMETERS_H
#define ORVANE_COMMON_PARAMETERS_H

#include <cstdint>
#include <string>
#include <vector>

#include "host.h"

namespace SimulinkOrvaneSetup {

// One subdevice slot of a block: whether it is used, whether its data type text carried
// " Complex", and the type name without that suffix.
struct SubdeviceSlot {
  bool enabled = false;
  int complex = 0;
  std::string typeName;
};

// Formats into the 256-byte reader buffer (cut to 255 characters) and raises it; never returns.
[[noreturn]] void raiseReaderError(const char *format, ...);

int32_t readIntParam(const mxArray *array, const char *name, int32_t min, int32_t max);
double readDoubleParam(const mxArray *array, const char *name, double min, double max);
float readSingleParam(const mxArray *array, const char *name, float min, float max);
std::string readCharParam(const mxArray *array, const char *name);
std::u16string readWideCharParam(const mxArray *array, const char *name);

// True and *id set for "DOUBLE", "SINGLE", "INT8", "INT16", "INT32"; false with *id unchanged.
bool dataTypeFromName(const std::string &text, DTypeId *id);
// Bytes per I or Q value: "8 Bit" 1, "16 Bit" 2, anything else 2 with a notice.
int sampleWidthFromText(const std::string &text);
// "orvane_tx" true, "orvane_rx" false, anything else false with a notice.
bool isTransmitBlock(const std::string &functionName);

// Reads the data type parameter of every slot (first + i * perSlot) into records (when it holds
// exactly slotCount entries) and returns the number of enabled slots; adds the ports of the
// enabled slots to *portCount when given (1 for a complex slot, 2 for an I/Q pair).
int countEnabledSubdevices(SimStruct *S, int slotCount, int firstParam, int paramsPerSlot,
                           std::vector<SubdeviceSlot> &records, int *portCount = nullptr);

}  // namespace SimulinkOrvaneSetup

#endif
