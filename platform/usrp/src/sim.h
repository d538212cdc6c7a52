// Internals of the simulated USRP1: the process-wide registry of radios, the daughterboard
// models, the claimed USB interfaces with their sample streams, and the records tests read.
// One mutex (registry().mutex) guards all of it; functions named *Locked expect it held.
#ifndef ORVANE_USRP_SRC_SIM_H
#define ORVANE_USRP_SRC_SIM_H

#include <array>
#include <atomic>
#include <complex>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "orvane/usrp_sim.h"

class db_base;

namespace orvane {
namespace usrp_sim {
namespace detail {

// --- The USRP1's numbers ---------------------------------------------------------------------

constexpr double kAdcRate = 64e6;            // ADC sampling and FPGA master clock
constexpr double kDacRate = 128e6;           // the codec interpolates x4 from the FPGA
constexpr double kUsbBytesPerSecond = 32e6;  // what the USB 2.0 link sustains, both ways
constexpr int kUsbPacketBytes = 512;         // bulk packet: read / write lengths are multiples

// --- Daughterboards --------------------------------------------------------------------------

// A family of boards with its class (boards/board.h).
struct BoardFamily;

struct GainRange {
  float min, max, step;  // dB
};
struct Band {
  double min, max;  // Hz
};

// What sets a board apart beyond its family and ranges.
enum Quirk : unsigned {
  kIqSwapped = 1,  // I on the second ADC / DAC of the side
  kAntennas = 2,   // selectable receive antennas "TX/RX" and "RX2"
};

struct BoardSpec {
  int dbid;
  const char *name;
  Direction direction;  // rx or tx
  const BoardFamily *family;
  int subdevs;
  GainRange gain;
  Band band;
  unsigned quirks = 0;
  double loStep = 0;  // Flex, TV tuners: the synthesiser's LO step in Hz
  // TV tuners: the first IF (the LO sits this far above the target) and the second IF (where the
  // wanted signal reaches the ADC), and the board's class in libusrp, which its messages name.
  double firstIf = 0, secondIf = 0;
  const char *boardClass = nullptr;
  // An id without a class of its direction: libusrp warns, then treats it as a Basic board.
  bool fallback = false;

  bool iqSwapped() const { return (quirks & kIqSwapped) != 0; }
  bool antennas() const { return (quirks & kAntennas) != 0; }
};

// The board that libusrp instantiates for an id in a slot of the given direction: the empty
// slot's family for -1, a Basic board marked fallback for everything without a class of that
// direction.
BoardSpec boardFor(int dbid, Direction direction);
// Known display name, or nullptr.
const char *knownName(int dbid);
// Ids that the libusrp series being imitated does not know (3.2: 0x43-0x45, 0x52, 0x53, 0x70):
// no name, and the Basic model with libusrp's warning.
bool unknownToThisSeries(int dbid);
// The boards a configuration may name, for messages and name lookup.
const std::vector<BoardSpec> &boardTable();

// v within [lo, hi]; NaN gives lo.
double clamp(double v, double lo, double hi);

// The codec's programmable gain amplifiers: one per ADC on receive, one per DAC on transmit.
struct PgaRange {
  double min, max, step;  // dB
};
constexpr PgaRange kRxPga{0, 20, 1};
constexpr PgaRange kTxPga{-20, 0, 20.0 / 255};
// A gain on a PGA: clamped into the range, then the nearest step above its minimum.
double pgaValue(double gain, const PgaRange &range);

// What a call keeps its caller busy on hardware: in real-time mode the caller waits that long on
// the simulator's clock (lock not held); virtual time goes on at once.
void spendRealTime(double seconds);

struct BoardRuntime {
  int dbid = kNoBoard;
  double baseband = 0;
  double gain = 0;
  int antenna = 0;  // index: 0 = "TX/RX", 1 = "RX2" on boards that have antennas
  bool enabled = false;
  bool autoTr = false;
  double loOffset = 0;
};

// --- FPGA image ------------------------------------------------------------------------------

struct FpgaCaps {
  int nddcs = 2;
  bool rxHalfband = true;
  int nducs = 2;
  bool txHalfband = false;
  // Register layout of the FPGA capability word: ddcs in bits 0-2, rx half-band bit 3, ducs
  // bits 4-6, tx half-band bit 7.
  int word() const {
    return (nddcs & 7) | (rxHalfband ? 8 : 0) | ((nducs & 7) << 4) | (txHalfband ? 0x80 : 0);
  }
};

// --- Transmitted samples ----------------------------------------------------------------------

struct TransmitChannel {
  std::deque<std::complex<std::int16_t>> kept;  // the most recent samples
  std::uint64_t count = 0;                      // all samples ever written
  std::uint64_t firstKept() const { return count - kept.size(); }
};

// --- A radio ---------------------------------------------------------------------------------

}  // namespace detail
}  // namespace usrp_sim
namespace usrp_backend {
class Interface;  // what libusrp's public classes hold (usrp/usrp_basic.h): a claimed interface
}
namespace usrp_sim {
namespace detail {
using usrp_backend::Interface;

struct OperationFault {
  std::string operation;
  Direction direction;
  int times;
  int skip;
};

struct StreamFaultEntry {
  Direction direction;
  std::int64_t nth;  // counted down on every read / write
  StreamFault fault;
};

struct Radio {
  RadioConfig config;
  int number = 0;           // position when attached, for messages
  Interface *rx = nullptr;  // the claimed interfaces
  Interface *tx = nullptr;
  std::array<BoardRuntime, 2> rxBoards, txBoards;
  std::array<double, 4> rxPga{};
  std::array<double, 4> txPga{};
  std::string firmware;  // loaded images ("" before the first open)
  std::string fpga;
  FpgaCaps caps;
  std::array<TransmitChannel, 2> transmitted;
  std::uint64_t rxOpenings = 0;
  std::vector<CallRecord> calls;
  bool recordStream = false;
  std::vector<StreamRecord> stream;
  std::vector<OperationFault> faults;
  std::vector<StreamFaultEntry> streamFaults;
  bool unplugged = false;            // off the USB: every request to it fails
  std::uint64_t droppedSamples = 0;  // receive sample times produced and lost before the host
  // Reads that returned *overrun = true, writes that returned *underrun = true.
  std::uint64_t overrunsReported = 0, underrunsReported = 0;

