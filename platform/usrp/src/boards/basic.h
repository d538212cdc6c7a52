// The Basic boards' class, which the LF boards, the ids without a class and an empty slot share.
#ifndef ORVANE_USRP_SRC_BOARDS_BASIC_H
#define ORVANE_USRP_SRC_BOARDS_BASIC_H

#include "board.h"

namespace orvane {
namespace usrp_sim {
namespace detail {

// No synthesiser (the converter does the tuning) and no gain of its own: the codec's PGAs, one
// per ADC on receive (subdevices A and B, and "AB" the pair), both DACs of the side on transmit.
class BasicBoard : public SimBoard {
 public:
  using SimBoard::SimBoard;

  bool is_quadrature() override;

 protected:
  freq_result_t tune(double target) override;
  bool applyGain(double gain) override;
  void powerUpGain() override;
};

}  // namespace detail
}  // namespace usrp_sim
}  // namespace orvane

#endif
