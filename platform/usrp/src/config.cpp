// The YAML description of the simulated radios: keys radios, air, noise, seed, realtime, fusb,
// libusb.
// Errors name the key path and, where yaml-cpp knows it, the line and column; those of a file
// name the file too.
#include <fcntl.h>
#include <sys/stat.h>
#include <yaml-cpp/depthguard.h>
#include <yaml-cpp/yaml.h>
#if defined(_WIN32)
#include <io.h>
#else
#include <unistd.h>
#endif

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <set>
#include <stdexcept>

#include "sim.h"

namespace orvane {
namespace usrp_sim {

namespace {

[[noreturn]] void fail(const std::string &key, const std::string &what, const YAML::Node &node) {
  std::string text = "usrp configuration: '" + key + "': " + what;
  if (node.IsDefined()) {
    const YAML::Mark mark = node.Mark();
    if (mark.line >= 0)
      text += " (line " + std::to_string(mark.line + 1) + ", column " +
              std::to_string(mark.column + 1) + ")";
  }
  throw std::invalid_argument(text);
}

// Returns the text as written, without conversion. A key with nothing after it holds a null node,
// which is not a scalar, so it is refused here rather than taken as empty text.
std::string scalar(const YAML::Node &node, const std::string &key) {
  if (!node.IsScalar()) fail(key, "expected a single value", node);
  return node.Scalar();
}

// The whole text must be consumed: 2.4e9 passes, while 2.4G stops at the G and is refused. Empty
// text needs its own test because strtod leaves end on the terminating zero. The finite test
// refuses inf and nan, and also 1e999, which overflows to infinity.
double number(const YAML::Node &node, const std::string &key) {
  const std::string text = scalar(node, key);
  char *end = nullptr;
  const double v = std::strtod(text.c_str(), &end);
  if (text.empty() || *end != '\0' || !std::isfinite(v))
    fail(key, "expected a number, got '" + text + "'", node);
  return v;
}

// The six words are matched exactly, so True or 1 is an error and not a silent false.
bool flag(const YAML::Node &node, const std::string &key) {
  const std::string text = scalar(node, key);
  if (text == "true" || text == "yes" || text == "on") return true;
  if (text == "false" || text == "no" || text == "off") return false;
  fail(key, "expected true or false, got '" + text + "'", node);
}

// A step of a run, counting from 0: digits only, below the largest 64-bit number.
std::int64_t stepNumber(const YAML::Node &node, const std::string &key) {
  const std::string text = scalar(node, key);
  // strtoll sets errno on overflow but does not clear it on success, so a value left by an earlier
  // call would look like an overflow.
  errno = 0;
  char *end = nullptr;
  const long long v = std::strtoll(text.c_str(), &end, 10);
  // The digit test refuses what strtoll would accept, such as a sign or leading spaces. Base 10
  // makes 010 mean ten, unlike the seed below. The largest accepted step is 9223372036854775806.
  if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos ||
      errno == ERANGE || v == std::numeric_limits<long long>::max())
    fail(key, "expected a step number (a whole number from 0), got '" + text + "'", node);
  return v;
}

// Turns a misspelt key into an error instead of an ignored setting. It relies on DocumentRules
// having run first, which makes sure that the keys are scalars. The key node is passed to fail, so
// the position is that of the name and not of its value.
void onlyKeys(const YAML::Node &map, const std::string &key,
              std::initializer_list<const char *> allowed) {
  for (const auto &entry : map) {
    const std::string name = entry.first.Scalar();
    bool ok = false;
    for (const char *a : allowed) ok = ok || name == a;
    if (!ok) fail(key + "." + name, "unknown key", entry.first);
  }
}

// Takes a name first and falls back to a number when dbidFromName throws. A number is returned as
// it stands, without the direction check that names go through.
int board(const YAML::Node &node, const std::string &key, Direction direction) {
  const std::string text = scalar(node, key);
  int dbid;
  try {
    dbid = dbidFromName(text);
  } catch (const std::invalid_argument &) {
    char *end = nullptr;
    // Base 0 accepts decimal and 0x forms. The range covers the 16-bit ids and the negative ones
    // down to -2, the id dbidFromName gives for invalid EEPROM contents.
    const long v = std::strtol(text.c_str(), &end, 0);
    if (text.empty() || *end != '\0' || v < -2 || v > 0xffff)
      fail(key, "unknown daughterboard '" + text + "'", node);
    return static_cast<int>(v);
  }
  // Refuses a transmit board under rx and the reverse. An id without a table entry passes, since
  // its direction is not known here.
  for (const auto &b : detail::boardTable())
    if (b.dbid == dbid && b.direction != direction)
      fail(key,
           "'" + text + "' is a " + (direction == Direction::rx ? "transmit" : "receive") +
               " daughterboard",
           node);
  return dbid;
}

// Index 0 is side A and index 1 is side B. The braces evaluate left to right, so an error on side
// A is reported before one on side B.
std::array<int, 2> sides(const YAML::Node &node, const std::string &key, Direction direction) {
  if (!node.IsSequence() || node.size() != 2)
    fail(key, "expected a list of two daughterboards (side A, side B)", node);
  return {board(node[0], key + "[0]", direction), board(node[1], key + "[1]", direction)};
}

// The document as a whole, before any key is read, with every alias followed: mappings whose
// keys are plain names given once, nesting within kMaxConfigNesting, and no more than
// kMaxConfigBytes of text with the aliases written out (so that a few lines of aliases cannot
// stand for gigabytes).
class DocumentRules {
 public:
  // Walks the tree depth first, visiting an aliased node again at every place that refers to it,
  // which is how the expanded size is counted. The depth test comes before anything else and so
  // bounds the recursion, whatever the aliases refer to. The top node has depth 0.
  void check(const YAML::Node &node, const std::string &key, int depth) {
    if (depth > kMaxConfigNesting)
      refuse(node, key,
             "lists and mappings nested more than " + std::to_string(kMaxConfigNesting) +
                 " levels deep, the most a radio configuration may nest");
    // A node costs one byte besides its text, so that empty lists and nulls count as well. For
    // example, [a, bc] costs 1 + 2 + 3 = 6.
    std::size_t bytes = 1;
    if (node.IsScalar()) bytes += node.Scalar().size();
    grow(node, key, bytes);
    if (node.IsSequence()) {
      std::size_t i = 0;
      for (const YAML::Node &item : node)
        check(item, key + "[" + std::to_string(i++) + "]", depth + 1);
    } else if (node.IsMap()) {
      // A lookup by name yields a single entry, so without this set a repeated key would lose one
      // of its values silently.
      std::set<std::string> names;
      for (const auto &entry : node) {
        const YAML::Node name = entry.first;
        if (!name.IsScalar()) refuse(name, key, "a key must be a plain name");
        // Top-level keys have no parent path, which gives radios rather than .radios.
        const std::string path = key.empty() ? name.Scalar() : key + "." + name.Scalar();
        if (!names.insert(name.Scalar()).second) fail(path, "key given twice", name);
        // Key names are not passed to check, so their size is added here.
        grow(name, path, 1 + name.Scalar().size());
        check(entry.second, path, depth + 1);
      }
    }
  }

