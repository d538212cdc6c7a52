// orvane-sim: runs a model file headless on the emulated MATLAB host and Simulink, with simulated
// USRP1 radios (or, built against libusrp, the radios it finds). One top-level handler turns every
// failure into a message and an exit status: 0 success, 1 the model failed, 2 a bad command line or
// model file, 3 an internal error.
#include <unistd.h>
#if defined(_WIN32)
#include <windows.h>
#endif

#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "block_signals.h"
#include "cli.h"
#include "format.h"
#include "model_file.h"
#include "orvane/matlab_host.h"
#include "orvane/recording_files.h"
#include "orvane/simulink.h"
#include "progress.h"
#include "radios.h"
#include "recording_reader.h"
#include "spectrum.h"
#include "terminal.h"
#include "tx_record.h"

#ifndef ORVANE_DEFAULT_MEX_DIR
#define ORVANE_DEFAULT_MEX_DIR ""
#endif

namespace orvane::sim {
namespace {

namespace sl = orvane::simulink;

constexpr int kExitModelFailed = 1;
constexpr int kExitBadInput = 2;
constexpr int kExitInternal = 3;
constexpr int kExitInterrupted = 130;  // 128 + SIGINT, as a shell reports a process it stopped

std::string mexFolder(const Options &options) {
  if (!options.mexDir.empty()) return options.mexDir;
  if (const char *env = std::getenv("ORVANE_MEX_DIR"); env != nullptr && *env != '\0') return env;
#if defined(_WIN32)
  // A cross-built program runs where the build machine's paths mean nothing (under Wine, a path
  // without a drive names a folder on the current one): the build's modules are found from the
  // program's own folder, bin\ beside toolbox\mex.
  char program[MAX_PATH];
  const DWORD length = GetModuleFileNameA(nullptr, program, MAX_PATH);
  if (length > 0 && length < MAX_PATH) {
    std::string folder(program, length);
    folder.erase(folder.find_last_of("\\/") + 1);
    const std::string relative = folder + "..\\toolbox\\mex";
    char full[MAX_PATH];
    const DWORD n = GetFullPathNameA(relative.c_str(), MAX_PATH, full, nullptr);
    if (n > 0 && n < MAX_PATH) return std::string(full, n);
  }
#endif
  return ORVANE_DEFAULT_MEX_DIR;
}

std::string portLine(const char *direction, size_t index, const sl::PortInfo &port) {
  std::string width = port.width == DYNAMICALLY_SIZED ? "inherited" : std::to_string(port.width);
  std::string complexity = port.complexSignal == COMPLEX_YES  ? "complex"
                           : port.complexSignal == COMPLEX_NO ? "real"
                                                              : "complexity inherited";
  std::string frames = port.frameData == FRAME_YES  ? "frame-based"
                       : port.frameData == FRAME_NO ? "sample-based"
                                                    : "frames inherited";
  return std::string("  ") + direction + " " + std::to_string(index + 1) + ": " +
         sl::dataTypeName(port.dataType) + ", width " + width + ", " + complexity + ", " + frames +
         "\n";
}

std::string describeBlock(const sl::BlockInfo &info) {
  std::string text = info.path + "\n  sample time " + exactNumber(info.sampleTime);
  if (info.sampleTime == -1.0) text += " (inherited)";
  text += ", offset " + exactNumber(info.offsetTime) + "\n";
  if (info.inputs.empty() && info.outputs.empty()) text += "  no ports\n";
  for (size_t i = 0; i < info.inputs.size(); ++i) text += portLine("input", i, info.inputs[i]);
  for (size_t i = 0; i < info.outputs.size(); ++i) text += portLine("output", i, info.outputs[i]);
  return text;
}

bool isHelperBlock(const sl::Block &block) {
  return block.type == "constant" || block.type == "step" || block.type == "sink" ||
         block.type == "source";
}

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

size_t countOf(const std::string &text, const std::string &what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size()))
    ++n;
  return n;
}

