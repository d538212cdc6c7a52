// Parsing orvane-sim's command line. Options may stand anywhere after the verb; "--" ends them.
#include "cli.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>

#include "radios.h"

namespace orvane::sim {
namespace {

// Accepts plain decimal digits only as far as strtoll reads them: "12" gives 12, while "1e3" stops
// at the "e" and is refused.
int64_t parseSteps(const std::string &text) {
  // strtoll sets errno on overflow but does not clear it on success, so an old ERANGE would
  // otherwise refuse a good value.
  errno = 0;
  char *end = nullptr;
  long long value = std::strtoll(text.c_str(), &end, 10);
  // Empty text needs its own test: strtoll converts nothing and leaves end on the terminator,
  // which looks like a full match.
  if (text.empty() || *end != '\0' || errno == ERANGE || value < 0 || text[0] == '+' ||
      text[0] == ' ')
    throw UsageError("--steps needs a whole number of steps (0 or more), got '" + text + "'");
  return value;
}

// With positive unset, zero and negative values pass. A leading "+" is accepted here, unlike in
// parseSteps.
double parseNumber(const std::string &name, const std::string &text, bool positive) {
  errno = 0;
  char *end = nullptr;
  double value = std::strtod(text.c_str(), &end);
  // strtod reads "inf" and "nan" as numbers, so isfinite has to refuse them. The cast matters
  // because isspace is undefined for a negative char.
  if (text.empty() || *end != '\0' || errno == ERANGE || !std::isfinite(value) ||
      (positive && !(value > 0)) || std::isspace(static_cast<unsigned char>(text[0])))
    throw UsageError(name + " needs a " + (positive ? "positive " : "") + "number, got '" + text +
                     "'");
  return value;
}

}  // namespace

// The commands and options are listed by hand; a change to those parseCommandLine accepts has to
// be repeated here.
std::string usageText() {
  return "Usage:\n"
         "  orvane-sim update MODEL.yaml\n"
         "  orvane-sim run MODEL.yaml [--steps N] [--record-tx FILE]\n"
         "  orvane-sim dialog MODEL.yaml BLOCK SUBFUNCTION [ARG]\n"
         "  orvane-sim plot FILE [-o OUT.png] [--rate HZ] [--frequency HZ] [--full-scale X]\n"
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
         "  plot     draws a recording (.mat, .cfile, .sigmf-data): per channel a PNG of the\n"
         "           averaged power spectrum and a stretch of I and Q; prints the strongest\n"
         "           component of each channel\n"
         "\n"
         "Options:\n"
         "  --steps N          simulate N steps instead of the model's `steps`\n"
         "  --record-tx FILE   write the frames the simulated radios transmitted to FILE\n"
         "                     (.mat: one variable per radio and channel; .cfile: float32 I/Q;\n"
         "                     .sigmf-data: int16 I/Q with SigMF metadata)\n"
         "  -o OUT.png         plot: the picture (default: FILE with .png; with several\n"
         "                     channels OUT_1.png, OUT_2.png, ...)\n"
         "  --rate HZ          plot: the sample rate of a file that does not say it\n"
         "  --frequency HZ     plot: the centre frequency of a file that does not say it\n"
         "  --full-scale X     plot: the magnitude of a full-scale sample of floating-point\n"
         "                     data (default 32767, the receivers' 16-bit full scale)\n"
         "  --mex-dir DIR      folder of the MEX modules (default: $ORVANE_MEX_DIR, else mex/\n"
         "                     beside this program's bin/ folder where it lies in a toolbox\n"
         "                     folder, else the folder of this build)\n"
         "  -h, --help         this text\n"
         "\n"
         "Exit status: 0 success, 1 the model failed (its error text on standard error),\n"
         "2 a bad command line, model file or output file, 3 an internal error,\n"
         "130 the run was interrupted (Ctrl-C): blocks stopped, files completed.\n"
         "The model file format is described in docs/model-format.md.\n";
}

// Works in two passes: the loop sorts the arguments into options and operands, then the operands
// are checked against the verb. The verb is simply the first operand, so rules that depend on it
// must wait until the loop is done. Any fault throws UsageError, and no partly filled Options is
// returned.
Options parseCommandLine(const std::vector<std::string> &args) {
  Options options;
  std::vector<std::string> operands;
  bool optionsEnded = false;
  bool stepsSeen = false, recordSeen = false;
  // Keeps the plot options in the order given, both to catch repeats and to name the first one if
  // the verb turns out not to be plot.
  std::vector<std::string> plotSeen;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string &arg = args[i];
    // A lone "-" and an empty argument count as operands. An operand that starts with a dash, such
    // as a dialog ARG of "-5", has to come after "--".
    if (optionsEnded || arg.size() < 2 || arg[0] != '-') {
      operands.push_back(arg);
      continue;
    }
    if (arg == "--") {
      optionsEnded = true;
      continue;
    }
    // Returns at once, so help needs no verb or model and later arguments go unchecked. A fault in
    // an earlier argument is still thrown first.
    if (arg == "-h" || arg == "--help") {
      options.verb = Verb::Help;
      return options;
    }
    std::string name = arg == "-o" ? "--output" : arg, value;
    bool inlineValue = false;
    // Only the first "=" splits, so "--output=a=b.png" names the file "a=b.png". Short options
    // have no such form: "-o=x" stays whole and is refused as unknown.
    if (auto eq = arg.find('='); arg.rfind("--", 0) == 0 && eq != std::string::npos) {
      name = arg.substr(0, eq);
      value = arg.substr(eq + 1);
      inlineValue = true;
    }
    const bool plotOption =
        name == "--output" || name == "--rate" || name == "--frequency" || name == "--full-scale";
    // Checked before a value is fetched, so an unknown option at the end of the line is reported
    // as unknown and not as lacking a value. It also means that the last branch below can only be
    // --mex-dir.
    if (name != "--steps" && name != "--record-tx" && name != "--mex-dir" && !plotOption)
      throw UsageError("unknown option '" + arg + "'");
    if (!inlineValue) {
      if (i + 1 >= args.size()) throw UsageError("option '" + name + "' needs a value");
      // The next argument is taken whatever it looks like, which lets "--frequency -1e6" work;
      // advancing i keeps it from being parsed again as an option.
      value = args[++i];
    }
    // Both spellings share one name, so "-o a.png --output=b.png" counts as given twice.
    const std::string shown = name == "--output" ? "-o" : name;
    if (plotOption) {
      if (std::find(plotSeen.begin(), plotSeen.end(), shown) != plotSeen.end())
        throw UsageError(shown + " given twice");
      plotSeen.push_back(shown);
    }
    if (name == "--output") {
      if (value.empty()) throw UsageError("-o needs a file name");
      options.plotOutput = value;
    } else if (name == "--rate") {
      options.rate = parseNumber("--rate", value, true);
    } else if (name == "--frequency") {
      options.frequency = parseNumber("--frequency", value, false);
    } else if (name == "--full-scale") {
      options.fullScale = parseNumber("--full-scale", value, true);
    } else if (name == "--steps") {
      if (stepsSeen) throw UsageError("--steps given twice");
      stepsSeen = true;
      options.steps = parseSteps(value);
    } else if (name == "--record-tx") {
      if (recordSeen) throw UsageError("--record-tx given twice");
      recordSeen = true;
      if (value.empty()) throw UsageError("--record-tx needs a file name");
      options.recordTx = value;
    } else {
      // No repeat check here: the last --mex-dir given stands, and it is accepted with every verb.
      if (value.empty()) throw UsageError("--mex-dir needs a folder");
      options.mexDir = value;
    }
  }

