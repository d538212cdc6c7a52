// The summary line of a run: computed from the model, the engine and the command window
// (summarizeRun), then written as the user reads it (formatSummary).
#ifndef ORVANE_SIM_RUN_SUMMARY_H
#define ORVANE_SIM_RUN_SUMMARY_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "model_file.h"
#include "orvane/simulink.h"

namespace orvane::sim {

struct RunSummary {
  int64_t steps = 0;      // run
  bool external = false;  // the model ran in external mode
  // Samples per channel: what each receiver block delivered (frames times vector length), what
  // each radio was given to send (where the build cannot see that, what each transmitter block
  // wrote), and what each receiver's radio lost in overruns.
  std::vector<std::uint64_t> received, sent, dropped;
  bool lost = false;                        // something was lost (dropped is told only then)
  std::size_t overruns = 0, underruns = 0;  // the radio library's markers in the window
};

// `window`: what the command window received during the run.
RunSummary summarizeRun(const ModelFile &file, const simulink::Engine &engine,
                        const std::string &window);
// "orvane-sim: 100 steps, received ... underruns\n"; a line break first when the command
// window so far (`transcript`) ends in none, as the radio library's markers end no line.
std::string formatSummary(const RunSummary &summary, const std::string &transcript);

}  // namespace orvane::sim

#endif