  BoardRuntime &board(Direction d, int side) {
    return d == Direction::tx ? txBoards[side & 1] : rxBoards[side & 1];
  }
};

// --- Registry --------------------------------------------------------------------------------

struct Registry {
  std::mutex mutex;
  std::vector<std::shared_ptr<Radio>> radios;
  Air air;
  bool realtime = false;
  Fusb fusb = nativeFusb();
  Libusb libusb = Libusb::v0_1;
  // libusrp's list of the radios on the USB, as its last scan found them (libusb-0.1): taken at
  // the first make, again after a make that loaded firmware; false until the first scan.
  bool scanned = false;
  std::vector<std::shared_ptr<Radio>> bus;
  Clock *clock = nullptr;
  std::size_t retention = std::size_t(1) << 22;
  std::atomic<int> dangling{0};  // also counted without the lock (db_base::dbid)
  int liveRx = 0;
  int liveTx = 0;
  std::uint64_t airVersion = 1;  // bumped on every change of air or boards
};

// The registry, initialised from $ORVANE_USRP_CONFIG on first use.
Registry &registry();
Clock &clockLocked();

// Applies a configuration (lock held). Resets records, faults, transmitted samples.
void configureLocked(Registry &r, const Config &config);

// Records a call; returns `result` for convenience.
bool recordLocked(Radio &radio, CallRecord record);
// True when an injected fault hits this call of `operation` (and consumes it), and for every
// call of an unplugged radio.
bool faultLocked(Radio &radio, const std::string &operation, Direction direction);
// Both in one: checks the fault, records the call with result false if it hit.
bool injectedFailure(Radio &radio, const std::string &operation, Direction direction,
                     CallRecord record);
void reportDangling(const char *what);

// --- FUSB ------------------------------------------------------------------------------------

// USB buffering of a libusb flavour: the largest block make() accepts, the blocks that a size of
// 0 picks, and the buffer per endpoint that a block count of 0 fills (at least one block).
struct FusbRules {
  int maxBlock;
  int rxDefaultBlock;
  int txDefaultBlock;
  int bufferBytes;
};
FusbRules fusbRules(Fusb f);

// --- Images ----------------------------------------------------------------------------------

// Resolves a firmware / FPGA image name as libusrp does for a board of hardware revision
// `revision`: $USRP_PATH/rev<r>/<name> (an empty USRP_PATH gives /rev<r>/<name>), then the
// install prefix's share/usrp, then /usr/local/share/usrp; the first readable one (a folder
// included). Empty when not found.
std::string findImage(const std::string &name, int revision);

// A simulator image as read from its file: the name it carries and, for an FPGA image, what the
// FPGA offers. A file that is not one has a failure text instead.
struct Image {
  std::string path;
  std::string name;
  FpgaCaps caps;
  std::string failure;  // "" when the file is an image
};
Image readImage(const std::string &path);

// --- Interfaces and streams --------------------------------------------------------------------

// Settings of a claimed interface that the standard classes program, as the FPGA sees them.
struct RxRegisters {
  unsigned decim = 0;
  int nchan = 1;
  std::uint32_t mux = 0x32103210;
  std::uint32_t format = 0x300;
  std::array<double, 4> ddcFreq{};  // actual (quantised) frequencies
};
struct TxRegisters {
  unsigned interp = 0;
  int nchan = 1;
  std::uint32_t mux = 0x0098;
  std::array<double, 2> ducFreq{};
};

class ReceiveSignal;

}  // namespace detail
}  // namespace usrp_sim

namespace usrp_backend {

using usrp_sim::Direction;
using usrp_sim::detail::FpgaCaps;
using usrp_sim::detail::Radio;
using usrp_sim::detail::ReceiveSignal;
using usrp_sim::detail::RxRegisters;
using usrp_sim::detail::TxRegisters;

class Interface {
 public:
  Interface(std::shared_ptr<Radio> radio, Direction direction, int blockSize, int nblocks);
  ~Interface();  // releases the claim
  Interface(const Interface &) = delete;
  Interface &operator=(const Interface &) = delete;

