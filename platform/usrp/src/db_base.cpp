// db_base: the parts of a daughterboard handle that do not depend on the board.
#include <usrp/db_base.h>
#include <usrp/usrp_basic.h>

#include "sim.h"

// The members the simulated radio has in common with the layer over UHD.
#include "../../libusrp_api/src/plain_members.inc"

// `which` is reduced to its lowest bit, 0 for side A and 1 for side B. Only a raw pointer to the
// radio is kept, so the handle does not keep the radio alive.
db_base::db_base(usrp_basic_sptr usrp, int which)
    : d_is_shutdown(false),
      d_which(which & 1),
      d_dbid(usrp->daughterboard_id(which & 1)),
      d_lo_offset(0.0),
      d_raw_usrp(usrp.get()) {}

// Drops the radio pointer but leaves d_dbid, which dbid() still returns afterwards.
void db_base::shutdown() {
  d_is_shutdown = true;
  d_raw_usrp = nullptr;
}

int db_base::dbid() {
  // name(), side_and_name() and operator<< all get the id through here, so using them after
  // shutdown() is reported as well.
  if (d_is_shutdown) orvane::usrp_sim::detail::reportDangling("db_base::dbid");
  return d_dbid;
}
