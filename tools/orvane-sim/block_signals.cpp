/*
 * Turns the dialog text of an orvane block into the signals of its enabled slots. slotSignals
 * walks a slot table and does the work for both directions; receiverPortSignal maps an output port
 * onto its result, and transmitChannels hands the result on unchanged. installSignalDescriber
 * registers a callback that works out the signal afresh for the port it is asked about and copies
 * it into the emulated Simulink's facts. Nothing is cached, so a query reflects the dialog fields
 * of the block passed in.
 */
#include "block_signals.h"

#include <cmath>
#include <cstdlib>

#include "orvane/matlab_host.h"
#include "orvane_block_layout.h"

namespace orvane::sim {

namespace {

namespace sl = orvane::simulink;
namespace blocks = orvane::blocks;

// A dialog number as the block's mask evaluates it (str2num); nullopt unless one real scalar.
std::optional<double> number(const sl::Block &block, const std::string &name) {
  host::ArrayPtr text(mxCreateString(dialogText(block, name).c_str()));
  host::CallResult r = host::call("str2num", 1, {text.get()});
  if (!r.ok || r.outputs.empty() || !r.outputs[0]) return std::nullopt;
  const mxArray *v = r.outputs[0].get();
  // Text that str2num cannot evaluate comes back as an empty array, so the element count refuses
  // it too. "2^6" passes as 64, "[1 2]" does not.
  if (!mxIsDouble(v) || mxIsComplex(v) || mxGetNumberOfElements(v) != 1) return std::nullopt;
  return mxGetPr(v)[0];
}

// Fills ports in step with the returned vector: entry k is the number of output ports signal k
// takes. A disabled slot adds to neither.
template <size_t N>
std::vector<BlockSignal> slotSignals(const sl::Block &block, const blocks::Slot (&slots)[N],
                                     double clockHz, std::vector<int> *ports) {
  std::vector<BlockSignal> out;
  std::optional<double> rate = number(block, "decimation");
  // A missing, zero or negative rate field gives 0, which also avoids dividing by zero.
  const double sampleRate = rate && *rate > 0 ? clockHz / *rate : 0;
  const double fullScale = dialogText(block, "sample_width") == "8 Bit" ? 127 : 32767;
  int input = 0;
  for (const blocks::Slot &slot : slots) {
    const std::string prefix = std::string(slot.name) + "_";
    const std::string datatype = dialogText(block, prefix + "datatype");
    if (datatype == "Disabled") continue;
    BlockSignal s;
    s.radio = radioNumberOf(block);
    s.slot = slot.name;
    s.sampleRate = sampleRate;
    s.frequency = number(block, prefix + "frequency");
    // str2num also accepts Inf and NaN, which number() lets through.
    if (s.frequency && !std::isfinite(*s.frequency)) s.frequency.reset();
    s.fullScale = fullScale;
    // Only enabled slots with the port switched on take a number: if the first and third slots
    // have it, they get 0 and 1.
    if (dialogText(block, prefix + "frequency_port") == "on") s.frequencyInput = input++;
    if (ports != nullptr) ports->push_back(datatype.find(" Complex") != std::string::npos ? 1 : 2);
    out.push_back(s);
  }
  return out;
}

}  // namespace

std::string dialogText(const sl::Block &block, const std::string &field) {
  auto it = block.dialog.find(field);
  return it != block.dialog.end() ? it->second : std::string();
}

// Evaluates nothing, unlike number(): "1+1" gives -1 here and 2 there. Empty text leaves end at
// its start and is refused as well.
int radioNumberOf(const sl::Block &block) {
  const std::string text = dialogText(block, "usrp_number");
  char *end = nullptr;
  long n = std::strtol(text.c_str(), &end, 10);
  return (end != text.c_str() && *end == '\0') ? static_cast<int>(n) : -1;
}

std::optional<BlockSignal> receiverPortSignal(const sl::Block &block, int port) {
  if (block.type != blocks::kReceiverType) return std::nullopt;
  std::vector<int> ports;
  std::vector<BlockSignal> signals =
      slotSignals(block, blocks::kReceiverSlots, blocks::kReceiverClockHz, &ports);
  // With widths 1 and 2, port 0 is the first signal, ports 1 and 2 are both the second, and port 3
  // is none.
  int first = 0;
  for (size_t k = 0; k < signals.size(); ++k) {
    if (port >= first && port < first + ports[k]) return signals[k];
    first += ports[k];
  }
  return std::nullopt;
}

std::vector<BlockSignal> transmitChannels(const sl::Block &block) {
  if (block.type != blocks::kTransmitterType) return {};
  return slotSignals(block, blocks::kTransmitterSlots, blocks::kTransmitterClockHz, nullptr);
}

void installSignalDescriber(HardwareText hardware) {
  sl::setRecorderName("orvane (emulated Simulink sink)");
  sl::setSignalDescriber(
      [hardware = std::move(hardware)](const sl::Block &block, const std::string &,
                                       int port) -> std::optional<sl::SignalFacts> {
        if (block.type != blocks::kReceiverType) return std::nullopt;
        sl::SignalFacts facts;
        std::optional<BlockSignal> s = receiverPortSignal(block, port);
        if (!s) {
          // A port past the slots: only the rate is known.
          std::optional<double> rate = number(block, "decimation");
          if (rate && *rate > 0) facts.sampleRate = blocks::kReceiverClockHz / *rate;
          return facts;
        }
        facts.sampleRate = s->sampleRate;
        facts.frequency = s->frequency;
        facts.fullScale = s->fullScale;
        facts.frequencyInput = s->frequencyInput;
        facts.source = s->slot;
        // The radio as the mask evaluates the number, as the block opens it.
        const int radio = static_cast<int>(number(block, "usrp_number").value_or(0));
        // Calling an empty std::function throws, hence the test. The fallback below covers that
        // case and an empty answer alike.
        if (hardware) facts.hardware = hardware(radio, s->slot, false);
        if (facts.hardware.empty()) facts.hardware = "USRP1 radio " + std::to_string(radio);
        return facts;
      });
}

}  // namespace orvane::sim
