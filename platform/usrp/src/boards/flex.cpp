// The Flex boards (libusrp's db_flexrf, 400 to 2400 MHz, receive and transmit): a PLL
// synthesiser with the LO offset by 4 MHz from the target, a transmit switch, antennas on the
// receivers, no gain control on the transmitters.
#include <cmath>

#include "board.h"

namespace orvane {
namespace usrp_sim {
namespace detail {

namespace {

// libusrp waits 10 ms between the latches of a synthesiser's first programming (its power-up)
// and 100 ms before it looks again at a lock bit that was not set at once.
constexpr double kFlexPowerUpSeconds = 10e-3;
constexpr double kFlexLockRetrySeconds = 100e-3 + kControlRequestSeconds;

class FlexBoard : public SimBoard {
 public:
  explicit FlexBoard(const BoardSite &site) : SimBoard(site) {
    d_lo_offset = site.direction == Direction::rx ? -4e6 : 4e6;
  }

  bool is_quadrature() override { return true; }

 protected:
  freq_result_t tune(double target) override {
    if (!std::isfinite(target)) return {false, 0.0};
    const double step = spec().loStep;
    const double lo = std::round((target + d_lo_offset) / step) * step;
    // The simulated PLL locks for targets inside the board's band.
    return {inBand(target), lo};
  }

  bool writesSynthesiser(double target) const override { return std::isfinite(target); }

  // The first programming of the synthesiser waits for its power-up; a lock bit not seen at
  // once is looked at again after a wait.
  double tuningSeconds(bool locked) override {
    double seconds = kSynthesiserSeconds;
    if (!synthesiserStarted_) seconds += kFlexPowerUpSeconds;
    synthesiserStarted_ = true;
    if (!locked) seconds += kFlexLockRetrySeconds;
    return seconds;
  }

  bool applyGain(double gain) override {
    if (direction() == Direction::tx) {
      state().gain = 0;  // the Flex transmitters have no gain control
      return true;
    }
    return SimBoard::applyGain(gain);
  }

  bool hasTransmitSwitch() const override { return true; }

 private:
  bool synthesiserStarted_ = false;
};

}  // namespace

extern const BoardFamily kFlexFamily = {makeBoard<FlexBoard>, hearQuadrature};

}  // namespace detail
}  // namespace usrp_sim
}  // namespace orvane