  if (operands.empty()) throw UsageError("no command given");
  const std::string verb = operands[0];
  // The counts include the verb itself, so 2 means the verb and one file; dialog takes 4, or 5
  // with its optional ARG.
  size_t minOperands = 2, maxOperands = 2;
  if (verb == "update") {
    options.verb = Verb::Update;
  } else if (verb == "run") {
    options.verb = Verb::Run;
  } else if (verb == "dialog") {
    options.verb = Verb::Dialog;
    minOperands = 4;
    maxOperands = 5;
  } else if (verb == "plot") {
    options.verb = Verb::Plot;
  } else {
    throw UsageError("unknown command '" + verb + "'");
  }
  if (operands.size() < minOperands) {
    throw UsageError(verb == "dialog" ? "dialog needs MODEL.yaml BLOCK SUBFUNCTION [ARG]"
                     : verb == "plot" ? "plot needs FILE (a .mat, .cfile or .sigmf-data recording)"
                                      : verb + " needs MODEL.yaml");
  }
  // Names the first operand too many: "run a.yaml b.yaml" has three where two are allowed, so
  // operands[2], "b.yaml", is shown.
  if (operands.size() > maxOperands)
    throw UsageError("unexpected argument '" + operands[maxOperands] + "'");
  // Tests whether the options were given, not their values, so "--steps 0" with another verb is
  // refused too.
  if (options.verb != Verb::Run && (stepsSeen || recordSeen))
    throw UsageError(std::string(stepsSeen ? "--steps" : "--record-tx") + " applies to run only");
  if (options.verb != Verb::Plot && !plotSeen.empty())
    throw UsageError(plotSeen[0] + " applies to plot only");
  // The minimum of two operands makes this index valid. For plot the path is the recording, not a
  // model.
  options.modelPath = operands[1];
  if (options.verb == Verb::Dialog) {
    options.block = operands[2];
    options.subFunction = operands[3];
    // An ARG given as an empty string still counts as the fifth operand and is assigned; without
    // one, the field keeps its initial value.
    if (operands.size() == 5) options.argument = operands[4];
  }
  return options;
}

}  // namespace orvane::sim
