// LF Rx and LF Tx (libusrp's db_lf_rx, db_lf_tx): Basic boards behind a low-pass filter at the
// converters' Nyquist frequency.
#include "basic.h"

namespace orvane {
namespace usrp_sim {
namespace detail {

extern const BoardFamily kLfFamily = {makeBoard<BasicBoard>, hearBelowNyquist};

}  // namespace detail
}  // namespace usrp_sim
}  // namespace orvane