 private:
  // The total runs over the whole document and is tested at each addition, so the walk stops at
  // the first excess instead of expanding everything before it measures.
  void grow(const YAML::Node &node, const std::string &key, std::size_t bytes) {
    expanded_ += bytes;
    if (expanded_ > kMaxConfigBytes)
      refuse(node, key,
             "the configuration grows beyond " + std::to_string(kMaxConfigBytes) +
                 " bytes with its aliases written out, the most a radio configuration may be");
  }
  [[noreturn]] static void refuse(const YAML::Node &at, const std::string &key,
                                  const std::string &what) {
    fail(key.empty() ? "(top)" : key, what, at);
  }

  std::size_t expanded_ = 0;
};

// The bytes of a configuration file. Only a regular file is read, opened so that a FIFO put in
// its place since cannot make the open wait, and at most kMaxConfigBytes of it.
std::string configFileText(const std::string &path) {
  const std::string what = "usrp configuration: cannot read '" + path + "'";
  auto refuse = [&](const std::string &reason) -> void {
    throw std::invalid_argument(what + ": " + reason);
  };
  auto kind = [](const struct stat &st) -> std::string {
    if (S_ISDIR(st.st_mode)) return "a directory";
    if (S_ISCHR(st.st_mode)) return "a character device";
#if defined(S_ISFIFO)
    if (S_ISFIFO(st.st_mode)) return "a FIFO (named pipe)";
#endif
#if defined(S_ISSOCK)
    if (S_ISSOCK(st.st_mode)) return "a socket";
#endif
#if defined(S_ISBLK)
    if (S_ISBLK(st.st_mode)) return "a block device";
#endif
    return "not a file";
  };
  // The path is looked at before it is opened, because opening a device or a FIFO can already have
  // an effect or wait.
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) {
    // For a missing file the message ends after the path, with no reason added.
    if (errno == ENOENT) throw std::invalid_argument(what);
    refuse(std::strerror(errno));
  }
  if (!S_ISREG(st.st_mode)) refuse("it is " + kind(st) + ", not a regular file");
  int flags = O_RDONLY;
#if defined(O_BINARY)
  // Without this flag, Windows would translate line ends and stop at a Ctrl-Z character.
  flags |= O_BINARY;
#endif
#if defined(O_NONBLOCK)
  flags |= O_NONBLOCK;
#endif
#if defined(O_CLOEXEC)
  // Keeps the descriptor from passing to a program started by exec in the meantime.
  flags |= O_CLOEXEC;
#endif
  const int fd = ::open(path.c_str(), flags);
  if (fd < 0) refuse(std::strerror(errno));
  std::string text;
  // Failures after the open are noted here and thrown after the close, so that these paths do not
  // leak the descriptor.
  std::string failure;
  // The path may name something else by now, so the type is tested again on the opened file
  // itself.
  if (::fstat(fd, &st) != 0) {
    failure = std::strerror(errno);
  } else if (!S_ISREG(st.st_mode)) {
    failure = "it is " + kind(st) + ", not a regular file";
  } else {
    char buffer[16384];
    for (;;) {
      const auto n = ::read(fd, buffer, sizeof buffer);
      // A signal that interrupts the read before any data came is no failure, so the read is
      // repeated.
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        failure = std::strerror(errno);
        break;
      }
      if (n == 0) break;
      text.append(buffer, static_cast<std::size_t>(n));
      // Tested after each block, so a file that keeps growing also ends the loop. A file of
      // exactly kMaxConfigBytes is accepted.
      if (text.size() > kMaxConfigBytes) {
        failure = "it is larger than " + std::to_string(kMaxConfigBytes) +
                  " bytes, the most a radio configuration may be";
        break;
      }
    }
  }
  ::close(fd);
  if (!failure.empty()) refuse(failure);
  return text;
}

}  // namespace

