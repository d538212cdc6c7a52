// The process-wide registry of simulated radios and the control/inspection API of usrp_sim.h:
// configuration, faults, call and stream records, image lookup and USB buffering rules.
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>

#include "sim.h"

#ifndef ORVANE_USRP_SHARE_DIR
#define ORVANE_USRP_SHARE_DIR "/usr/share/usrp"
#endif

namespace orvane {
namespace usrp_sim {
namespace detail {

namespace {

class SteadyClock : public Clock {
 public:
  double now() override {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
  }
  void sleepUntil(double seconds) override {
    const double delay = seconds - now();
    if (delay > 0) std::this_thread::sleep_for(std::chrono::duration<double>(delay));
  }
};

SteadyClock &steadyClock() {
  static SteadyClock *clock = new SteadyClock;
  return *clock;
}

const char *const kOperations[] = {
    "make",         "set_mux",        "start",           "stop",
    "tune",         "set_freq",       "set_gain",        "select_rx_antenna",
    "set_enable",   "set_auto_tr",    "set_format",      "set_rx_freq",
    "set_tx_freq",  "set_decim_rate", "set_interp_rate", "set_nchannels",
    "serial_number"};

Radio &radioAt(Registry &r, int radio) {
  if (radio < 0 || radio >= static_cast<int>(r.radios.size()))
    throw std::out_of_range("usrp_sim: no radio " + std::to_string(radio));
  return *r.radios[radio];
}

bool matches(Direction want, Direction have) {
  return want == Direction::any || have == Direction::any || want == have;
}

}  // namespace

Registry *makeRegistry() {
  auto *reg = new Registry;
  const Config defaults;
  configureLocked(*reg, defaults);
  const char *path = std::getenv(kConfigEnvironmentVariable);
  if (path && *path) {
    try {
      const Config fromFile = parseConfigFile(path);
      configureLocked(*reg, fromFile);
    } catch (const std::exception &e) {
      std::fprintf(stderr, "orvane usrp: %s=%s: %s\n", kConfigEnvironmentVariable, path, e.what());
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

Clock &clockLocked() {
  Registry &r = registry();
  return r.clock ? *r.clock : steadyClock();
}

void configureLocked(Registry &r, const Config &config) {
  r.radios.clear();
  for (const RadioConfig &rc : config.radios) {
    auto radio = std::make_shared<Radio>();
    radio->config = rc;
    radio->number = static_cast<int>(r.radios.size());
    for (int side = 0; side < 2; ++side) {
      radio->rxBoards[side].dbid = rc.rx[side];
      radio->txBoards[side].dbid = rc.tx[side];
    }
    r.radios.push_back(radio);
  }
  r.air = config.air;
  r.realtime = config.realtime;
  r.fusb = config.fusb;
  r.dangling = 0;
  ++r.airVersion;
}

bool recordLocked(Radio &radio, CallRecord record) {
  const bool result = record.result;
  radio.calls.push_back(std::move(record));
  return result;
}

bool faultLocked(Radio &radio, const std::string &operation, Direction direction) {
  for (auto it = radio.faults.begin(); it != radio.faults.end(); ++it) {
    if (it->operation != operation || !matches(it->direction, direction)) continue;
    if (it->skip > 0) {
      --it->skip;
      return false;
    }
    if (--it->times <= 0) radio.faults.erase(it);
    return true;
  }
  return false;
}

bool injectedFailure(Radio &radio, const std::string &operation, Direction direction,
                     CallRecord record) {
  if (!faultLocked(radio, operation, direction)) return false;
  record.result = false;
  recordLocked(radio, std::move(record));
  return true;
}

void reportDangling(const char *what) {
  ++registry().dangling;
  std::fprintf(stderr, "usrp_sim: %s called on a daughterboard handle whose radio is gone\n", what);
}

FusbRules fusbRules(Fusb f) {
  switch (f) {
    case Fusb::windows:
      return {64 * 1024, 64 * 1024, 64 * 1024, 2 * 1024 * 1024, 32, 32};
    case Fusb::darwin:
      return {32 * 1024, 32 * 1024, 32 * 1024, 2 * 1024 * 1024, 64, 64};
    case Fusb::generic:
      return {16 * 1024, 16 * 1024, 16 * 1024, 2 * 1024 * 1024, 128, 128};
    case Fusb::linux_libusb0:
    default:
      return {16 * 1024, 4 * 1024, 16 * 1024, 1024 * 1024, 256, 64};
  }
}

std::string findImage(const std::string &name) {
  std::vector<std::string> dirs;
  if (const char *p = std::getenv("USRP_PATH"))
    if (*p) dirs.push_back(p);
  dirs.push_back(ORVANE_USRP_SHARE_DIR);
  dirs.push_back("/usr/local/share/usrp");
  for (const std::string &dir : dirs) {
    const std::string path = dir + "/rev4/" + name;
    struct stat st;
    if (::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) return path;
  }
  return "";
}

bool readImage(const std::string &path, std::string *imageName, FpgaCaps *caps,
               std::string *reason) {
  static const std::string kMarker = "orvane simulated USRP1 image:";
  // No line of an image is longer: an Intel HEX record of 255 data bytes has 521 characters, the
  // simulator's marker and capability lines far fewer. A file with a longer line (a binary file,
  // or gigabytes with no line end) is refused when its first such line reaches this length,
  // without reading on.
  constexpr std::size_t kLongestLine = 1024;
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    *reason = "cannot be read";
    return false;
  }
  std::string line;
  bool found = false;
  FpgaCaps c;
  int lines = 0;
  auto trim = [](std::string s) {
    const char *ws = " \t\r\n";
    s.erase(0, s.find_first_not_of(ws));
    s.erase(s.find_last_not_of(ws) + 1);
    return s;
  };
  bool tooLong = false;
  auto nextLine = [&] {
    line.clear();
    std::streambuf *buffer = in.rdbuf();
    for (auto ch = buffer->sbumpc(); ch != std::char_traits<char>::eof(); ch = buffer->sbumpc()) {
      if (ch == '\n') return true;
      if (line.size() == kLongestLine) {
        tooLong = true;
        return false;
      }
      line.push_back(static_cast<char>(ch));
    }
    return !line.empty();
  };
  while (nextLine() && ++lines < 64) {
    if (!found) {
      const auto at = line.find(kMarker);
      if (at == std::string::npos) continue;
      found = true;
      *imageName = trim(line.substr(at + kMarker.size()));
      if (*imageName == "std_4rx_0tx.rbf") {
        c.nddcs = 4;
        c.rxHalfband = false;
        c.nducs = 0;
      }
      continue;
    }
    // Optional capability lines after the marker: "ddcs: 4", "rx_halfband: no", ...
    const auto colon = line.find(':');
    if (colon == std::string::npos) continue;
    const std::string key = trim(line.substr(0, colon)), value = trim(line.substr(colon + 1));
    const bool yes = value == "yes" || value == "true";
    if (key == "ddcs") c.nddcs = std::atoi(value.c_str());
    if (key == "ducs") c.nducs = std::atoi(value.c_str());
    if (key == "rx_halfband") c.rxHalfband = yes;
    if (key == "tx_halfband") c.txHalfband = yes;
  }
  if (tooLong) {
    *reason = "not an image for this radio: line " + std::to_string(lines + 1) +
              " is longer than any line of an image";
    return false;
  }
  if (!found) {
    *reason = "not an image for this radio";
    return false;
  }
  *caps = c;
  return true;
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

void reset() {
  const Config defaults;
  configure(defaults);
}

void configure(const Config &config) {
  Registry &r = registry();
  std::lock_guard<std::mutex> lock(r.mutex);
  configureLocked(r, config);
}

Config currentConfig() {
  Registry &r = registry();
  std::lock_guard<std::mutex> lock(r.mutex);
  Config c;
  c.radios.clear();
  for (const auto &radio : r.radios) c.radios.push_back(radio->config);
  c.air = r.air;
  c.realtime = r.realtime;
  c.fusb = r.fusb;
  return c;
}

int attachRadio(const RadioConfig &radio) {
  Registry &r = registry();
  std::lock_guard<std::mutex> lock(r.mutex);
  auto entry = std::make_shared<Radio>();
  entry->config = radio;
  entry->number = static_cast<int>(r.radios.size());
  for (int side = 0; side < 2; ++side) {
    entry->rxBoards[side].dbid = radio.rx[side];
    entry->txBoards[side].dbid = radio.tx[side];
  }
  r.radios.push_back(entry);
  return entry->number;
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

void setClock(Clock *clock) {
  Registry &r = registry();
  std::lock_guard<std::mutex> lock(r.mutex);
  r.clock = clock;
}

void failOperation(int radio, const std::string &operation, Direction direction, int times,
                   int skip) {
  if (std::find(std::begin(kOperations), std::end(kOperations), operation) == std::end(kOperations))
    throw std::invalid_argument("usrp_sim: unknown operation '" + operation + "'");
  Registry &r = registry();
  std::lock_guard<std::mutex> lock(r.mutex);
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

void clearFaults() {
  Registry &r = registry();
  std::lock_guard<std::mutex> lock(r.mutex);
  for (auto &radio : r.radios) {
    radio->faults.clear();
    radio->streamFaults.clear();
  }
}

std::vector<CallRecord> calls(int radio) {
  Registry &r = registry();
  std::lock_guard<std::mutex> lock(r.mutex);
  return radioAt(r, radio).calls;
}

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
  if (!on) entry.stream.clear();
}

std::vector<StreamRecord> streamRecord(int radio) {
  Registry &r = registry();
  std::lock_guard<std::mutex> lock(r.mutex);
  return radioAt(r, radio).stream;
}

std::vector<std::complex<std::int16_t>> transmitted(int radio, int channel) {
  Registry &r = registry();
  std::lock_guard<std::mutex> lock(r.mutex);
  const TransmitChannel &t = radioAt(r, radio).transmitted.at(channel);
  return {t.kept.begin(), t.kept.end()};
}

std::uint64_t transmittedCount(int radio, int channel) {
  Registry &r = registry();
  std::lock_guard<std::mutex> lock(r.mutex);
  return radioAt(r, radio).transmitted.at(channel).count;
}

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
  s.antenna = spec.antennas ? (b.antenna == 1 ? "RX2" : "TX/RX") : "";
  s.enabled = b.enabled;
  s.autoTr = b.autoTr;
  return s;
}

}  // namespace usrp_sim
}  // namespace orvane
