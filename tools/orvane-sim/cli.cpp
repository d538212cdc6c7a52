// Parsing orvane-sim's command line. Options may stand anywhere after the verb; "--" ends them.
#include "cli.h"

#include <cerrno>
#include <cstdlib>

#include "radios.h"

namespace orvane::sim {
namespace {

int64_t parseSteps(const std::string &text) {
  errno = 0;
  char *end = nullptr;
  long long value = std::strtoll(text.c_str(), &end, 10);
  if (text.empty() || *end != '\0' || errno == ERANGE || value < 0 || text[0] == '+' ||
      text[0] == ' ')
    throw UsageError("--steps needs a whole number of steps (0 or more), got '" + text + "'");
  return value;
}

}  // namespace

std::string usageText() {
  return "Usage:\n"
         "  orvane-sim update MODEL.yaml\n"
         "  orvane-sim run MODEL.yaml [--steps N] [--record-tx FILE]\n"
         "  orvane-sim dialog MODEL.yaml BLOCK SUBFUNCTION [ARG]\n"
         "  orvane-sim --help\n"
         "\n"
         "Runs a model file on the emulated MATLAB host and Simulink with " +
         std::string(radiosInUse()) +
         ".\n"
         "\n"
         "  update   model update only; prints the ports and sample time of every S-function "
         "block\n"
         "  run      model update, then a simulation of the model's `steps` base-rate steps;\n"
         "           prints the command window and a summary line\n"
         "  dialog   makes BLOCK the current block and calls orvane_setup(SUBFUNCTION[, ARG]) as\n"
         "           its dialog would; prints each dialog field written, or GetParam's value\n"
         "\n"
         "Options:\n"
         "  --steps N          simulate N steps instead of the model's `steps`\n"
         "  --record-tx FILE   write the frames the simulated radios transmitted to FILE\n"
         "                     (.mat: one variable per radio and channel; .cfile: float32 I/Q)\n"
         "  --mex-dir DIR      folder of the MEX modules (default: $ORVANE_MEX_DIR, else the\n"
         "                     folder of this build)\n"
         "  -h, --help         this text\n"
         "\n"
         "Exit status: 0 success, 1 the model failed (its error text on standard error),\n"
         "2 a bad command line or model file, 3 an internal error.\n"
         "The model file format is described in docs/model-format.md.\n";
}

Options parseCommandLine(const std::vector<std::string> &args) {
  Options options;
  std::vector<std::string> operands;
  bool optionsEnded = false;
  bool stepsSeen = false, recordSeen = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string &arg = args[i];
    if (optionsEnded || arg.size() < 2 || arg[0] != '-') {
      operands.push_back(arg);
      continue;
    }
    if (arg == "--") {
      optionsEnded = true;
      continue;
    }
    if (arg == "-h" || arg == "--help") {
      options.verb = Verb::Help;
      return options;
    }
    std::string name = arg, value;
    bool inlineValue = false;
    if (auto eq = arg.find('='); arg.rfind("--", 0) == 0 && eq != std::string::npos) {
      name = arg.substr(0, eq);
      value = arg.substr(eq + 1);
      inlineValue = true;
    }
    if (name != "--steps" && name != "--record-tx" && name != "--mex-dir")
      throw UsageError("unknown option '" + arg + "'");
    if (!inlineValue) {
      if (i + 1 >= args.size()) throw UsageError("option '" + name + "' needs a value");
      value = args[++i];
    }
    if (name == "--steps") {
      if (stepsSeen) throw UsageError("--steps given twice");
      stepsSeen = true;
      options.steps = parseSteps(value);
    } else if (name == "--record-tx") {
      if (recordSeen) throw UsageError("--record-tx given twice");
      recordSeen = true;
      if (value.empty()) throw UsageError("--record-tx needs a file name");
      options.recordTx = value;
    } else {
      if (value.empty()) throw UsageError("--mex-dir needs a folder");
      options.mexDir = value;
    }
  }

  if (operands.empty()) throw UsageError("no command given");
  const std::string verb = operands[0];
  size_t minOperands = 2, maxOperands = 2;
  if (verb == "update") {
    options.verb = Verb::Update;
  } else if (verb == "run") {
    options.verb = Verb::Run;
  } else if (verb == "dialog") {
    options.verb = Verb::Dialog;
    minOperands = 4;
    maxOperands = 5;
  } else {
    throw UsageError("unknown command '" + verb + "'");
  }
  if (operands.size() < minOperands) {
    throw UsageError(verb == "dialog" ? "dialog needs MODEL.yaml BLOCK SUBFUNCTION [ARG]"
                                      : verb + " needs MODEL.yaml");
  }
  if (operands.size() > maxOperands)
    throw UsageError("unexpected argument '" + operands[maxOperands] + "'");
  if (options.verb != Verb::Run && (stepsSeen || recordSeen))
    throw UsageError(std::string(stepsSeen ? "--steps" : "--record-tx") + " applies to run only");
  options.modelPath = operands[1];
  if (options.verb == Verb::Dialog) {
    options.block = operands[2];
    options.subFunction = operands[3];
    if (operands.size() == 5) options.argument = operands[4];
  }
  return options;
}

}  // namespace orvane::sim
