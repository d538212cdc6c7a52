// libusrp's public classes (usrp/usrp_standard.h, usrp/usrp_basic.h, usrp/db_base.h,
// usrp/usrp_prims.h) over the layer's radio objects: make, rates, channels, mux words, formats,
// tuning, daughterboard handles for the front ends, serial numbers and board names.
#include <usrp/db_base.h>
#include <usrp/usrp_prims.h>
#include <usrp/usrp_standard.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>

#include "layer.h"

// The members the layer has in common with the simulated radio.
#include "../../libusrp_api/src/plain_members.inc"

namespace uhd = orvane::uhd_layer;
using orvane::usrp_backend::Interface;

namespace {

// A front end as libusrp's daughterboard handle. Used after its radio is gone it does nothing.
class FrontEndHandle : public db_base {
 public:
  // Presents a radio object through libusrp's receiver, transmitter and daughterboard classes.
  // make checks the image names, opens the radio, builds the object with a handle per front end,
  // puts every front end on a channel, and then sets channel count, rate and mux word. Until a mux
  // word or start picks the final channels, each front end can be tuned on its own. The public
  // objects and the handles all act on one shared Interface, which carries out the tuning and
  // streaming. Rate, channel count, mux word and sample format are refused while the stream runs.
  // Failures in make are reported and come back as an empty pointer.
  FrontEndHandle(usrp_basic_sptr u, int side, Interface *iface, std::size_t frontEnd)
      : db_base(u, side), iface_(iface), frontEnd_(frontEnd) {
    d_dbid = iface->frontEnds[frontEnd].id;
  }

  // The limits are asked of the radio on each call, and read 0 once the handle has been shut down.
  float gain_min() override { return live() ? float(iface_->gainRange(frontEnd_).min) : 0; }
  float gain_max() override { return live() ? float(iface_->gainRange(frontEnd_).max) : 0; }
  float gain_db_per_step() override {
    return live() ? float(iface_->gainRange(frontEnd_).step) : 0;
  }
  double freq_min() override { return live() ? iface_->frequencyRange(frontEnd_).min : 0; }
  double freq_max() override { return live() ? iface_->frequencyRange(frontEnd_).max : 0; }
  freq_result_t set_freq(double target) override {
    uhd::TuneOutcome outcome;
    // `live()` has to come first: after a shutdown iface_ may point at an object that is gone, and
    // the && keeps it from being touched.
    const bool ok = live() && iface_->tune(frontEnd_, target, outcome);
    // The frequency returned is where the LO went, not the target. The DSP shift makes up the
    // difference.
    return {ok, ok ? outcome.rfFrequency : 0.0};
  }
  bool set_gain(float gain) override { return live() && iface_->setGain(frontEnd_, gain); }
  bool is_quadrature() override { return true; }
  bool select_rx_antenna(int which) override {
    // A negative index is refused here because the cast to size_t below would turn it into a huge
    // number.
    if (!live() || iface_->direction != uhd::Direction::rx || which < 0) return false;
    const std::vector<std::string> names = iface_->antennas(frontEnd_);
    // The index counts in the order of the antenna list the device returns for this front end, and
    // one past its end fails.
    return static_cast<std::size_t>(which) < names.size() &&
           iface_->setAntenna(frontEnd_, names[which]);
  }
  bool select_rx_antenna(const std::string &which) override {
    if (!live() || iface_->direction != uhd::Direction::rx) return false;
    // An empty name leaves the antenna as it is and counts as success.
    return which.empty() || iface_->setAntenna(frontEnd_, which);
  }

  std::size_t frontEnd() const { return frontEnd_; }
  // Returns null after a shutdown, which makes frontEndOf refuse the handle.
  Interface *iface() const { return live() ? iface_ : nullptr; }

