// Control and inspection of the simulated USRP1 radios behind the libusrp stand-in: which radios
// are attached, what the receivers hear, faults to inject, and records of what the radios were
// asked to do and what they streamed. For tests and tools; system code never includes this.
// All functions are thread-safe; they act on the one process-wide registry of the library.
#ifndef ORVANE_USRP_SIM_H
#define ORVANE_USRP_SIM_H

#include <array>
#include <complex>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace YAML {
class Node;
}

namespace orvane {
namespace usrp_sim {

// Daughterboard ids: a USRP_DBID_* value of <usrp/usrp_dbid.h>, -1 for no board.
constexpr int kNoBoard = -1;
// Not a board libusrp knows: a side whose list in usrp_basic::db() is empty. Real libusrp always
// lists at least the Basic fallback; tests use this to reach a block's missing-subdevice path.
constexpr int kNoSubdevices = -1000;

// One attached USRP1.
struct RadioConfig {
  std::string serial = "4f3a0b12";  // up to 8 printable characters; "" = no serial descriptor
  // Board ids in the receive and transmit slots of side A ([0]) and side B ([1]).
  std::array<int, 2> rx = {0x0001, 0x0007};  // Basic Rx, Flex 2400 Rx
  std::array<int, 2> tx = {0x0000, 0x000b};  // Basic Tx, Flex 2400 Tx
  // The FPGA flags an overrun as receiving starts, as it often does on hardware; libusrp reports
  // it at its first poll of the flag. Off: a receiver starts without one.
  bool startupOverrun = false;
  // The radio is unplugged from the USB as a block moves its frame of this step (counting from
  // 0, one read or write per step): its (unplugAtStep + 1)-th read or (unplugAtStep + 1)-th
  // write, whichever comes first, fails, and so does everything after it (see unplug()). The
  // transfers of steps 0 to unplugAtStep - 1 go through. -1: never.
  std::int64_t unplugAtStep = -1;
  // The board's hardware revision, the low byte of its USB bcdDevice (0..255): libusrp looks its
  // images up in rev<revision>/. Production boards are revision 4.
  int revision = 4;
};

// A carrier in the air at an absolute frequency. Amplitude in ADC counts: a quadrature
// subdevice delivers |I + jQ| = amplitude, a real (single-ADC) subdevice a cosine of that
// amplitude, i.e. amplitude / 2 at the emitter and at its mirror image.
struct Emitter {
  double frequency = 0;  // Hz
  double amplitude = 0;  // counts
  double phase = 0;      // rad at stream time 0
};

struct Air {
  std::vector<Emitter> emitters;
  double noise = 0;        // standard deviation of I and of Q in counts, per output sample
  std::uint64_t seed = 1;  // noise of radio r, stream opening k, channel c is a function of these
};

// USB buffering rules of the libusrp build being imitated.
enum class Fusb { linux_libusb0, windows, darwin, generic };
Fusb nativeFusb();  // the row for the platform this library was built for

// How libusrp finds the radios on the USB, by the libusb it was built with. v0_1 (libusb-0.1:
// Linux's default in 3.3, the only choice in the 3.2 series and on Windows, libusb-win32): the
// bus is scanned at the first make of the process and again only after a make loaded firmware
// that was not loaded yet; a radio plugged in later is not found ("usrp: failed to find
// usrp[N]"), and one unplugged keeps its number, its make failing with
// "open_nth_cmd_interface: open_cmd_interface failed" and "usrp: failed to load firmware PATH.".
// v1_0 (libusb-1.0, 3.3 only): every make scans afresh.
enum class Libusb { v0_1, v1_0 };

struct Config {
  std::vector<RadioConfig> radios = {RadioConfig{}};
  Air air;
  bool realtime = false;
  Fusb fusb = nativeFusb();
  Libusb libusb = Libusb::v0_1;
};

// --- Configuration -------------------------------------------------------------------------

// Back to the default: radio 0 = RadioConfig{}, empty air, noise 0, seed 1, virtual time,
// native USB rules, libusb-0.1; clears faults, records and the transmitted samples, and forgets
// the scan of the USB, as a new process would. Handles still open keep
// working on the radios they opened, which are no longer in the registry.
void reset();
// reset(), then the given configuration.
void configure(const Config &config);
Config currentConfig();

// Appends a radio (plugs it in); returns its number. Every function here names a radio by that
// number, its position in the registry. make() counts the radios plugged in at libusrp's last
// scan of the USB (see Libusb), as libusb enumerates the USB: with libusb-1.0, once radio 0 of
// two is unplugged, make(0, ...) opens radio 1.
int attachRadio(const RadioConfig &radio);
// Removes every radio (open handles keep theirs); make() then fails for every number (with
// libusb-0.1, a number of the last scan of the USB as an unplugged radio's does).
void detachAll();
int radioCount();

void setAir(const Air &air);
void setRealtime(bool on);
void setFusb(Fusb fusb);
void setLibusb(Libusb libusb);
// Forgets libusrp's scan of the USB, as when libusrp is unloaded and loaded again (MATLAB
// restarted, or every module that links it cleared): the next make scans afresh. A test program
// that links this library holds it loaded, so clearing the modules in the emulated host does not
// do it; this call stands for it.
void libraryReloaded();

// Daughterboard id for a libusrp board name ("Basic Rx", "Flex 2400 Tx", ...); "None" and
// "<none>" give -1. Throws std::invalid_argument naming the text for an unknown name.
int dbidFromName(const std::string &name);

// Parses the keys radios, air, noise, seed, realtime (and fusb, libusb) of a map; other keys are
// ignored. Throws std::invalid_argument naming the key (and the line and column) on bad input.
// Missing keys keep their defaults.
// The document's own rules come first: keys given once, nesting at most kMaxConfigNesting deep,
// at most kMaxConfigBytes with its aliases written out, at most kMaxRadios radios (libusrp's
// radio numbers are 0 to 1023).
Config parseConfig(const YAML::Node &node);
// The same for a file, whose messages name it: "usrp configuration: PATH: 'KEY': ...". Only a
// regular file of at most kMaxConfigBytes is read; anything else (a directory, a FIFO, which is
// never waited for, a device) is refused with what it is.
Config parseConfigFile(const std::string &path);
constexpr std::size_t kMaxConfigBytes = 1 << 20;
constexpr int kMaxConfigNesting = 100;
constexpr std::size_t kMaxRadios = 1024;
// configure(parseConfig(...)).
void loadConfig(const YAML::Node &node);
void loadConfigFile(const std::string &path);
// Without any call above, the first use of the library (make or any function here) loads the
// file named by this environment variable, if set. A bad file is reported on stderr and leaves
// no radio attached.
constexpr const char *kConfigEnvironmentVariable = "ORVANE_USRP_CONFIG";

// --- Time ----------------------------------------------------------------------------------

// The clock of real-time mode. Tests install one that advances only when told to.
class Clock {
 public:
  virtual ~Clock() = default;
  virtual double now() = 0;                     // seconds
  virtual void sleepUntil(double seconds) = 0;  // returns when now() >= seconds
};
// nullptr restores the steady system clock. The clock must outlive its use.
void setClock(Clock *clock);

// --- Faults --------------------------------------------------------------------------------

enum class Direction { any, rx, tx };

// Makes the next `times` calls of an operation on radio `radio` fail, after `skip` calls that
// still succeed. Operations: "make", "set_mux", "start", "stop", "tune", "set_freq",
// "set_gain", "select_rx_antenna", "set_enable", "set_auto_tr", "set_format", "set_rx_freq",
// "set_tx_freq", "set_decim_rate", "set_interp_rate", "set_nchannels", "serial_number".
// A failing make returns an empty pointer, a failing bool call false, "serial_number" "".
// Throws std::invalid_argument for an unknown operation name.
void failOperation(int radio, const std::string &operation, Direction direction = Direction::any,
                   int times = 1, int skip = 0);

enum class StreamFault {
  shortRead,  // read/write moves only half the bytes (rounded down to 512, at least 0)
  overrun,    // that read reports *overrun = true
  underrun,   // that write reports *underrun = true
  error,      // returns -1 and moves nothing
  unplug      // the radio is unplugged as that transfer begins: see unplug()
};
// The nth read (Direction::rx) or write (Direction::tx) from now on radio `radio` (1 = the next).
void failStream(int radio, Direction direction, int nth, StreamFault fault);
// Clears the faults of failOperation and failStream, and a configured unplugAtStep not yet
// reached. A radio already unplugged stays so.
void clearFaults();

// Unplugs radio `radio` from the USB now, as libusrp sees it: from here on a read or write of a
// started stream prints libusb's line for the failed bulk transfer on stderr and returns -1
// (a transfer waiting on the clock in real-time mode fails as its wait ends); start() and stop()
// print libusrp's "usrp_basic_rx: failed to start end point" ("... stop ...", usrp_basic_tx
// alike) and return false; every other call that failOperation names fails as an injected fault
// does (tune false, serial_number ""); make() no longer finds the radio once the USB is scanned
// again, and fails on it until then (see Libusb). Open handles keep their
// objects and release them as usual. It stays unplugged until the next configure() or reset().
void unplug(int radio);
bool pluggedIn(int radio);

// --- Records -------------------------------------------------------------------------------

// One call into a radio, in order. Calls made inside make are not recorded (the make is, with
// value = decimation or interpolation, channel = channel count, word = mux as given, text =
// "fpga,firmware" as given).
struct CallRecord {
  Direction direction = Direction::any;
  std::string operation;  // names as for failOperation ("serial_number" only when it failed),
                          // plus "set_pga", "set_fpga_mode", "set_ddc_phase", "shutdown"
  int channel = -1;       // tune, set_rx_freq, set_tx_freq, set_ddc_phase, set_pga (amp), make
  int side = -1;          // daughterboard calls and tune: 0 = A, 1 = B
  int subdev = -1;
  double value = 0;        // frequency (tune: target), gain, enable flag, rate, channel count
  std::uint32_t word = 0;  // mux word, format word, fpga mode
  std::string text;        // antenna name; make: "FPGA image,firmware"
  int blockSize = -1;      // make: the USB block size and block count asked for
  int blockCount = -1;
  bool result = false;
};
std::vector<CallRecord> calls(int radio);
std::vector<CallRecord> calls(int radio, const std::string &operation);
void clearCalls(int radio);

struct OpenHandles {
  int rx = 0;  // live usrp_standard_rx objects on the radio (0 or 1)
  int tx = 0;
};
OpenHandles openHandles(int radio);
OpenHandles openHandles();  // summed over all radios, including detached ones still alive

// Uses of a daughterboard handle after its radio was destroyed (undefined in libusrp; the
// stand-in reports each on stderr and counts it here).
int danglingHandleUses();

// What a read or write moved, recorded when recordStream(radio, true).
struct StreamRecord {
  Direction direction = Direction::rx;
  int length = 0;                   // bytes asked for
  int result = 0;                   // return value
  bool flag = false;                // *overrun / *underrun as reported
  std::vector<std::uint8_t> bytes;  // bytes delivered (rx) or accepted (tx)
};
void recordStream(int radio, bool on);
std::vector<StreamRecord> streamRecord(int radio);

// Samples written to transmit channel `channel` of the radio, in order (the most recent
// `transmitRetention()` samples per channel; the count covers all).
std::vector<std::complex<std::int16_t>> transmitted(int radio, int channel);
std::uint64_t transmittedCount(int radio, int channel);
// The samples sent from the `first`-th on (counting from 0 as transmittedCount does), as far as
// they are still kept: a reader that keeps up takes each sample once, in constant memory.
std::vector<std::complex<std::int16_t>> transmittedSince(int radio, int channel,
                                                         std::uint64_t first);
void setTransmitRetention(std::size_t samples);  // default 1 << 22 per channel
std::size_t transmitRetention();

// Sample times (so samples per channel) that the receiver of radio `radio` produced and the host
// never got, over every opening since the last configure(): in real-time mode what no longer fit
// the host's ring of USB blocks, in either time mode the share of a stream beyond the USB's rate.
// libusrp only reports the overrun bit, at most once per poll, so this is the loss the flags
// understate. A transmitter loses nothing: an underrun holds the DACs.
std::uint64_t droppedSamples(int radio);
// How many reads (Direction::rx) returned *overrun = true, or writes (Direction::tx) *underrun =
// true, over every opening since the last configure(): the flags the host was told of, each of
// which a block prints as "uO" or "uU".
std::uint64_t flagsReported(int radio, Direction direction);

// State of a daughterboard as the simulation sees it, for checks beyond the call record.
struct BoardState {
  int dbid = kNoBoard;
  double baseband = 0;   // last successful set_freq
  double gain = 0;       // after clamping
  std::string antenna;   // receive antenna in use ("" where the board has none)
  bool enabled = false;  // transmitter switched on
  bool autoTr = false;
};
BoardState boardState(int radio, Direction direction, int side);

}  // namespace usrp_sim
}  // namespace orvane

#endif
