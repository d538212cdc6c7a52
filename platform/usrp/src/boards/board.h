// What every daughterboard class of the simulated USRP1 shares, and how a family of boards is
// described. A family (Basic, LF, TV tuners, DBS Rx, Flex, WBX, XCVR2450) is one class derived
// from SimBoard, in a file of its own, that holds the board's own rules: how set_freq tunes it and
// how long that takes, what set_gain does and refuses, whether it has a transmit switch, and what
// its ADCs hear. The board table (boards.cpp) names each row's family, as libusrp's board factory
// maps an id to a class, and says which receivers have antennas to choose.
#ifndef ORVANE_USRP_SRC_BOARDS_BOARD_H
#define ORVANE_USRP_SRC_BOARDS_BOARD_H

#include <usrp/db_base.h>

#include <complex>
#include <memory>
#include <optional>
#include <string>

#include "sim.h"

namespace orvane {
namespace usrp_sim {
namespace detail {

// How long a board's set_freq keeps its caller on hardware, charged on the simulator's clock in
// real-time mode. libusrp sleeps in two places: a Flex board waits 10 ms between the latches of
// the first programming of its synthesiser (the power-up sequence) and 100 ms before it looks at
// a lock bit that was not set at once; a WBX waits 10 ms after every setting. The rest is
// register traffic over the USB's control pipe, one request per SPI or I2C transfer or register
// read: figures of its order, not measured (one USB 2.0 microframe per request; an I2C tuner
// adds its bus time, the DBS Rx its VCO search).
constexpr double kControlRequestSeconds = 125e-6;
constexpr double kSynthesiserSeconds = 4 * kControlRequestSeconds;  // three latches, a lock read

// Where a board's handle sits: the radio, the side, the subdevice, the direction, its table row.
struct BoardSite {
  usrp_basic_sptr usrp;
  int side;
  int subdev;
  Direction direction;
  std::shared_ptr<Radio> radio;
  BoardSpec spec;
};

// One subdevice of a daughterboard. The board's shared state (LO, gain, antenna, enable) lives
// in the radio's record, so the simulation and the tests see it. This class records every call,
// refuses on a handle whose radio is gone and applies injected faults; the family's class says
// what the call does to the board.
class SimBoard : public db_base {
 public:
  explicit SimBoard(const BoardSite &site);

  float gain_min() final { return spec_.gain.min; }
  float gain_max() final { return spec_.gain.max; }
  float gain_db_per_step() final { return spec_.gain.step; }
  double freq_min() final { return spec_.band.min; }
  double freq_max() final { return spec_.band.max; }
  bool i_and_q_swapped() final { return spec_.iqSwapped(); }

  freq_result_t set_freq(double target) final;
  bool set_gain(float gain) final;
  bool select_rx_antenna(int which) final;
  bool select_rx_antenna(const std::string &which) final;
  bool set_enable(bool on) final;
  bool set_auto_tr(bool on) final;

  int subdev() const { return subdev_; }

  // Sets the state the board's constructor leaves behind (no call record). Registry lock held.
  void initialise();

 protected:
  void shutdown() override;

  // --- The family's rules; each is called with the registry's lock held. ---

  // The board's answer to set_freq: whether it tuned, and the LO it reached.
  virtual freq_result_t tune(double target) = 0;
  // Whether set_freq writes a synthesiser even when it does not lock (the LO is then taken).
  virtual bool writesSynthesiser(double target) const;
  // How long a set_freq that set the LO keeps the caller on hardware.
  virtual double tuningSeconds(bool locked);
  // A gain the board refuses without returning (an assert ends the process, or a throw). Called
  // before the call is recorded; the lock is not held.
  virtual void refuseGain(float gain);
  // Applies a gain within what refuseGain let through; false where the board cannot set it.
  virtual bool applyGain(double gain);
  // The gain the board's constructor sets.
  virtual void powerUpGain();
  // A transmitter with an enable switch: set_enable and set_auto_tr act and the transmitter
  // starts off. Without one a transmitter is always on.
  virtual bool hasTransmitSwitch() const;

  // --- For the families ---

  const BoardSpec &spec() const { return spec_; }
  Direction direction() const { return direction_; }
  Radio &radio() { return *radio_; }
  BoardRuntime &state() { return radio_->board(direction_, d_which); }
  bool inBand(double f) const { return f >= spec_.band.min && f <= spec_.band.max; }
  // Records a call the board refuses by throwing (registry lock not held).
  void recordRefusal(const char *operation, double value);

 private:
  CallRecord record(const char *operation) const;
  bool alive(const char *what);
  // Antenna `index` (0 "TX/RX", 1 "RX2"; -1 a name the board does not know) on a receiver with
  // the table's kAntennas; `isDefault` for the choice that a board without antennas accepts.
  bool selectAntenna(int index, bool isDefault);
  template <typename Apply>
  bool call(CallRecord rec, Apply apply);

  BoardSpec spec_;
  int subdev_;
  Direction direction_;
  std::shared_ptr<Radio> radio_;
};

// An emitter as one ADC sees it: its complex amplitude, and the frequency it appears at behind
// the daughterboard (relative to the board's LO).
struct AdcView {
  std::complex<double> amplitude;
  double offset;
};

// A family of boards: how the board factory makes a subdevice's handle, and what the ADCs of a
// receiver of the family hear of an emitter (`inPhase` its complex amplitude, `offset` its
// frequency relative to the board's LO, `secondAdc` for the side's second ADC); nothing where the
// board does not pass it to that ADC.
struct BoardFamily {
  SimBoard *(*make)(const BoardSite &site);
  std::optional<AdcView> (*hear)(const BoardSpec &spec, bool secondAdc,
                                 std::complex<double> inPhase, double offset);
};

template <typename Board>
SimBoard *makeBoard(const BoardSite &site) {
  return new Board(site);
}

// A board behind a low-pass filter at the ADCs' Nyquist frequency: what lies within the ADC's
// Nyquist band of the LO, on either ADC as it is.
std::optional<AdcView> hearBelowNyquist(const BoardSpec &spec, bool secondAdc,
                                        std::complex<double> inPhase, double offset);

// A quadrature board: I on the first ADC, Q on the second (swapped on boards with kIqSwapped),
// what lies within the ADC's Nyquist band of the LO.
std::optional<AdcView> hearQuadrature(const BoardSpec &spec, bool secondAdc,
                                      std::complex<double> inPhase, double offset);

// The families, each defined in its own file.
extern const BoardFamily kNoBoardFamily;  // an empty slot: a Basic board's handles, deaf
extern const BoardFamily kBasicFamily;    // Basic Rx / Tx, and ids without a class
extern const BoardFamily kLfFamily;       // LF Rx / Tx
extern const BoardFamily kTvFamily;       // TV Rx and its revisions, DTT754, DTT768
extern const BoardFamily kDbsFamily;      // DBS Rx
extern const BoardFamily kFlexFamily;     // Flex 400 .. 2400, Rx and Tx
extern const BoardFamily kWbxFamily;      // WBX NG
extern const BoardFamily kXcvrFamily;     // XCVR2450, Bitshark Rx

}  // namespace detail
}  // namespace usrp_sim
}  // namespace orvane

#endif
