// The DBS Rx (libusrp's db_dbs_rx): a quadrature tuner whose synthesiser steps n x 4 MHz / r,
// tuned on its finest grid, and whose set_gain throws outside its range.
#include <cmath>
#include <stdexcept>

#include "board.h"

namespace orvane {
namespace usrp_sim {
namespace detail {

namespace {

constexpr double kDbsSearchSeconds = 5e-3;

class DbsBoard : public SimBoard {
 public:
  using SimBoard::SimBoard;

  bool is_quadrature() override { return true; }

 protected:
  freq_result_t tune(double target) override {
    if (!inBand(target)) return {false, 0.0};
    // Synthesiser: n x 4 MHz / r; r = 8 gives the finest grid.
    return {true, std::round(target / 0.5e6) * 0.5e6};
  }

  double tuningSeconds(bool) override { return kDbsSearchSeconds; }

  void refuseGain(float gain) override {
    if (gain >= 0 && gain < 105) return;
    // libusrp's DBS Rx refuses by throwing, NaN included.
    recordRefusal("set_gain", gain);
    throw std::runtime_error("db_dbs_rx::set_gain: gain out of range");
  }

  bool applyGain(double gain) override {
    state().gain = gain;
    return true;
  }
};

}  // namespace

extern const BoardFamily kDbsFamily = {makeBoard<DbsBoard>, hearQuadrature};

}  // namespace detail
}  // namespace usrp_sim
}  // namespace orvane
