// The engine of the emulated Simulink: model update (masks, Simulink's first call of every
// S-function, mdlInitializeSizes, the parameter-count check, mdlInitializeSampleTimes, lines and
// port buffers) and the fixed-step simulation (mdlStart, mdlOutputs at sample hits in data-flow
// order, mdlTerminate by the rules of Simulink, also after failures). It reads the error status
// after every callback and takes MATLAB errors at the host call boundary of each call.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <exception>
#include <map>
#include <new>
#include <optional>
#include <queue>

#include "mask.h"
#include "native_blocks.h"
#include "orvane/matlab_host.h"
#include "registry.h"
#include "simstruct_impl.h"

namespace orvane::simulink {

using detail::InputPort;
using detail::OutputPort;
using detail::Phase;
using detail::PortAttributes;

namespace {

// A failure on the way; caught once per update/run and turned into the Outcome.
struct Failure {
  // `callback` names the callback or the stage that failed, such as "mdlOutputs", "mask" or
  // "lines". `block` is empty when the failure belongs to the model as a whole.
  std::string error, block, callback;
  std::optional<Outcome::MissingPort> missingPort;
};

[[noreturn]] void failWith(const std::string &error, const std::string &block,
                           const std::string &callback) {
  throw Failure{error, block, callback, std::nullopt};
}

std::string format(const char *fmt, double value) {
  char text[64];
  std::snprintf(text, sizeof text, fmt, value);
  return text;
}

// 2^63: the first number of base steps that a step count cannot hold.
constexpr double kStepLimit = 9223372036854775808.0;

// With period 4 and offset 1 the hits are steps 1, 5, 9 and so on; the default values hit every
// step from 0.
struct Hit {
  int64_t period = 1;  // in base steps
  int64_t offset = 0;
  bool at(int64_t step) const { return step >= offset && (step - offset) % period == 0; }
};

// One block while the model is compiled. An S-function block uses `params` and `entry`, a built-in
// one uses `native`, and both describe their ports and sample times through `S`. The nodes exist
// from compile() until release().
struct Node {
  const Block *block = nullptr;
  std::string path;
  std::string functionName;  // S-function blocks
  bool sfunction = false;
  std::unique_ptr<SimStruct, detail::SimStructDeleter> S;
  std::vector<host::ArrayPtr> params;
  host::MexFunctionPtr entry = nullptr;
  std::unique_ptr<detail::NativeBlock> native;
  // Set just before mdlInitializeSizes is called, so it is also true for a block whose callback
  // failed. Without it terminateBlocks never calls mdlTerminate.
  bool sizesRan = false;
  // Set just before the block starts, even if it has no mdlStart or its start fails; it decides
  // about mdlTerminate and finish().
  bool startReached = false;
  // Keeps mdlTerminate from being called twice on one block.
  bool terminated = false;
  std::vector<Hit> hits;  // one per sample time
  struct Source {
    // Both are zero-based, unlike the port numbers of a Line; node -1 marks an unconnected input.
    int node = -1, port = -1;
  };
  std::vector<Source> sources;  // per input port
};

}  // namespace

// Holds two kinds of state. Nodes, order and call arguments last for one update or run and go in
// release(). Infos, recordings, reports, steps and base stay behind for the Engine's accessors
// until the next compile() clears them.
struct Engine::Impl {
  std::shared_ptr<Model> model;
  bool openedModel = false;

  std::vector<Node> nodes;    // block order
  std::vector<Node *> order;  // data-flow order
  std::vector<BlockInfo> infos;
  std::map<std::string, std::vector<Recording>> recordings;  // by sink path
  std::vector<SinkReport> reports;
  int64_t steps = 0;
  double base = 0;
  // Handed to the native blocks as a run starts them, so a change made in the middle of the step
  // loop waits for the next run.
  bool overrunsTold = true;  // setOverrunsTold

  // Arguments of Simulink's calls with nlhs < 0, made once per update so steps allocate nothing.
  host::ArrayPtr argT, argX, argU;
  // Indexed by call code: callBlock passes codes[code] as the flag argument.
  host::ArrayPtr codes[ORVANE_SS_CALL_TERMINATE + 1];

  void makeCallArguments();
  void release();
  void compile();
  void compileSFunction(Node &n);
  void compileNative(Node &n);
  void connectLines();
  void resolvePorts();
  void allocateBuffers();
  void scheduleSampleTimes();
  void sortDataFlow();
  void snapshotInfos();
  // Calls one callback through the module's mexFunction; throws Failure.
  void callBlock(Node &n, int code, const char *callback);
  // mdlTerminate where Simulink owes it; every block is terminated, the first failure returned.
  std::optional<Failure> terminateBlocks(bool afterStart);
  std::string nodeName(int index) const { return nodes[index].path; }