 private:
  bool live() const { return !d_is_shutdown; }
  // Not owned. The usrp_basic destructor shuts the handles down, and after that this pointer must
  // not be followed.
  Interface *iface_;
  std::size_t frontEnd_;
};

FrontEndHandle *frontEndOf(const db_base_sptr &db, const Interface *iface) {
  auto *handle = dynamic_cast<FrontEndHandle *>(db.get());
  // A handle of another radio object is refused, since its front end index counts in that object's
  // list. An empty pointer fails too, as the cast then gives null.
  if (handle == nullptr || handle->iface() != iface) return nullptr;
  return handle;
}

// UHD loads its own images: an empty name is UHD's default, the USRP1's four-receiver image is
// the one name that maps to one of UHD's, and any other is refused.
constexpr const char *kFourReceiverImage = "std_4rx_0tx.rbf";

// As libusrp, an empty name argument means the name in USRP_FPGA / USRP_FIRMWARE (an empty
// variable counts as unset): the blocks hand the configuration block's names over that way.
std::string imageName(const std::string &argument, const char *variable) {
  if (!argument.empty()) return argument;
  const char *value = std::getenv(variable);
  return value != nullptr ? std::string(value) : std::string();
}

// Says whether make may go on with these names. A firmware name is refused in every case, an FPGA
// name unless it is the four-receiver image asked for by a receiver.
bool imagesAllowed(int which, const std::string &fpga, const std::string &firmware, bool rx) {
  auto refuse = [&](const char *kind, const std::string &name) {
    uhd::report(which, std::string("UHD chooses the radio's images itself (from UHD_IMAGES_DIR, "
                                   "else its own images folder): the ") +
                           kind + " '" + name + "' cannot be loaded; leave the field empty");
    return false;
  };
  if (!firmware.empty()) return refuse("firmware", firmware);
  if (!fpga.empty() && !(rx && fpga == kFourReceiverImage)) return refuse("FPGA image", fpga);
  return true;
}

// Throws when there is no such radio or it cannot be opened, and make turns that into a report. A
// non-empty `fpga` can only be the four-receiver image here, because imagesAllowed has let no
// other through.
std::shared_ptr<Interface> openInterface(int which, uhd::Direction direction,
                                         const std::string &fpga) {
  std::string arguments = uhd::deviceArguments(which);
  if (!fpga.empty()) arguments += ",fpga=usrp1_fpga_4rx.rbf";
  std::shared_ptr<uhd::Radio> radio = uhd::openRadio(arguments);
  if (!fpga.empty()) {
    std::string product;
    {
      std::lock_guard<std::mutex> lock(radio->mutex);
      // The product is known only once the radio is open, so the check against the USRP1 has to
      // come after openRadio.
      product = radio->device->product();
    }
    if (product != "USRP1") {
      throw std::runtime_error(
          std::string(kFourReceiverImage) +
          " is the USRP1's four-receiver image; this radio is a " + product +
          ", whose images UHD chooses (UHD_IMAGES_DIR): leave the field empty");
    }
  }
  return std::make_shared<Interface>(which, radio, direction);
}

// Every front end gets a channel while the object is set up, so that each is tuned and ranged on
// its own; set_mux (or start) then keeps those of the channels.
std::vector<std::size_t> allFrontEnds(const Interface &iface) {
  std::vector<std::size_t> all;
  for (std::size_t k = 0; k < iface.frontEnds.size(); ++k) all.push_back(k);
  return all;
}

std::vector<std::size_t> firstPlaces(const Interface &iface, int channels) {
  std::vector<std::size_t> use;
  // Stops at the number of places, so a radio with fewer front ends than channels gives a shorter
  // list.
  for (int c = 0; c < channels && c < static_cast<int>(iface.places.size()); ++c)
    use.push_back(iface.places[c].frontEnd);
  return use;
}

// Falls back to the first places in order when no mux word has picked the channels. Setting
// channelsChosen also closes set_nchannels from here on.
bool chooseDefaultChannels(Interface &iface, int channels) {
  if (iface.channelsChosen) return true;
  iface.channelsChosen = true;
  return iface.select(firstPlaces(iface, channels));
}

bool tuneWith(Interface &iface, const db_base_sptr &db, double target, usrp_tune_result *result,
              double *dxc) {
  FrontEndHandle *handle = frontEndOf(db, &iface);
  // The outputs are left untouched on failure, so callers may use them only after a true.
  if (handle == nullptr || result == nullptr) return false;
  uhd::TuneOutcome outcome;
  if (!iface.tune(handle->frontEnd(), target, outcome)) return false;
  result->baseband_freq = outcome.rfFrequency;
  result->dxc_freq = outcome.dspTarget;
  // What the DSP could not reach: a shift of 100000 Hz asked and 99999.5 Hz reached leaves 0.5 Hz.
  result->residual_freq = outcome.dspTarget - outcome.dspActual;
  result->inverted = false;
  *dxc = outcome.dspActual;
  return true;
}

// A DSP-only shift of a channel: its front end's LO stays where the last tune put it.
bool shiftChannel(Interface &iface, int channel, double target) {
  if (channel < 0 || static_cast<std::size_t>(channel) >= iface.selected.size()) return false;
  const std::size_t k = iface.selected[channel];
  // NaN marks a front end that has not been tuned yet, so there is no LO to shift from.
  if (std::isnan(iface.lo[k])) return false;
  uhd::TuneOutcome outcome;
  // `target` is an absolute frequency, which the callers build from the LO and the offset they
  // were given.
  return iface.tune(k, target, outcome);
}

// The channels a mux word names, from now on.
bool useChannels(Interface &iface, const std::optional<std::vector<uhd::Place> > &places) {
  // An empty result means the word does not decode to places of this radio. The channels then stay
  // as they were.
  if (!places) return false;
  std::vector<std::size_t> use;
  for (const uhd::Place &p : *places) use.push_back(p.frontEnd);
  iface.channelsChosen = true;
  return iface.select(use);
}

// make's steps after the images: the radio and its claim, every front end on a channel, the
// channel count, the rate, the mux word. `construct` makes the object (its constructor is
// protected), `setRate` sets its rate.
template <class Sptr, class Construct, class SetRate>
Sptr setUp(int which, uhd::Direction direction, const std::string &fpga, int fusbBlockSize,
           int nchan, int mux, Construct construct, SetRate setRate) {
  // Throws when the radio cannot be had. From here on the claim lives as long as the last holder
  // of this pointer, so each early return below gives it up again.
  std::shared_ptr<Interface> iface = openInterface(which, direction, fpga);
  iface->blockSize = fusbBlockSize;
  Sptr u = construct(iface);
  if (!iface->select(allFrontEnds(*iface))) return {};
  // The count has to come before the mux word: set_mux decodes the word for that many channels,
  // and set_nchannels refuses once channels are chosen.
  if (!u->set_nchannels(nchan)) {
    const bool rx = direction == uhd::Direction::rx;
    uhd::report(which, std::string("the ") + (rx ? "receiver" : "transmitter") + " cannot have " +
                           std::to_string(nchan) + " channel(s): the radio has " +
                           std::to_string(iface->places.size()) +
                           (rx ? " receive front end(s)" : " transmit side(s)"));
    return {};
  }
  if (!setRate(*u)) return {};
  // With -1 no word is applied and start picks the channels later.
  if (mux != -1 && !u->set_mux(mux)) {
    uhd::report(which, "the mux value given to make is not one the layer hands out");
    return {};
  }
  return u;
}

}  // namespace

