// The verbs of orvane-sim, one file each (update.cpp, run.cpp, dialog.cpp, plot.cpp), and what
// they share (verbs.cpp): the exit statuses, a model's failure as the user sees it, the console.
#ifndef ORVANE_SIM_VERBS_H
#define ORVANE_SIM_VERBS_H

#include <cstdint>
#include <optional>
#include <string>

#include "cli.h"
#include "model_file.h"
#include "orvane/simulink.h"
#include "spectrum.h"
#include "terminal.h"

namespace orvane::sim {

constexpr int kExitModelFailed = 1;
constexpr int kExitBadInput = 2;
constexpr int kExitInternal = 3;
constexpr int kExitInterrupted = 130;  // 128 + SIGINT, as a shell reports a process it stopped

int updateModel(const Terminal &term, const ModelFile &file);
int runModel(const Terminal &term, const Options &options, const ModelFile &file);
int runDialog(const Terminal &term, const Options &options, const ModelFile &file);
int plotRecording(const Terminal &term, const Options &options);

// A line to a port that the block did not declare is the model file's mistake: the engine names
// the block, the line's end and the port, from which the line in the file is found (throws
// FileError there).
void checkLineFailure(const ModelFile &file, const simulink::Outcome &outcome);
// The error text exactly as the system raised it, on standard error; returns kExitModelFailed.
int reportModelFailure(const Terminal &term, const std::string &error);
// Hands what the radio library wrote to the console redirection on to the command window.
void flushConsole();
// The same, and the console taken down, so that everything is in the window (after a run).
void settleConsole();
// Frames a block delivered in a run of `steps` base steps.
int64_t sampleHits(const simulink::BlockInfo &info, double baseStep, int64_t steps);
// "strongest component +100.000 kHz (2400.100 MHz), -3.0 dBFS".
std::string strongestComponent(const Spectrum &sp, double rate, std::optional<double> centre);

}  // namespace orvane::sim

#endif
