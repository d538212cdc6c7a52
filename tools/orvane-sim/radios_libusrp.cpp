// A build against the real libusrp, or the layer over UHD: a model runs on the radios libusrp
// finds on the USB (UHD: those ORVANE_UHD_DEVICES names, else those it finds), so the keys that
// describe simulated radios mean nothing here and are refused, and what a radio sent is known
// only from the blocks that wrote it.
#include "model_file.h"
#include "radios.h"

namespace orvane::sim {

namespace {
#if defined(ORVANE_SIM_UHD_RADIOS)
constexpr const char *kRadios = "the radios that UHD finds";
constexpr const char *kRefusal =
    "describes the simulated radios, which this orvane-sim does not have: it is built against "
    "UHD and runs on the radios UHD finds (ORVANE_UHD_DEVICES)";
#else
constexpr const char *kRadios = "the USRP1 radios that libusrp finds";
constexpr const char *kRefusal =
    "describes the simulated radios, which this orvane-sim does not have: it is built against "
    "libusrp and runs on the radios libusrp finds";
#endif
}  // namespace

const char *radiosInUse() { return kRadios; }

RadioConfiguration readRadioKeys(const std::string &path, const YAML::Node &root) {
  for (auto it = root.begin(); it != root.end(); ++it) {
    const std::string key = it->first.Scalar();
    for (const std::string &simulated : radioKeys()) {
      if (key != simulated) continue;
      const YAML::Mark mark = it->first.Mark();
      throw FileError(path, mark.is_null() ? 0 : mark.line + 1, key, kRefusal);
    }
  }
  return {};
}

void useRadios(const RadioConfiguration &) {}

bool recordsTransmissions() { return false; }
std::uint64_t transmittedCount(int, int) { return 0; }
std::vector<std::complex<std::int16_t>> transmittedSince(int, int, std::uint64_t) { return {}; }
std::optional<std::uint64_t> samplesSent(int) { return std::nullopt; }
std::optional<std::uint64_t> samplesDropped(int) { return std::nullopt; }
std::optional<std::uint64_t> flagsReported(int, bool) { return std::nullopt; }

std::string hardwareDescription(const RadioConfiguration &, int, const std::string &, bool) {
  return "";
}

}  // namespace orvane::sim