// ---- db_base ----

db_base::db_base(usrp_basic_sptr usrp, int which)
    : d_is_shutdown(false), d_which(which), d_dbid(-1), d_lo_offset(0), d_raw_usrp(usrp.get()) {}
void db_base::shutdown() { d_is_shutdown = true; }
int db_base::dbid() { return d_dbid; }

// ---- usrp_prims ----

const std::string usrp_dbid_to_string(int dbid) {
  // -1 and -2 are special values and are answered before the board table is asked.
  if (dbid == -1) return "<none>";
  if (dbid == -2) return "<invalid EEPROM contents>";
  if (std::optional<std::string> name = uhd::boardName(dbid)) return *name;
  char text[32];
  // At least four hex digits: an unregistered 272 reads "Unknown (0x0110)".
  std::snprintf(text, sizeof text, "Unknown (0x%04x)", dbid);
  return text;
}

// ---- usrp_basic ----

usrp_basic::usrp_basic(std::shared_ptr<Interface> iface)
    : d_iface(std::move(iface)), d_fpga_master_clock_freq(64000000), d_verbose(false) {
  d_db.resize(2);
}

// Callers may still hold handles, so these are switched off before the Interface they point to can
// go.
usrp_basic::~usrp_basic() { shutdown_daughterboards(); }

