#include "transmit_plans.h"

#include "block_signals.h"
#include "orvane/recording_files.h"
#include "orvane_block_layout.h"
#include "radios.h"
#include "verbs.h"

namespace orvane::sim {

namespace sl = orvane::simulink;

// What each transmitter block of the model will send per channel in a run of `steps` steps.
std::vector<TransmitPlan> transmitPlans(const ModelFile &file, const sl::Engine &engine,
                                        int64_t steps) {
  std::vector<TransmitPlan> plans;
  for (const sl::Block &block : file.model->blocks()) {
    if (block.type != blocks::kTransmitterType) continue;
    const int radio = radioNumberOf(block);
    if (radio < 0) continue;
    uint64_t planned = recording::kUnplanned;
    try {
      const sl::BlockInfo &info = engine.blockInfo(block.name);
      if (!info.inputs.empty() && info.inputs[0].width >= 0) {
        const uint64_t width = static_cast<uint64_t>(info.inputs[0].width);
        const uint64_t hits = static_cast<uint64_t>(sampleHits(info, engine.baseStep(), steps));
        if (width == 0 || hits <= recording::kUnplanned / width) planned = width * hits;
      }
    } catch (const sl::ModelError &) {
      // Not in the last update: no plan, the record is unbounded.
    }
    int channel = 0;
    for (const BlockSignal &signal : transmitChannels(block)) {
      TransmitPlan p;
      p.radio = radio;
      p.channel = channel++;
      p.samples = planned;
      p.sampleRate = signal.sampleRate;
      p.frequency = signal.frequency;
      p.hardware = hardwareDescription(file.radios, radio, signal.slot, true);
      plans.push_back(p);
    }
  }
  return plans;
}

}  // namespace orvane::sim