// Tries the special names, then the simulated boards, then the other known names, then the form
// for unknown ids. The result can be negative. Throws invalid_argument when nothing matches, which
// board() uses as its cue to try a number.
int dbidFromName(const std::string &name) {
  if (name == "None" || name == "<none>") return kNoBoard;
  if (name == "<invalid EEPROM contents>") return -2;
  for (const auto &b : detail::boardTable())
    if (name == b.name) return b.dbid;
  // Goes upwards through the ids, so a name shared by several of them yields the lowest.
  for (int id = 0; id <= 0xffff; ++id) {
    const char *known = detail::knownName(id);
    if (known && name == known) return id;
  }
  unsigned id = 0;
  char tail = 0;
  // Length 16 leaves four characters for the number and nothing after the bracket: "Unknown
  // (0x0123)" gives 291. Both conversions must succeed. The limit on id also catches a sign, as
  // -001 would wrap to a huge unsigned value.
  if (std::sscanf(name.c_str(), "Unknown (0x%x%c", &id, &tail) == 2 && tail == ')' &&
      name.size() == 16 && id <= 0xffff)
    return static_cast<int>(id);
  throw std::invalid_argument("unknown daughterboard name '" + name + "'");
}

Config parseConfig(const YAML::Node &node) {
  Config config;
  // No configuration at all is valid and gives the defaults. Keys that are absent further down
  // likewise leave their defaults in place.
  if (!node.IsDefined() || node.IsNull()) return config;
  if (!node.IsMap()) fail("(top)", "expected a map of keys", node);
  // Must precede the lookups below, which count on unique, scalar key names and a bounded size.
  DocumentRules().check(node, "", 0);

  if (const YAML::Node radios = node["radios"]) {
    if (!radios.IsSequence()) fail("radios", "expected a list of radios", radios);
    if (radios.size() > kMaxRadios)
      fail("radios",
           std::to_string(radios.size()) + " radios, more than the " + std::to_string(kMaxRadios) +
               " that libusrp numbers (0 to " + std::to_string(kMaxRadios - 1) + ")",
           radios);
    // A given list replaces the default radios instead of adding to them, so an empty list means
    // no radios.
    config.radios.clear();
    for (std::size_t i = 0; i < radios.size(); ++i) {
      const std::string key = "radios[" + std::to_string(i) + "]";
      const YAML::Node r = radios[i];
      if (!r.IsMap())
        fail(key, "expected a map with serial, rx, tx, startup_overrun, unplug_at_step, revision",
             r);
      onlyKeys(r, key, {"serial", "rx", "tx", "startup_overrun", "unplug_at_step", "revision"});
      RadioConfig radio;
      if (const YAML::Node s = r["serial"]) {
        radio.serial = scalar(s, key + ".serial");
        if (radio.serial.size() > 8) fail(key + ".serial", "more than 8 characters", s);
        // Whether char is signed does not matter: a byte above 0x7f is either negative or greater
        // than 0x7e, and is refused both ways.
        for (char c : radio.serial)
          if (c < 0x20 || c > 0x7e) fail(key + ".serial", "not printable ASCII", s);
      }
      if (const YAML::Node rx = r["rx"]) radio.rx = sides(rx, key + ".rx", Direction::rx);
      if (const YAML::Node tx = r["tx"]) radio.tx = sides(tx, key + ".tx", Direction::tx);
      if (const YAML::Node o = r["startup_overrun"])
        radio.startupOverrun = flag(o, key + ".startup_overrun");
      if (const YAML::Node u = r["unplug_at_step"])
        radio.unplugAtStep = stepNumber(u, key + ".unplug_at_step");
      if (const YAML::Node v = r["revision"]) {
        const std::string text = scalar(v, key + ".revision");
        // The order matters: with at most three digits assured, stoi can neither throw nor
        // overflow. 007 gives 7, and 256 is refused.
        if (text.empty() || text.size() > 3 ||
            text.find_first_not_of("0123456789") != std::string::npos || std::stoi(text) > 255)
          fail(key + ".revision", "expected a hardware revision from 0 to 255, got '" + text + "'",
               v);
        radio.revision = std::stoi(text);
      }
      config.radios.push_back(radio);
    }
  }
  if (const YAML::Node air = node["air"]) {
    if (!air.IsSequence()) fail("air", "expected a list of emitters", air);
    for (std::size_t i = 0; i < air.size(); ++i) {
      const std::string key = "air[" + std::to_string(i) + "]";
      const YAML::Node e = air[i];
      if (!e.IsMap()) fail(key, "expected a map with frequency, amplitude", e);
      onlyKeys(e, key, {"frequency", "amplitude", "phase"});
      Emitter emitter;
      // Tested before number() so that the error says missing. The position is the emitter's,
      // since an absent node has none.
      if (!e["frequency"]) fail(key + ".frequency", "missing", e);
      if (!e["amplitude"]) fail(key + ".amplitude", "missing", e);
      emitter.frequency = number(e["frequency"], key + ".frequency");
      emitter.amplitude = number(e["amplitude"], key + ".amplitude");
      if (const YAML::Node p = e["phase"]) emitter.phase = number(p, key + ".phase");
      config.air.emitters.push_back(emitter);
    }
  }
  if (const YAML::Node noise = node["noise"]) {
    config.air.noise = number(noise, "noise");
    // NaN cannot reach this comparison, because number() has refused it.
    if (config.air.noise < 0) fail("noise", "must not be negative", noise);
  }
  if (const YAML::Node seed = node["seed"]) {
    const std::string text = scalar(seed, "seed");
    char *end = nullptr;
    // Base 0 reads 0x10 as 16 and 010 as 8. strtoull would turn -1 into the largest 64-bit number,
    // hence the test for a leading minus.
    const unsigned long long v = std::strtoull(text.c_str(), &end, 0);
    if (text.empty() || *end != '\0' || text[0] == '-')
      fail("seed", "expected a non-negative integer, got '" + text + "'", seed);
    config.air.seed = v;
  }
  if (const YAML::Node realtime = node["realtime"]) config.realtime = flag(realtime, "realtime");
  if (const YAML::Node fusb = node["fusb"]) {
    const std::string text = scalar(fusb, "fusb");
    if (text == "linux")
      config.fusb = Fusb::linux_libusb0;
    else if (text == "windows")
      config.fusb = Fusb::windows;
    else if (text == "darwin")
      config.fusb = Fusb::darwin;
    else if (text == "generic")
      config.fusb = Fusb::generic;
    else
      fail("fusb", "expected linux, windows, darwin or generic, got '" + text + "'", fusb);
  }
  if (const YAML::Node libusb = node["libusb"]) {
    // Compared as text and not as a number, so 1 or 0.10 does not match.
    const std::string text = scalar(libusb, "libusb");
    if (text == "0.1")
      config.libusb = Libusb::v0_1;
    else if (text == "1.0")
      config.libusb = Libusb::v1_0;
    else
      fail("libusb", "expected 0.1 or 1.0, got '" + text + "'", libusb);
  }
  return config;
}

