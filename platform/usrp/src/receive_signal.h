// What a receive interface of the simulated USRP1 delivers: the air's emitters as its
// daughterboard, multiplexer, DDC and decimation filter pass them, the noise, and what the radio's
// own transmitter sends on the same frequency, in the interface's sample format. The registry's
// lock is held for every call.
#ifndef ORVANE_USRP_SRC_RECEIVE_SIGNAL_H
#define ORVANE_USRP_SRC_RECEIVE_SIGNAL_H

#include <array>
#include <cstdint>
#include <vector>

#include "noise.h"
#include "sim.h"

namespace orvane {
namespace usrp_sim {
namespace detail {

class ReceiveSignal {
 public:
  static constexpr int kBlock = 256;  // sample times per block; phasors are re-synced per block

  // Noise of radio `radio`, receive opening `opening`, is a function of the seed and these two.
  ReceiveSignal(std::uint64_t seed, int radio, std::uint64_t opening);

  // Moves the stream on by `samples` sample times (fractions carry over) without delivering them:
  // the phase jump of lost samples. Returns the whole sample times it moved on.
  std::uint64_t skip(double samples);

  // Writes `times` sample times of every channel to out, in the interface's format. With a USB
  // share below 1, only that share of each packet's worth of samples reaches the host.
  void produce(Interface &iface, std::uint8_t *out, int times, double usbShare);

 private:
  struct Component {
    double coefRe, coefIm;  // complex amplitude at stream sample 0
    double nu;              // cycles per output sample
    double rotRe, rotIm;
    double pRe, pIm;  // current phasor (amplitude included)
  };

  void reseed(std::uint64_t seed);
  void rebuildIfNeeded(Registry &reg, Radio &radio, Interface &iface);
  void resync();
  void block(Radio &radio, Interface &iface, int n, std::uint8_t *out);
  static void addTone(const Component &k, int n, double *w, std::size_t stride);
  void loopback(Radio &radio, Interface &iface, int c, int n, double *w, std::size_t stride);

  int radio_;
  std::uint64_t opening_;
  std::uint64_t seed_ = 0;
  std::vector<Normal> noise_;
  double sigma_ = 0;
  std::array<std::vector<Component>, 4> channels_;
  std::uint64_t pos_ = 0;
  double carry_ = 0;
  std::uint64_t version_ = 0;
  bool built_ = false;
  double work_[kBlock * 8];  // 4 channels x I/Q
};

}  // namespace detail
}  // namespace usrp_sim
}  // namespace orvane

#endif
