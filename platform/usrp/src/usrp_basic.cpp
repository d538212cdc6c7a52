// usrp_basic, usrp_basic_rx, usrp_basic_tx: daughterboard handles, PGAs, serial number and the
// USB streams of a claimed interface of a simulated USRP1.
#include <usrp/usrp_basic.h>

#include "boards.h"
#include "sim.h"

using orvane::usrp_sim::CallRecord;
using orvane::usrp_sim::Direction;
namespace detail = orvane::usrp_sim::detail;

// Both sides start with no boards: init_db needs a shared pointer to this object, which does not
// exist until construction is over.
usrp_basic::usrp_basic(std::shared_ptr<detail::Interface> iface)
    : d_db(2), d_iface(std::move(iface)), d_fpga_master_clock_freq(64000000), d_verbose(false) {}

usrp_basic::~usrp_basic() { shutdown_daughterboards(); }

// The argument must be the shared pointer that owns this object. Both make() functions call this
// last, after every configuration step has succeeded, so a failed step leaves no boards behind.
void usrp_basic::init_db(usrp_basic_sptr u) {
  const Direction direction = d_iface->direction;
  for (int side = 0; side < 2; ++side)
    d_db[side] = detail::makeBoards(u, direction, side, d_iface->radio);
}

void usrp_basic::shutdown_daughterboards() {
  // The handles may be shared by others; they must stop using the radio before it goes away.
  for (auto &side : d_db)
    for (auto &board : side)
      if (board) board->shutdown();
  // Keeps two empty sides rather than none, so indexing by side stays valid. A repeated call then
  // finds nothing to shut down, which matters because the derived destructors call this before the
  // base destructor does.
  d_db.assign(2, std::vector<db_base_sptr>());
}

int usrp_basic::usb_data_rate() const {
  std::lock_guard<std::mutex> lock(detail::registry().mutex);
  return static_cast<int>(d_iface->usbDataRate());
}

std::string usrp_basic::serial_number() {
  std::lock_guard<std::mutex> lock(detail::registry().mutex);
  detail::Radio &radio = *d_iface->radio;
  const CallRecord rec = detail::callRecord(*d_iface, "serial_number");
  // An injected fault shows up as an empty string.
  if (detail::injectedFailure(radio, "serial_number", d_iface->direction, rec)) return "";
  return radio.config.serial;
}

const int usrp_basic::READ_FAILED;

bool usrp_basic::start() { return true; }
bool usrp_basic::stop() { return true; }

namespace {

// Only amplifiers 0 to 3 are accepted; any other index leaves the gains untouched and returns
// false. The gain itself never causes a refusal, as pgaValue turns it into the value stored. The
// record keeps the requested gain, so it can differ from what getPga returns.
bool setPga(detail::Interface &iface, int amp, double gain, const detail::PgaRange &range) {
  std::lock_guard<std::mutex> lock(detail::registry().mutex);
  detail::Radio &radio = *iface.radio;
  CallRecord rec = detail::callRecord(iface, "set_pga");
  rec.channel = amp;
  rec.value = gain;
  rec.result = amp >= 0 && amp <= 3;
  if (rec.result)
    (iface.direction == Direction::rx ? radio.rxPga : radio.txPga)[amp] =
        detail::pgaValue(gain, range);
  // Calls made while the interface is still opening are left out of the record.
  if (!iface.opening) detail::recordLocked(radio, rec);
  return rec.result;
}

double getPga(const detail::Interface &iface, int amp) {
  // The failure marker comes back as a double in the same channel as real gains, so callers have
  // to compare against READ_FAILED.
  if (amp < 0 || amp > 3) return usrp_basic::READ_FAILED;
  std::lock_guard<std::mutex> lock(detail::registry().mutex);
  return (iface.direction == Direction::rx ? iface.radio->rxPga : iface.radio->txPga)[amp];
}

// The FPGA's receive or transmit path.
bool setPath(detail::Interface &iface, bool on) {
  // The result is true whichever way the path is switched; pathEnabled reads the state back.
  std::lock_guard<std::mutex> lock(detail::registry().mutex);
  iface.pathEnabled = on;
  return true;
}

bool pathEnabled(const detail::Interface &iface) {
  std::lock_guard<std::mutex> lock(detail::registry().mutex);
  return iface.pathEnabled;
}

}  // namespace

