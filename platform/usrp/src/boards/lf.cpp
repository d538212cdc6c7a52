// LF Rx and LF Tx (libusrp's db_lf_rx, db_lf_tx): Basic boards behind a low-pass filter at the
// converters' Nyquist frequency.
#include <cmath>

#include "basic.h"

namespace orvane {
namespace usrp_sim {
namespace detail {

namespace {

std::optional<AdcView> hearBelowNyquist(const BoardSpec &, bool, std::complex<double> inPhase,
                                        double offset) {
  if (std::fabs(offset) >= kAdcRate / 2) return std::nullopt;
  return AdcView{inPhase, offset};
}

}  // namespace

extern const BoardFamily kLfFamily = {makeBoard<BasicBoard>, hearBelowNyquist};

}  // namespace detail
}  // namespace usrp_sim
}  // namespace orvane
