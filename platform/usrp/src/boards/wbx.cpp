// The WBX NG boards (libusrp's db_wbxng): a synthesiser that clamps the target into the band and
// settles for 10 ms after every setting, a transmit switch, antennas on the receiver.
#include "board.h"

namespace orvane {
namespace usrp_sim {
namespace detail {

namespace {

constexpr double kWbxSettleSeconds = 10e-3 + kSynthesiserSeconds;

class WbxBoard : public SimBoard {
 public:
  using SimBoard::SimBoard;

  bool is_quadrature() override { return true; }

 protected:
  freq_result_t tune(double target) override {
    double f = target;
    if (!(f >= spec().band.min)) f = spec().band.min;
    if (f > spec().band.max) f = spec().band.max;
    return {true, f};
  }

  double tuningSeconds(bool) override { return kWbxSettleSeconds; }

  bool hasTransmitSwitch() const override { return true; }
};

}  // namespace

extern const BoardFamily kWbxFamily = {makeBoard<WbxBoard>, hearQuadrature};

}  // namespace detail
}  // namespace usrp_sim
}  // namespace orvane