// Radio number of a receiver or transmitter block, as its dialog holds it (text).
int radioOf(const sl::Block &block) {
  auto it = block.dialog.find("usrp_number");
  if (it == block.dialog.end()) return -1;
  char *end = nullptr;
  long n = std::strtol(it->second.c_str(), &end, 10);
  return (end != it->second.c_str() && *end == '\0') ? static_cast<int>(n) : -1;
}

// Frames a block delivered in a run of `steps` base steps: its sample hits, counted the way the
// engine schedules them (period and offset in whole base steps).
int64_t sampleHits(const sl::BlockInfo &info, double baseStep, int64_t steps) {
  if (info.sampleTime <= 0 || baseStep <= 0) return steps;  // inherited: every base step
  int64_t period = std::max<int64_t>(1, std::llround(info.sampleTime / baseStep));
  int64_t offset = std::llround(info.offsetTime / baseStep);
  return steps > offset ? (steps - offset - 1) / period + 1 : 0;
}

std::string joinCounts(const std::vector<uint64_t> &counts) {
  if (counts.empty()) return "0";
  std::string out;
  for (uint64_t c : counts) out += (out.empty() ? "" : "/") + std::to_string(c);
  return out;
}

// Ctrl-C: the run stops after the step under way, cleanly. A second Ctrl-C ends the process at
// once (the default action is back in place after the first).
volatile std::sig_atomic_t interruptRequested = 0;

extern "C" void onInterrupt(int) {
  interruptRequested = 1;
  std::signal(SIGINT, SIG_DFL);
}

struct Interrupted {};

class InterruptGuard {
 public:
  InterruptGuard() {
    interruptRequested = 0;
    previous_ = std::signal(SIGINT, onInterrupt);
  }
  ~InterruptGuard() { std::signal(SIGINT, previous_ == SIG_ERR ? SIG_DFL : previous_); }
  InterruptGuard(const InterruptGuard &) = delete;
  InterruptGuard &operator=(const InterruptGuard &) = delete;

 private:
  void (*previous_)(int) = SIG_DFL;
};

std::string dialogText(const sl::Block &block, const std::string &field) {
  auto it = block.dialog.find(field);
  return it == block.dialog.end() ? "" : it->second;
}

