/*
 * Works out what the receivers and transmitters of a run handled and turns the figures into one
 * line of text. summarizeRun goes through the model's blocks once for receivers and once for
 * transmitters, multiplying sample hits by signal width, except that a transmitter whose radio
 * keeps its own count uses that count. formatSummary reads only the filled RunSummary and the
 * transcript, so it needs neither model nor engine.
 */
#include "run_summary.h"

#include <set>

#include "block_signals.h"
#include "orvane_block_layout.h"
#include "radios.h"
#include "verbs.h"

namespace orvane::sim {

namespace {

namespace sl = orvane::simulink;

// Counts without overlap, as each search resumes behind the last match. `what` must not be empty,
// or the search would never advance.
size_t countOf(const std::string &text, const std::string &what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size()))
    ++n;
  return n;
}

// {100, 250} gives "100/250"; an empty list reads "0".
std::string joinCounts(const std::vector<uint64_t> &counts) {
  if (counts.empty()) return "0";
  std::string out;
  for (uint64_t c : counts) out += (out.empty() ? "" : "/") + std::to_string(c);
  return out;
}

}  // namespace

RunSummary summarizeRun(const ModelFile &file, const sl::Engine &engine,
                        const std::string &window) {
  RunSummary s;
  for (const sl::Block &block : file.model->blocks()) {
    if (block.type != blocks::kReceiverType) continue;
    const sl::BlockInfo &info = engine.blockInfo(block.name);
    if (info.outputs.empty()) continue;
    s.received.push_back(
        static_cast<uint64_t>(sampleHits(info, engine.baseStep(), engine.stepsRun())) *
        static_cast<uint64_t>(info.outputs[0].width));
    // A radio without a count adds 0, so dropped keeps one entry for each entry of received, in
    // the same order.
    s.dropped.push_back(samplesDropped(radioNumberOf(block)).value_or(0));
    s.lost = s.lost || s.dropped.back() > 0;
  }
  std::set<int> radios;
  for (const sl::Block &block : file.model->blocks()) {
    if (block.type != blocks::kTransmitterType) continue;
    // Several blocks may name the same radio, and the set makes its count enter the summary once.
    if (samplesSent(radioNumberOf(block))) {
      radios.insert(radioNumberOf(block));
      continue;
    }
    const sl::BlockInfo &info = engine.blockInfo(block.name);
    if (info.inputs.empty()) continue;
    const uint64_t written =
        static_cast<uint64_t>(sampleHits(info, engine.baseStep(), engine.stepsRun())) *
        static_cast<uint64_t>(info.inputs[0].width);
    if (written > 0) s.sent.push_back(written);
  }
  for (int radio : radios) {
    const uint64_t count = *samplesSent(radio);
    if (count > 0) s.sent.push_back(count);
  }
  s.steps = engine.stepsRun();
  s.external = file.model->simulationMode == sl::SimulationMode::External;
  s.overruns = countOf(window, "uO");
  s.underruns = countOf(window, "uU");
  return s;
}

std::string formatSummary(const RunSummary &s, const std::string &transcript) {
  const char *lineBreak = !transcript.empty() && transcript.back() != '\n' ? "\n" : "";
  return lineBreak + std::string("orvane-sim: ") + (s.external ? "external mode: " : "") +
         std::to_string(s.steps) + (s.steps == 1 ? " step" : " steps") + ", received " +
         joinCounts(s.received) + " samples per channel, sent " + joinCounts(s.sent) +
         " samples per channel, " + std::to_string(s.overruns) + " overruns, " +
         std::to_string(s.underruns) + " underruns" +
         (s.lost ? ", " + joinCounts(s.dropped) + " samples per channel lost in overruns" : "") +
         "\n";
}

}  // namespace orvane::sim
