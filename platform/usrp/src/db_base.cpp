// db_base: the parts of a daughterboard handle that do not depend on the board.
#include <usrp/db_base.h>
#include <usrp/usrp_basic.h>
#include <usrp/usrp_prims.h>

#include <ostream>

#include "sim.h"

// `which` is reduced to its lowest bit, 0 for side A and 1 for side B. Only a raw pointer to the
// radio is kept, so the handle does not keep the radio alive.
db_base::db_base(usrp_basic_sptr usrp, int which)
    : d_is_shutdown(false),
      d_which(which & 1),
      d_dbid(usrp->daughterboard_id(which & 1)),
      d_lo_offset(0.0),
      d_raw_usrp(usrp.get()) {}

db_base::~db_base() {}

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

std::string db_base::name() { return usrp_dbid_to_string(dbid()); }

std::string db_base::side_and_name() { return std::string(d_which == 0 ? "A: " : "B: ") + name(); }

bool db_base::i_and_q_swapped() { return false; }
bool db_base::spectrum_inverted() { return false; }
bool db_base::set_enable(bool) { return true; }
bool db_base::set_auto_tr(bool) { return true; }
// Without a board's own antennas, only number 0 and the empty name are accepted.
bool db_base::select_rx_antenna(int which_antenna) { return which_antenna == 0; }
bool db_base::select_rx_antenna(const std::string &which_antenna) { return which_antenna.empty(); }
bool db_base::set_bw(float) { return false; }

bool db_base::set_lo_offset(double offset) {
  d_lo_offset = offset;
  return true;
}

std::ostream &operator<<(std::ostream &os, db_base &x) {
  os << x.side_and_name();
  return os;
}
