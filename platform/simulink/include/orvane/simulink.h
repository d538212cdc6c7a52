// Control interface of the emulated Simulink: models with blocks, dialog fields and lines, the
// Simulink commands that run by name (gcb, bdroot, get_param, set_param, find_system), and the
// engine (model update, simulation loop). Used by orvane-sim and the tests; never by system code.
// What it copies from Simulink and what it leaves out is listed in platform/simulink/README.md.
#ifndef ORVANE_SIMULINK_H
#define ORVANE_SIMULINK_H

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#ifndef MATLAB_MEX_FILE
#define MATLAB_MEX_FILE  // simstruc.h serves MEX builds only; this interface sits beside them
#endif
#include "orvane/matlab_host.h"
#include "simstruc.h"

namespace orvane::simulink {

// Bad use of the control interface (unknown block type, duplicate name, unknown field, ...).
struct ModelError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

enum class SimulationMode { Normal, External };

// One block. Dialog fields are text, as Simulink stores them; a new block holds the default of
// every field its type has (blockTypeDefaults). Block-level parameters that Simulink itself keeps
// (Name, BlockType, FunctionName, Parent) are answered by get_param but are not dialog fields.
struct Block {
  std::string name;  // short name; the path is <model>/<name>
  // A masked S-function block type of a loaded block library (loadBlockLibrary), sfunction (any
  // S-function: dialog fields FunctionName and Parameters), constant, step, sink, source;
  // README.md lists the helpers' fields.
  std::string type;
  std::map<std::string, std::string> dialog;
};

// A line from an output port to an input port; ports count from 1, as Simulink shows them.
struct Line {
  std::string fromBlock;
  int fromPort = 1;
  std::string toBlock;
  int toPort = 1;
};

class Model {
 public:
  explicit Model(std::string name);
  const std::string &name() const { return name_; }
  // Adds a block with every dialog field at its default; throws ModelError for an unknown type or
  // a name already taken.
  Block &addBlock(const std::string &name, const std::string &type);
  // Sets dialog fields; throws ModelError for a field the block type does not have.
  void setDialog(const std::string &block, const std::string &field, const std::string &value);
  void addLine(const Line &line);  // checked at update
  Block *findBlock(const std::string &nameOrPath);
  const std::vector<Block> &blocks() const { return blocks_; }
  std::vector<Block> &blocks() { return blocks_; }
  const std::vector<Line> &lines() const { return lines_; }
  SimulationMode simulationMode = SimulationMode::Normal;
  // "stopped", "initializing", "running", "paused", "compiled", "updating", "terminating",
  // "external": the value get_param(model, 'SimulationStatus') gives.
  std::string simulationStatus = "stopped";
  double fixedStep = 0;  // base step in seconds; 0 = the fastest block sample time

