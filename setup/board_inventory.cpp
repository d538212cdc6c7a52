// Board inventory: the BoardInfo and BoardAndSubdeviceInfo sub-functions and the descriptions
// they write. The radio is opened through the same connections the blocks use, with libusrp's
// default images, and only for the duration of one description.
#include "board_inventory.h"

#include <memory>
#include <stdexcept>
#include <vector>

#include "connection.h"
#include "dialog_functions.h"
#include "display_text.h"
#include "matlab_bridge.h"
#include "parameters.h"

using SimulinkOrvaneSetup::OwnedArray;

namespace OrvaneSetupMexFcn {

namespace {

constexpr unsigned int kProbeDecimation = 256;
constexpr unsigned int kProbeInterpolation = 512;

std::string notFound(int radio) {
  return "Unknown (USRP Board #" + std::to_string(radio) + " not found).";
}

// Only the connection's own open failure means "not found"; anything else is not handled here.
std::unique_ptr<ReceiveConnection> openReceive(int radio) {
  try {
    return std::make_unique<ReceiveConnection>(radio, kProbeDecimation, 1, -1, 0, 0, 0, "", "");
  } catch (const std::runtime_error &) {
    return nullptr;
  }
}

std::unique_ptr<TransmitConnection> openTransmit(int radio) {
  try {
    return std::make_unique<TransmitConnection>(radio, kProbeInterpolation, 1, -1, 0, 0, "", "");
  } catch (const std::runtime_error &) {
    return nullptr;
  }
}

template <typename Radio>
std::string sideNames(Radio &radio, const char *direction, const char *end) {
  return std::string(direction) + " A: " + usrp_dbid_to_string(radio.daughterboard_id(0)) + ", " +
         direction + " B: " + usrp_dbid_to_string(radio.daughterboard_id(1)) + end;
}

// Fills the two slots of one side from its handle list (side order as usrp_basic::db gives it).
void describeSide(const std::vector<db_base_sptr> &handles, SubdeviceInfo &first,
                  SubdeviceInfo &second) {
  if (!handles.empty()) {
    describeSubdevice(handles[0], first);
  } else {
    first.subdevice = "Not available.";
  }
  if (handles.size() >= 2) {
    describeSubdevice(handles[1], second);
  } else {
    second.subdevice = "Not available.";
  }
}

template <typename Radio>
void describeSides(Radio &radio, SubdeviceInfo &a1, SubdeviceInfo &a2, SubdeviceInfo &b1,
                   SubdeviceInfo &b2) {
  // The handles point into the radio: they are used and dropped before the radio is closed.
  const std::vector<std::vector<db_base_sptr> > sides = radio.db();
  const std::vector<db_base_sptr> none;
  describeSide(sides.size() > 0 ? sides[0] : none, a1, a2);
  describeSide(sides.size() > 1 ? sides[1] : none, b1, b2);
}

int readRadioNumber(const mxArray *block) {
  OwnedArray number = SimulinkOrvaneSetup::getParam(block, "usrp_number");
  SimulinkOrvaneSetup::applyStr2num(number);
  return SimulinkOrvaneSetup::readIntParam(number.get(), "board_number", 0, 1023);
}

bool readIsTransmitBlock(const mxArray *block) {
  OwnedArray functionName = SimulinkOrvaneSetup::getParam(block, "FunctionName");
  const std::string name = SimulinkOrvaneSetup::readCharParam(functionName.get(), "Block Type");
  functionName.reset();
  return SimulinkOrvaneSetup::isTransmitBlock(name);
}

void appendSlot(std::vector<std::string> &list, const char *prefix, const SubdeviceInfo &info) {
  const std::string p(prefix);
  list.insert(list.end(), {p + "_subdevice", info.subdevice, p + "_frequency_range",
                           info.frequencyRange, p + "_gain_range", info.gainRange});
}

}  // namespace

void describeSubdevice(const db_base_sptr &handle, SubdeviceInfo &info) {
  info.subdevice = handle->name();
  info.gainRange = "Min: " + formatNumber(handle->gain_min()) + " dB, " +
                   "Max: " + formatNumber(handle->gain_max()) + " dB, " +
                   "Step Size: " + formatNumber(handle->gain_db_per_step()) + " dB.";
  info.frequencyRange = "Min: " + formatFrequency(handle->freq_min()) + ", " +
                        "Max: " + formatFrequency(handle->freq_max()) + ".";
}

std::string describeSerialNumber(int radio) {
  std::unique_ptr<ReceiveConnection> receive = openReceive(radio);
  if (!receive) return notFound(radio);
  return "S/N: " + receive->radio->serial_number() + ".\n";
}

void describeDaughterboards(int radio, std::string &receive, std::string &transmit) {
  // Both are held by owners, so the receive side is closed as well when the transmit open fails.
  std::unique_ptr<ReceiveConnection> receiveConnection = openReceive(radio);
  std::unique_ptr<TransmitConnection> transmitConnection;
  if (receiveConnection) transmitConnection = openTransmit(radio);
  if (!receiveConnection || !transmitConnection) {
    transmitConnection.reset();
    receiveConnection.reset();
    receive = transmit = notFound(radio);
    return;
  }
  receive = sideNames(*receiveConnection->radio, "RX", ", ");
  transmit = sideNames(*transmitConnection->radio, "TX", ".");
}

void describeSubdevices(int radio, bool transmit, SubdeviceInfo &a1, SubdeviceInfo &a2,
                        SubdeviceInfo &b1, SubdeviceInfo &b2) {
  a1 = a2 = b1 = b2 = SubdeviceInfo();
  bool opened = false;
  if (transmit) {
    if (std::unique_ptr<TransmitConnection> connection = openTransmit(radio)) {
      describeSides(*connection->radio, a1, a2, b1, b2);
      opened = true;
    }
  } else {
    if (std::unique_ptr<ReceiveConnection> connection = openReceive(radio)) {
      describeSides(*connection->radio, a1, a2, b1, b2);
      opened = true;
    }
  }
  if (!opened) {
    for (SubdeviceInfo *info : {&a1, &a2, &b1, &b2}) info->subdevice = notFound(radio);
  }
}

void BoardInfo(int nlhs, mxArray *plhs[], int nrhs, const mxArray *prhs[]) {
  checkArity("OrvaneSetupMexFcn::BoardInfo", nlhs, 0, nrhs, 1);
  if (isSimulationActive()) return;

  OwnedArray block = SimulinkOrvaneSetup::getCurrentBlock();
  const int radio = readRadioNumber(block.get());
  const std::string serial = describeSerialNumber(radio);
  std::string receive, transmit;
  describeDaughterboards(radio, receive, transmit);
  SimulinkOrvaneSetup::setParams(block.get(), {"serial_number", serial, "daughterboards_rx",
                                               receive, "daughterboards_tx", transmit});
}

void BoardAndSubdeviceInfo(int nlhs, mxArray *plhs[], int nrhs, const mxArray *prhs[]) {
  checkArity("OrvaneSetupMexFcn::BoardAndSubdeviceInfo", nlhs, 0, nrhs, 1);
  if (isSimulationActive()) return;

  OwnedArray block = SimulinkOrvaneSetup::getCurrentBlock();
  const bool transmit = readIsTransmitBlock(block.get());
  const int radio = readRadioNumber(block.get());
  // The serial number always comes through a receive connection, also for a transmitter.
  const std::string serial = describeSerialNumber(radio);
  SubdeviceInfo a1, a2, b1, b2;
  describeSubdevices(radio, transmit, a1, a2, b1, b2);

  std::vector<std::string> list = {"serial_number", serial};
  appendSlot(list, "sideA_subdev1", a1);
  if (!transmit) appendSlot(list, "sideA_subdev2", a2);
  appendSlot(list, "sideB_subdev1", b1);
  if (!transmit) appendSlot(list, "sideB_subdev2", b2);
  SimulinkOrvaneSetup::setParams(block.get(), std::move(list));
}

}  // namespace OrvaneSetupMexFcn