  // The block the engine is working on and what it is doing, for the message when memory runs
  // out there: "Out of memory while computing the outputs of 'm/Sink'.", as for port buffers.
  const Node *busy = nullptr;
  const char *activity = "updating";
  // Stores a pointer into `nodes`, so outOfMemory() has to be called before release().
  void at(const Node &n, const char *what) {
    busy = &n;
    activity = what;
  }
  Failure outOfMemory() const {
    if (busy == nullptr)
      return Failure{
          "Out of memory while " + std::string(activity) + " model '" + model->name() + "'.", "",
          activity, std::nullopt};
    return Failure{"Out of memory while " + std::string(activity) + " '" + busy->path + "'.",
                   busy->path, activity, std::nullopt};
  }
};

void Engine::Impl::makeCallArguments() {
  argT.reset(mxCreateDoubleScalar(0));
  argX.reset(mxCreateDoubleMatrix(0, 0, mxREAL));
  argU.reset(mxCreateDoubleMatrix(0, 0, mxREAL));
  for (int c = 0; c <= ORVANE_SS_CALL_TERMINATE; ++c) codes[c].reset(mxCreateDoubleScalar(c));
}

// `order` points into `nodes` and is therefore cleared first. Calling this on an already released
// model does no harm; compile() relies on that.
void Engine::Impl::release() {
  order.clear();
  nodes.clear();  // SimStructs, then the parameter arrays they pointed to
  argT.reset();
  argX.reset();
  argU.reset();
  for (auto &c : codes) c.reset();
}

// Passes the SimStruct in the second output slot with nlhs = -1, which tells such a call from the
// first call and from a command line call, where nlhs is 0 or more. The command line hook of
// simulink.c is skipped for it.
void Engine::Impl::callBlock(Node &n, int code, const char *callback) {
  SimStruct *S = n.S.get();
  // An old message would otherwise be taken for a failure of this callback.
  S->errorStatus = nullptr;
  mxArray *plhs[2] = {nullptr, reinterpret_cast<mxArray *>(S)};
  const mxArray *prhs[4] = {argT.get(), argX.get(), argU.get(), codes[code].get()};
  host::CallResult r = host::invoke(n.functionName, n.entry, -1, plhs, 4, prhs);
  // Reset before the two checks, since either of them may leave by throwing.
  S->phase = Phase::None;
  if (!r.ok) failWith(r.error, n.path, callback);
  // Failure holds a std::string copy of the message, so it can be reported after the SimStruct is
  // gone.
  if (S->errorStatus != nullptr) failWith(S->errorStatus, n.path, callback);
}

// Brings one S-function block from its mask to its sample times. The order is fixed by what each
// stage needs: the first call registers the callbacks, mdlInitializeSizes declares the parameter
// count, and mdlInitializeSampleTimes runs once that count has been checked.
void Engine::Impl::compileSFunction(Node &n) {
  try {
    n.params = detail::maskParameters(*model, *n.block);
  } catch (const detail::MaskError &e) {
    failWith(e.what(), n.path, "mask");
  }
  SimStruct *S = n.S.get();
  S->functionName = n.functionName;
  S->simMode =
      model->simulationMode == SimulationMode::External ? SS_SIMMODE_EXTERNAL : SS_SIMMODE_NORMAL;
  // These are borrowed pointers; n.params owns the arrays and must live as long as callbacks can
  // read them.
  for (const host::ArrayPtr &p : n.params) S->params.push_back(p.get());
  if (n.functionName.empty())
    failWith("The S-Function block '" + n.path + "' names no S-function (FunctionName is empty).",
             n.path, "first call");

  // Simulink's first call goes through the host by name, which loads the module on first use.
  S->awaitingFirstCall = true;
  {
    // The first call has the shape of a MATLAB call, with one output and four inputs. The
    // SimStruct travels encoded in x, because an ordinary call has no slot for a raw pointer.
    host::ArrayPtr t(mxCreateDoubleScalar(0)), x(detail::encodeSimStruct(S)),
        u(mxCreateDoubleMatrix(0, 0, mxREAL)), flag(mxCreateDoubleScalar(0));
    host::CallResult r = host::call(n.functionName, 1, {t.get(), x.get(), u.get(), flag.get()});
    S->awaitingFirstCall = false;
    if (!r.ok) failWith(r.error, n.path, "first call");
  }
  // This happens when a hook of the module returns nonzero for the first call: mexFunction then
  // returns before it reaches orvaneSFunctionEntry.
  if (S->methods == nullptr)
    failWith("S-function '" + n.functionName + "' of '" + n.path +
                 "' did not register its callbacks: its MEX-file answered Simulink's first call "
                 "itself.",
             n.path, "first call");
  std::string loadError;
  // Later callbacks go straight through this entry point, with no further lookup by name.
  n.entry = host::loadModule(n.functionName, &loadError);
  if (n.entry == nullptr)
    failWith(
        "S-function '" + n.functionName + "' of '" + n.path + "' is not a MEX-file: " + loadError,
        n.path, "first call");

  n.sizesRan = true;
  callBlock(n, ORVANE_SS_CALL_INITIALIZE_SIZES, "mdlInitializeSizes");
  // A block that declares 3 parameters but gets 2 from its mask stops here, before a later
  // callback can ask for the third.
  if (S->numSFcnParams != static_cast<int>(S->params.size()))
    failWith(detail::paramCountMessage(n.path, n.functionName, S->numSFcnParams,
                                       static_cast<int>(S->params.size())),
             n.path, "parameter count");
  callBlock(n, ORVANE_SS_CALL_INITIALIZE_SAMPLE_TIMES, "mdlInitializeSampleTimes");
}

// The counterpart of compileSFunction for built-in blocks: initialize() does the work of mask,
// sizes and sample times in one call. The phase is Native only around that call.
void Engine::Impl::compileNative(Node &n) {
  n.native = detail::makeNativeBlock(n.block->type);
  SimStruct *S = n.S.get();
  S->functionName = n.block->type;
  S->simMode =
      model->simulationMode == SimulationMode::External ? SS_SIMMODE_EXTERNAL : SS_SIMMODE_NORMAL;
  S->phase = Phase::Native;
  try {
    n.native->initialize(S, *n.block);
  } catch (const detail::NativeError &e) {
    failWith(e.what(), n.path, "mask");
  }
  S->phase = Phase::None;
}

// Runs after all blocks are compiled, because the number of ports is known only then. Lines may
// name a block by its name or its full path; the first match in block order is taken.
void Engine::Impl::connectLines() {
  auto find = [&](const std::string &name) {
    for (size_t i = 0; i < nodes.size(); ++i)
      if (nodes[i].block->name == name || nodes[i].path == name) return static_cast<int>(i);
    return -1;
  };
  for (Node &n : nodes) n.sources.assign(n.S->inputs.size(), Node::Source{});
  for (const Line &line : model->lines()) {
    int from = find(line.fromBlock), to = find(line.toBlock);
    if (from < 0 || to < 0)
      failWith("Invalid line: model '" + model->name() + "' has no block named '" +
                   (from < 0 ? line.fromBlock : line.toBlock) + "'.",
               "", "lines");
    Node &src = nodes[from], &dst = nodes[to];
    int outputs = static_cast<int>(src.S->outputs.size());
    int inputs = static_cast<int>(dst.S->inputs.size());
    // Thrown directly rather than through failWith, to carry the port number and the actual port
    // count in missingPort.
    if (line.fromPort < 1 || line.fromPort > outputs)
      throw Failure{"Invalid line: '" + src.path + "' has no output port " +
                        std::to_string(line.fromPort) + " (it has " + std::to_string(outputs) +
                        ").",
                    src.path, "lines", Outcome::MissingPort{true, line.fromPort, outputs}};
    if (line.toPort < 1 || line.toPort > inputs)
      throw Failure{"Invalid line: '" + dst.path + "' has no input port " +
                        std::to_string(line.toPort) + " (it has " + std::to_string(inputs) + ").",
                    dst.path, "lines", Outcome::MissingPort{false, line.toPort, inputs}};
    // Line ports count from 1 and sources from 0: a line to port 2 fills sources[1]. An input
    // takes one driver, while an output may feed several inputs.
    Node::Source &s = dst.sources[line.toPort - 1];
    if (s.node >= 0)
      failWith("Invalid line: input port " + std::to_string(line.toPort) + " of '" + dst.path +
                   "' is already driven by output port " + std::to_string(s.port + 1) + " of '" +
                   nodeName(s.node) + "'.",
               dst.path, "lines");
    s.node = from;
    s.port = line.fromPort - 1;
  }
}

// Settles the attributes that inputs left open. Outputs are checked first because inputs copy from
// them; as no output may be open, one pass over the inputs is enough and block order does not
// matter.
void Engine::Impl::resolvePorts() {
  for (Node &n : nodes)
    for (size_t p = 0; p < n.S->outputs.size(); ++p) {
      const PortAttributes &o = n.S->outputs[p].attrs;
      // Names the first open attribute in this order; the message reports one at a time.
      const char *what = o.dataType == DYNAMICALLY_TYPED        ? "data type"
                         : o.width < 0                          ? "width"
                         : o.complexSignal == COMPLEX_INHERITED ? "complexity"
                                                                : nullptr;
      if (what != nullptr)
        failWith("Output port " + std::to_string(p + 1) + " of '" + n.path + "' has no " + what +
                     ": this Simulink does not propagate output port attributes; set them in "
                     "mdlInitializeSizes.",
                 n.path, "lines");
    }
  for (Node &n : nodes)
    for (size_t p = 0; p < n.S->inputs.size(); ++p) {
      PortAttributes &in = n.S->inputs[p].attrs;
      const Node::Source &s = n.sources[p];
      const std::string port = "Input port " + std::to_string(p + 1) + " of '" + n.path + "'";
      if (s.node < 0) {
        // Unconnected: reads zeros of whatever it declared (double scalar when it left it open).
        if (in.dataType == DYNAMICALLY_TYPED) in.dataType = SS_DOUBLE;
        // Width, rows and columns are set together so that they keep describing the same shape,
        // here 1 by 1.
        if (in.width < 0) {
          in.width = 1;
          in.rows = 1;
          in.cols = 1;
        }
        if (in.complexSignal == COMPLEX_INHERITED) in.complexSignal = COMPLEX_NO;
        if (in.frameData == FRAME_INHERITED) in.frameData = FRAME_NO;
        continue;
      }
      const PortAttributes &out = nodes[s.node].S->outputs[s.port].attrs;
      const std::string driver =
          "output port " + std::to_string(s.port + 1) + " of '" + nodeName(s.node) + "'";
      // Attributes left open are copied from the driver and so agree with it in the comparisons
      // below. A mismatch can therefore come only from something the block declared itself.
      if (in.dataType == DYNAMICALLY_TYPED) in.dataType = out.dataType;
      if (in.width < 0) {
        in.width = out.width;
        in.rows = out.rows;
        in.cols = out.cols;
      }
      if (in.complexSignal == COMPLEX_INHERITED) in.complexSignal = out.complexSignal;
      if (in.frameData == FRAME_INHERITED) in.frameData = out.frameData;
      if (in.dataType != out.dataType)
        failWith("Data type mismatch. " + port + " expects a signal of data type '" +
                     dataTypeName(in.dataType) +
                     "'. However, it is driven by a signal "
                     "of data type '" +
                     dataTypeName(out.dataType) + "' (" + driver + ").",
                 n.path, "lines");
      if (in.complexSignal != out.complexSignal)
        failWith("Complex signal mismatch. " + port + " expects a signal of numeric type '" +
                     (in.complexSignal == COMPLEX_YES ? "complex" : "real") +
                     "'. However, it is driven by a signal of numeric type '" +
                     (out.complexSignal == COMPLEX_YES ? "complex" : "real") + "' (" + driver +
                     ").",
                 n.path, "lines");
      if (in.width != out.width)
        failWith("Error in port widths or dimensions. " + port + " expects a signal of width " +
                     std::to_string(in.width) + ". However, it is driven by a signal of width " +
                     std::to_string(out.width) + " (" + driver + ").",
                 n.path, "lines");
    }
  // Built-in blocks judge their inputs in a separate pass, when the inherited attributes of all
  // blocks are final.
  for (Node &n : nodes)
    if (n.native) {
      try {
        n.native->check(n.S.get());
      } catch (const detail::NativeError &e) {
        failWith(e.what(), n.path, "lines");
      }
    }
}

// Port buffers come from the host's memory as every array does: none above the host's limit for
// one allocation, and not more than that limit for all of a model's together (the 32-bit target
// has no more address space). A width that asks for more fails the update at once, naming the
// block, before any buffer is allocated.
void Engine::Impl::allocateBuffers() {
  auto outputError = [](const Node &n) {
    return "Out of memory while allocating the output port buffers of '" + n.path + "'.";
  };
  auto inputError = [](const Node &n) {
    return "Out of memory while allocating the input port buffers of '" + n.path + "'.";
  };
  // An unconnected input reads zeros of its own; every input has a pointer per element.
  auto zerosOf = [](const Node &n, size_t p) -> uint64_t {
    return n.sources[p].node < 0 ? detail::portBytes(n.S->inputs[p].attrs) + 16 : 0;
  };
  // One pointer per element and a closing null: with 8-byte pointers, a width of 4 needs 40 bytes.
  auto pointersOf = [](const InputPort &in) -> uint64_t {
    return (static_cast<uint64_t>(std::max(in.attrs.width, 0)) + 1) * sizeof(const void *);
  };
  const uint64_t limit = host::maxAllocation();
  uint64_t used = 0;
  // Compares with what is left instead of adding first, so a huge request cannot wrap around. With
  // a limit of 100 and 70 used, 40 is refused and 30 accepted. `used` never exceeds `limit`, which
  // keeps the subtraction from wrapping.
  auto take = [&](uint64_t bytes) {
    if (bytes > limit || bytes > limit - used) return false;
    used += bytes;
    return true;
  };
  // This pass only counts. It must add up the same sizes as the allocations below, or the limit
  // would be checked against the wrong total.
  for (const Node &n : nodes)
    for (const OutputPort &o : n.S->outputs)
      if (!take(detail::portBytes(o.attrs) + 16)) failWith(outputError(n), n.path, "lines");
  for (const Node &n : nodes)
    for (size_t p = 0; p < n.S->inputs.size(); ++p)
      if (!take(zerosOf(n, p)) || !take(pointersOf(n.S->inputs[p])))
        failWith(inputError(n), n.path, "lines");

  // All outputs get their buffers before an input is set up, because inputs store the address of
  // their driver's buffer and the driver may come later in block order. From here on these buffers
  // must not be resized.
  for (Node &n : nodes) {
    try {
      for (OutputPort &o : n.S->outputs)
        o.buffer.assign(static_cast<size_t>(detail::portBytes(o.attrs)) + 16, 0);
    } catch (const std::bad_alloc &) {
      failWith(outputError(n), n.path, "lines");
    }
  }
  for (Node &n : nodes) {
    for (size_t p = 0; p < n.S->inputs.size(); ++p) {
      InputPort &in = n.S->inputs[p];
      const Node::Source &s = n.sources[p];
      try {
        if (s.node < 0) {
          in.zeros.assign(static_cast<size_t>(zerosOf(n, p)), 0);
          in.signal = in.zeros.data();
        } else {
          in.signal = nodes[s.node].S->outputs[s.port].buffer.data();
        }
        // A complex element is a real and an imaginary part side by side. For complex doubles the
        // stride is 16 bytes, so element 3 starts at byte 48.
        const size_t stride = detail::elementSize(in.attrs.dataType) *
                              (in.attrs.complexSignal == COMPLEX_YES ? 2 : 1);
        const size_t width = static_cast<size_t>(std::max(in.attrs.width, 0));
        in.elementPtrs.resize(width + 1);
        const auto *base = static_cast<const unsigned char *>(in.signal);
        for (size_t e = 0; e < width; ++e) in.elementPtrs[e] = base + e * stride;
        // The closing null is there even for width 0.
        in.elementPtrs[width] = nullptr;
      } catch (const std::bad_alloc &) {
        failWith(inputError(n), n.path, "lines");
      }
    }
    n.S->portsAllocated = true;
  }
}

void Engine::Impl::scheduleSampleTimes() {
  base = model->fixedStep > 0 ? model->fixedStep : 0;
  for (Node &n : nodes)
    for (const detail::SampleTime &st : n.S->sampleTimes) {
      // The two special periods are accepted whatever their offset. Infinity and NaN fail the test
      // of a positive, finite period.
      bool valid =
          st.period == INHERITED_SAMPLE_TIME || st.period == CONTINUOUS_SAMPLE_TIME ||
          (st.period > 0 && std::isfinite(st.period) && st.offset >= 0 && st.offset < st.period);
      if (!valid)
        failWith("Invalid sample time [" + format("%g", st.period) + ", " +
                     format("%g", st.offset) + "] of '" + n.path +
                     "': the period must be -1 (inherited), 0, or positive with an offset from 0 "
                     "up to the period.",
                 n.path, "sample times");
      // With a fixed step the base is already given, and inherited or continuous sample times have
      // no period to offer.
      if (model->fixedStep > 0 || st.period <= 0) continue;
      for (double candidate : {st.period, st.offset})
        if (candidate > 0 && (base == 0 || candidate < base)) base = candidate;
    }
  if (base <= 0) base = 1.0;  // every block inherits: one step per second
  auto steps = [&](double value, const Node &n, const char *what) {
    double ratio = value / base;
    double rounded = std::round(ratio);
    // Decimal periods are seldom exact in binary: 0.3 / 0.1 comes out slightly below 3 and must
    // still count as 3. The tolerance grows with the ratio because the rounding error does too.
    if (std::fabs(ratio - rounded) > 1e-9 * std::max(1.0, ratio))
      failWith("The sample time " + std::string(what) + " (" + format("%g", value) + ") of '" +
                   n.path + "' is not an integer multiple of the fixed step size (" +
                   format("%g", base) + ") of model '" + model->name() + "'.",
               n.path, "sample times");
    // Steps are counted in 64 bits: 2^63 base steps or more between two sample times cannot be
    // scheduled (converting the ratio would be undefined; no run would come round to a second
    // hit anyway).
    if (!(rounded < kStepLimit))
      failWith("The sample time " + std::string(what) + " (" + format("%g", value) + ") of '" +
                   n.path + "' is " + format("%g", rounded) + " times the fixed step size (" +
                   format("%g", base) + ") of model '" + model->name() +
                   "': sample times must be fewer than 2^63 steps apart.",
               n.path, "sample times");
    return static_cast<int64_t>(rounded);
  };
  for (Node &n : nodes) {
    n.hits.clear();
    for (const detail::SampleTime &st : n.S->sampleTimes) {
      Hit h;
      if (st.period > 0) {
        // A period far below the fixed step can pass the tolerance and round to 0: 1e-10 with a
        // step of 1 does. At least 1 keeps Hit::at from dividing by zero.
        h.period = std::max<int64_t>(1, steps(st.period, n, "period"));
        h.offset = steps(st.offset, n, "offset");
      }
      // Inherited and continuous sample times keep the default Hit and run at every base step. One
      // entry is added per sample time, as the index serves as the task id in run().
      n.hits.push_back(h);
    }
  }
}

void Engine::Impl::sortDataFlow() {
  // An edge runs from a driving block to a block that reads the signal in the same step (direct
  // feedthrough); Kahn's algorithm, ties broken by block order.
  const size_t count = nodes.size();
  std::vector<std::vector<int>> next(count);
  std::vector<int> indegree(count, 0);
  for (size_t i = 0; i < count; ++i)
    for (size_t p = 0; p < nodes[i].sources.size(); ++p) {
      const Node::Source &s = nodes[i].sources[p];
      // An input without direct feedthrough adds no edge, which is what allows feedback. Such a
      // block may run before its driver and then finds the value of an earlier step in the buffer.
      if (s.node < 0 || !nodes[i].S->inputs[p].attrs.directFeedThrough) continue;
      // Two inputs fed by the same block add two edges and raise the count by 2; the loop below
      // takes both off again.
      next[s.node].push_back(static_cast<int>(i));
      ++indegree[i];
    }
  // std::greater makes this a queue with the smallest index on top. If block 0 reads block 2 and
  // block 1 is free, the order is 1, 2, 0.
  std::priority_queue<int, std::vector<int>, std::greater<int>> ready;
  for (size_t i = 0; i < count; ++i)
    if (indegree[i] == 0) ready.push(static_cast<int>(i));
  order.clear();
  while (!ready.empty()) {
    int i = ready.top();
    ready.pop();
    order.push_back(&nodes[i]);
    for (int j : next[i])
      if (--indegree[j] == 0) ready.push(j);
  }
  // Blocks on a cycle never reach an indegree of 0, so `order` stays short. terminateBlocks
  // recognizes the unfinished order by its size.
  if (order.size() != count) {
    std::string loop;
    for (size_t i = 0; i < count; ++i)
      if (indegree[i] > 0) loop += (loop.empty() ? "'" : ", '") + nodes[i].path + "'";
    failWith("Algebraic loop: " + loop +
                 " drive each other through direct-feedthrough ports; this Simulink does not "
                 "solve algebraic loops.",
             "", "lines");
  }
}

// Copies what blockInfo() reports, since the SimStructs are destroyed at the end of the update or
// run. Of several sample times the first is kept.
void Engine::Impl::snapshotInfos() {
  infos.clear();
  for (Node &n : nodes) {
    BlockInfo info;
    info.path = n.path;
    auto portInfo = [](const PortAttributes &s) {
      PortInfo p;
      p.dataType = s.dataType;
      p.width = s.width;
      p.rows = s.rows;
      p.cols = s.cols;
      p.complexSignal = s.complexSignal;
      p.frameData = s.frameData;
      p.directFeedThrough = s.directFeedThrough != 0;
      p.requiredContiguous = s.requiredContiguous != 0;
      return p;
    };
    for (const InputPort &in : n.S->inputs) info.inputs.push_back(portInfo(in.attrs));
    for (const OutputPort &out : n.S->outputs) info.outputs.push_back(portInfo(out.attrs));
    if (!n.S->sampleTimes.empty()) {
      info.sampleTime = n.S->sampleTimes[0].period;
      info.offsetTime = n.S->sampleTimes[0].offset;
    }
    info.numPWork = n.S->numPWork;
    info.numSFcnParams = n.S->numSFcnParams;
    info.options = n.S->options;
    infos.push_back(std::move(info));
  }
}

// Builds the compiled model that update() discards and run() simulates. Results of the last run
// are cleared at once, so a failed update does not show old data. On a failure the nodes stay as
// they are, because the caller still has to terminate blocks before it calls release().
void Engine::Impl::compile() {
  release();
  infos.clear();
  recordings.clear();
  reports.clear();
  steps = 0;
  base = 0;
  makeCallArguments();
  const std::vector<Block> &blocks = model->blocks();
  nodes.resize(blocks.size());  // never resized again: order and sources point into it
  for (size_t i = 0; i < blocks.size(); ++i) {
    Node &n = nodes[i];
    n.block = &blocks[i];
    n.path = detail::pathOf(*model, blocks[i]);
    // All nodes are prepared before a callback runs, so an unknown block type stops the update
    // without any S-function having been called.
    const detail::TypeInfo *info = detail::typeInfo(blocks[i].type);
    if (info == nullptr)
      failWith("Unknown block type '" + blocks[i].type + "' of '" + n.path + "'.", n.path, "mask");
    n.sfunction = info->sfunction;
    n.functionName = detail::functionNameOf(blocks[i]);
    n.S.reset(detail::createSimStruct());
    n.S->path = n.path;
  }
  for (Node &n : nodes) {
    at(n, "updating");
    if (n.sfunction)
      compileSFunction(n);
    else
      compileNative(n);
  }
  // The stages below concern the model as a whole, so running out of memory there is reported with
  // the model's name.
  busy = nullptr;
  connectLines();
  resolvePorts();
  allocateBuffers();
  scheduleSampleTimes();
  sortDataFlow();
  snapshotInfos();
}

// A block is owed mdlTerminate if its sizes ran and it either set SS_OPTION_CALL_TERMINATE_ON_EXIT
// or, after a run, reached its start. After a plain update, where `afterStart` is false, only the
// option counts.
std::optional<Failure> Engine::Impl::terminateBlocks(bool afterStart) {
  std::optional<Failure> first;
  // Data-flow order if it is complete, else block order, so that blocks compiled before a failure
  // are still visited.
  std::vector<Node *> sequence = order;
  if (sequence.size() != nodes.size()) {  // the update stopped before the data-flow order
    sequence.clear();
    for (Node &n : nodes) sequence.push_back(&n);
  }
  for (Node *n : sequence) {
    if (!n->sfunction || n->terminated || !n->sizesRan || n->S->methods == nullptr) continue;
    bool promised = (n->S->options & SS_OPTION_CALL_TERMINATE_ON_EXIT) != 0;
    if (!promised && !(afterStart && n->startReached)) continue;
    // Set before the call, so a failing mdlTerminate is not tried again.
    n->terminated = true;
    try {
      callBlock(*n, ORVANE_SS_CALL_TERMINATE, "mdlTerminate");
    } catch (const Failure &f) {
      // The loop goes on after a failure: the remaining blocks still have resources to give back.
      if (!first) first = f;
    }
  }
  return first;
}

// The model is opened only if the registry does not already hold this very object under its name.
// openedModel remembers that, so the destructor closes only what this engine opened.
Engine::Engine(std::shared_ptr<Model> model) : impl_(std::make_unique<Impl>()) {
  if (!model) throw ModelError("Engine: no model");
  impl_->model = std::move(model);
  if (findModel(impl_->model->name()) != impl_->model) {
    openModel(impl_->model);
    impl_->openedModel = true;
  }
  detail::registerSimulinkCommands();
}

// After a finished update() or run() the nodes are already released and no block is terminated
// here. The model is looked up again before closing, as its name may by now belong to another one.
Engine::~Engine() {
  try {
    impl_->terminateBlocks(true);
    impl_->release();
    impl_->model->simulationStatus = "stopped";
    if (impl_->openedModel && findModel(impl_->model->name()) == impl_->model)
      closeModel(impl_->model->name());
  } catch (...) {
    // A destructor never throws; whatever failed here has no one left to report to.
  }
}

namespace {

Outcome outcomeOf(const std::optional<Failure> &f) {
  Outcome o;
  if (f) {
    o.ok = false;
    o.error = f->error;
    o.block = f->block;
    o.callback = f->callback;
    o.missingPort = f->missingPort;
  }
  return o;
}

}  // namespace

// Compiles the model, ends it again and keeps the block infos. Failure is no std::exception and
// needs its own handler; std::bad_alloc is one and has to be caught before it.
Outcome Engine::update() {
  Impl &d = *impl_;
  std::optional<Failure> failure;
  d.model->simulationStatus = "updating";
  d.busy = nullptr;
  d.activity = "updating";
  try {
    d.compile();
  } catch (const Failure &f) {
    failure = f;
  } catch (const std::bad_alloc &) {
    failure = d.outOfMemory();
  } catch (const std::exception &e) {
    failure = Failure{e.what(), "", "update", std::nullopt};
  }
  // The compiled model is torn down after an update: blocks promised a terminate get it.
  std::optional<Failure> terminated = d.terminateBlocks(false);
  // A failing mdlTerminate is reported only when nothing failed before it; the earlier failure is
  // the more likely cause.
  if (!failure) failure = std::move(terminated);
  d.release();
  d.model->simulationStatus = "stopped";
  return outcomeOf(failure);
}

// Compiles, starts the blocks in data-flow order, steps them, then cleans up. Failures and
// exceptions from onStep do not leave at once: they are stored, so that termination, finish(), the
// collection of results and release() still take place in that order.
Outcome Engine::run(int64_t steps, const std::function<void(int64_t step)> &onStep) {
  Impl &d = *impl_;
  std::optional<Failure> failure;
  bool started = false;
  std::exception_ptr thrown;
  const bool external = d.model->simulationMode == SimulationMode::External;
  d.model->simulationStatus = "initializing";
  d.busy = nullptr;
  d.activity = "updating";
  try {
    d.compile();
    for (Node *n : d.order) {
      d.at(*n, "starting");
      if (n->native) {
        std::vector<detail::Origin> origins;
        // One entry per input port, in port order; an unconnected input gets a default Origin to
        // keep the positions right.
        for (const Node::Source &s : n->sources)
          origins.push_back(
              s.node < 0 ? detail::Origin{}
                         : detail::Origin{d.nodes[s.node].block, d.nodes[s.node].S.get(), s.port});
        n->native->connect(origins);
        n->native->setOverrunsTold(d.overrunsTold);
        n->startReached = true;
        try {
          n->native->start(n->S.get(), steps);
        } catch (const detail::NativeError &e) {
          failWith(e.what(), n->path, "sink");
        }
        continue;
      }
      n->startReached = true;
      // mdlStart is null when the block's source does not define MDL_START. startReached is set
      // all the same, so the block still gets its mdlTerminate.
      if (n->S->methods->mdlStart != nullptr) d.callBlock(*n, ORVANE_SS_CALL_START, "mdlStart");
    }
    started = true;
    d.model->simulationStatus = external ? "external" : "running";
    // In external mode the generated code runs on the target: the host computes no outputs.
    for (int64_t k = 0; !external && k < steps; ++k) {
      // Computed from the step number rather than summed up, so rounding errors do not build up
      // over a long run.
      const double t = static_cast<double>(k) * d.base;
      for (Node *n : d.order) {
        const size_t rates = n->hits.size();
        for (size_t st = 0; st < rates; ++st) {
          // An S-function is called once for each sample time that hits, with its index as tid.
          // With periods of 1 and 2 steps, step 1 gives one call and step 2 gives two, tid 0 and
          // tid 1.
          if (!n->hits[st].at(k)) continue;
          d.at(*n, "computing the outputs of");
          if (n->native) {
            try {
              n->native->outputs(n->S.get(), k);
            } catch (const detail::NativeError &e) {
              failWith(e.what(), n->path, "sink");
            }
            // A built-in block computes at most once per step, however many of its sample times
            // hit.
            break;
          }
          n->S->time = t;
          n->S->tid = static_cast<int>(st);
          d.callBlock(*n, ORVANE_SS_CALL_OUTPUTS, "mdlOutputs");
        }
      }
      // Counted before onStep, so a step whose callback throws is included in stepsRun().
      d.steps = k + 1;
      if (onStep) {
        try {
          onStep(k);
        } catch (...) {
          thrown = std::current_exception();  // the caller's: cleaned up below, then passed on
          break;
        }
      }
    }
  } catch (const Failure &f) {
    failure = f;
  } catch (const std::bad_alloc &) {
    failure = d.outOfMemory();
  } catch (const std::exception &e) {
    failure = Failure{e.what(), "", "run", std::nullopt};
  }
  d.model->simulationStatus = "terminating";
  std::optional<Failure> terminated = d.terminateBlocks(true);
  if (!failure) failure = std::move(terminated);
  // Every helper block that started is finished, also after a failure or an interruption, so
  // that sink files hold what arrived.
  const bool complete = started && !failure && !thrown && (external || d.steps == steps);
  for (Node &n : d.nodes) {
    if (!n.native || !n.startReached) continue;
    try {
      d.at(n, "finishing");
      n.native->finish(n.S.get(), complete);
    } catch (const detail::NativeError &e) {
      if (!failure) failure = Failure{e.what(), n.path, "sink", std::nullopt};
    } catch (const std::bad_alloc &) {
      if (!failure) failure = d.outOfMemory();
    }
    // Read after finish(), and also when that failed, so the report reflects the final state of
    // the sink.
    if (const SinkReport *r = n.native->report()) d.reports.push_back(*r);
  }
  // Callbacks may have changed the options since the snapshot. After a failed update `infos` is
  // empty and the sizes differ, which skips this.
  if (d.nodes.size() == d.infos.size())
    for (size_t i = 0; i < d.nodes.size(); ++i) d.infos[i].options = d.nodes[i].S->options;
  // Moved out of the blocks now, as release() destroys them.
  for (Node &n : d.nodes)
    if (n.native && n.native->recordings() != nullptr)
      d.recordings[n.path] = std::move(*n.native->recordings());
  d.release();
  d.model->simulationStatus = "stopped";
  // The caller's exception goes out last, when the model is released and marked stopped. It takes
  // precedence over a Failure found during the cleanup.
  if (thrown) std::rethrow_exception(thrown);
  return outcomeOf(failure);
}

// Accepts a full path or a name below the model. The reference is valid until the next update or
// run rebuilds the list.
const BlockInfo &Engine::blockInfo(const std::string &nameOrPath) const {
  for (const BlockInfo &info : impl_->infos)
    if (info.path == nameOrPath || info.path == impl_->model->name() + "/" + nameOrPath)
      return info;
  throw ModelError("No block '" + nameOrPath + "' in the last update of model '" +
                   impl_->model->name() + "'");
}

// Usable while a run is going on, for instance from onStep, since the nodes are gone afterwards.
// It passes `lost` to the started built-in blocks whose first input is driven by the named block;
// other inputs are not looked at.
void Engine::markOverrun(const std::string &nameOrPath, std::optional<std::uint64_t> lost) {
  Impl &d = *impl_;
  int from = -1;
  for (size_t i = 0; i < d.nodes.size() && from < 0; ++i)
    if (d.nodes[i].path == nameOrPath || d.nodes[i].block->name == nameOrPath)
      from = static_cast<int>(i);
  if (from < 0)
    throw ModelError("No block '" + nameOrPath + "' in the run of model '" + d.model->name() + "'");
  for (Node &n : d.nodes)
    if (n.native && n.startReached && !n.sources.empty() && n.sources[0].node == from)
      n.native->markOverrun(lost);
}

void Engine::setOverrunsTold(bool told) { impl_->overrunsTold = told; }

std::vector<BlockInfo> Engine::blockInfos() const { return impl_->infos; }

// Tries the name as a full path first, then below the model. The recordings belong to the last
// run, and the next update or run clears them, which ends the life of the returned reference.
const std::vector<Recording> &Engine::recording(const std::string &sinkName) const {
  auto &r = impl_->recordings;
  auto it = r.find(sinkName);
  if (it == r.end()) it = r.find(impl_->model->name() + "/" + sinkName);
  if (it == r.end())
    throw ModelError("No recording of a sink '" + sinkName + "' in the last run of model '" +
                     impl_->model->name() + "'");
  return it->second;
}

const std::vector<SinkReport> &Engine::sinkReports() const { return impl_->reports; }

int64_t Engine::stepsRun() const { return impl_->steps; }

double Engine::baseStep() const { return impl_->base; }

// Gives the names used in the mismatch messages of resolvePorts. An id outside the list is shown
// by its number instead of failing.
std::string dataTypeName(DTypeId id) {
  switch (id) {
    case SS_DOUBLE:
      return "double";
    case SS_SINGLE:
      return "single";
    case SS_INT8:
      return "int8";
    case SS_UINT8:
      return "uint8";
    case SS_INT16:
      return "int16";
    case SS_UINT16:
      return "uint16";
    case SS_INT32:
      return "int32";
    case SS_UINT32:
      return "uint32";
    case SS_BOOLEAN:
      return "boolean";
    case DYNAMICALLY_TYPED:
      return "inherited";
    default:
      return "type " + std::to_string(id);
  }
}

}  // namespace orvane::simulink
