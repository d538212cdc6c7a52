// The process-wide registry of simulated radios and the control/inspection API of usrp_sim.h:
// configuration, faults, call and stream records.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <stdexcept>
#include <string>
#include <thread>

#include "sim.h"

namespace orvane {
namespace usrp_sim {
namespace detail {

namespace {

// The time source when no clock has been set. It runs on steady_clock, so setting the system's
// wall clock neither stretches nor cuts a wait.
class SteadyClock : public Clock {
 public:
  // Seconds since steady_clock's own epoch: only differences mean something, and a deadline for
  // sleepUntil has to come from this same clock.
  double now() override {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
  }
  // A sleep may end early (a Windows build sleeps in whole milliseconds, rounded down), so it is
  // repeated until the time has come.
  void sleepUntil(double seconds) override {
    for (double delay = seconds - now(); delay > 0; delay = seconds - now())
      std::this_thread::sleep_for(std::chrono::duration<double>(delay));
  }
};

SteadyClock &steadyClock() {
  static SteadyClock *clock = new SteadyClock;
  return *clock;
}

// The names failOperation accepts. faultLocked compares them letter for letter, so an operation
// missing here cannot be made to fail.
const char *const kOperations[] = {
    "make",         "set_mux",        "start",           "stop",
    "tune",         "set_freq",       "set_gain",        "select_rx_antenna",
    "set_enable",   "set_auto_tr",    "set_format",      "set_rx_freq",
    "set_tx_freq",  "set_decim_rate", "set_interp_rate", "set_nchannels",
    "serial_number"};

// The caller holds the registry's mutex for as long as it uses the reference. The number doubles
// as the index, since radios are only appended or cleared together.
Radio &radioAt(Registry &r, int radio) {
  if (radio < 0 || radio >= static_cast<int>(r.radios.size()))
    throw std::out_of_range("usrp_sim: no radio " + std::to_string(radio));
  return *r.radios[radio];
}

// Direction::any on either side is a wildcard: any against tx matches, rx against tx does not.
bool matches(Direction want, Direction have) {
  return want == Direction::any || have == Direction::any || want == have;
}

std::shared_ptr<Radio> makeRadio(const RadioConfig &config, int number) {
  auto radio = std::make_shared<Radio>();
  radio->config = config;
  radio->number = number;
  for (int side = 0; side < 2; ++side) {
    radio->rxBoards[side].dbid = config.rx[side];
    radio->txBoards[side].dbid = config.tx[side];
  }
  // One read or write per step: the unplug comes with whichever direction gets there first.
  if (config.unplugAtStep >= 0 && config.unplugAtStep < std::numeric_limits<std::int64_t>::max()) {
    // Stream faults count from 1 and steps from 0, hence the + 1: unplugAtStep 0 becomes fault 1.
    // The test above leaves out the largest value, where the sum would overflow.
    for (Direction d : {Direction::rx, Direction::tx})
      radio->streamFaults.push_back({d, config.unplugAtStep + 1, StreamFault::unplug});
  }
  return radio;
}

}  // namespace

// Runs while registry()'s static is being initialised, so nothing called from here may call
// registry(). No lock is needed, as no other thread can have the pointer yet.
Registry *makeRegistry() {
  auto *reg = new Registry;
  const Config defaults;
  configureLocked(*reg, defaults);
  const char *path = std::getenv(kConfigEnvironmentVariable);
  if (path && *path) {
    try {
      // Parsed completely before anything is applied, so a file that throws leaves the defaults in
      // place rather than half a configuration.
      const Config fromFile = parseConfigFile(path);
      configureLocked(*reg, fromFile);
    } catch (const std::exception &e) {
      std::fprintf(stderr, "orvane usrp: %s=%s: %s\n", kConfigEnvironmentVariable, path, e.what());
      // A bad file leaves no radio at all, so a test cannot run unnoticed against the default
      // ones.
      reg->radios.clear();
    }
  }
  return reg;
}

Registry &registry() {
  // Never destroyed: handles may outlive static destruction at process exit.
  static Registry *r = makeRegistry();
  return *r;
}

// The caller holds the mutex, because setClock can replace the pointer at any time.
Clock &clockLocked() {
  Registry &r = registry();
  return r.clock ? *r.clock : steadyClock();
}

// Takes the mutex itself, so a caller that already holds it would deadlock.
void spendRealTime(double seconds) {
  Registry &r = registry();
  std::unique_lock<std::mutex> lock(r.mutex);
  // Written as !(seconds > 0) so that NaN returns here too, along with zero and negative times.
  if (!r.realtime || !(seconds > 0)) return;
  Clock &clock = clockLocked();
  // The deadline is fixed under the lock, but the sleep comes after unlocking; otherwise one
  // waiting stream would block every other call that needs the registry.
  const double until = clock.now() + seconds;
  lock.unlock();
  clock.sleepUntil(until);
}

// Replaces the radios with fresh ones, without calls, faults or stream records. The clock, the
// transmit retention and the counts of live handles are left as they are.
void configureLocked(Registry &r, const Config &config) {
  r.radios.clear();
  for (const RadioConfig &rc : config.radios)
    r.radios.push_back(makeRadio(rc, static_cast<int>(r.radios.size())));
  r.air = config.air;
  r.realtime = config.realtime;
  r.fusb = config.fusb;
  r.libusb = config.libusb;
  // An earlier scan describes the radios just dropped, so it is forgotten with them.
  r.scanned = false;
  r.bus.clear();
  r.dangling = 0;
  // Receive streams compare this number with the one they were built for; without the step they
  // would go on playing the old emitters and noise.
  ++r.airVersion;
}

// Returns the recorded result, so that a caller can record and return in one statement.
bool recordLocked(Radio &radio, CallRecord record) {
  const bool result = record.result;
  radio.calls.push_back(std::move(record));
  return result;
}

// Whether this call is to fail, using up one step of the first matching fault. With skip 1 and
// times 2, the first call passes, the next two fail and the entry is gone. An unplugged radio
// fails everything without using up its faults.
bool faultLocked(Radio &radio, const std::string &operation, Direction direction) {
  if (radio.unplugged) return true;
  for (auto it = radio.faults.begin(); it != radio.faults.end(); ++it) {
    if (it->operation != operation || !matches(it->direction, direction)) continue;
    if (it->skip > 0) {
      --it->skip;
      // The search ends here, so a later entry for the same operation waits until this one is used
      // up.
      return false;
    }
    if (--it->times <= 0) radio.faults.erase(it);
    return true;
  }
  return false;
}

// True means the call has been recorded as failed and the caller only has to return its failure.
// On false nothing is recorded.
bool injectedFailure(Radio &radio, const std::string &operation, Direction direction,
                     CallRecord record) {
  if (!faultLocked(radio, operation, direction)) return false;
  record.result = false;
  recordLocked(radio, std::move(record));
  return true;
}

// Takes no lock of its own, while danglingHandleUses() reads the count under the registry's mutex.
// configureLocked sets it back to 0.
void reportDangling(const char *what) {
  ++registry().dangling;
  std::fprintf(stderr, "usrp_sim: %s called on a daughterboard handle whose radio is gone\n", what);
}

}  // namespace detail

using namespace detail;

Fusb nativeFusb() {
#if defined(_WIN32)
  return Fusb::windows;
#elif defined(__APPLE__)
  return Fusb::darwin;
#elif defined(__linux__)
  return Fusb::linux_libusb0;
#else
  return Fusb::generic;
#endif
}

// Goes back to Config's built-in defaults, not to the file named in the environment, which is read
// only when the registry is made.
void reset() {
  const Config defaults;
  configure(defaults);
}

// A radio dropped here lives on for as long as something else holds its shared_ptr.
void configure(const Config &config) {
  Registry &r = registry();
  std::lock_guard<std::mutex> lock(r.mutex);
  configureLocked(r, config);
}

Config currentConfig() {
  Registry &r = registry();
  std::lock_guard<std::mutex> lock(r.mutex);
  Config c;
  // Cleared first, so that radios a default Config may list do not mix with the real ones.
  c.radios.clear();
  for (const auto &radio : r.radios) c.radios.push_back(radio->config);
  c.air = r.air;
  c.realtime = r.realtime;
  c.fusb = r.fusb;
  c.libusb = r.libusb;
  return c;
}

// Unlike configure(), this keeps the record of the last USB scan, as does detachAll().
int attachRadio(const RadioConfig &radio) {
  Registry &r = registry();
  std::lock_guard<std::mutex> lock(r.mutex);
  r.radios.push_back(makeRadio(radio, static_cast<int>(r.radios.size())));
  return r.radios.back()->number;
}

void detachAll() {
  Registry &r = registry();
  std::lock_guard<std::mutex> lock(r.mutex);
  r.radios.clear();
}

int radioCount() {
  Registry &r = registry();
  std::lock_guard<std::mutex> lock(r.mutex);
  return static_cast<int>(r.radios.size());
}

void setAir(const Air &air) {
  Registry &r = registry();
  std::lock_guard<std::mutex> lock(r.mutex);
  r.air = air;
  // Raised under the same lock as the change, so no stream can pair the new air with the old
  // version.
  ++r.airVersion;
}

void setRealtime(bool on) {
  Registry &r = registry();
  std::lock_guard<std::mutex> lock(r.mutex);
  r.realtime = on;
}

void setFusb(Fusb fusb) {
  Registry &r = registry();
  std::lock_guard<std::mutex> lock(r.mutex);
  r.fusb = fusb;
}

void setLibusb(Libusb libusb) {
  Registry &r = registry();
  std::lock_guard<std::mutex> lock(r.mutex);
  r.libusb = libusb;
}

// Forgets only the scan; radios, faults and records stay.
void libraryReloaded() {
  Registry &r = registry();
  std::lock_guard<std::mutex> lock(r.mutex);
  r.scanned = false;
  r.bus.clear();
}

// The clock is not owned, and null brings back the steady clock. It must outlive any wait in
// progress, since spendRealTime sleeps on it after releasing the mutex.
void setClock(Clock *clock) {
  Registry &r = registry();
  std::lock_guard<std::mutex> lock(r.mutex);
  r.clock = clock;
}

void failOperation(int radio, const std::string &operation, Direction direction, int times,
                   int skip) {
  // A misspelt name would otherwise sit in the list and never match a call.
  if (std::find(std::begin(kOperations), std::end(kOperations), operation) == std::end(kOperations))
    throw std::invalid_argument("usrp_sim: unknown operation '" + operation + "'");
  Registry &r = registry();
  std::lock_guard<std::mutex> lock(r.mutex);
  // With times of 0 or less nothing is added, and the radio number is not checked either.
  if (times > 0) radioAt(r, radio).faults.push_back({operation, direction, times, skip});
}

void failStream(int radio, Direction direction, int nth, StreamFault fault) {
  if (direction == Direction::any)
    throw std::invalid_argument("usrp_sim: failStream needs Direction::rx or Direction::tx");
  if (nth < 1) throw std::invalid_argument("usrp_sim: failStream counts from 1");
  Registry &r = registry();
  std::lock_guard<std::mutex> lock(r.mutex);
  radioAt(r, radio).streamFaults.push_back({direction, nth, fault});
}

// Also removes the unplugging planned by unplugAtStep, which is stored as stream faults. A radio
// already unplugged stays so.
void clearFaults() {
  Registry &r = registry();
  std::lock_guard<std::mutex> lock(r.mutex);
  for (auto &radio : r.radios) {
    radio->faults.clear();
    radio->streamFaults.clear();
  }
}

void unplug(int radio) {
  Registry &r = registry();
  std::lock_guard<std::mutex> lock(r.mutex);
  radioAt(r, radio).unplugged = true;
}

bool pluggedIn(int radio) {
  Registry &r = registry();
  std::lock_guard<std::mutex> lock(r.mutex);
  return !radioAt(r, radio).unplugged;
}

std::vector<CallRecord> calls(int radio) {
  Registry &r = registry();
  std::lock_guard<std::mutex> lock(r.mutex);
  return radioAt(r, radio).calls;
}

// Takes no lock here: calls(radio) locks and returns a copy, and locking around it would deadlock.
std::vector<CallRecord> calls(int radio, const std::string &operation) {
  std::vector<CallRecord> all = calls(radio), some;
  for (auto &c : all)
    if (c.operation == operation) some.push_back(c);
  return some;
}

void clearCalls(int radio) {
  Registry &r = registry();
  std::lock_guard<std::mutex> lock(r.mutex);
  radioAt(r, radio).calls.clear();
}

OpenHandles openHandles(int radio) {
  Registry &r = registry();
  std::lock_guard<std::mutex> lock(r.mutex);
  Radio &entry = radioAt(r, radio);
  return {entry.rx ? 1 : 0, entry.tx ? 1 : 0};
}

// Totals kept by the registry rather than summed over its radios, so configuring anew does not
// reset them.
OpenHandles openHandles() {
  Registry &r = registry();
  std::lock_guard<std::mutex> lock(r.mutex);
  return {r.liveRx, r.liveTx};
}

int danglingHandleUses() {
  Registry &r = registry();
  std::lock_guard<std::mutex> lock(r.mutex);
  return r.dangling;
}

void recordStream(int radio, bool on) {
  Registry &r = registry();
  std::lock_guard<std::mutex> lock(r.mutex);
  Radio &entry = radioAt(r, radio);
  entry.recordStream = on;
  // Switching off discards the record, so read streamRecord() first.
  if (!on) entry.stream.clear();
}

std::vector<StreamRecord> streamRecord(int radio) {
  Registry &r = registry();
  std::lock_guard<std::mutex> lock(r.mutex);
  return radioAt(r, radio).stream;
}

// Only the samples still kept: element 0 is stream sample firstKept(), not necessarily the first
// one sent. A channel out of range throws.
std::vector<std::complex<std::int16_t>> transmitted(int radio, int channel) {
  Registry &r = registry();
  std::lock_guard<std::mutex> lock(r.mutex);
  const TransmitChannel &t = radioAt(r, radio).transmitted.at(channel);
  return {t.kept.begin(), t.kept.end()};
}

std::vector<std::complex<std::int16_t>> transmittedSince(int radio, int channel,
                                                         std::uint64_t first) {
  Registry &r = registry();
  std::lock_guard<std::mutex> lock(r.mutex);
  const TransmitChannel &t = radioAt(r, radio).transmitted.at(channel);
  // A start that is no longer kept moves up to the oldest sample. With firstKept() 800 and count
  // 1000, first = 500 gives all 200 samples, 900 the last 100 and 1000 none.
  const std::uint64_t from = std::max(first, t.firstKept());
  if (from >= t.count) return {};
  return {t.kept.begin() + static_cast<std::ptrdiff_t>(from - t.firstKept()), t.kept.end()};
}

// Counts from the start of the stream, including samples no longer kept, so it can serve as the
// next `first` of transmittedSince.
std::uint64_t transmittedCount(int radio, int channel) {
  Registry &r = registry();
  std::lock_guard<std::mutex> lock(r.mutex);
  return radioAt(r, radio).transmitted.at(channel).count;
}

// Only stores the limit; samples already kept are not trimmed here.
void setTransmitRetention(std::size_t samples) {
  Registry &r = registry();
  std::lock_guard<std::mutex> lock(r.mutex);
  r.retention = samples;
}

std::size_t transmitRetention() {
  Registry &r = registry();
  std::lock_guard<std::mutex> lock(r.mutex);
  return r.retention;
}

std::uint64_t droppedSamples(int radio) {
  Registry &r = registry();
  std::lock_guard<std::mutex> lock(r.mutex);
  return radioAt(r, radio).droppedSamples;
}

std::uint64_t flagsReported(int radio, Direction direction) {
  Registry &r = registry();
  std::lock_guard<std::mutex> lock(r.mutex);
  const Radio &at = radioAt(r, radio);
  // Anything but tx reads the overruns, Direction::any included.
  return direction == Direction::tx ? at.underrunsReported : at.overrunsReported;
}

BoardState boardState(int radio, Direction direction, int side) {
  if (direction == Direction::any)
    throw std::invalid_argument("usrp_sim: boardState needs Direction::rx or Direction::tx");
  Registry &r = registry();
  std::lock_guard<std::mutex> lock(r.mutex);
  const BoardRuntime &b = radioAt(r, radio).board(direction, side);
  BoardState s;
  s.dbid = b.dbid;
  s.baseband = b.baseband;
  s.gain = b.gain;
  const BoardSpec spec = boardFor(b.dbid, direction);
  // Empty for a board without an antenna choice; otherwise 1 is RX2 and any other value reads as
  // TX/RX.
  s.antenna = spec.antennas() ? (b.antenna == 1 ? "RX2" : "TX/RX") : "";
  s.enabled = b.enabled;
  s.autoTr = b.autoTr;
  return s;
}

}  // namespace usrp_sim
}  // namespace orvane
