// Normal deviates for the receivers' noise. The uniform source is wyrand (one 64 x 64 -> 128-bit
// multiply per draw); Marsaglia & Tsang's ziggurat turns 32 of its bits into a deviate, so one
// draw serves two. Seeds are mixed with splitmix64.
#include "noise.h"

#include <cmath>

namespace orvane {
namespace usrp_sim {
namespace detail {

namespace {

// Marsaglia & Tsang's tables for 128 layers: kn compares, wn scales, fn the density at each edge.
struct Ziggurat {
  std::uint32_t kn[128];
  double wn[128];
  double fn[128];
  Ziggurat() {
    const double m1 = 2147483648.0;
    double dn = 3.442619855899, tn = dn;
    const double vn = 9.91256303526217e-3;
    const double q = vn / std::exp(-0.5 * dn * dn);
    kn[0] = static_cast<std::uint32_t>((dn / q) * m1);
    kn[1] = 0;
    wn[0] = q / m1;
    wn[127] = dn / m1;
    fn[0] = 1.0;
    fn[127] = std::exp(-0.5 * dn * dn);
    for (int i = 126; i >= 1; --i) {
      dn = std::sqrt(-2.0 * std::log(vn / dn + std::exp(-0.5 * dn * dn)));
      kn[i + 1] = static_cast<std::uint32_t>((dn / tn) * m1);
      tn = dn;
      fn[i] = std::exp(-0.5 * dn * dn);
      wn[i] = dn / m1;
    }
  }
};

const Ziggurat kZiggurat;

inline std::uint64_t rotl(std::uint64_t x, int k) { return (x << k) | (x >> (64 - k)); }

inline std::uint64_t splitmix(std::uint64_t &x) {
  std::uint64_t z = (x += 0x9e3779b97f4a7c15ull);
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
  return z ^ (z >> 31);
}

}  // namespace

std::uint64_t mixSeed(std::uint64_t a, std::uint64_t b) {
  std::uint64_t x = a ^ rotl(b, 29);
  splitmix(x);
  return splitmix(x) ^ b;
}

Normal::Normal(std::uint64_t seed) : state_(mixSeed(seed, 0x6e6f697365ull)) {}

// wyrand: one 64 x 64 -> 128-bit multiply per draw.
inline std::uint64_t Normal::next() {
  state_ += 0xa0761d6478bd642full;
  const std::uint64_t a = state_, b = state_ ^ 0xe7037ed1a0b428dbull;
#if defined(__SIZEOF_INT128__)
  const __uint128_t t = static_cast<__uint128_t>(a) * b;
  return static_cast<std::uint64_t>(t >> 64) ^ static_cast<std::uint64_t>(t);
#else
  const std::uint64_t al = a & 0xffffffffu, ah = a >> 32, bl = b & 0xffffffffu, bh = b >> 32;
  const std::uint64_t ll = al * bl, lh = al * bh, hl = ah * bl, hh = ah * bh;
  const std::uint64_t mid = (ll >> 32) + (lh & 0xffffffffu) + (hl & 0xffffffffu);
  const std::uint64_t high = hh + (lh >> 32) + (hl >> 32) + (mid >> 32);
  const std::uint64_t low = (mid << 32) | (ll & 0xffffffffu);
  return high ^ low;
#endif
}

// The slow path of RNOR: the base layer's tail beyond r by Marsaglia's exponential method, the
// wedges by rejection against the density; a rejected value draws again.
double Normal::tail(std::int32_t hz, unsigned iz) {
  const Ziggurat &z = kZiggurat;
  auto uniform = [this] { return ((next() >> 11) + 0.5) * (1.0 / 9007199254740992.0); };
  for (;;) {
    const double x = hz * z.wn[iz];
    if (iz == 0) {
      const double r0 = 3.442619855899;
      double tx, ty;
      do {
        tx = -std::log(uniform()) / r0;
        ty = -std::log(uniform());
      } while (ty + ty < tx * tx);
      return hz > 0 ? r0 + tx : -r0 - tx;
    }
    if (z.fn[iz] + uniform() * (z.fn[iz - 1] - z.fn[iz]) < std::exp(-0.5 * x * x)) return x;
    hz = static_cast<std::int32_t>(static_cast<std::uint32_t>(next()));
    iz = static_cast<unsigned>(hz) & 127;
    const std::uint32_t magnitude = hz < 0 ? ~static_cast<std::uint32_t>(hz) : hz;
    if (magnitude < z.kn[iz]) return hz * z.wn[iz];
  }
}

// Marsaglia & Tsang's RNOR: 32 random bits give the value and (low 7 bits) the layer, so one
// 64-bit draw serves two deviates. A negative value's magnitude is taken as ~bits (-hz - 1), which
// has no overflow at INT32_MIN.
inline double Normal::deviate(std::uint32_t bits) {
  const std::int32_t hz = static_cast<std::int32_t>(bits);
  const unsigned iz = bits & 127;
  const std::uint32_t magnitude = hz < 0 ? ~bits : bits;
  if (magnitude < kZiggurat.kn[iz]) return hz * kZiggurat.wn[iz];
  return tail(hz, iz);
}

void Normal::fill(double *out, int count) {
  int i = 0;
  for (; i + 2 <= count; i += 2) {
    const std::uint64_t r = next();
    out[i] = deviate(static_cast<std::uint32_t>(r));
    out[i + 1] = deviate(static_cast<std::uint32_t>(r >> 32));
  }
  if (i < count) out[i] = deviate(static_cast<std::uint32_t>(next()));
}

}  // namespace detail
}  // namespace usrp_sim
}  // namespace orvane
