// The layer's radio table, its multiplexer words and the settings, tuning and rate rules of a
// radio object; the streams are in streams.cpp, the device over multi_usrp in
// multi_usrp_device.cpp.
#include "layer.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <stdexcept>

#include "multi_usrp_device.h"

namespace orvane {
namespace uhd_layer {

namespace {

// Opens radios and shares them within the process, translates multiplexer words into front ends,
// and applies rate, gain, antenna and tuning to one direction of a radio. An Interface claims its
// direction on construction, select binds front ends to channels, and later calls reach the device
// under the radio's mutex. Settings are kept per front end, not per channel, so they can be made
// before a front end is selected and applied again when select changes the channel order. Opening
// reports failure by throwing, while select, setRate and tune report device errors on stderr and
// return false.
struct RadioTable {
  std::mutex mutex;
  // Weak pointers, so the table does not keep a radio open: once its last user lets go, the next
  // openRadio with the same arguments makes a new one.
  std::map<std::string, std::weak_ptr<Radio> > radios;
  DeviceFactory factory;  // empty: multi_usrp
};

RadioTable &radioTable() {
  static RadioTable *table = new RadioTable;  // never destroyed: devices may outlive statics
  return *table;
}

std::string trimmed(const std::string &text) {
  const auto first = text.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return "";
  const auto last = text.find_last_not_of(" \t\r\n");
  return text.substr(first, last - first + 1);
}

// The tolerance is relative to b, with a floor of 1e-9: for 32e6 the values may differ by 0.032.
bool close(double a, double b) { return std::fabs(a - b) <= 1e-9 * std::max(1.0, std::fabs(b)); }

}  // namespace

// Affects radios opened from now on; one that is still open keeps the device it has.
void setDeviceFactory(DeviceFactory factory) {
  RadioTable &table = radioTable();
  std::lock_guard<std::mutex> lock(table.mutex);
  table.factory = std::move(factory);
}

namespace {
struct BoardTable {
  std::mutex mutex;
  std::map<int, std::string> names;
  std::map<std::string, int> ownIds;
  // Ids handed out to boards that come without one count up from here.
  int nextOwnId = 0x10000;
};
BoardTable &boardTable() {
  static BoardTable *table = new BoardTable;
  return *table;
}
}  // namespace

// A negative id means unknown and is replaced by one tied to the name, so the same name gets the
// same id each time: the first unknown name gets 65536, the next new one 65537.
int registerBoard(int id, const std::string &name) {
  BoardTable &table = boardTable();
  std::lock_guard<std::mutex> lock(table.mutex);
  if (id < 0) {
    auto it = table.ownIds.find(name);
    if (it != table.ownIds.end()) return it->second;
    id = table.nextOwnId++;
    table.ownIds[name] = id;
  }
  // emplace does not overwrite, so an id keeps the first name registered for it.
  table.names.emplace(id, name);
  return id;
}

// Returns a copy of the name, so the caller can use it after the lock is released.
std::optional<std::string> boardName(int id) {
  BoardTable &table = boardTable();
  std::lock_guard<std::mutex> lock(table.mutex);
  auto it = table.names.find(id);
  if (it == table.names.end()) return std::nullopt;
  return it->second;
}

void report(int radio, const std::string &text) {
  std::fprintf(stderr, "UHD radio %d: %s\n", radio, text.c_str());
  std::fflush(stderr);
}

// Entries of ORVANE_UHD_DEVICES count from 0 and take precedence over a search: with "addr=a;
// addr=b", number 1 gives "addr=b".
std::string deviceArguments(int number) {
  if (number < 0) throw std::runtime_error("there is no radio with a negative number");
  if (const char *list = std::getenv("ORVANE_UHD_DEVICES")) {
    std::vector<std::string> entries;
    std::stringstream in(list);
    // Empty entries in the middle keep their place, so "a;;b" has three entries and b is number 2;
    // a trailing semicolon adds none.
    for (std::string entry; std::getline(in, entry, ';');) entries.push_back(trimmed(entry));
    if (static_cast<std::size_t>(number) >= entries.size()) {
      throw std::runtime_error("ORVANE_UHD_DEVICES names " + std::to_string(entries.size()) +
                               " radio(s) (\"" + list + "\"), none with number " +
                               std::to_string(number));
    }
    if (entries[number].empty())
      throw std::runtime_error("entry " + std::to_string(number) +
                               " of ORVANE_UHD_DEVICES is empty");
    return entries[number];
  }
  {
    // This block ends before the search so that the table's mutex is not held while UHD looks for
    // radios.
    RadioTable &table = radioTable();
    std::lock_guard<std::mutex> lock(table.mutex);
    if (table.factory) {
      throw std::runtime_error(
          "ORVANE_UHD_DEVICES is not set, and this process searches for no radios");
    }
  }
  setUpUhdLogging();
  const std::vector<std::string> found = findDevices();
  if (static_cast<std::size_t>(number) >= found.size()) {
    throw std::runtime_error("UHD finds " + std::to_string(found.size()) +
                             " radio(s), none with number " + std::to_string(number) +
                             " (ORVANE_UHD_DEVICES names radios without a search)");
  }
  return found[number];
}

// Holds the table's mutex while the device is made, so two threads asking for the same arguments
// get one Radio. The key is the literal text: arguments spelled differently count as different
// radios.
std::shared_ptr<Radio> openRadio(const std::string &arguments) {
  RadioTable &table = radioTable();
  std::lock_guard<std::mutex> lock(table.mutex);
  // Looking up unknown arguments leaves an empty weak pointer behind; it fails to lock like an
  // expired one, so a failed open can be tried again.
  if (std::shared_ptr<Radio> radio = table.radios[arguments].lock()) return radio;
  auto radio = std::make_shared<Radio>();
  radio->arguments = arguments;
  if (table.factory) {
    radio->device = table.factory(arguments);
  } else {
    setUpUhdLogging();
    try {
      radio->device = makeMultiUsrpDevice(arguments);
    } catch (const std::exception &e) {
      // UHD's reason, up to its first line (a lookup error goes on with the arguments' dump).
      std::string reason = e.what();
      if (reason.find("No devices found") != std::string::npos) reason = "no radio answers to them";
      reason = reason.substr(0, reason.find('\n'));
      throw std::runtime_error("UHD cannot open \"" + arguments + "\": " + reason);
    }
  }
  if (!radio->device) throw std::runtime_error("no device for \"" + arguments + "\"");
  // Entered only once the device exists, so a failed open is never shared.
  table.radios[arguments] = radio;
  return radio;
}

// Slots become sides in order of first appearance, and slots after the second get no place. For
// receive, front ends A:0, A:1 and B:0 become side 0 subdevice 0, side 0 subdevice 1 and side 1
// subdevice 0; for transmit, A:1 is left out.
std::vector<Place> placesOf(Direction direction, const std::vector<FrontEnd> &frontEnds) {
  std::vector<std::string> slots;
  for (const FrontEnd &fe : frontEnds)
    if (std::find(slots.begin(), slots.end(), fe.slot) == slots.end()) slots.push_back(fe.slot);
  std::vector<Place> places;
  if (direction == Direction::tx) {
    // One front end per side: the first of each slot, or on a radio with one slot the first two
    // front ends of it as sides A and B.
    if (slots.size() == 1) {
      for (std::size_t k = 0; k < std::min<std::size_t>(2, frontEnds.size()); ++k)
        places.push_back({static_cast<int>(k), 0, k});
      return places;
    }
    for (std::size_t s = 0; s < std::min<std::size_t>(2, slots.size()); ++s) {
      for (std::size_t k = 0; k < frontEnds.size(); ++k) {
        if (frontEnds[k].slot == slots[s]) {
          places.push_back({static_cast<int>(s), 0, k});
          break;
        }
      }
    }
    return places;
  }
  for (std::size_t s = 0; s < std::min<std::size_t>(2, slots.size()); ++s) {
    int subdevice = 0;
    for (std::size_t k = 0; k < frontEnds.size(); ++k) {
      // The receive code has three bits for the subdevice, so a side has room for numbers 0 to 7.
      if (frontEnds[k].slot == slots[s] && subdevice < 8)
        places.push_back({static_cast<int>(s), subdevice++, k});
    }
  }
  return places;
}

// The order of use sets the channel numbers: {1, 0} on front ends A:0 and A:1 gives "A:1 A:0",
// making A:1 channel 0. The indices must be valid, as they are not checked here.
std::string subdevSpec(const std::vector<FrontEnd> &frontEnds,
                       const std::vector<std::size_t> &use) {
  std::string spec;
  for (std::size_t k : use) {
    if (!spec.empty()) spec += ' ';
    spec += frontEnds[k].slot + ':' + frontEnds[k].name;
  }
  return spec;
}

// Bit 3 holds the side and bits 0 to 2 the subdevice: side 1, subdevice 2 gives 0xCA.
std::uint32_t receiveMuxCode(int side, int subdevice) {
  return 0xC0u | (static_cast<std::uint32_t>(side & 1) << 3) |
         (static_cast<std::uint32_t>(subdevice) & 7u);
}

std::uint32_t transmitMuxCode(int side) { return side == 0 ? 0x0041u : 0x0400u; }

namespace {

// The result points into places, so it is valid only while that vector is unchanged.
const Place *findPlace(const std::vector<Place> &places, int side, int subdevice) {
  for (const Place &p : places)
    if (p.side == side && p.subdevice == subdevice) return &p;
  return nullptr;
}

}  // namespace

// Each byte describes one channel, lowest byte first: with two channels, 0xF0F0C1C0 selects side 0
// subdevice 0, then side 0 subdevice 1. Any byte that names no existing place refuses the whole
// word.
std::optional<std::vector<Place> > decodeReceiveMux(std::uint32_t word, int channels,
                                                    const std::vector<Place> &places) {
  if (channels < 1 || channels > 4) return std::nullopt;
  std::vector<Place> out;
  for (int c = 0; c < 4; ++c) {
    const std::uint32_t byte = (word >> (8 * c)) & 0xFFu;
    if (c >= channels) {
      if (byte != 0 && byte != 0xF0u) return std::nullopt;  // unused: nothing, or the fill
      continue;
    }
    if ((byte & 0xF0u) != 0xC0u) return std::nullopt;
    const Place *p = findPlace(places, (byte >> 3) & 1, byte & 7);
    if (p == nullptr) return std::nullopt;
    for (const Place &q : out)
      if (q.frontEnd == p->frontEnd) return std::nullopt;  // one front end, two channels
    out.push_back(*p);
  }
  return out;
}

// Accepts just three words, each tied to its channel count: 0x0041 or 0x0400 for one channel, and
// 0x2641 for both sides together. A side without a place on this radio refuses the word.
std::optional<std::vector<Place> > decodeTransmitMux(std::uint32_t word, int channels,
                                                     const std::vector<Place> &places) {
  const std::uint32_t a = transmitMuxCode(0), b = transmitMuxCode(1);
  std::vector<int> sides;
  if (channels == 1 && word == a)
    sides = {0};
  else if (channels == 1 && word == b)
    sides = {1};
  else if (channels == 2 && word == (a | b | 0x2200u))
    sides = {0, 1};
  else
    return std::nullopt;
  std::vector<Place> out;
  for (int side : sides) {
    const Place *p = findPlace(places, side, 0);
    if (p == nullptr) return std::nullopt;
    out.push_back(*p);
  }
  return out;
}

}  // namespace uhd_layer

namespace usrp_backend {

using namespace uhd_layer;

Interface::Interface(int n, std::shared_ptr<Radio> r, Direction d)
    : number(n), radio(std::move(r)), direction(d) {
  std::lock_guard<std::mutex> lock(radio->mutex);
  bool &claimed = direction == Direction::rx ? radio->rxClaimed : radio->txClaimed;
  if (claimed) {
    throw std::runtime_error(std::string("its ") +
                             (direction == Direction::rx ? "receiver" : "transmitter") +
                             " is already open in this process");
  }
  frontEnds = radio->device->frontEnds(direction);
  // Replaces unknown ids, so that boardName can find each front end by the id kept here.
  for (FrontEnd &fe : frontEnds) fe.id = registerBoard(fe.id, fe.displayName);
  places = placesOf(direction, frontEnds);
  settings.resize(frontEnds.size());
  // NAN marks a front end whose LO has not been set by a tune yet.
  lo.assign(frontEnds.size(), NAN);
  // Claimed last: if reading the front ends throws, no destructor runs to release the claim, so
  // the direction must still be free.
  claimed = true;
}

Interface::~Interface() {
  // An exception leaving a destructor would end the process, so a failing stop is swallowed and
  // the claim is still released below.
  try {
    if (started) stop();
  } catch (...) {
  }
  std::lock_guard<std::mutex> lock(radio->mutex);
  (direction == Direction::rx ? radio->rxClaimed : radio->txClaimed) = false;
}

// A channel number is a position in selected, so it changes with each select; nullopt means the
// front end is not in use.
std::optional<std::size_t> Interface::channelOf(std::size_t frontEnd) const {
  for (std::size_t c = 0; c < selected.size(); ++c)
    if (selected[c] == frontEnd) return c;
  return std::nullopt;
}

// The new channels may stand for other front ends than before, so the rate and the stored settings
// are sent to the device again. The order matters: applySettings finds its channels through
// selected, which must be updated first.
bool Interface::select(const std::vector<std::size_t> &use) {
  std::lock_guard<std::mutex> lock(radio->mutex);
  try {
    radio->device->useFrontEnds(direction, subdevSpec(frontEnds, use));
    selected = use;
    if (rate > 0) {
      const double got = radio->device->setRate(direction, rate);
      if (!close(got, rate)) {
        report(number, "the rate " + std::to_string(rate) + " S/s did not hold on the channels " +
                           subdevSpec(frontEnds, use) + " (" + std::to_string(got) + " S/s)");
        return false;
      }
    }
  } catch (const std::exception &e) {
    report(number, std::string("could not use the front ends ") + subdevSpec(frontEnds, use) +
                       ": " + e.what());
    return false;
  }
  bool ok = true;
  // applySettings stands left of && so that it runs for each front end even after one has failed.
  for (std::size_t k : use) ok = applySettings(k) && ok;
  return ok;
}

// The caller holds the radio's mutex. A front end that is not selected counts as success, since
// its settings wait for a later select.
bool Interface::applySettings(std::size_t k) {
  const std::optional<std::size_t> channel = channelOf(k);
  if (!channel) return true;
  Settings &s = settings[k];
  try {
    if (!s.antenna.empty()) radio->device->setAntenna(direction, *channel, s.antenna);
    if (s.gain) radio->device->setGain(direction, *channel, *s.gain);
  } catch (const std::exception &e) {
    report(number, std::string("could not set the front end's antenna or gain again: ") + e.what());
    return false;
  }
  if (s.target) {
    // The outcome is dropped here; tuneLocked itself records the LO reached.
    TuneOutcome outcome;
    return tuneLocked(k, *s.target, outcome);
  }
  return true;
}

// Succeeds only when the device reports the wanted rate within the tolerance of close, and only
// then is it stored for select and tuneLocked. what, divider and clock serve the messages alone.
bool Interface::setRate(double wanted, const char *what, unsigned divider, double clock) {
  std::lock_guard<std::mutex> lock(radio->mutex);
  Device &device = *radio->device;
  char asked[160];
  std::snprintf(asked, sizeof asked, "a %s rate of %.17g S/s (%g MHz / %u)", what, wanted,
                clock / 1e6, divider);
  try {
    // The master clock is the radio's, shared by both directions: chosen once, by the first
    // object that opens the radio, and only where 32 MHz lies in its range.
    if (!radio->masterClockChosen) {
      // Set before trying, so the choice is made once even when none of the clocks is accepted.
      radio->masterClockChosen = true;
      // The first of the exact clocks the radio takes; where it takes none, it keeps its own,
      // and the rate check below says whether that gives the rate.
      for (double clock : kExactMasterClocks) {
        // A clock the device refuses by throwing just gives way to the next candidate.
        try {
          const Range clocks = device.masterClockRange();
          if (clock < clocks.min || clock > clocks.max) continue;
          if (!close(device.masterClock(), clock)) device.setMasterClock(clock);
          // Reads the clock back, since the device may settle on another value; the first one that
          // holds ends the search.
          if (close(device.masterClock(), clock)) break;
        } catch (const std::exception &) {
        }
      }
    }
    const double got = device.setRate(direction, wanted);
    if (!close(got, wanted)) {
      char line[512];
      std::snprintf(line, sizeof line,
                    "%s is not exact on this radio (it would run at %.17g S/s, master clock %g "
                    "MHz); it gives %s",
                    asked, got, device.masterClock() / 1e6, device.rates(direction).c_str());
      report(number, line);
      return false;
    }
  } catch (const std::exception &e) {
    report(number, std::string(asked) + " was refused: " + e.what());
    return false;
  }
  rate = wanted;
  return true;
}

Range Interface::gainRange(std::size_t k) {
  std::lock_guard<std::mutex> lock(radio->mutex);
  // A front end that is not selected has no channel, so channel 0 is asked in its place; the
  // frequency range and antennas are looked up the same way.
  return radio->device->gainRange(direction, channelOf(k).value_or(0));
}

Range Interface::frequencyRange(std::size_t k) {
  std::lock_guard<std::mutex> lock(radio->mutex);
  return radio->device->frequencyRange(direction, channelOf(k).value_or(0));
}

std::vector<std::string> Interface::antennas(std::size_t k) {
  std::lock_guard<std::mutex> lock(radio->mutex);
  return radio->device->antennas(direction, channelOf(k).value_or(0));
}

bool Interface::setGain(std::size_t k, double gain) {
  std::lock_guard<std::mutex> lock(radio->mutex);
  const std::optional<std::size_t> channel = channelOf(k);
  const Range range = radio->device->gainRange(direction, channel.value_or(0));
  // UHD clips a gain outside the range without a word: the layer refuses it.
  if (!std::isfinite(gain) || gain < range.min || gain > range.max) return false;
  // Stored even without a channel, so that select can apply it later. An exception from the device
  // goes on to the caller.
  settings[k].gain = gain;
  if (channel) radio->device->setGain(direction, *channel, gain);
  return true;
}

bool Interface::setAntenna(std::size_t k, const std::string &name) {
  std::lock_guard<std::mutex> lock(radio->mutex);
  const std::optional<std::size_t> channel = channelOf(k);
  const std::vector<std::string> names = radio->device->antennas(direction, channel.value_or(0));
  // The name must match a listed antenna exactly; otherwise nothing is stored or sent.
  if (std::find(names.begin(), names.end(), name) == names.end()) return false;
  settings[k].antenna = name;
  if (channel) radio->device->setAntenna(direction, *channel, name);
  return true;
}

// Only a front end that is both tuned and selected holds the LO; a target stored for an unselected
// one does not restrict k. The caller holds the radio's mutex.
std::optional<std::size_t> Interface::otherTunedOnSharedLo(std::size_t k) const {
  if (direction != Direction::rx || !radio->device->sharedLo()) return std::nullopt;
  for (std::size_t other = 0; other < settings.size(); ++other) {
    if (other != k && settings[other].target && channelOf(other)) return other;
  }
  return std::nullopt;
}

// Locking is kept apart from the work because select reaches tuneLocked through applySettings with
// the mutex already held, and a std::mutex must not be locked twice by one thread.
bool Interface::tune(std::size_t k, double target, TuneOutcome &outcome) {
  std::lock_guard<std::mutex> lock(radio->mutex);
  return tuneLocked(k, target, outcome);
}

bool Interface::tuneLocked(std::size_t k, double target, TuneOutcome &outcome) {
  Device &device = *radio->device;
  const std::optional<std::size_t> channel = channelOf(k);
  const Range range = device.frequencyRange(direction, channel.value_or(0));
  // UHD clips a frequency outside the range without a word: the layer refuses it.
  if (!std::isfinite(target) || target < range.min || target > range.max) return false;
  if (!channel) {
    // Only remembered until the front end is selected; outcome is left untouched.
    settings[k].target = target;
    return true;
  }
  // NAN leaves the LO to the device; only a finite value fixes it.
  double lo = NAN;
  const std::optional<std::size_t> other = otherTunedOnSharedLo(k);
  if (other) {
    // One LO for both channels: halfway between them, each channel's band inside what the
    // master clock samples around it.
    const double g = *settings[*other].target;
    // Each channel lies half the distance from the LO and its band reaches half the rate further,
    // which must stay within half the master clock. At 32 MHz and 8 MS/s the targets may be 24 MHz
    // apart: 12 MHz to the channel plus 4 MHz of band makes 16 MHz.
    const double allowed = device.masterClock() - rate;
    if (std::fabs(target - g) > allowed) {
      char line[256];
      std::snprintf(line, sizeof line,
                    "%.17g Hz and %.17g Hz are too far apart for the two receive channels of "
                    "its one LO (at most %.17g Hz at this master clock and rate)",
                    target, g, allowed);
      report(number, line);
      return false;
    }
    lo = (target + g) / 2;
  }
  try {
    outcome = device.tune(direction, *channel, target, lo);
    settings[k].target = target;
    // The local lo is the frequency asked for and hides the member, hence this->; the member keeps
    // the one reached.
    this->lo[k] = outcome.rfFrequency;
    if (other) {
      // Moving the shared LO shifts the other channel too, so it is tuned again to its unchanged
      // target. With targets of 900 and 910 MHz the LO goes to 905 MHz and each channel makes up 5
      // MHz by DSP.
      this->lo[*other] =
          device.tune(direction, *channelOf(*other), *settings[*other].target, lo).rfFrequency;
    }
  } catch (const std::exception &e) {
    report(number, std::string("tuning failed: ") + e.what());
    return false;
  }
  return true;
}

}  // namespace usrp_backend
}  // namespace orvane