// What each transmitter block of the model will send per channel in a run of `steps` steps.
std::vector<TransmitPlan> transmitPlans(const ModelFile &file, const sl::Engine &engine,
                                        int64_t steps) {
  std::vector<TransmitPlan> plans;
  for (const sl::Block &block : file.model->blocks()) {
    if (block.type != "orvane_tx") continue;
    const int radio = radioOf(block);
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

// Every file a run will write must be writable: a sink's file (and a SigMF sink's metadata) and
// the transmit record. Refused before anything runs.
void checkOutputTargets(const ModelFile &file) {
  std::vector<std::string> targets;
  for (const sl::Block &block : file.model->blocks()) {
    if (block.type != "sink") continue;
    const std::string name = dialogText(block, "file");
    if (name.empty()) continue;
    targets.push_back(name);
    if (std::string meta = recording::sigmfMetaPath(name); !meta.empty()) targets.push_back(meta);
  }
  for (const std::string &t : targets) recording::checkTarget(t);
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

// One line per sink with a file: what the file holds, and its strongest component.
void reportSinks(const Terminal &term, const sl::Engine &engine, bool runComplete) {
  for (const sl::SinkReport &r : engine.sinkReports()) {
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
    term.out(line + "\n");
  }
}

int runModel(const Terminal &term, const Options &options, const ModelFile &file) {
  std::optional<TransmitRecorder> recorder;
  if (!options.recordTx.empty()) {
    if (!recordsTransmissions())
      throw OutputError(
          "--record-tx needs the simulated radios' record of what they sent; "
          "this orvane-sim runs on the radios libusrp finds");
    recorder.emplace(options.recordTx);  // refuses a bad name now
  }
  checkOutputTargets(file);
  const int64_t steps = options.steps.value_or(file.steps);
  const size_t mark = host::transcriptSize();
  installSignalDescriber([&file](int radio, const std::string &slot, bool transmit) {
    return hardwareDescription(file.radios, radio, slot, transmit);
  });

  sl::Engine engine(file.model);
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
        if (interruptRequested) throw Interrupted{};
      });
    } catch (const Interrupted &) {
      interrupted = true;
    } catch (...) {
      failure = std::current_exception();
    }
    interrupted = interrupted || interruptRequested;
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
  // Samples per channel: what the receiver blocks delivered (frames times vector length), what
  // the radios were given to send (where the build cannot see that, what the transmitter blocks
  // wrote), and what the receivers' radios lost in overruns where the build can see it, told
  // only when something was lost.
  std::vector<uint64_t> received, sent, dropped;
  bool lost = false;
  for (const sl::Block &block : file.model->blocks()) {
    if (block.type != "orvane_rx") continue;
    const sl::BlockInfo &info = engine.blockInfo(block.name);
    if (info.outputs.empty()) continue;
    received.push_back(
        static_cast<uint64_t>(sampleHits(info, engine.baseStep(), engine.stepsRun())) *
        static_cast<uint64_t>(info.outputs[0].width));
    dropped.push_back(samplesDropped(radioOf(block)).value_or(0));
    lost = lost || dropped.back() > 0;
  }
  std::set<int> radios;
  for (const sl::Block &block : file.model->blocks()) {
    if (block.type != "orvane_tx") continue;
    if (samplesSent(radioOf(block))) {
      radios.insert(radioOf(block));
      continue;
    }
    const sl::BlockInfo &info = engine.blockInfo(block.name);
    if (info.inputs.empty()) continue;
    const uint64_t written =
        static_cast<uint64_t>(sampleHits(info, engine.baseStep(), engine.stepsRun())) *
        static_cast<uint64_t>(info.inputs[0].width);
    if (written > 0) sent.push_back(written);
  }
  for (int radio : radios) {
    const uint64_t count = *samplesSent(radio);
    if (count > 0) sent.push_back(count);
  }
  std::string window = host::transcriptSince(mark);
  const int64_t ran = engine.stepsRun();
  const bool external = file.model->simulationMode == sl::SimulationMode::External;
  // The radio library's markers ("uO", "uU") end no line: the summary starts one of its own.
  const std::string all = host::transcript();
  const char *lineBreak = !all.empty() && all.back() != '\n' ? "\n" : "";
  term.out(lineBreak + std::string("orvane-sim: ") + (external ? "external mode: " : "") +
           std::to_string(ran) + (ran == 1 ? " step" : " steps") + ", received " +
           joinCounts(received) + " samples per channel, sent " + joinCounts(sent) +
           " samples per channel, " + std::to_string(countOf(window, "uO")) + " overruns, " +
           std::to_string(countOf(window, "uU")) + " underruns" +
           (lost ? ", " + joinCounts(dropped) + " samples per channel lost in overruns" : "") +
           "\n");
  reportSinks(term, engine, !interrupted);
  if (interrupted) {
    term.err("orvane-sim: interrupted after " + std::to_string(ran) + " of " +
             std::to_string(steps) + " steps; the blocks were stopped and the files completed\n");
    return kExitInterrupted;
  }
  return 0;
}

int updateModel(const Terminal &term, const ModelFile &file) {
  sl::Engine engine(file.model);
  sl::Outcome outcome = engine.update();
  flushConsole();
  checkLineFailure(file, outcome);
  if (!outcome.ok) return reportModelFailure(term, outcome.error);
  for (const sl::BlockInfo &info : engine.blockInfos()) {
    const sl::Block *block = file.model->findBlock(info.path);
    if (block != nullptr && isHelperBlock(*block)) continue;  // only S-function blocks declare
    term.out(describeBlock(info));
  }
  return 0;
}

// set_param calls as the dialog function made them: object, then name/value pairs.
struct DialogWrite {
  std::string object, field, value;
};

std::string textOf(const mxArray *a) {
  if (a == nullptr || !mxIsChar(a)) return describeArray(a);
  char *chars = mxArrayToString(a);
  std::string text = chars != nullptr ? chars : "";
  mxFree(chars);
  return text;
}

