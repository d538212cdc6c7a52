// The radios a model runs on. In the default build, the simulated USRP1s that the model file
// describes with the keys radios, air, noise, seed, realtime and fusb (radios_simulated.cpp); in
// a build against the real libusrp, whatever radios libusrp finds, and those keys are refused
// (radios_libusrp.cpp).
#ifndef ORVANE_SIM_RADIOS_H
#define ORVANE_SIM_RADIOS_H

#include <yaml-cpp/yaml.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tx_record.h"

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
  static const std::vector<std::string> keys = {"radios", "air",      "noise",
                                                "seed",   "realtime", "fusb"};
  return keys;
}
// "simulated USRP1 radios", or what a build against libusrp runs on, for the usage text.
const char *radiosInUse();

// The radios of a model file from its root; throws FileError at the key for a mistake, and in a
// build against libusrp for any of radioKeys().
RadioConfiguration readRadioKeys(const std::string &path, const YAML::Node &root);
// Makes them the radios the run opens.
void useRadios(const RadioConfiguration &radios);

// What the radios were given to send: every radio's transmitted streams, and the samples of
// channel 0 of one radio. Nothing where the build cannot see it (the real libusrp).
std::optional<std::vector<TransmitStream>> transmitStreams();
std::optional<std::uint64_t> samplesSent(int radio);

}  // namespace orvane::sim

#endif
