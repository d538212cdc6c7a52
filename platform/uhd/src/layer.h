// Internals of the layer over UHD: the process-wide table of radios (one device per radio,
// shared by every receiver, transmitter and dialog of the process), and the state a libusrp
// radio object holds (orvane::usrp_backend::Interface): its front ends, rate, channels, the
// settings of each front end and its stream.
#ifndef ORVANE_UHD_SRC_LAYER_H
#define ORVANE_UHD_SRC_LAYER_H

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "orvane/uhd_device.h"

namespace orvane {
namespace uhd_layer {

// The 64 MHz and 128 MHz of the USRP1's converters, from which the blocks reckon their rates,
// and the master clocks that give such rates exactly on radios that can run at them: 32 MHz every
// one, 16 MHz (for a radio that cannot take 32, e.g. a B210 with two channels, 30.72 MHz at
// most) every decimation that is a multiple of 4 and interpolation that is a multiple of 8.
constexpr double kReceiveClock = 64e6;
constexpr double kTransmitClock = 128e6;
constexpr double kExactMasterClocks[] = {32e6, 16e6};
// How long a timed start of two or more channels lies ahead, and how long a read or write waits
// for the radio beyond it.
constexpr double kTimedStartDelay = 0.1;
constexpr double kStreamTimeout = 1.0;

// A radio of the process: its device and which of its directions are claimed.
struct Radio {
  std::string arguments;
  std::shared_ptr<Device> device;
  std::mutex mutex;  // the device's calls
  bool rxClaimed = false;
  bool txClaimed = false;
  bool masterClockChosen = false;
};

// Radio `number`: its UHD device arguments (the number-th entry of ORVANE_UHD_DEVICES, else
// the number-th radio UHD finds, by serial); throws std::runtime_error saying why there is none.
std::string deviceArguments(int number);
// The process's radio for those arguments, opened on first use; throws with UHD's reason.
std::shared_ptr<Radio> openRadio(const std::string &arguments);

// The front ends a direction of the layer offers: side (0 = A, 1 = B) and subdevice k = the
// k-th front end of that slot; on a radio with one slot and two transmit front ends, side B is
// the second of them.
struct Place {
  int side = 0;
  int subdevice = 0;
  std::size_t frontEnd = 0;  // index into the direction's front ends
};
std::vector<Place> placesOf(Direction direction, const std::vector<FrontEnd> &frontEnds);
// "A:0 A:1" for the front ends given.
std::string subdevSpec(const std::vector<FrontEnd> &frontEnds, const std::vector<std::size_t> &use);

// The layer's own multiplexer words. Receive: channel c's byte is 0xC0 | side << 3 | subdevice
// (its high nibble is never 0xF, so the blocks add no fill); transmit: side A 0x0041, side B
// 0x0400, and the blocks' word for A as channel 0 and B as channel 1 is their OR plus 0x2200.
std::uint32_t receiveMuxCode(int side, int subdevice);
std::uint32_t transmitMuxCode(int side);
// The places a word names, one per channel, or nullopt for a word the layer did not hand out.
std::optional<std::vector<Place>> decodeReceiveMux(std::uint32_t word, int channels,
                                                   const std::vector<Place> &places);
std::optional<std::vector<Place>> decodeTransmitMux(std::uint32_t word, int channels,
                                                    const std::vector<Place> &places);

// Board ids for usrp_dbid_to_string: UHD's id of a front end where it has one, else one of the
// layer's own from 0x10000 on; either way the id names the front end's board as UHD calls it.
int registerBoard(int id, const std::string &name);
std::optional<std::string> boardName(int id);

// Lines on standard error, the layer's own: "UHD radio N: ...".
void report(int radio, const std::string &text);

// Keeps UHD's console output at the layer's level (warnings by default; ORVANE_UHD_LOG_LEVEL
// trace|debug|info|warning|error|fatal|off changes it). Called before any device is made.
void setUpUhdLogging();

}  // namespace uhd_layer

namespace usrp_backend {

// What a receive or transmit object holds.
class Interface {
 public:
  using Direction = uhd_layer::Direction;

  Interface(int number, std::shared_ptr<uhd_layer::Radio> radio, Direction direction);
  ~Interface();  // releases the claim, stops a running stream
  Interface(const Interface &) = delete;
  Interface &operator=(const Interface &) = delete;

  int number;
  std::shared_ptr<uhd_layer::Radio> radio;
  Direction direction;
  std::vector<uhd_layer::FrontEnd> frontEnds;  // of this direction, the default spec's order
  std::vector<uhd_layer::Place> places;
  std::vector<std::size_t> selected;  // channel c = frontEnds[selected[c]]
  double rate = 0;                    // sample rate in S/s
  int blockSize = 0;                  // libusrp's FUSB block size as asked (0: its default)
  bool channelsChosen = false;        // set_mux picked them (else the first ones at start)
  std::vector<double> lo;             // per front end: the LO of its last tune (NaN: none)

  // Settings per front end, applied to its channel again when the channels change.
  struct Settings {
    std::optional<double> gain;
    std::optional<double> target;  // tuned frequency
    std::string antenna;
  };
  std::vector<Settings> settings;

  int width = 16;  // bits per value the reader gets
  int shift = 0;
  std::string wireFormat = "sc16";
  bool started = false;
  bool firstSend = true;
  std::unique_ptr<uhd_layer::RxStream> rxStream;
  std::unique_ptr<uhd_layer::TxStream> txStream;
  std::vector<std::vector<uhd_layer::Sample>> channelBuffers;

  // The channel a front end has now: its position in `selected` when it is one of them, else
  // none (it is then set when it is selected).
  std::optional<std::size_t> channelOf(std::size_t frontEnd) const;
  // Selects the channels' front ends (subdevice spec, rate and each one's settings again).
  bool select(const std::vector<std::size_t> &frontEndsInOrder);
  bool setRate(double wanted, const char *what, unsigned divider, double clock);
  bool setGain(std::size_t frontEnd, double gain);
  bool tune(std::size_t frontEnd, double target, uhd_layer::TuneOutcome &outcome);
  bool setAntenna(std::size_t frontEnd, const std::string &name);
  uhd_layer::Range gainRange(std::size_t frontEnd);
  uhd_layer::Range frequencyRange(std::size_t frontEnd);
  std::vector<std::string> antennas(std::size_t frontEnd);

  bool start();
  bool stop();
  int read(void *buf, int len, bool *overrun);
  int write(const void *buf, int len, bool *underrun);

 private:
  bool applySettings(std::size_t frontEnd);
  bool tuneLocked(std::size_t frontEnd, double target, uhd_layer::TuneOutcome &outcome);
  // Where a shared LO would put the other tuned channel's front end, if it is one.
  std::optional<std::size_t> otherTunedOnSharedLo(std::size_t frontEnd) const;
};

}  // namespace usrp_backend
}  // namespace orvane

#endif