// Watches set_param for the duration of a dialog call, so that the fields can be shown in the
// order written. The emulated Simulink has no observer for its commands, so the watcher stands in
// for set_param and hands each call on to Simulink's own command, which openModel registers.
class SetParamWatch {
 public:
  explicit SetParamWatch(std::shared_ptr<sl::Model> model) : model_(std::move(model)) { install(); }
  ~SetParamWatch() { sl::openModel(model_); }  // Simulink's own set_param again
  SetParamWatch(const SetParamWatch &) = delete;
  SetParamWatch &operator=(const SetParamWatch &) = delete;
  const std::vector<DialogWrite> &writes() const { return writes_; }

 private:
  void install() {
    host::registerBuiltin("set_param",
                          [this](int nlhs, mxArray *plhs[], int nrhs, const mxArray *prhs[]) {
                            forward(nlhs, plhs, nrhs, prhs);
                          });
  }
  void forward(int nlhs, mxArray *plhs[], int nrhs, const mxArray *prhs[]) {
    if (forwarding_) mexErrMsgTxt("orvane-sim: Simulink's set_param could not be reached.\n");
    struct Reinstall {
      SetParamWatch *watch;
      ~Reinstall() {
        watch->forwarding_ = false;
        watch->install();
      }
    } reinstall{this};
    forwarding_ = true;
    sl::openModel(model_);  // puts Simulink's commands back in the function table
    mexCallMATLAB(nlhs, plhs, nrhs, const_cast<mxArray **>(prhs), "set_param");
    // Only a call that succeeded has written anything.
    for (int i = 1; i + 1 < nrhs; i += 2)
      writes_.push_back({textOf(prhs[0]), textOf(prhs[i]), textOf(prhs[i + 1])});
  }

  std::shared_ptr<sl::Model> model_;
  std::vector<DialogWrite> writes_;
  bool forwarding_ = false;
};

// Runs a dialog sub-function as the block's dialog would and prints what it wrote.
int runDialog(const Terminal &term, const Options &options, const ModelFile &file) {
  const sl::Block *block = file.model->findBlock(options.block);
  if (block == nullptr) {
    std::string names;
    for (const sl::Block &b : file.model->blocks()) names += (names.empty() ? "" : ", ") + b.name;
    throw UsageError("no block '" + options.block + "' in " + file.path + " (blocks: " + names +
                     ")");
  }
  const std::string path = file.model->name() + "/" + block->name;
  const bool getParam = options.subFunction == "GetParam";

  host::ArrayPtr name(mxCreateString(options.subFunction.c_str()));
  host::ArrayPtr argument;
  std::vector<const mxArray *> args{name.get()};
  if (options.argument) {
    argument.reset(mxCreateString(options.argument->c_str()));
    args.push_back(argument.get());
  }
  std::vector<DialogWrite> writes;
  host::CallResult result;
  {
    SetParamWatch watch(file.model);
    sl::setCurrentBlock(path);
    result = host::call("orvane_setup", getParam ? 1 : 0, args);
    sl::setCurrentBlock("");
    writes = watch.writes();
  }
  flushConsole();
  if (!result.ok) return reportModelFailure(term, result.error);

  if (getParam) {
    term.out(describeArray(result.outputs.empty() ? nullptr : result.outputs[0].get()) + "\n");
    return 0;
  }
  for (const DialogWrite &w : writes) {
    const sl::Block *target = file.model->findBlock(w.object);
    std::string where = target == block ? "" : w.object + " ";
    term.out(where + w.field + ": " + jsonString(w.value) + "\n");
  }
  return 0;
}