// Runs after construction, since the handles need the shared pointer to the object. db_base keeps
// just the raw pointer from it, so object and handles do not keep each other alive.
void usrp_basic::init_db(usrp_basic_sptr u) {
  d_db.assign(2, {});
  for (const uhd::Place &place : d_iface->places) {
    // The order of `places` decides a handle's position within its side.
    d_db[place.side].push_back(
        db_base_sptr(new FrontEndHandle(u, place.side, d_iface.get(), place.frontEnd)));
  }
}

void usrp_basic::shutdown_daughterboards() {
  for (auto &side : d_db)
    for (auto &db : side)
      if (db) db->shutdown();
}

int usrp_basic::usb_data_rate() const {
  // Until the channels are chosen `selected` holds every front end of the direction, which would
  // overstate the rate, so one channel is assumed.
  const std::size_t channels = d_iface->channelsChosen ? d_iface->selected.size() : 1;
  // In bytes per second, 4 per sample: 8 MS/s on one channel gives 32000000. Before a rate is set
  // a fixed value stands in, so the result is not 0.
  return d_iface->rate > 0 ? static_cast<int>(d_iface->rate * channels * 4) : 16000000;
}

// The device is shared by the process, so the call is made under the radio's mutex. A failure
// gives an empty serial instead of an exception.
std::string usrp_basic::serial_number() {
  std::lock_guard<std::mutex> lock(d_iface->radio->mutex);
  try {
    return d_iface->radio->device->serial();
  } catch (const std::exception &) {
    return "";
  }
}

// The base class has no direction and so nothing to start. The receive and transmit classes put
// the stream's start and stop in its place.
bool usrp_basic::start() { return true; }
bool usrp_basic::stop() { return true; }

// ---- usrp_basic_rx / usrp_basic_tx ----

namespace {
int boardOfSide(const Interface &iface, int side) {
  // Just the lowest bit of `side` counts, so 2 is read as side A. The first front end found on the
  // side answers for the whole board.
  for (const uhd::Place &place : iface.places)
    if (place.side == (side & 1)) return iface.frontEnds[place.frontEnd].id;
  return -1;
}
}  // namespace

usrp_basic_rx::usrp_basic_rx(std::shared_ptr<Interface> iface) : usrp_basic(std::move(iface)) {}
usrp_basic_rx::~usrp_basic_rx() = default;
bool usrp_basic_rx::set_rx_enable(bool on) { return on ? d_iface->start() : d_iface->stop(); }
bool usrp_basic_rx::rx_enable() const { return d_iface->started; }
int usrp_basic_rx::read(void *buf, int len, bool *overrun) {
  return d_iface->read(buf, len, overrun);
}
int usrp_basic_rx::daughterboard_id(int which_side) const {
  return boardOfSide(*d_iface, which_side);
}
// UHD has no PGA of its own apart from the front end's gain: set_gain is the way.
bool usrp_basic_rx::set_pga(int, double) { return false; }
double usrp_basic_rx::pga(int) const { return 0; }
// The size asked for at make is only reported back, and 0 stands for the default of 4096. read
// does not depend on it.
int usrp_basic_rx::block_size() const { return d_iface->blockSize ? d_iface->blockSize : 4096; }
bool usrp_basic_rx::start() { return d_iface->start(); }
bool usrp_basic_rx::stop() { return d_iface->stop(); }