Config parseConfigFile(const std::string &path) {
  const std::string text = configFileText(path);
  const std::string prefix = "usrp configuration: ";
  YAML::Node node;
  try {
    node = YAML::Load(text);
  } catch (const YAML::DeepRecursion &e) {
    // DeepRecursion derives from YAML::Exception, so it has to be caught before it. It comes from
    // yaml-cpp's own guard while the text is loaded, before DocumentRules can measure the depth,
    // and is worded like the refusal there.
    throw std::invalid_argument(prefix + path + ": lists and mappings nested more than " +
                                std::to_string(kMaxConfigNesting) +
                                " levels deep, the most a radio configuration may nest (line " +
                                std::to_string(e.mark.line + 1) + ")");
  } catch (const YAML::Exception &e) {
    throw std::invalid_argument(prefix + path + ": " + e.what());
  }
  try {
    return parseConfig(node);
  } catch (const std::invalid_argument &e) {
    // "usrp configuration: 'KEY': ..." names the file as well.
    std::string message = e.what();
    // The prefix is removed so that it does not appear twice: "usrp configuration: 'noise': ..."
    // becomes "usrp configuration: PATH: 'noise': ...".
    if (message.compare(0, prefix.size(), prefix) == 0) message.erase(0, prefix.size());
    throw std::invalid_argument(prefix + path + ": " + message);
  }
}

// Parsing finishes before configure is called, so a configuration that is refused changes nothing.
void loadConfig(const YAML::Node &node) { configure(parseConfig(node)); }
void loadConfigFile(const std::string &path) { configure(parseConfigFile(path)); }

}  // namespace usrp_sim
}  // namespace orvane