// --- receive -----------------------------------------------------------------------------------

usrp_basic_rx::usrp_basic_rx(std::shared_ptr<detail::Interface> iface)
    : usrp_basic(std::move(iface)) {}

usrp_basic_rx::~usrp_basic_rx() {
  // Runs here, while the receive part of the object still exists, and before the stream is
  // stopped.
  shutdown_daughterboards();
  detail::streamStop(*d_iface, false);
}

int usrp_basic_rx::read(void *buf, int len, bool *overrun) {
  return detail::streamRead(*d_iface, buf, len, overrun);
}

int usrp_basic_rx::daughterboard_id(int which_side) const {
  // Only the lowest bit counts, so the index is 0 or 1 for any argument: 2 selects side 0 and 3
  // selects side 1.
  return d_iface->radio->config.rx[which_side & 1];
}

bool usrp_basic_rx::set_pga(int which_amp, double gain_in_db) {
  return setPga(*d_iface, which_amp, gain_in_db, {pga_min(), pga_max(), pga_db_per_step()});
}

double usrp_basic_rx::pga(int which_amp) const { return getPga(*d_iface, which_amp); }

int usrp_basic_rx::block_size() const { return d_iface->blockSize; }

bool usrp_basic_rx::set_rx_enable(bool on) { return setPath(*d_iface, on); }
bool usrp_basic_rx::rx_enable() const { return pathEnabled(*d_iface); }

// The stream is started only if the base start succeeded.
bool usrp_basic_rx::start() { return usrp_basic::start() && detail::streamStart(*d_iface); }

bool usrp_basic_rx::stop() {
  const bool ok = usrp_basic::stop();
  // streamStop stands first so that it runs even when the base stop reported failure; with the
  // operands swapped, a false ok would skip it.
  return detail::streamStop(*d_iface, true) && ok;
}

// --- transmit ----------------------------------------------------------------------------------

usrp_basic_tx::usrp_basic_tx(std::shared_ptr<detail::Interface> iface)
    : usrp_basic(std::move(iface)) {}

usrp_basic_tx::~usrp_basic_tx() {
  shutdown_daughterboards();
  detail::streamStop(*d_iface, false);
}

int usrp_basic_tx::write(const void *buf, int len, bool *underrun) {
  return detail::streamWrite(*d_iface, buf, len, underrun);
}

void usrp_basic_tx::wait_for_completion() { detail::streamWaitForCompletion(*d_iface); }

int usrp_basic_tx::daughterboard_id(int which_side) const {
  // Masked as on the receive side, so 2 reads side 0 again.
  return d_iface->radio->config.tx[which_side & 1];
}

bool usrp_basic_tx::set_pga(int which_amp, double gain_in_db) {
  // The limits come from the transmit object's own PGA range, and setPga picks the transmit gains
  // by the interface's direction.
  return setPga(*d_iface, which_amp, gain_in_db, {pga_min(), pga_max(), pga_db_per_step()});
}

double usrp_basic_tx::pga(int which_amp) const { return getPga(*d_iface, which_amp); }

int usrp_basic_tx::block_size() const { return d_iface->blockSize; }

bool usrp_basic_tx::set_tx_enable(bool on) { return setPath(*d_iface, on); }
bool usrp_basic_tx::tx_enable() const { return pathEnabled(*d_iface); }

bool usrp_basic_tx::start() { return usrp_basic::start() && detail::streamStart(*d_iface); }

bool usrp_basic_tx::stop() {
  const bool ok = usrp_basic::stop();
  // As on receive, the stream is stopped whatever ok holds, and both results must be true.
  return detail::streamStop(*d_iface, true) && ok;
}
