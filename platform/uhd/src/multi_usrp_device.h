// The layer's device over uhd::usrp::multi_usrp, and the search for radios.
#ifndef ORVANE_UHD_SRC_MULTI_USRP_DEVICE_H
#define ORVANE_UHD_SRC_MULTI_USRP_DEVICE_H

#include <memory>
#include <string>
#include <vector>

#include "orvane/uhd_device.h"

namespace orvane {
namespace uhd_layer {

// multi_usrp::make(arguments) behind the layer's device interface; throws with UHD's reason.
std::shared_ptr<Device> makeMultiUsrpDevice(const std::string &arguments);
// The device arguments of the radios UHD finds with no hint (a search on every network
// interface and bus), ordered by serial.
std::vector<std::string> findDevices();

}  // namespace uhd_layer
}  // namespace orvane

#endif
