// What the verbs share (verbs.h).
#include "verbs.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "orvane/matlab_host.h"

namespace orvane::sim {

namespace sl = orvane::simulink;

// A line to a port that the block did not declare is the model file's mistake: the engine names
// the block, the line's end and the port, from which the line in the file is found.
void checkLineFailure(const ModelFile &file, const sl::Outcome &outcome) {
  if (outcome.ok || !outcome.missingPort) return;
  const sl::Outcome::MissingPort &missing = *outcome.missingPort;
  const char *direction = missing.output ? "output" : "input";
  for (const LineEntry &entry : file.lines) {
    const std::string &block = missing.output ? entry.line.fromBlock : entry.line.toBlock;
    int linePort = missing.output ? entry.line.fromPort : entry.line.toPort;
    if (file.model->name() + "/" + block != outcome.block || linePort != missing.port) continue;
    file.fail(missing.output ? entry.from : entry.to,
              "block '" + block + "' has " + std::to_string(missing.declared) + " " + direction +
                  " port" + (missing.declared == 1 ? "" : "s") + ", no port " +
                  std::to_string(missing.port));
  }
}

// The error text exactly as the system raised it; a newline is added only when it has none, so
// that the shell prompt starts on a line of its own.
int reportModelFailure(const Terminal &term, const std::string &error) {
  std::string text = error;
  if (text.empty() || text.back() != '\n') text += '\n';
  term.err(text);
  return kExitModelFailed;
}

// Messages of the radio library still in the console redirection's pipes reach the command window
// when orvane_console runs again; without the module there is nothing queued.
void flushConsole() {
  if (!host::isLoaded("orvane_console")) return;
  host::call("orvane_console", 0, {});
}

// After a run the console is also taken down: a call hands over only what its listeners have read
// so far, while at teardown they read their pipes to the end first. So everything the run wrote
// is in the command window before the summary counts its markers, however slow the machine.
void settleConsole() {
  flushConsole();
  if (host::isLoaded("orvane_console")) host::clear("orvane_console");
}

// Frames a block delivered in a run of `steps` base steps: its sample hits, counted the way the
// engine schedules them (period and offset in whole base steps).
int64_t sampleHits(const sl::BlockInfo &info, double baseStep, int64_t steps) {
  if (info.sampleTime <= 0 || baseStep <= 0) return steps;  // inherited: every base step
  int64_t period = std::max<int64_t>(1, std::llround(info.sampleTime / baseStep));
  int64_t offset = std::llround(info.offsetTime / baseStep);
  return steps > offset ? (steps - offset - 1) / period + 1 : 0;
}

// "strongest component +100.000 kHz (2400.100 MHz), -3.0 dBFS": the offset from the centre
// (in cycles per sample without a rate), the absolute frequency when the centre is known.
std::string strongestComponent(const Spectrum &sp, double rate, std::optional<double> centre) {
  std::string text = "strongest component " + frequencyText(sp.peakOffset, rate <= 0);
  if (centre && rate > 0)
    text += " (" + frequencyText(*centre + sp.peakOffset, false).substr(1) + ")";
  char level[32];
  std::snprintf(level, sizeof level, ", %.1f dBFS", sp.peakLevel);
  return text + level;
}

}  // namespace orvane::sim
