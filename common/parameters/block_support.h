// What the receiver, the transmitter and the configuration block do alike: hand the radio
// library's console output to the command window, apply the sample-time rule of a frame, and call
// libusrp where it may throw.
#ifndef ORVANE_COMMON_BLOCK_SUPPORT_H
#define ORVANE_COMMON_BLOCK_SUPPORT_H

#include <exception>

#include "host.h"

namespace SimulinkOrvaneSetup {

// Runs orvane_console by name with no arguments and no results. Its outcome is ignored: the trap
// form keeps a missing or failing console from ending the caller, on MATLAB as here.
void redirectConsole();

// Sample time 0 of a block that moves one frame of `frameLength` samples per step at
// clockHz / rate samples per second, stretched by `factor`; -1 gives an inherited sample time, and
// any other factor that is not positive is refused with the block's error status.
void setFrameSampleTime(SimStruct *S, double frameLength, double factor, int rate, double clockHz);

// libusrp reports some refusals by throwing (DBS Rx set_gain outside its range,
// determine_rx_mux_value on a subdevice it cannot map); inside a callback that would take the
// MATLAB session down. A throw counts as the call's refusal. Only libusrp calls go in here: the
// host's own errors must keep travelling to the callback boundary.
template <typename Call>
bool radioCallSucceeded(Call &&call) noexcept {
  try {
    return call();
  } catch (const std::exception &) {
    return false;
  }
}

}  // namespace SimulinkOrvaneSetup

#endif
