// Opening a USB interface of a simulated USRP1, as usrp_basic's constructor does: the radio by
// its number, the firmware and FPGA images (looked up as libusrp looks them up), the claim (one
// receive and one transmit interface per radio) and the USB buffering rules of the libusb build
// being imitated. Also the interface's own figures: rates, bytes per sample time, usb_data_rate.
#include <sys/stat.h>
#if defined(_WIN32)
#include <io.h>
#else
#include <unistd.h>
#endif

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <optional>

#include "messages.h"
#include "receive_signal.h"
#include "sim.h"

#ifndef ORVANE_USRP_SHARE_DIR
#define ORVANE_USRP_SHARE_DIR "/usr/share/usrp"
#endif

namespace orvane {
namespace usrp_sim {
namespace detail {

// --- images ------------------------------------------------------------------------------------

std::string findImage(const std::string &name, int revision) {
  std::vector<std::string> dirs;
  // Set but empty, USRP_PATH is still the first folder: /rev<r>/<name>.
  if (const char *p = std::getenv("USRP_PATH")) dirs.push_back(p);
  dirs.push_back(ORVANE_USRP_SHARE_DIR);
  dirs.push_back("/usr/local/share/usrp");
  for (const std::string &dir : dirs) {
    const std::string path = dir + "/rev" + std::to_string(revision) + "/" + name;
    // As libusrp: whatever may be read, a folder too (whose load then fails).
#if defined(_WIN32)
    if (::_access(path.c_str(), 4) == 0) return path;
#else
    if (::access(path.c_str(), R_OK) == 0) return path;
#endif
  }
  return "";
}

Image readImage(const std::string &path) {
  static const std::string kMarker = "orvane simulated USRP1 image:";
  // No line of an image is longer: an Intel HEX record of 255 data bytes has 521 characters, the
  // simulator's marker and capability lines far fewer. A file with a longer line (a binary file,
  // or gigabytes with no line end) is refused when its first such line reaches this length,
  // without reading on.
  constexpr std::size_t kLongestLine = 1024;
  Image image;
  image.path = path;
  struct stat st;
  if (::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
    image.failure = "Is a directory";
    return image;
  }
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    image.failure = "cannot be read";
    return image;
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
      image.name = trim(line.substr(at + kMarker.size()));
      if (image.name == "std_4rx_0tx.rbf") {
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
    image.failure = "not an image for this radio: line " + std::to_string(lines + 1) +
                    " is longer than any line of an image";
    return image;
  }
  if (!found) {
    image.failure = "not an image for this radio";
    return image;
  }
  image.caps = c;
  return image;
}

// --- USB buffering -----------------------------------------------------------------------------

FusbRules fusbRules(Fusb f) {
  constexpr int KiB = 1024, MiB = 1024 * KiB;
  // largest block, default receive block, default transmit block, buffer per endpoint
  switch (f) {
    case Fusb::windows:
      return {64 * KiB, 64 * KiB, 64 * KiB, 2 * MiB};
    case Fusb::darwin:
      return {32 * KiB, 32 * KiB, 32 * KiB, 2 * MiB};
    case Fusb::generic:
      return {16 * KiB, 16 * KiB, 16 * KiB, 2 * MiB};
    case Fusb::linux_libusb0:
    default:
      return {16 * KiB, 4 * KiB, 16 * KiB, 1 * MiB};
  }
}

// --- the interface -----------------------------------------------------------------------------

}  // namespace detail
}  // namespace usrp_sim

namespace usrp_backend {
using namespace usrp_sim::detail;

Interface::Interface(std::shared_ptr<Radio> r, Direction d, int block, int blocks)
    : radio(std::move(r)), direction(d), blockSize(block), nblocks(blocks), loopCursor(8, 0) {
  Registry &reg = registry();  // lock held by openInterface
  if (direction == Direction::rx) {
    radio->rx = this;
    ++reg.liveRx;
  } else {
    radio->tx = this;
    ++reg.liveTx;
  }
}

Interface::~Interface() {
  Registry &reg = registry();
  std::lock_guard<std::mutex> lock(reg.mutex);
  if (direction == Direction::rx) {
    if (radio->rx == this) radio->rx = nullptr;
    --reg.liveRx;
  } else {
    if (radio->tx == this) radio->tx = nullptr;
    --reg.liveTx;
  }
  ++reg.airVersion;
}

double Interface::sampleRate() const {
  if (direction == Direction::rx) return rxRegs.decim ? kAdcRate / rxRegs.decim : 0;
  return txRegs.interp ? kDacRate / txRegs.interp : 0;
}

int Interface::bytesPerSampleTime() const {
  if (direction == Direction::rx) {
    const int width = (rxRegs.format >> 4) & 0x1F;
    return rxRegs.nchan * 2 * (width == 8 ? 1 : 2);
  }
  return txRegs.nchan * 4;
}

double Interface::usbDataRate() const {
  // libusrp divides the converter rate in integers.
  constexpr unsigned adcRate = 64000000, dacRate = 128000000;
  if (direction == Direction::rx)
    return rxRegs.decim ? adcRate / rxRegs.decim * rxRegs.nchan * 4 : 16e6;
  return txRegs.interp ? dacRate / txRegs.interp * txRegs.nchan * 4 : 16e6;
}

}  // namespace usrp_backend

namespace usrp_sim {
namespace detail {

CallRecord callRecord(const Interface &iface, const char *operation) {
  CallRecord rec;
  rec.direction = iface.direction;
  rec.operation = operation;
  return rec;
}

bool streaming(const Interface *iface) {
  return iface && iface->endpointStarted && iface->pathEnabled;
}

// --- opening -----------------------------------------------------------------------------------

namespace {

CallRecord makeRecord(const OpenRequest &request, bool result) {
  CallRecord rec;
  rec.direction = request.direction;
  rec.operation = "make";
  rec.value = request.rate;
  rec.channel = request.channels;
  rec.word = static_cast<std::uint32_t>(request.mux);
  rec.text = request.fpga + "," + request.firmware;
  rec.blockSize = request.blockSize;
  rec.blockCount = request.blockCount;
  rec.result = result;
  return rec;
}

// What a freed name reads as (see imageName).
constexpr char kFreedName[] = "\xe0\x9c\x4f\x55\x05";

// The name given, else the environment variable's value, else libusrp's default. A name given
// to make of more than 15 bytes is read by libusrp after the string holding it was freed (it
// takes the name by value and keeps the c_str() of that copy): with the C++11 string ABI a name
// that short lives inside the string object and survives, a longer one was on the heap. The
// stand-in shows what the lookup then gets as the same five bytes each time (a free-list link
// where the name began, cut short by its first zero byte), so that no such name is ever found.
std::string imageName(const std::string &given, const char *variable, const char *fallback) {
  constexpr std::size_t kLongestNameInsideTheString = 15;
  if (given.size() > kLongestNameInsideTheString) return std::string(kFreedName);
  if (!given.empty()) return given;
  const char *v = std::getenv(variable);
  return std::string(v && *v ? v : fallback);
}

// Finds an image by name for the radio's revision; "" (with libusrp's message) when missing.
std::string lookUpImage(messages::ImageKind kind, const std::string &name, int revision) {
  const std::string path = findImage(name, revision);
  if (path.empty()) messages::imageNotFound(kind, name);
  return path;
}

// Loads a found image; nothing when it is not one (the reason, then libusrp's line).
std::optional<Image> loadImage(messages::ImageKind kind, const std::string &path) {
  Image image = readImage(path);
  if (!image.failure.empty()) {
    messages::imageNotLoadable(kind, path, image.failure);
    return std::nullopt;
  }
  return image;
}

// libusb's list of the radios on the USB: those plugged in, in the registry's order.
void scanLocked(Registry &reg) {
  reg.bus.clear();
  for (const std::shared_ptr<Radio> &radio : reg.radios)
    if (!radio->unplugged) reg.bus.push_back(radio);
  reg.scanned = true;
}

// An entry of an earlier scan whose radio has left the USB since (unplugged, or taken out of the
// registry).
bool staleLocked(const Registry &reg, const std::shared_ptr<Radio> &radio) {
  return radio->unplugged ||
         std::find(reg.radios.begin(), reg.radios.end(), radio) == reg.radios.end();
}

}  // namespace

std::shared_ptr<Interface> openInterface(const OpenRequest &request) {
  Registry &reg = registry();
  std::lock_guard<std::mutex> lock(reg.mutex);
  const Direction direction = request.direction;
  // The n-th USRP of libusb's list: libusb-1.0 scans the USB at every make, libusb-0.1 at the
  // first and after a firmware load.
  if (reg.libusb == Libusb::v1_0 || !reg.scanned) scanLocked(reg);
  std::shared_ptr<Radio> radio;
  if (request.board >= 0 && request.board < static_cast<int>(reg.bus.size()))
    radio = reg.bus[static_cast<std::size_t>(request.board)];
  if (!radio) {
    messages::noSuchRadio(request.board);
    return nullptr;
  }
  auto fail = [&] {
    recordLocked(*radio, makeRecord(request, false));
    return nullptr;
  };
  if (!staleLocked(reg, radio) && faultLocked(*radio, "make", direction)) return fail();
  const int revision = radio->config.revision;

  using messages::ImageKind;
  const std::string firmwarePath = lookUpImage(
      ImageKind::firmware, imageName(request.firmware, "USRP_FIRMWARE", "std.ihx"), revision);
  if (firmwarePath.empty()) return fail();
  // The firmware goes to the board through its command interface, which a radio gone from the
  // USB since the scan no longer has.
  if (staleLocked(reg, radio)) {
    messages::commandInterfaceFailed();
    messages::loadFailed(ImageKind::firmware, firmwarePath);
    return fail();
  }
  const auto firmware = loadImage(ImageKind::firmware, firmwarePath);
  if (!firmware) return fail();
  const bool firmwareLoaded = radio->firmware == firmware->path;
  messages::imageLoaded(ImageKind::firmware, firmware->path, firmwareLoaded);
  radio->firmware = firmware->path;
  // A board that took new firmware leaves the USB and comes back: libusrp scans it again.
  if (!firmwareLoaded) scanLocked(reg);

  const std::string fpgaPath = lookUpImage(
      ImageKind::fpga, imageName(request.fpga, "USRP_FPGA", "std_2rxhb_2tx.rbf"), revision);
  if (fpgaPath.empty()) return fail();
  const auto fpga = loadImage(ImageKind::fpga, fpgaPath);
  if (!fpga) return fail();
  messages::imageLoaded(ImageKind::fpga, fpga->path, radio->fpga == fpga->path);
  radio->fpga = fpga->path;
  radio->caps = fpga->caps;

  // One claim per interface and board.
  if ((direction == Direction::rx ? radio->rx : radio->tx) != nullptr) {
    messages::interfaceBusy(direction);
    return fail();
  }

  // USB buffering: 0 picks the defaults of the build's libusb flavour.
  const FusbRules rules = fusbRules(reg.fusb);
  int blockSize = request.blockSize, nblocks = request.blockCount;
  if (blockSize < 0 || blockSize > rules.maxBlock || nblocks < 0) return fail();
  if (blockSize == 0)
    blockSize = direction == Direction::rx ? rules.rxDefaultBlock : rules.txDefaultBlock;
  if (nblocks == 0) nblocks = std::max(1, rules.bufferBytes / blockSize);

  auto iface = std::make_shared<Interface>(radio, direction, blockSize, nblocks);
  iface->caps = fpga->caps;
  iface->maxBlock = rules.maxBlock;
  if (direction == Direction::rx)
    iface->receiveSignal.reset(new ReceiveSignal(reg.air.seed, radio->number, radio->rxOpenings++));
  ++reg.airVersion;
  return iface;
}

void finishOpening(Interface &iface, const OpenRequest &request, bool ok) {
  std::lock_guard<std::mutex> lock(registry().mutex);
  recordLocked(*iface.radio, makeRecord(request, ok));
  iface.opening = false;
}

}  // namespace detail
}  // namespace usrp_sim
}  // namespace orvane
