// The TV tuners (libusrp's db_tv_rx for TV Rx and its revisions; DTT754 and DTT768 tuned here as
// a TV Rx Rev 2): one real subdevice on the side's first ADC, an I2C-programmed LO in the table's
// steps above the target by the first IF, the wanted signal at the second IF on the ADC.
#include <cmath>
#include <cstdlib>

#include "board.h"
#include "messages.h"

namespace orvane {
namespace usrp_sim {
namespace detail {

namespace {

constexpr double kTunerI2cSeconds = 2e-3;

class TvBoard : public SimBoard {
 public:
  using SimBoard::SimBoard;

  bool is_quadrature() override { return false; }

 protected:
  freq_result_t tune(double target) override {
    if (!inBand(target)) return {false, 0.0};
    const BoardSpec &s = spec();
    const double lo = std::round((target + s.firstIf) / s.loStep) * s.loStep;
    return {true, lo - s.firstIf - s.secondIf};
  }

  double tuningSeconds(bool) override { return kTunerI2cSeconds; }

  void refuseGain(float gain) override {
    const BoardSpec &s = spec();
    // Within the range SimBoard::applyGain sets the gain as asked.
    if (gain >= s.gain.min && gain <= s.gain.max) return;
    // libusrp asserts the range, and its builds keep their asserts: the process ends.
    messages::gainAssertionFailed(s.boardClass, gain, s.gain.min, s.gain.max);
    std::abort();
  }
};

std::optional<AdcView> hearOnFirstAdc(const BoardSpec &spec, bool secondAdc,
                                      std::complex<double> inPhase, double offset) {
  if (secondAdc) return std::nullopt;
  return hearBelowNyquist(spec, secondAdc, inPhase, offset);
}

}  // namespace

extern const BoardFamily kTvFamily = {makeBoard<TvBoard>, hearOnFirstAdc};

}  // namespace detail
}  // namespace usrp_sim
}  // namespace orvane