// `plot FILE`: a PNG per channel, and the strongest component of each on standard output.
int plotRecording(const Terminal &term, const Options &options) {
  if (!spectrumAvailable())
    throw OutputError("this build has no FFTW and PLplot, so it draws no pictures");
  RecordingReader reader(options.modelPath);
  const double rate = options.rate.value_or(reader.sampleRate());
  std::optional<double> centre = options.frequency ? options.frequency : reader.frequency();
  const std::vector<ChannelInfo> &channels = reader.channels();
  if (channels.empty()) throw ReadError(options.modelPath + ": holds no numeric channel to plot");
  std::string stem = options.plotOutput;
  if (stem.empty()) {
    stem = options.modelPath;
    for (const char *ext : {".mat", ".cfile", ".sigmf-data", ".sigmf-meta"})
      if (stem.size() > std::strlen(ext) &&
          stem.compare(stem.size() - std::strlen(ext), std::strlen(ext), ext) == 0) {
        stem.erase(stem.size() - std::strlen(ext));
        break;
      }
    stem += ".png";
  }
  if (stem.size() > 4 && stem.compare(stem.size() - 4, 4, ".png") == 0) stem.erase(stem.size() - 4);
  for (size_t c = 0; c < channels.size(); ++c) {
    const ChannelInfo &ch = channels[c];
    PlotRequest request;
    request.output =
        channels.size() == 1 ? stem + ".png" : stem + "_" + std::to_string(c + 1) + ".png";
    request.sampleRate = rate;
    request.frequency = centre;
    request.fullScale = ch.fullScale > 0 ? ch.fullScale : options.fullScale.value_or(32767);
    std::optional<Spectrum> sp = averagedSpectrum(reader, c, rate, request.fullScale);
    if (!sp) {
      term.out(options.modelPath + ": " + ch.name + ": " + std::to_string(ch.samples) +
               " samples, too few for a spectrum; no picture\n");
      continue;
    }
    request.title = options.modelPath + ": " + ch.name;
    plotChannel(reader, c, *sp, request);
    std::string line = options.modelPath + ": " + ch.name + ": " +
                       strongestComponent(*sp, rate, centre) + "; " + std::to_string(ch.samples) +
                       " samples";
    if (rate > 0) {
      char text[40];
      std::snprintf(text, sizeof text, rate == std::floor(rate) && rate < 1e15 ? "%.0f" : "%g",
                    rate);
      line += std::string(" at ") + text + " samples/s";
    }
    line += "; wrote " + request.output + "\n";
    term.out(line);
  }
  return 0;
}

int runVerb(const Terminal &term, const Options &options) {
  if (options.verb == Verb::Plot) return plotRecording(term, options);
  host::setMexFolder(mexFolder(options));
  ModelFile file = loadModelFile(options.modelPath);
  useRadios(file.radios);
  sl::openModel(file.model);
  struct Closer {
    std::string name;
    ~Closer() { sl::closeModel(name); }
  } closer{file.model->name()};

  switch (options.verb) {
    case Verb::Update:
      return updateModel(term, file);
    case Verb::Run:
      return runModel(term, options, file);
    case Verb::Dialog:
      return runDialog(term, options, file);
    case Verb::Plot:
    case Verb::Help:
      break;
  }
  return 0;
}

}  // namespace
}  // namespace orvane::sim

int main(int argc, char **argv) {
  using namespace orvane::sim;
  // Our own descriptors first, and the command window's echo on a duplicate of fd 1, before any
  // MEX module can redirect fd 1 and 2 into the command window.
  Terminal term;
  orvane::host::setEcho(1);

  int status = 0;
  try {
    Options options = parseCommandLine(std::vector<std::string>(argv + 1, argv + argc));
    if (options.verb == Verb::Help) {
      term.out(usageText());
    } else {
      status = runVerb(term, options);
    }
  } catch (const UsageError &e) {
    term.err(std::string("orvane-sim: ") + e.what() + "\nTry 'orvane-sim --help'.\n");
    status = kExitBadInput;
  } catch (const FileError &e) {
    term.err(std::string(e.what()) + "\n");
    status = kExitBadInput;
  } catch (const OutputError &e) {
    term.err(std::string("orvane-sim: ") + e.what() + "\n");
    status = kExitBadInput;
  } catch (const orvane::recording::WriteError &e) {
    term.err(std::string("orvane-sim: ") + e.what() + "\n");
    status = kExitBadInput;
  } catch (const ReadError &e) {
    term.err(std::string("orvane-sim: ") + e.what() + "\n");
    status = kExitBadInput;
  } catch (const std::exception &e) {
    term.err(std::string("orvane-sim: internal error: ") + e.what() + "\n");
    status = kExitInternal;
  }
  // Unloading runs every module's exit function (the console redirection hands fd 1 and 2 back).
  orvane::host::clearAll();
  orvane::host::setEcho(-1);
  return status;
}
