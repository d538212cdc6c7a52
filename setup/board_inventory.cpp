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

// How the inventory opens a radio: decimation 256 or interpolation 512, one channel, the
// multiplexer word libusrp picks for it (-1), the normal receive mode, libusrp's default USB block
// size and count (0) and its default FPGA and firmware images ("").
struct ProbeSettings {
  unsigned int decimation = 256;
  unsigned int interpolation = 512;
  int channels = 1;
  int mux = -1;
  int receiveMode = 0;
  int usbBlockSize = 0;
  int usbBlockCount = 0;
  std::string fpgaFileName;
  std::string firmwareFileName;
};

std::string notFound(int radio) {
  return "Unknown (USRP Board #" + std::to_string(radio) + " not found).";
}

// Only the connection's own open failure means "not found"; anything else is not handled here.
std::unique_ptr<ReceiveConnection> openReceive(int radio) {
  const ProbeSettings probe;
  try {
    return std::make_unique<ReceiveConnection>(
        radio, probe.decimation, probe.channels, probe.mux, probe.receiveMode, probe.usbBlockSize,
        probe.usbBlockCount, probe.fpgaFileName, probe.firmwareFileName);
  } catch (const std::runtime_error &) {
    return nullptr;
  }
}

std::unique_ptr<TransmitConnection> openTransmit(int radio) {
  const ProbeSettings probe;
  try {
    return std::make_unique<TransmitConnection>(radio, probe.interpolation, probe.channels,
                                                probe.mux, probe.usbBlockSize, probe.usbBlockCount,
                                                probe.fpgaFileName, probe.firmwareFileName);
  } catch (const std::runtime_error &) {
    return nullptr;
  }
}

template <typename Radio>
std::string sideNames(Radio &radio, const char *direction, const char *end) {
  return std::string(direction) + " A: " + usrp_dbid_to_string(radio.daughterboard_id(0)) + ", " +
         direction + " B: " + usrp_dbid_to_string(radio.daughterboard_id(1)) + end;
}

// Subdevice k of a side is the side's handle k (side order as usrp_basic::db gives it); a slot
// past the end of its side's list is "Not available.".
template <typename Radio>
SubdeviceInfos describeSlots(Radio &radio) {
  // The handles point into the radio: they are used and dropped before the radio is closed.
  const std::vector<std::vector<db_base_sptr> > sides = radio.db();
  SubdeviceInfos infos;
  for (size_t side = 0; side < usrp1::kSideCount; ++side) {
    for (size_t k = 0; k < usrp1::kReceiveSubdevicesPerSide; ++k) {
      SubdeviceInfo &info = infos[side * usrp1::kReceiveSubdevicesPerSide + k];
      if (side < sides.size() && k < sides[side].size()) {
        info = describeSubdevice(sides[side][k]);
      } else {
        info.subdevice = "Not available.";
      }
    }
  }
  return infos;
}

int readRadioNumber(const mxArray *block) {
  OwnedArray number = SimulinkOrvaneSetup::getParam(block, "usrp_number");
  SimulinkOrvaneSetup::applyStr2num(number);
  return SimulinkOrvaneSetup::readIntParam(number.get(), "board_number", usrp1::kLowestRadioNumber,
                                           usrp1::kHighestRadioNumber);
}

bool readIsTransmitBlock(const mxArray *block) {
  OwnedArray functionName = SimulinkOrvaneSetup::getParam(block, "FunctionName");
  const std::string name = SimulinkOrvaneSetup::readCharParam(functionName.get(), "Block Type");
  functionName.reset();
  return SimulinkOrvaneSetup::isTransmitBlock(name);
}

void appendSlot(std::vector<std::string> &list, const SlotPlace &slot, const SubdeviceInfo &info) {
  list.insert(list.end(),
              {slotField(slot, "subdevice"), info.subdevice, slotField(slot, "frequency_range"),
               info.frequencyRange, slotField(slot, "gain_range"), info.gainRange});
}

}  // namespace

SubdeviceInfo describeSubdevice(const db_base_sptr &handle) {
  SubdeviceInfo info;
  info.subdevice = handle->name();
  info.gainRange = "Min: " + formatNumber(handle->gain_min()) + " dB, " +
                   "Max: " + formatNumber(handle->gain_max()) + " dB, " +
                   "Step Size: " + formatNumber(handle->gain_db_per_step()) + " dB.";
  info.frequencyRange = "Min: " + formatFrequency(handle->freq_min()) + ", " +
                        "Max: " + formatFrequency(handle->freq_max()) + ".";
  return info;
}

bool readSerialNumber(int radio, std::string &serial) {
  std::unique_ptr<ReceiveConnection> receive = openReceive(radio);
  if (!receive) return false;
  serial = receive->radio->serial_number();
  return true;
}

std::string describeSerialNumber(int radio) {
  std::string serial;
  if (!readSerialNumber(radio, serial)) return notFound(radio);
  return "S/N: " + serial + ".\n";
}

DaughterboardTexts describeDaughterboards(int radio) {
  // Both are held by owners, so the receive side is closed as well when the transmit open fails.
  std::unique_ptr<ReceiveConnection> receiveConnection = openReceive(radio);
  std::unique_ptr<TransmitConnection> transmitConnection;
  if (receiveConnection) transmitConnection = openTransmit(radio);
  if (!receiveConnection || !transmitConnection) return {notFound(radio), notFound(radio)};
  return {sideNames(*receiveConnection->radio, "RX", ", "),
          sideNames(*transmitConnection->radio, "TX", ".")};
}

SubdeviceInfos describeSubdevices(int radio, bool transmit) {
  if (transmit) {
    if (std::unique_ptr<TransmitConnection> connection = openTransmit(radio))
      return describeSlots(*connection->radio);
  } else {
    if (std::unique_ptr<ReceiveConnection> connection = openReceive(radio))
      return describeSlots(*connection->radio);
  }
  SubdeviceInfos infos;
  for (SubdeviceInfo &info : infos) info.subdevice = notFound(radio);
  return infos;
}

void BoardInfo(int nlhs, mxArray *plhs[], int nrhs, const mxArray *prhs[]) {
  if (isSimulationActive()) return;

  OwnedArray block = SimulinkOrvaneSetup::getCurrentBlock();
  const int radio = readRadioNumber(block.get());
  const std::string serial = describeSerialNumber(radio);
  const DaughterboardTexts daughterboards = describeDaughterboards(radio);
  SimulinkOrvaneSetup::setParams(
      block.get(), {"serial_number", serial, "daughterboards_rx", daughterboards.receive,
                    "daughterboards_tx", daughterboards.transmit});
}

void BoardAndSubdeviceInfo(int nlhs, mxArray *plhs[], int nrhs, const mxArray *prhs[]) {
  if (isSimulationActive()) return;

  OwnedArray block = SimulinkOrvaneSetup::getCurrentBlock();
  const bool transmit = readIsTransmitBlock(block.get());
  const int radio = readRadioNumber(block.get());
  // The serial number always comes through a receive connection, also for a transmitter.
  const std::string serial = describeSerialNumber(radio);
  const SubdeviceInfos infos = describeSubdevices(radio, transmit);

  // A transmitter block shows subdevice 1 of each side only.
  std::vector<std::string> list = {"serial_number", serial};
  for (const SlotPlace &slot : blockSlots(transmit))
    appendSlot(list, slot, infos[slot.side * usrp1::kReceiveSubdevicesPerSide + slot.subdevice]);
  SimulinkOrvaneSetup::setParams(block.get(), std::move(list));
}

}  // namespace OrvaneSetupMexFcn
