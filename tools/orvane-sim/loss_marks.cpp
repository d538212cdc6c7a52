// Marks of the overruns and underruns the radio library reported (loss_marks.h).
#include "loss_marks.h"

#include <optional>

#include "block_signals.h"
#include "orvane_block_layout.h"
#include "radios.h"

namespace orvane::sim {

namespace sl = orvane::simulink;

LossMarks::LossMarks(const ModelFile &file) {
  for (const sl::Block &block : file.model->blocks()) {
    const bool receiver = block.type == blocks::kReceiverType;
    if (!receiver && block.type != blocks::kTransmitterType) continue;
    Watched w;
    w.block = receiver ? file.model->name() + "/" + block.name : "";
    w.radio = radioNumberOf(block);
    w.transmit = !receiver;
    // A radio has one transmit interface: its underruns are told once, whatever block wrote.
    bool seen = false;
    for (const Watched &other : watched_)
      seen = seen || (w.transmit && other.transmit && other.radio == w.radio);
    if (seen) continue;
    // What an earlier run in this process left behind is not this run's.
    if (!flagsReported(w.radio, w.transmit)) {  // the build cannot see the reports
      seesOverruns_ = seesOverruns_ && w.transmit;
      continue;
    }
    w.flags = *flagsReported(w.radio, w.transmit);
    if (receiver) w.dropped = samplesDropped(w.radio).value_or(0);
    watched_.push_back(std::move(w));
  }
}

void LossMarks::afterStep(sl::Engine &engine, TransmitRecorder *recorder) {
  std::vector<int> underran;
  for (Watched &w : watched_) {
    if (w.transmit && recorder == nullptr) continue;  // nothing records the underruns
    const std::uint64_t flags = flagsReported(w.radio, w.transmit).value_or(w.flags);
    if (flags == w.flags) continue;
    const std::uint64_t count = flags - w.flags;
    w.flags = flags;
    if (w.transmit) {
      underran.push_back(w.radio);
      continue;
    }
    // One read per step: the frame of this step came with the report. What the radio lost
    // since the last mark was lost before it.
    const std::optional<std::uint64_t> dropped = samplesDropped(w.radio);
    std::optional<std::uint64_t> lost;
    if (dropped) {
      lost = *dropped - w.dropped;
      w.dropped = *dropped;
    }
    for (std::uint64_t k = 0; k < count; ++k) engine.markOverrun(w.block, k == 0 ? lost : 0);
  }
  if (recorder != nullptr && !underran.empty()) recorder->markUnderruns(underran);
}

}  // namespace orvane::sim
