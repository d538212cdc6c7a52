// Command line of orvane-sim: the verb, its operands and options.
#ifndef ORVANE_SIM_CLI_H
#define ORVANE_SIM_CLI_H

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace orvane::sim {

// A command line that cannot be carried out; the text says why (no newline).
struct UsageError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

enum class Verb { Help, Update, Run, Dialog, Plot };

struct Options {
  Verb verb = Verb::Help;
  std::string modelPath;
  std::optional<int64_t> steps;  // --steps; the model file's `steps` otherwise
  std::string recordTx;          // --record-tx FILE, "" for none
  std::string mexDir;            // --mex-dir, "" when not given
  std::string block;             // dialog: block name or path
  std::string subFunction;       // dialog: orvane_setup sub-function
  std::optional<std::string> argument;
  // plot: the recording is modelPath
  std::string plotOutput;           // -o, "" for FILE's name with .png
  std::optional<double> rate;       // --rate, Hz
  std::optional<double> frequency;  // --frequency, Hz (the centre)
  std::optional<double> fullScale;  // --full-scale
};

Options parseCommandLine(const std::vector<std::string> &args);  // args without argv[0]

std::string usageText();

}  // namespace orvane::sim

#endif
