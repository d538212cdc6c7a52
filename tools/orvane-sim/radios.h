// The radios a model runs on. In the default build, the simulated USRP1s that the model file
// describes with the keys radios, air, noise, seed, realtime and fusb (radios_simulated.cpp); in
// a build against the real libusrp, whatever radios libusrp finds, and those keys are refused
// (radios_libusrp.cpp).
#ifndef ORVANE_SIM_RADIOS_H
#define ORVANE_SIM_RADIOS_H

#include <yaml-cpp/yaml.h>

#include <complex>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#if defined(ORVANE_SIM_SIMULATED_RADIOS)
#include "orvane/usrp_sim.h"
#endif

namespace orvane::sim {

#if defined(ORVANE_SIM_SIMULATED_RADIOS)
using RadioConfiguration = usrp_sim::Config;
#else
struct RadioConfiguration {};  // libusrp finds its radios itself
#endif

// The model file's keys that describe the simulated radios.
inline const std::vector<std::string> &radioKeys() {
  static const std::vector<std::string> keys = {"radios",   "air",  "noise", "seed",
                                                "realtime", "fusb", "libusb"};
  return keys;
}
// "simulated USRP1 radios", or what a build against libusrp runs on, for the usage text.
const char *radiosInUse();

// The radios of a model file from its root; throws FileError at the key for a mistake, and in a
// build against libusrp for any of radioKeys().
RadioConfiguration readRadioKeys(const std::string &path, const YAML::Node &root);
// Makes them the radios the run opens.
void useRadios(const RadioConfiguration &radios);

// What the radios were given to send, as the simulated radios record it; a build against libusrp
// cannot see it (recordsTransmissions() false, nothing sent, no samples).
bool recordsTransmissions();
// How many samples transmit channel `channel` of `radio` has sent in all (0 for a radio that is
// not there), and those from the `first`-th on as far as the record still holds them: a reader
// that keeps up takes each sample once.
std::uint64_t transmittedCount(int radio, int channel);
std::vector<std::complex<std::int16_t>> transmittedSince(int radio, int channel,
                                                         std::uint64_t first);
// The samples of channel 0 of one radio; nullopt where the build cannot see them.
std::optional<std::uint64_t> samplesSent(int radio);
// The samples per channel that the receiver of a radio lost in overruns (0 for a radio that is
// not there); nullopt where the build cannot see them, as libusrp only reports the flags.
std::optional<std::uint64_t> samplesDropped(int radio);
// How many overruns (a receiver's reads) or underruns (`transmit`: a transmitter's writes) the
// radio library has reported on a radio so far, each a "uO" or "uU" of the block; nullopt where
// the build cannot see them (libusrp tells only the block that made the call).
std::optional<std::uint64_t> flagsReported(int radio, bool transmit);

// The hardware behind a slot ("sideA_subdev1", ...) of a radio, for a recording's metadata; ""
// where it is not known.
std::string hardwareDescription(const RadioConfiguration &radios, int radio,
                                const std::string &slot, bool transmit);

}  // namespace orvane::sim

#endif