usrp_basic_tx::usrp_basic_tx(std::shared_ptr<Interface> iface) : usrp_basic(std::move(iface)) {}
usrp_basic_tx::~usrp_basic_tx() = default;
bool usrp_basic_tx::set_tx_enable(bool on) { return on ? d_iface->start() : d_iface->stop(); }
bool usrp_basic_tx::tx_enable() const { return d_iface->started; }
int usrp_basic_tx::write(const void *buf, int len, bool *underrun) {
  return d_iface->write(buf, len, underrun);
}
void usrp_basic_tx::wait_for_completion() {}  // UHD's send returns once the samples are taken
int usrp_basic_tx::daughterboard_id(int which_side) const {
  return boardOfSide(*d_iface, which_side);
}
bool usrp_basic_tx::set_pga(int, double) { return false; }
double usrp_basic_tx::pga(int) const { return 0; }
// As for receive, but the default reported is 16384.
int usrp_basic_tx::block_size() const { return d_iface->blockSize ? d_iface->blockSize : 16384; }
bool usrp_basic_tx::start() { return d_iface->start(); }
bool usrp_basic_tx::stop() { return d_iface->stop(); }

// ---- usrp_standard_common ----

usrp_standard_common::usrp_standard_common(usrp_basic *parent) : d_fpga_caps(0) {
  Interface &iface = *parent->d_iface;
  const int own = static_cast<int>(iface.places.size());
  int other = 0;
  try {
    std::lock_guard<std::mutex> lock(iface.radio->mutex);
    const uhd::Direction d =
        iface.direction == uhd::Direction::rx ? uhd::Direction::tx : uhd::Direction::rx;
    // The other direction is not held by this object, so its front ends are asked of the device.
    // If that throws, the count stays 0.
    other = static_cast<int>(uhd::placesOf(d, iface.radio->device->frontEnds(d)).size());
  } catch (const std::exception &) {
  }
  const int ddcs = iface.direction == uhd::Direction::rx ? own : other;
  const int ducs = iface.direction == uhd::Direction::rx ? other : own;
  // Receive count in the low four bits, transmit count in the next four: 2 and 1 give 0x12. nddcs
  // and nducs take them apart again.
  d_fpga_caps = (ddcs & 0xF) | ((ducs & 0xF) << 4);
}
bool usrp_standard_common::has_rx_halfband() const { return false; }
int usrp_standard_common::nddcs() const { return d_fpga_caps & 0xF; }
bool usrp_standard_common::has_tx_halfband() const { return false; }
int usrp_standard_common::nducs() const { return (d_fpga_caps >> 4) & 0xF; }

void usrp_standard_common::calc_dxc_freq(double target, double baseband, double fs,
                                         double *dxc_freq, bool *inverted) {
  double delta = target - baseband;
  if (delta >= 0) {
    while (delta > fs) delta -= fs;
    // After whole multiples of fs are removed, the nearer image is used. With fs 64 MHz, an offset
    // of 70 MHz wraps to 6 and gives -6 MHz, not inverted, while 40 MHz lies above 32 and gives 40
    // - 64 = -24 MHz, inverted.
    if (delta <= fs / 2) {
      *dxc_freq = -delta;
      *inverted = false;
    } else {
      *dxc_freq = delta - fs;
      *inverted = true;
    }
  } else {
    while (delta < -fs) delta += fs;
    // The mirror of the case above: -40 MHz lies below -32 and gives -40 + 64 = 24 MHz, inverted.
    if (delta >= -fs / 2) {
      *dxc_freq = -delta;
      *inverted = false;
    } else {
      *dxc_freq = delta + fs;
      *inverted = true;
    }
  }
}

// ---- usrp_standard_rx ----

usrp_standard_rx::usrp_standard_rx(std::shared_ptr<Interface> iface)
    : usrp_basic_rx(std::move(iface)),
      usrp_standard_common(this),
      d_decim_rate(0),
      d_nchan(1),
      d_sw_mux(0),
      d_hw_mux(0),
      d_rx_freq{},
      d_format(make_format()) {}

// Ends a stream still running. On a stopped object this returns at once.
usrp_standard_rx::~usrp_standard_rx() { d_iface->stop(); }