  std::shared_ptr<Radio> radio;
  Direction direction;
  int blockSize;
  int nblocks;
  FpgaCaps caps;
  bool opening = true;  // inside make: calls are neither recorded nor hit by injected faults
  bool endpointStarted = false;
  bool pathEnabled = false;  // FPGA receive / transmit path
  RxRegisters rxRegs;
  TxRegisters txRegs;

  // Stream state (rx and tx)
  bool sticky = false;  // overrun / underrun bit of the firmware
  long long bytesSincePoll = 0;
  int maxBlock = 16384;  // largest FUSB block of the build's rules
  bool firstWritePending = true;
  double startTime = 0;  // real-time mode: clock at start
  double delivered = 0;  // sample times moved since start
  double queueEnd = 0;   // tx real time: when the queued samples run out
  std::unique_ptr<ReceiveSignal> receiveSignal;
  std::vector<std::uint64_t> loopCursor;  // rx: per rx channel x tx channel, index into tx stream

  // Sample times per second and bytes per sample time on the USB.
  double sampleRate() const;
  int bytesPerSampleTime() const;
  // Bytes per second that libusrp reckons the rate setting moves (usb_data_rate): always at 16
  // bits, 16e6 before a rate is set. The overrun / underrun polls are paced by it.
  double usbDataRate() const;
};

}  // namespace usrp_backend

namespace usrp_sim {
namespace detail {

// A record of a call on the interface, not yet with its result.
CallRecord callRecord(const Interface &iface, const char *operation);

// True while the interface's endpoint and FPGA path both run (false for nullptr).
bool streaming(const Interface *iface);

// Streaming entry points used by usrp_basic_rx::read / usrp_basic_tx::write (lock not held).
int streamRead(Interface &iface, void *buf, int len, bool *overrun);
int streamWrite(Interface &iface, const void *buf, int len, bool *underrun);
void streamWaitForCompletion(Interface &iface);
bool streamStart(Interface &iface);              // endpoint + path
bool streamStop(Interface &iface, bool record);  // record = false when the radio goes away

// What a make() asks for, as given.
struct OpenRequest {
  int board;  // number of the radio in the registry
  Direction direction;
  unsigned rate;  // decimation or interpolation
  int channels;
  int mux;        // -1 for the default
  int blockSize;  // USB buffering, 0 for the defaults
  int blockCount;
  std::string fpga;  // image names, "" for the defaults
  std::string firmware;
};

// Finds the radio, loads its images, claims the interface and applies the USB buffering rules,
// as usrp_basic's constructor does; prints libusrp's messages, and records a failed make.
// nullptr on failure.
std::shared_ptr<Interface> openInterface(const OpenRequest &request);
// Records the outcome of make (lock not held) and ends the opening phase.
void finishOpening(Interface &iface, const OpenRequest &request, bool ok);
// Subdevice number of a handle made by this library (-1 otherwise).
int subdevOf(db_base *board);

}  // namespace detail
}  // namespace usrp_sim
}  // namespace orvane

#endif
