// The simulated USRP1s of a model file: the radio simulator reads its own keys, and its records
// say what the radios transmitted.
#include <usrp/usrp_prims.h>

#include <stdexcept>
#include <string>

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

bool recordsTransmissions() { return true; }

namespace {

// Whether the simulator has a radio of this number (a model may name one it does not have).
bool attached(int radio) { return radio >= 0 && radio < usrp_sim::radioCount(); }

}  // namespace

std::uint64_t transmittedCount(int radio, int channel) {
  if (!attached(radio)) return 0;
  return usrp_sim::transmittedCount(radio, channel);
}

std::vector<std::complex<std::int16_t>> transmittedSince(int radio, int channel,
                                                         std::uint64_t first) {
  if (!attached(radio)) return {};
  return usrp_sim::transmittedSince(radio, channel, first);
}

std::optional<std::uint64_t> samplesSent(int radio) { return transmittedCount(radio, 0); }

std::optional<std::uint64_t> samplesDropped(int radio) {
  if (!attached(radio)) return 0;
  return usrp_sim::droppedSamples(radio);
}

std::optional<std::uint64_t> flagsReported(int radio, bool transmit) {
  if (!attached(radio)) return 0;
  return usrp_sim::flagsReported(radio,
                                 transmit ? usrp_sim::Direction::tx : usrp_sim::Direction::rx);
}

std::string hardwareDescription(const RadioConfiguration &radios, int radio,
                                const std::string &slot, bool transmit) {
  if (radio < 0 || radio >= static_cast<int>(radios.radios.size())) return "";
  const usrp_sim::RadioConfig &r = radios.radios[static_cast<size_t>(radio)];
  const int side = slot.rfind("sideB", 0) == 0 ? 1 : 0;
  const int dbid = transmit ? r.tx[side] : r.rx[side];
  std::string text = "USRP1";
  if (!r.serial.empty()) text += " serial " + r.serial;
  text += std::string(" (simulated, radio ") + std::to_string(radio) + "), side " +
          (side == 0 ? "A" : "B") + ": " + usrp_dbid_to_string(dbid);
  if (!transmit)
    text += slot.find("subdev2") != std::string::npos ? ", subdevice 2" : ", subdevice 1";
  return text;
}

}  // namespace orvane::sim
