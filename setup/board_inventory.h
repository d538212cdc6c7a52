// What the attached radio is, as the dialogs show it: serial number, daughterboards, and per
// subdevice its name, gain range and frequency range. Each description opens the radio briefly
// and closes it again on every path; a radio that cannot be opened gives the not-found text.
#ifndef ORVANE_SETUP_BOARD_INVENTORY_H
#define ORVANE_SETUP_BOARD_INVENTORY_H

#include <usrp/usrp_prims.h>
#include <usrp/usrp_standard.h>

#include <array>
#include <string>

#include "usrp1.h"

namespace OrvaneSetupMexFcn {

// The display texts of one subdevice slot.
struct SubdeviceInfo {
  std::string subdevice;
  std::string gainRange = "Unknown.";
  std::string frequencyRange = "Unknown.";
};

// The four slots of a side pair in the order A1, A2, B1, B2: side s, subdevice k (from 0) is
// element s * usrp1::kReceiveSubdevicesPerSide + k.
using SubdeviceInfos = std::array<SubdeviceInfo, usrp1::kReceiveSlotCount>;

struct DaughterboardTexts {
  std::string receive;
  std::string transmit;
};

// The radio's serial number through a receive connection; false when the radio does not open.
bool readSerialNumber(int radio, std::string &serial);
// "S/N: <serial>.\n", or "Unknown (USRP Board #n not found)." (no newline).
std::string describeSerialNumber(int radio);
// "RX A: <name>, RX B: <name>, " and "TX A: <name>, TX B: <name>.", or the not-found text in both.
DaughterboardTexts describeDaughterboards(int radio);
// The four slots of the receive (or, with transmit, the transmit) side of the radio.
SubdeviceInfos describeSubdevices(int radio, bool transmit);
SubdeviceInfo describeSubdevice(const db_base_sptr &handle);

}  // namespace OrvaneSetupMexFcn

#endif
