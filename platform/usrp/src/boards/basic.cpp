// Basic Rx and Basic Tx (libusrp's db_basic_rx, db_basic_tx): the ADCs and DACs brought out, no
// filter in front of them. libusrp also makes these for an id it has no class for, and for an
// empty slot, whose handles then hear nothing.
#include "basic.h"

namespace orvane {
namespace usrp_sim {
namespace detail {

bool BasicBoard::is_quadrature() { return direction() == Direction::tx || subdev() == 2; }

freq_result_t BasicBoard::tune(double) { return {true, 0.0}; }

bool BasicBoard::applyGain(double gain) {
  BoardRuntime &s = state();
  const int side = d_which;
  if (direction() == Direction::rx) {
    const int amp = 2 * side + subdev();  // subdev 2 ("AB") lands on the next side's ADC
    if (amp > 3) return false;
    radio().rxPga[amp] = pgaValue(gain, kRxPga);
    s.gain = radio().rxPga[amp];
    return true;
  }
  const double v = pgaValue(gain, kTxPga);
  radio().txPga[2 * side] = v;
  radio().txPga[2 * side + 1] = v;
  s.gain = v;
  return true;
}

void BasicBoard::powerUpGain() {
  if (direction() == Direction::rx) {
    state().gain = 0;  // codec initialisation; Basic boards set no gain of their own
    return;
  }
  SimBoard::powerUpGain();
}

namespace {

// No filter in front of the ADCs: everything aliases in.
std::optional<AdcView> hearAll(const BoardSpec &, bool, std::complex<double> inPhase,
                               double offset) {
  return AdcView{inPhase, offset};
}

std::optional<AdcView> hearNothing(const BoardSpec &, bool, std::complex<double>, double) {
  return std::nullopt;
}

}  // namespace

extern const BoardFamily kBasicFamily = {makeBoard<BasicBoard>, hearAll};
extern const BoardFamily kNoBoardFamily = {makeBoard<BasicBoard>, hearNothing};

}  // namespace detail
}  // namespace usrp_sim
}  // namespace orvane
