// Points USRP_PATH at the "firmware" folder beside the folder of the loaded deliverables, once per
// load of this deliverable. Failures are reported with mexPrintf and never raised.
#ifndef ORVANE_COMMON_FIRMWARE_PATH_H
#define ORVANE_COMMON_FIRMWARE_PATH_H

namespace SimulinkOrvaneSetup {

// True when USRP_PATH has been set by this deliverable, now or at an earlier call.
bool setFirmwarePath();

}  // namespace SimulinkOrvaneSetup

#endif
