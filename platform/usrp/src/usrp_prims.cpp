// usrp_dbid_to_string: display names of daughterboard ids.
#include <usrp/usrp_prims.h>

#include <cstdio>

#include "sim.h"

// Checks the two negative codes before knownName; other ids print in hexadecimal, where even -3,
// "Unknown (0xfffffffd)", fits the buffer.
const std::string usrp_dbid_to_string(int dbid) {
  if (dbid == -1) return "<none>";
  if (dbid == -2) return "<invalid EEPROM contents>";
  if (const char *name = orvane::usrp_sim::detail::knownName(dbid)) return name;
  char text[32];
  std::snprintf(text, sizeof text, "Unknown (0x%04x)", static_cast<unsigned>(dbid));
  return text;
}
