// `run MODEL`: update, the steps, the transmit record, the summary and a line per sink file.
#include <algorithm>
#include <csignal>
#include <exception>
#include <optional>

#include "block_signals.h"
#include "interrupt.h"
#include "loss_marks.h"
#include "orvane/matlab_host.h"
#include "orvane/recording_files.h"
#include "output_files.h"
#include "progress.h"
#include "radios.h"
#include "recording_reader.h"
#include "run_summary.h"
#include "transmit_plans.h"
#include "tx_record.h"
#include "verbs.h"

namespace orvane::sim {

namespace {

namespace sl = orvane::simulink;

// One line per sink with a file: what the file holds, and its strongest component.
void reportSinks(const Terminal &term, const sl::Engine &engine, bool runComplete) {
  for (const sl::SinkReport &r : engine.sinkReports()) {
    if (r.format.empty()) {
      // The file was never opened: it holds nothing of this run.
      term.out("orvane-sim: sink '" + r.path + "': " + r.file + " could not be written" +
               (r.error.empty() ? "" : " (" + r.error + ")") + "\n");
      continue;
    }
    if (r.lost) {
      term.out("orvane-sim: sink '" + r.path + "': " + r.file + " (" + r.format +
               ") holds nothing of this run (" + r.error + ")\n");
      continue;
    }
    std::string line = "orvane-sim: sink '" + r.path + "': " + r.file + " (" + r.format + ") ";
    const std::string count =
        std::to_string(r.samples) + " sample" + (r.samples == 1 ? "" : "s") + " per port";
    if (r.complete && runComplete) {
      line += "holds " + count;
    } else {
      line += "holds the " + count + " received before the run stopped";
      if (!r.error.empty()) line += " (" + r.error + ")";
    }
    if (r.complete && runComplete && spectrumAvailable()) {
      try {
        RecordingReader reader(r.file);
        if (!reader.channels().empty()) {
          const ChannelInfo &ch = reader.channels()[0];
          double fullScale = ch.fullScale > 0 ? ch.fullScale : r.fullScale;
          if (std::optional<Spectrum> sp =
                  averagedSpectrum(reader, 0, r.sampleRate, fullScale > 0 ? fullScale : 1))
            line += "; " + strongestComponent(*sp, r.sampleRate, r.frequency);
        }
      } catch (const ReadError &) {
        // The file was written a moment ago; a reader that cannot take it only means no figure.
      }
    }
    if (r.overrunsMarked && *r.overrunsMarked > 0)
      line += "; " + marksCounted(*r.overrunsMarked, "overrun");
    term.out(line + "\n");
  }
}

// The run was stopped by a signal: Ctrl-C's note as it always was, the others named; the exit
// status is 128 + the signal, as a shell reports a process the signal ended.
int reportInterruption(const Terminal &term, int64_t run, int64_t planned, bool filesLost) {
  const int signal = interruptSignal();
  const std::string how =
      signal == SIGINT || signal == 0 ? "interrupted" : "stopped by " + signalName(signal);
  term.err("orvane-sim: " + how + " after " + std::to_string(run) + " of " +
           std::to_string(planned) + " steps; the blocks were stopped" +
           (filesLost ? "" : " and the files completed") + "\n");
  return signal == SIGINT || signal == 0 ? kExitInterrupted : 128 + signal;
}

}  // namespace

int runModel(const Terminal &term, const Options &options, const ModelFile &file) {
  std::optional<TransmitRecorder> recorder;
  if (!options.recordTx.empty()) {
    if (!recordsTransmissions())
      throw OutputError(
          "--record-tx needs the simulated radios' record of what they sent; "
          "this orvane-sim runs on the radios libusrp finds");
  }
  // Refused before anything is written: the transmit record writes its file even for a run that
  // then fails.
  checkOutputsDistinct(file, options.recordTx);
  checkOutputTargets(file);
  if (!options.recordTx.empty()) recorder.emplace(options.recordTx);  // refuses a bad name now
  const int64_t steps = options.steps.value_or(file.steps);
  const size_t mark = host::transcriptSize();
  installSignalDescriber([&file](int radio, const std::string &slot, bool transmit) {
    return hardwareDescription(file.radios, radio, slot, transmit);
  });

  sl::Engine engine(file.model);
  LossMarks marks(file);
  engine.setOverrunsTold(marks.seesOverruns());
  Progress progress(term, steps);
  sl::Outcome outcome;
  bool interrupted = false;
  std::exception_ptr failure;
  {
    InterruptGuard guard;
    try {
      outcome = engine.run(steps, [&](int64_t step) {
        progress.step(step + 1);
        if (recorder) recorder->collect([&] { return transmitPlans(file, engine, steps); });
        marks.afterStep(engine, recorder ? &*recorder : nullptr);
        if (interruptRequested()) throw Interrupted{};
      });
    } catch (const Interrupted &) {
      interrupted = true;
    } catch (...) {
      failure = std::current_exception();
    }
    interrupted = interrupted || interruptRequested();
  }
  progress.finish();
  settleConsole();

  // The transmit record is completed whatever happened; its notes and failures are told after.
  std::vector<std::string> notes;
  std::exception_ptr recordFailure;
  if (recorder) {
    try {
      notes = recorder->finish();
    } catch (const recording::WriteError &) {
      recordFailure = std::current_exception();
    }
  }
  for (const std::string &note : notes) term.err("orvane-sim: " + note + "\n");
  if (failure) {
    reportSinks(term, engine, false);
    std::rethrow_exception(failure);
  }
  if (recordFailure) {
    reportSinks(term, engine, false);
    std::rethrow_exception(recordFailure);
  }

  checkLineFailure(file, outcome);
  if (!outcome.ok) {
    reportSinks(term, engine, false);
    // A sink that could not write its file is an output failure, as for the transmit record.
    if (outcome.callback == "sink") {
      term.err("orvane-sim: " + outcome.error + "\n");
      return kExitBadInput;
    }
    return reportModelFailure(term, outcome.error);
  }
  const RunSummary summary = summarizeRun(file, engine, host::transcriptSince(mark));
  term.out(formatSummary(summary, host::transcript()));
  reportSinks(term, engine, !interrupted);
  if (interrupted) {
    // A file lost during the run outweighs the stop: what the run wrote is not where it says.
    const std::vector<sl::SinkReport> &reports = engine.sinkReports();
    const auto lost = std::find_if(reports.begin(), reports.end(),
                                   [](const sl::SinkReport &r) { return r.lost; });
    const int status = reportInterruption(term, summary.steps, steps, lost != reports.end());
    if (lost == reports.end()) return status;
    term.err("orvane-sim: Sink '" + lost->path + "': " + lost->error + "\n");
    return kExitBadInput;
  }
  return 0;
}

}  // namespace orvane::sim
