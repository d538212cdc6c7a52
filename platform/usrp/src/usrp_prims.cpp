// usrp_dbid_to_string: display names of daughterboard ids, and which ids the libusrp series being
// imitated has no name for. Compiled into each library of the stand-in on its own: the one laid
// out as libusrp 3.2 defines ORVANE_USRP_SERIES_3_2.
#include <usrp/usrp_prims.h>

#include <cstdio>

#include "sim.h"

namespace orvane {
namespace usrp_sim {
namespace detail {

bool unknownToThisSeries(int dbid) {
#if defined(ORVANE_USRP_SERIES_3_2)
  // The 3.2 series' usrp_dbid.dat ends before the TV Rx MIMO variants, WBX NG and Bitshark.
  switch (dbid) {
    case 0x0043:
    case 0x0044:
    case 0x0045:
    case 0x0052:
    case 0x0053:
    case 0x0070:
      return true;
    default:
      return false;
  }
#else
  (void)dbid;
  return false;
#endif
}

}  // namespace detail
}  // namespace usrp_sim
}  // namespace orvane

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