usrp_standard_rx_sptr usrp_standard_rx::make(int which_board, unsigned int decim_rate, int nchan,
                                             int mux, int mode, int fusb_block_size,
                                             int fusb_nblocks, const std::string fpga_argument,
                                             const std::string firmware_argument) {
  try {
    const std::string fpga_filename = imageName(fpga_argument, "USRP_FPGA");
    const std::string firmware_filename = imageName(firmware_argument, "USRP_FIRMWARE");
    // Checked before the radio is opened, so a refused name claims nothing.
    if (!imagesAllowed(which_board, fpga_filename, firmware_filename, true)) return {};
    if (mode != FPGA_MODE_NORMAL) {
      uhd::report(which_board, "the FPGA's counting and loopback modes have no counterpart in UHD");
      return {};
    }
    return setUp<usrp_standard_rx_sptr>(
        which_board, uhd::Direction::rx, fpga_filename, fusb_block_size, nchan, mux,
        [](std::shared_ptr<Interface> iface) {
          // The constructor is not public, so make_shared cannot reach it and the object is made
          // with a plain new inside this member's lambda.
          usrp_standard_rx_sptr u(new usrp_standard_rx(std::move(iface)));
          // Has to wait for `u`, since the handles are built from the shared pointer.
          u->init_db(u);
          return u;
        },
        [&](usrp_standard_rx &u) { return u.set_decim_rate(decim_rate); });
  } catch (const std::exception &e) {
    uhd::report(which_board, e.what());
    return {};
  }
}

bool usrp_standard_rx::set_decim_rate(unsigned int rate) {
  // A rate of 0 would divide by zero below.
  if (rate == 0 || d_iface->started) return false;
  // The sample rate is the converter clock over the decimation: 64 MHz / 8 = 8 MS/s. d_decim_rate
  // changes only when the radio accepts it.
  if (!d_iface->setRate(uhd::kReceiveClock / rate, "receive", rate, uhd::kReceiveClock))
    return false;
  d_decim_rate = rate;
  return true;
}

bool usrp_standard_rx::set_nchannels(int nchannels) {
  // Refused once the channels are chosen, because they were picked for the count in force at that
  // time.
  if (d_iface->started || d_iface->channelsChosen) return false;
  if (nchannels != 1 && nchannels != 2 && nchannels != 4) return false;
  // Each channel needs a front end of its own, so the number of places is the upper limit.
  if (nchannels > static_cast<int>(d_iface->places.size())) return false;
  d_nchan = nchannels;
  return true;
}

bool usrp_standard_rx::set_mux(int mux) {
  // `started` is tested first, so a running stream keeps its channels. The word is read for
  // d_nchan channels, which therefore has to be set before.
  if (d_iface->started ||
      !useChannels(*d_iface, uhd::decodeReceiveMux(static_cast<std::uint32_t>(mux), d_nchan,
                                                   d_iface->places)))
    return false;
  d_sw_mux = mux;
  return true;
}

int usrp_standard_rx::determine_rx_mux_value(const usrp_subdev_spec &ss) {
  // The interface returns a plain int with no value set aside for failure, hence an exception for
  // a spec that names no front end of this radio.
  if (!is_valid(ss)) throw std::invalid_argument("invalid subdevice spec");
  return static_cast<int>(uhd::receiveMuxCode(ss.side, ss.subdev));
}

int usrp_standard_rx::determine_rx_mux_value(const usrp_subdev_spec &ss_a,
                                             const usrp_subdev_spec &ss_b) {
  const int a = determine_rx_mux_value(ss_a), b = determine_rx_mux_value(ss_b);
  // One front end cannot feed two channels, and equal words mean the same side and subdevice.
  if (a == b) throw std::runtime_error("both channels on one front end");
  // Channel 0 takes the low byte and channel 1 the next: A:0 is 0xC0 and B:0 is 0xC8, together
  // 0xC8C0.
  return a | ((b & 0xFF) << 8);
}

bool usrp_standard_rx::set_rx_freq(int channel, double freq) {
  if (channel < 0 || channel >= MAX_CHAN || !std::isfinite(freq)) return false;
  // MAX_CHAN only bounds the d_rx_freq array. The channels in use can be fewer, and `selected`
  // must not be read past its end.
  if (static_cast<std::size_t>(channel) >= d_iface->selected.size()) return false;
  // NaN when the front end was never tuned. The sum stays NaN, and shiftChannel refuses on the
  // stored LO before using it.
  const double lo = d_iface->lo[d_iface->selected[channel]];
  // libusrp's receive DDC frequency is the negated offset of the target from the LO.
  if (!shiftChannel(*d_iface, channel, lo - freq)) return false;
  // Keeps the frequency as asked, whereas tune stores the shift the DSP reached.
  d_rx_freq[channel] = freq;
  return true;
}

