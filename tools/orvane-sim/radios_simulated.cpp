// The simulated USRP1s of a model file: the radio simulator reads its own keys, and its records
// say what the radios transmitted.
#include <stdexcept>

#include "model_file.h"
#include "radios.h"

namespace orvane::sim {

const char *radiosInUse() { return "simulated USRP1 radios"; }

// The radio simulator reports "usrp configuration: 'KEY': WHAT (line L, column C)"; that becomes
// FILE:L: KEY: WHAT like every other mistake in the file.
RadioConfiguration readRadioKeys(const std::string &path, const YAML::Node &root) {
  try {
    return usrp_sim::parseConfig(root);
  } catch (const std::invalid_argument &e) {
    std::string text = e.what();
    const std::string prefix = "usrp configuration: '";
    size_t keyEnd = text.find("': ", prefix.size());
    if (text.rfind(prefix, 0) != 0 || keyEnd == std::string::npos)
      throw FileError(path, 0, "", text);
    std::string key = text.substr(prefix.size(), keyEnd - prefix.size());
    std::string what = text.substr(keyEnd + 3);
    int line = 0;
    size_t at = what.rfind(" (line ");
    if (at != std::string::npos && what.back() == ')') {
      line = std::atoi(what.c_str() + at + 7);
      what.erase(at);
    }
    throw FileError(path, line, key, what);
  }
}

void useRadios(const RadioConfiguration &radios) { usrp_sim::configure(radios); }

std::optional<std::vector<TransmitStream>> transmitStreams() {
  std::vector<TransmitStream> streams;
  for (int radio = 0; radio < usrp_sim::radioCount(); ++radio) {
    for (int channel = 0; channel < 2; ++channel) {
      uint64_t count = usrp_sim::transmittedCount(radio, channel);
      if (count == 0) continue;
      streams.push_back({radio, channel, usrp_sim::transmitted(radio, channel), count});
    }
  }
  return streams;
}

std::optional<std::uint64_t> samplesSent(int radio) {
  if (radio < 0 || radio >= usrp_sim::radioCount()) return 0;
  return usrp_sim::transmittedCount(radio, 0);
}

}  // namespace orvane::sim
