// Gaussian noise of the simulated receivers: normal deviates from Marsaglia & Tsang's ziggurat
// (RNOR, 128 layers) over wyrand, seeded through splitmix64. The stream of deviates for a seed
// is part of what tests replay, so it must not change.
#ifndef ORVANE_USRP_SRC_NOISE_H
#define ORVANE_USRP_SRC_NOISE_H

#include <cstdint>

namespace orvane {
namespace usrp_sim {
namespace detail {

class Normal {
 public:
  explicit Normal(std::uint64_t seed);
  // count standard normal deviates; two per 64-bit draw.
  void fill(double *out, int count);

 private:
  std::uint64_t next();
  double deviate(std::uint32_t bits);
  double tail(std::int32_t hz, unsigned iz);  // outside the ziggurat's rectangles
  std::uint64_t state_;
};

// One well-mixed 64-bit value from two (splitmix64 finalisers), for deriving seeds.
std::uint64_t mixSeed(std::uint64_t a, std::uint64_t b);

}  // namespace detail
}  // namespace usrp_sim
}  // namespace orvane

#endif