bool usrp_standard_rx::set_fpga_mode(int mode) { return mode == FPGA_MODE_NORMAL; }
// UHD is given no phase here, so only the phase that changes nothing is accepted.
bool usrp_standard_rx::set_ddc_phase(int channel, int phase) {
  return channel >= 0 && channel < MAX_CHAN && phase == 0;
}

bool usrp_standard_rx::set_format(unsigned int format) {
  const int width = format_width(format);
  if ((width != 8 && width != 16) || !format_want_q(format) || d_iface->started) return false;
  d_iface->width = width;
  // The shift matters only when values are narrowed to 8 bits, so it is cleared for 16.
  d_iface->shift = width == 8 ? format_shift(format) : 0;
  // Asks for 8-bit values on the wire as well. start may fall back to 16 if the radio has no such
  // format, and read narrows in either case.
  d_iface->wireFormat = width == 8 ? "sc8" : "sc16";
  d_format = format;
  return true;
}

// The front end tuned is the one behind `db`. `chan` only says under which channel the resulting
// shift is remembered.
bool usrp_standard_rx::tune(int chan, db_base_sptr db, double target_freq,
                            usrp_tune_result *result) {
  if (chan < 0 || chan >= MAX_CHAN) return false;
  double dxc = 0;
  if (!tuneWith(*d_iface, db, target_freq, result, &dxc)) return false;
  // Stored only after a successful tune, so rx_freq keeps the earlier value when one fails.
  d_rx_freq[chan] = dxc;
  return true;
}

// A channel out of range reads as 0, as does one that has not been tuned.
double usrp_standard_rx::rx_freq(int channel) const {
  return channel >= 0 && channel < MAX_CHAN ? d_rx_freq[channel] : 0;
}

bool usrp_standard_rx::start() {
  // Has to come before the stream is made, because start opens one stream channel for each
  // selected front end and they are all selected until then.
  if (!chooseDefaultChannels(*d_iface, d_nchan)) return false;
  return d_iface->start();
}
bool usrp_standard_rx::stop() { return d_iface->stop(); }

// ---- usrp_standard_tx ----

usrp_standard_tx::usrp_standard_tx(std::shared_ptr<Interface> iface)
    : usrp_basic_tx(std::move(iface)),
      usrp_standard_common(this),
      d_interp_rate(0),
      d_nchan(1),
      d_sw_mux(0),
      d_hw_mux(0),
      d_tx_freq{},
      d_coarse_mod{CM_OFF, CM_OFF},
      d_tx_modulator_shadow(0) {}

// Stopping here also sends the end of burst when samples have gone out, while the streamer still
// exists.
usrp_standard_tx::~usrp_standard_tx() { d_iface->stop(); }

usrp_standard_tx_sptr usrp_standard_tx::make(int which_board, unsigned int interp_rate, int nchan,
                                             int mux, int fusb_block_size, int fusb_nblocks,
                                             const std::string fpga_argument,
                                             const std::string firmware_argument) {
  try {
    const std::string fpga_filename = imageName(fpga_argument, "USRP_FPGA");
    const std::string firmware_filename = imageName(firmware_argument, "USRP_FIRMWARE");
    // The last argument marks a transmitter, for which every FPGA image name is refused.
    if (!imagesAllowed(which_board, fpga_filename, firmware_filename, false)) return {};
    return setUp<usrp_standard_tx_sptr>(
        which_board, uhd::Direction::tx, "", fusb_block_size, nchan, mux,
        [](std::shared_ptr<Interface> iface) {
          usrp_standard_tx_sptr u(new usrp_standard_tx(std::move(iface)));
          u->init_db(u);
          return u;
        },
        [&](usrp_standard_tx &u) { return u.set_interp_rate(interp_rate); });
  } catch (const std::exception &e) {
    uhd::report(which_board, e.what());
    return {};
  }
}

