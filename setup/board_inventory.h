// What the attached radio is, as the dialogs show it: serial number, daughterboards, and per
// subdevice its name, gain range and frequency range. Each description opens the radio briefly
// and closes it again on every path; a radio that cannot be opened gives the not-found text.
#ifndef ORVANE_SETUP_BOARD_INVENTORY_H
#define ORVANE_SETUP_BOARD_INVENTORY_H

#include <usrp/usrp_prims.h>
#include <usrp/usrp_standard.h>

#include <string>

namespace OrvaneSetupMexFcn {

// The display texts of one subdevice slot.
struct SubdeviceInfo {
  std::string subdevice;
  std::string gainRange = "Unknown.";
  std::string frequencyRange = "Unknown.";
};

// "S/N: <serial>.\n", or "Unknown (USRP Board #n not found)." (no newline).
std::string describeSerialNumber(int radio);
// "RX A: <name>, RX B: <name>, " and "TX A: <name>, TX B: <name>.", or the not-found text in both.
void describeDaughterboards(int radio, std::string &receive, std::string &transmit);
// The four slots A1, A2, B1, B2 of the receive (or, with transmit, the transmit) side.
void describeSubdevices(int radio, bool transmit, SubdeviceInfo &a1, SubdeviceInfo &a2,
                        SubdeviceInfo &b1, SubdeviceInfo &b2);
void describeSubdevice(const db_base_sptr &handle, SubdeviceInfo &info);

}  // namespace OrvaneSetupMexFcn

#endif