 private:
  std::string name_;
  std::vector<Block> blocks_;
  std::vector<Line> lines_;
};

// Loads a block library file (platform/simulink/README.md): masked S-function block types, each
// with its dialog fields and defaults, its S-function parameters in position and its mask
// initialization, as Simulink takes a library's blocks from the library file. Libraries in the
// folder "library" beside the MATLAB host's MEX folder (as the MATLAB path holds both) are loaded
// without asking when a block type is not known yet. Loading a file again does nothing; a type
// defined twice, or a file that cannot be read, throws ModelError.
void loadBlockLibrary(const std::string &file);

// Block types the emulated Simulink knows (the helper blocks, sfunction and the loaded masked
// types) and the default of each of their dialog fields.
const std::map<std::string, std::map<std::string, std::string>> &blockTypeDefaults();

// The models open in this process (what bdroot, find_system, get_param and set_param see), and
// the current block (gcb). Opening registers the Simulink commands with the MATLAB host.
void openModel(std::shared_ptr<Model> model);
void closeModel(const std::string &name);
std::shared_ptr<Model> findModel(const std::string &name);
void setCurrentBlock(const std::string &path);  // "" = none: gcb and bdroot then fail
std::string currentBlock();

// Calls counted per Simulink command, so tests can see that a refresh wrote nothing.
struct CommandCounts {
  int getParam = 0;
  int setParam = 0;
  int findSystem = 0;
  int gcb = 0;
  int bdroot = 0;
};
CommandCounts commandCounts();
void resetCommandCounts();

// The name MATLAB gives a Simulink data type: "double", "int16", ...; "inherited" for a port
// left dynamically typed, "type N" for an id Simulink does not know.
std::string dataTypeName(DTypeId id);

// What model update declared for one port of an S-function block.
struct PortInfo {
  DTypeId dataType = SS_DOUBLE;
  int width = 0;
  int rows = 0, cols = 0;
  int complexSignal = COMPLEX_NO;
  int frameData = FRAME_NO;
  bool directFeedThrough = false;
  bool requiredContiguous = false;
};
struct BlockInfo {
  std::string path;
  std::vector<PortInfo> inputs, outputs;
  double sampleTime = 0, offsetTime = 0;
  int numPWork = 0;
  int numSFcnParams = 0;
  unsigned int options = 0;
};

struct Outcome {
  bool ok = true;
  std::string error;     // exactly as the system raised it (error status or MATLAB error text)
  std::string block;     // path of the block that failed ("" for the model itself)
  std::string callback;  // where it failed: "mask", "first call", "mdlInitializeSizes",
                         // "parameter count", "mdlInitializeSampleTimes", "lines",
                         // "sample times", "mdlStart", "mdlOutputs", "mdlTerminate", "sink"
  // A line that names a port its block did not declare (callback "lines", block the block).
  struct MissingPort {
    bool output = false;  // the line's source end, an output port; else its destination end
    int port = 0;         // the port the line names, from 1
    int declared = 0;     // how many ports of that direction the block declared
  };
  std::optional<MissingPort> missingPort;  // absent for every other failure
};

// What a sink has recorded: per input port, the samples in port order, complex interleaved.
struct Recording {
  DTypeId dataType = SS_DOUBLE;
  bool complex = false;
  std::vector<double> values;  // every element converted to double, re/im interleaved if complex
  std::vector<unsigned char> raw;  // the port's bytes as delivered, step after step
};

// What a sink that names a file wrote in the last run (a sink without a file keeps a Recording).
struct SinkReport {
  std::string path;           // the sink block
  std::string file;           // as its dialog names it
  std::string format;         // "MAT 5", "MAT 7.3", ".cfile", "SigMF"
  std::uint64_t samples = 0;  // per port (per I/Q pair for a pair written as complex), on disk
  bool complete = false;      // every step of the run reached the file
  bool lost = false;          // the name no longer leads to the file written (removed, replaced)
  std::string error;          // why the file stopped short, "" when it did not
  // Of the signal at the first port, from the block that drives it (0 and no frequency when that
  // block does not tell): a source block's sample_rate, or what the signal describer says.
  double sampleRate = 0;
  std::optional<double> frequency;  // at the first sample
  double fullScale = 1;             // magnitude of a full-scale sample
  std::uint64_t bytes = 0;          // written to the file
  double seconds = 0;               // spent converting and writing
  // The overruns of the block driving the first port that the file marks (a .mat or SigMF
  // file; nothing for a .cfile, which has no place for them, nor when they are not told:
  // Engine::setOverrunsTold).
  std::optional<std::uint64_t> overrunsMarked;
};

// What a sink learns of the signal on an output port of an S-function block, for the metadata it
// writes (SigMF's core:sample_rate, core:frequency, core:hw) and its report. The emulated
// Simulink knows no S-function's signals; the program that knows the block types installs a
// describer, which is the one place that tells them.
struct SignalFacts {
  double sampleRate = 0;            // samples per second, 0 when not known
  std::optional<double> frequency;  // centre frequency at the start
  double fullScale = 0;             // magnitude of a full-scale sample; 0: the data type's
  std::string hardware;             // what produced it ("" for nothing said)
  std::string source;               // a name for the port in the recording's description
  // The block's input port (from 0) whose value becomes the centre frequency from the next
  // sample on, or -1.
  int frequencyInput = -1;
};
// Nothing when the describer has nothing to say of that port (from 0) of the block at `path`.
using SignalDescriber = std::function<std::optional<SignalFacts>(
    const Block &block, const std::string &path, int port)>;
void setSignalDescriber(SignalDescriber describe);
// The recorder that sinks name in their metadata (SigMF's core:recorder).
void setRecorderName(const std::string &name);

// What the mask of an S-function block hands its S-function, evaluated as model update does
// (str2num for evaluated fields, the mask initialization's calls with the block current). On
// failure the Outcome carries the error and *parameters is empty.
Outcome evaluateMask(const Model &model, const std::string &block,
                     std::vector<host::ArrayPtr> *parameters);

class Engine {
 public:
  explicit Engine(std::shared_ptr<Model> model);
  ~Engine();  // terminates a simulation still running
  // Model update: for each S-function block its mask (dialog fields to S-function parameters),
  // mdlInitializeSizes, Simulink's parameter-count check, mdlInitializeSampleTimes; then lines.
  Outcome update();
  // Update, then simulate `steps` base-rate steps: initializing, mdlStart of every block,
  // running, mdlOutputs at sample hits in data-flow order, mdlTerminate of every started block
  // (also after an error), stopped. onStep (optional) is called after every step; what it throws
  // ends the run, which is cleaned up (blocks terminated, sink files completed) before the
  // exception is passed on.
  Outcome run(int64_t steps, const std::function<void(int64_t step)> &onStep = {});
  // After a successful update or run: what each block declared (helper blocks too), options as
  // they were at the end; throws ModelError for an unknown block.
  // From onStep during run: the radio library reported an overrun on the read by which the
  // block `nameOrPath` delivered the frame of this step. Every sink whose first port that block
  // drives marks the first sample of the frame it wrote in this step, with the samples lost
  // before it where they are known. Throws ModelError for an unknown block.
  void markOverrun(const std::string &nameOrPath, std::optional<std::uint64_t> lost);
  // Whether the program running the model tells every overrun through markOverrun (the default).
  // When it cannot (its radio library does not say), sinks write no <var>_overruns and report
  // no count, rather than claim that there were none. Set before run.
  void setOverrunsTold(bool told);
  const BlockInfo &blockInfo(const std::string &nameOrPath) const;
  std::vector<BlockInfo> blockInfos() const;
  // After run: what a sink block recorded, per input port (by name or path; ModelError else).
  const std::vector<Recording> &recording(const std::string &sinkName) const;
  // After run: what each sink with a file wrote, in block order.
  const std::vector<SinkReport> &sinkReports() const;
  int64_t stepsRun() const;
  double baseStep() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace orvane::simulink

#endif