bool usrp_standard_tx::set_interp_rate(unsigned int rate) {
  if (rate == 0 || d_iface->started) return false;
  // The transmit clock is twice the receive one, so equal sample rates need twice the factor: 128
  // MHz / 16 = 8 MS/s.
  if (!d_iface->setRate(uhd::kTransmitClock / rate, "transmit", rate, uhd::kTransmitClock))
    return false;
  d_interp_rate = rate;
  return true;
}

bool usrp_standard_tx::set_nchannels(int nchannels) {
  if (d_iface->started || d_iface->channelsChosen) return false;
  // Transmit words tell channels apart by side alone, and there are two sides, so 4 is not
  // accepted as it is for receive.
  if (nchannels != 1 && nchannels != 2) return false;
  if (nchannels > static_cast<int>(d_iface->places.size())) return false;
  d_nchan = nchannels;
  return true;
}

bool usrp_standard_tx::set_mux(int mux) {
  // As for receive, the word is read for d_nchan channels, and one that does not decode leaves the
  // selection alone.
  if (d_iface->started ||
      !useChannels(*d_iface, uhd::decodeTransmitMux(static_cast<std::uint32_t>(mux), d_nchan,
                                                    d_iface->places)))
    return false;
  d_sw_mux = mux;
  return true;
}

int usrp_standard_tx::determine_tx_mux_value(const usrp_subdev_spec &ss) {
  if (!is_valid(ss)) throw std::invalid_argument("invalid subdevice spec");
  // Only the side enters the word, so two subdevices of one side give the same value.
  return static_cast<int>(uhd::transmitMuxCode(ss.side));
}

int usrp_standard_tx::determine_tx_mux_value(const usrp_subdev_spec &ss_a,
                                             const usrp_subdev_spec &ss_b) {
  const int a = determine_tx_mux_value(ss_a), b = determine_tx_mux_value(ss_b);
  // Equal words mean one side for both channels. This is tested first, so B with B is reported
  // here and the next check catches B with A.
  if (a == b) throw std::runtime_error("both channels on one side");
  if (ss_b.side != 1) throw std::runtime_error("channel 1 is side B in the layer's mux values");
  // For A as channel 0 and B as channel 1 this is 0x0041 | 0x0400 | 0x2200 = 0x2641.
  return a | b | 0x2200;
}

bool usrp_standard_tx::set_tx_freq(int channel, double freq) {
  if (channel < 0 || channel >= MAX_CHAN || !std::isfinite(freq)) return false;
  if (static_cast<std::size_t>(channel) >= d_iface->selected.size()) return false;
  const double lo = d_iface->lo[d_iface->selected[channel]];
  // libusrp's transmit DUC frequency is the offset of the target from the LO.
  if (!shiftChannel(*d_iface, channel, lo + freq)) return false;
  d_tx_freq[channel] = freq;
  return true;
}

// The coarse modulator has no counterpart in the layer, so only switching it off succeeds, and
// coarse_modulator answers CM_OFF to match.
bool usrp_standard_tx::set_coarse_modulator(int, coarse_mod_t cm) { return cm == CM_OFF; }

bool usrp_standard_tx::tune(int chan, db_base_sptr db, double target_freq,
                            usrp_tune_result *result) {
  if (chan < 0 || chan >= MAX_CHAN) return false;
  double dxc = 0;
  if (!tuneWith(*d_iface, db, target_freq, result, &dxc)) return false;
  // The shift the DSP reached, which tx_freq returns until the next tune or set_tx_freq of this
  // channel.
  d_tx_freq[chan] = dxc;
  return true;
}

double usrp_standard_tx::tx_freq(int channel) const {
  return channel >= 0 && channel < MAX_CHAN ? d_tx_freq[channel] : 0;
}

usrp_standard_tx::coarse_mod_t usrp_standard_tx::coarse_modulator(int) const { return CM_OFF; }

bool usrp_standard_tx::start() {
  // Without a mux word the first d_nchan places are taken, and later starts keep that choice.
  if (!chooseDefaultChannels(*d_iface, d_nchan)) return false;
  return d_iface->start();
}
bool usrp_standard_tx::stop() { return d_iface->stop(); }
