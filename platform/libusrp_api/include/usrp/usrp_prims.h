// libusrp's low-level primitives. The stand-in offers the one the system uses: the display name
// of a daughterboard id. The USB and EEPROM primitives of the real header are left out.
#ifndef INCLUDED_USRP_PRIMS_H
#define INCLUDED_USRP_PRIMS_H

#include <usrp/usrp_slots.h>

#include <string>

// -1 gives "<none>", -2 "<invalid EEPROM contents>", a known id its name, any other id
// "Unknown (0x%04x)".
const std::string usrp_dbid_to_string(int dbid);

#endif
