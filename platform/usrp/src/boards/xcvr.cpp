// The XCVR2450 (libusrp's db_xcvr2450), and the Bitshark Rx tuned as it is: the LO at the
// target, locked within the band; a synthesiser written for any finite target.
#include <cmath>

#include "board.h"

namespace orvane {
namespace usrp_sim {
namespace detail {

namespace {

class XcvrBoard : public SimBoard {
 public:
  using SimBoard::SimBoard;

  bool is_quadrature() override { return true; }

 protected:
  freq_result_t tune(double target) override {
    if (!std::isfinite(target)) return {false, 0.0};
    return {inBand(target), target};
  }

  bool writesSynthesiser(double target) const override { return std::isfinite(target); }

  double tuningSeconds(bool) override { return kSynthesiserSeconds; }
};

}  // namespace

extern const BoardFamily kXcvrFamily = {makeBoard<XcvrBoard>, hearQuadrature};

}  // namespace detail
}  // namespace usrp_sim
}  // namespace orvane
