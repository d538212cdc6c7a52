// The sink block: writes every input sample to a .mat, .cfile or SigMF file as the run goes, with
// what the block driving its first port tells of the signal, or keeps it in memory when it
// names no file.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <optional>

#include "mask.h"
#include "native_support.h"
#include "orvane/recording_files.h"
#include "orvane/text.h"

namespace orvane::simulink::detail {

namespace {

// Records what reaches the input ports, in memory or through one of three file writers chosen by
// the ending of the file name. The setup calls fix the ports, refuse layouts a format cannot hold
// and keep the origins; start() then turns the first origin into signal facts and opens the
// writer, outputs() appends one frame per step, and finish() closes the file and completes the
// report. Those steps share the writing_ flag, which is set once a writer is open and cleared by a
// failed step, so that later steps write nothing. WriteErrors from the file layer are noted in the
// report and leave as NativeErrors.
enum class FileKind { None, Mat, Cfile, Sigmf };

// An id not listed here counts as Double, the same as SS_DOUBLE itself.
recording::SampleType sampleTypeOf(DTypeId id) {
  using recording::SampleType;
  switch (id) {
    case SS_SINGLE:
      return SampleType::Single;
    case SS_INT8:
      return SampleType::Int8;
    case SS_UINT8:
      return SampleType::UInt8;
    case SS_INT16:
      return SampleType::Int16;
    case SS_UINT16:
      return SampleType::UInt16;
    case SS_INT32:
      return SampleType::Int32;
    case SS_UINT32:
      return SampleType::UInt32;
    case SS_BOOLEAN:
      return SampleType::Logical;
    default:
      return SampleType::Double;
  }
}

// Elements of a buffer of the given type as float, to every `stride`-th place of out.
template <typename T>
void floatsFrom(const void *in, size_t count, float *out, size_t stride) {
  const T *p = static_cast<const T *>(in);
  // Values are converted but not scaled: an int16 of 32767 becomes 32767.0f. With stride 2, three
  // values land in out[0], out[2] and out[4], leaving the odd places for the other half of each
  // pair.
  for (size_t i = 0; i < count; ++i) out[i * stride] = static_cast<float>(p[i]);
}

// The count is in scalar values, not samples, so a caller with interleaved complex data passes
// twice the width. An unknown type writes zeros, so a reused buffer does not repeat the frame
// before.
void toFloats(const void *in, DTypeId type, size_t count, float *out, size_t stride) {
  switch (type) {
    case SS_DOUBLE:
      return floatsFrom<double>(in, count, out, stride);
    case SS_SINGLE:
      return floatsFrom<float>(in, count, out, stride);
    case SS_INT8:
      return floatsFrom<int8_t>(in, count, out, stride);
    case SS_UINT8:
    case SS_BOOLEAN:
      return floatsFrom<uint8_t>(in, count, out, stride);
    case SS_INT16:
      return floatsFrom<int16_t>(in, count, out, stride);
    case SS_UINT16:
      return floatsFrom<uint16_t>(in, count, out, stride);
    case SS_INT32:
      return floatsFrom<int32_t>(in, count, out, stride);
    case SS_UINT32:
      return floatsFrom<uint32_t>(in, count, out, stride);
    default:
      for (size_t i = 0; i < count; ++i) out[i * stride] = 0;
  }
}

// Being a function-local static, it is constructed at first use, whatever the order in which other
// globals start. It is empty until setSignalDescriber() fills it, which factsOf() tests before
// calling it.
SignalDescriber &signalDescriber() {
  static SignalDescriber describe;
  return describe;
}

std::string &recorderName() {
  static std::string name = "emulated Simulink sink";
  return name;
}

// A dialog number as the mask would evaluate it; nullopt when it is not one real scalar.
std::optional<double> dialogNumber(const Block &b, const std::string &field) {
  try {
    host::ArrayPtr v = evaluateNumber(fieldOf(b, field), field, b.name);
    // The value is read through mxGetPr as one real double, so the class, complexity and element
    // count are checked first; an empty or matrix value gives nullopt.
    if (v && mxIsDouble(v.get()) && !mxIsComplex(v.get()) && mxGetNumberOfElements(v.get()) == 1)
      return mxGetPr(v.get())[0];
  } catch (const MaskError &) {
    // The block's own mask reports a bad field; here it only means "not known".
  }
  return std::nullopt;
}

// What a sink knows of the signal at its first port, from the block that drives it.
struct SinkFacts {
  // Zero stands for an unknown rate; the SigMF metadata then leaves the rate out.
  double sampleRate = 0;
  std::optional<double> frequency;
  double fullScale = 1;
  std::string hardware, description;
  const double *frequencyInput = nullptr;  // the driving block's input that retunes the signal
};

// Fills in what can be learned and returns early with the defaults for the rest: an unconnected
// port still gets its full scale from the data type, and a "source" block adds only its dialog's
// sample rate.
SinkFacts factsOf(const Origin &o, DTypeId type) {
  SinkFacts f;
  const double integer = recording::integerFullScale(sampleTypeOf(type));
  // integerFullScale() gives 0 for floating-point types, which keep the default of 1; int16 gives
  // 32767.
  if (integer > 0) f.fullScale = integer;
  if (o.block == nullptr) return f;
  const Block &b = *o.block;
  if (b.type == "source") {
    f.sampleRate = dialogNumber(b, "sample_rate").value_or(0);
    return f;
  }
  if (!signalDescriber() || o.S == nullptr) return f;
  std::optional<SignalFacts> told = signalDescriber()(b, o.S->path, o.port);
  if (!told) return f;
  f.sampleRate = told->sampleRate;
  if (told->frequency && std::isfinite(*told->frequency)) f.frequency = told->frequency;
  // A negative index means no such input, and the upper check keeps the lookup inside the port
  // list. The address is kept rather than the value, because write() reads the input again at each
  // step. That input is read as a double.
  if (told->frequencyInput >= 0 && static_cast<size_t>(told->frequencyInput) < o.S->inputs.size())
    f.frequencyInput = static_cast<const double *>(o.S->inputs[told->frequencyInput].signal);
  if (told->fullScale > 0)
    f.fullScale = integer > 0 ? std::min(integer, told->fullScale) : told->fullScale;
  f.hardware = told->hardware;
  // Ports are counted from 0 in the code and from 1 in the text.
  f.description = "output port " + std::to_string(o.port + 1) + " of '" + o.S->path + "'" +
                  (told->source.empty() ? "" : " (" + told->source + ")");
  return f;
}

// At most one of mat_, cfile_ and sigmf_ is set during a run; write(), finish() and markOverrun()
// go by which pointer is set rather than by kind_.
class Sink : public NativeBlock {
 public:
  void initialize(SimStruct *S, const Block &b) override {
    name_ = b.name;
    file_ = fieldOf(b, "file");
    if (file_.empty())
      kind_ = FileKind::None;
    else if (endsWith(file_, ".mat"))
      kind_ = FileKind::Mat;
    else if (endsWith(file_, ".cfile"))
      kind_ = FileKind::Cfile;
    else if (endsWith(file_, ".sigmf-data"))
      kind_ = FileKind::Sigmf;
    else
      badSetting(S, "file", file_, "must name a .mat, .cfile or .sigmf-data file (or be empty)");
    // The minimum of 1 matters: start(), outputs() and write() use inputs[0] without checking that
    // it exists.
    int n = static_cast<int>(integerScalar(S, b, "inputs", 1, 64));
    S->inputs.assign(n, InputPort{});
    for (InputPort &p : S->inputs) {
      // Everything is taken from the driving port.
      p.attrs.dataType = DYNAMICALLY_TYPED;
      p.attrs.complexSignal = COMPLEX_INHERITED;
      p.attrs.frameData = FRAME_INHERITED;
      p.attrs.directFeedThrough = 1;
      // record() and write() read each port as one block from its signal pointer, which the
      // pointer-array view would not give them.
      p.attrs.requiredContiguous = 1;
    }
  }
  // A .mat file and memory keep each port apart, so they take any mix. The other formats hold one
  // stream: two real int16 ports of width 100 pass, widths 100 and 50 do not. The data types must
  // match too, since write() reads the second port with the type of the first.
  void check(SimStruct *S) override {
    if (kind_ != FileKind::Cfile && kind_ != FileKind::Sigmf) return;
    const auto &in = S->inputs;
    bool one = in.size() == 1;
    bool pair = in.size() == 2 && in[0].attrs.complexSignal != COMPLEX_YES &&
                in[1].attrs.complexSignal != COMPLEX_YES &&
                in[0].attrs.width == in[1].attrs.width &&
                in[0].attrs.dataType == in[1].attrs.dataType;
    if (!one && !pair)
      throw NativeError("Sink '" + S->path + "' writes a " +
                        (kind_ == FileKind::Cfile ? ".cfile" : "SigMF file") +
                        " from one port (real or complex) "
                        "or from two real ports of equal width (I and Q).");
  }
  // Must come before start(), which looks up the facts of the first origin; an empty list counts
  // as an unconnected port.
  void connect(const std::vector<Origin> &origins) override { origins_ = origins; }
  // Clears the state of an earlier run first, so the same object can start again. A return or
  // throw before the last line leaves writing_ false, and outputs() then writes no file.
  void start(SimStruct *S, int64_t steps) override {
    started_ = true;
    recordings_.clear();
    report_ = SinkReport{};
    mat_.reset();
    cfile_.reset();
    sigmf_.reset();
    writing_ = false;
    samplesWritten_ = frameStart_ = 0;
    overruns_.clear();
    if (kind_ == FileKind::None) {
      startRecordings(S, steps);
      return;
    }
    // In external mode the generated code runs on the target: nothing reaches the host's sink.
    if (S->simMode == SS_SIMMODE_EXTERNAL) return;
    Timer timer(report_);
    // A non-empty path marks a run that writes a file: report() and finish() test it, and runs in
    // memory or in external mode leave it empty.
    report_.path = S->path;
    report_.file = file_;
    const InputPort &first = S->inputs[0];
    SinkFacts facts = factsOf(origins_.empty() ? Origin{} : origins_[0], first.attrs.dataType);
    report_.sampleRate = facts.sampleRate;
    report_.frequency = facts.frequency;
    report_.fullScale = facts.fullScale;
    frequencyInput_ = facts.frequencyInput;
    // The first capture already carries this frequency, so write() retunes only when the input
    // departs from it.
    tuned_ = facts.frequency;
    pair_ = S->inputs.size() == 2;
    try {
      if (kind_ == FileKind::Mat) {
        recording::MatVariable v;
        v.name = matVariableName(name_);
        for (const InputPort &p : S->inputs) {
          uint64_t width = static_cast<uint64_t>(std::max(p.attrs.width, 0));
          // The width is tested before it divides, and the division keeps the product from
          // overflowing. 1000 steps of width 256 plan 256000 rows; a zero width or too large a
          // product gives kUnplanned, and a step count of 0 or less gives 0.
          uint64_t planned = steps > 0 && width > 0 &&
                                     static_cast<uint64_t>(steps) <= recording::kUnplanned / width
                                 ? static_cast<uint64_t>(steps) * width
                                 : (steps > 0 ? recording::kUnplanned : 0);
          // One column per port, in port order: write() appends port j to column j.
          v.columns.push_back(
              {sampleTypeOf(p.attrs.dataType), p.attrs.complexSignal == COMPLEX_YES, planned});
        }
        mat_ =
            std::make_unique<recording::MatWriter>(file_, std::vector<recording::MatVariable>{v});
        report_.format = mat_->mat73() ? "MAT 7.3" : "MAT 5";
      } else if (kind_ == FileKind::Cfile) {
        cfile_ = std::make_unique<recording::OutputFile>(file_);
        // A failed write is cut back to whole records, here one frame of float pairs. At width 256
        // a record is 2048 bytes, so 5000 bytes that got through leave 4096. The minimum width of
        // 1 keeps the record size from being zero, as it is a divisor there.
        cfile_->setRecordBytes(2 * sizeof(float) *
                               static_cast<size_t>(std::max(first.attrs.width, 1)));
        report_.format = ".cfile";
      } else {
        recording::SigmfInfo info;
        // Two real ports make one complex stream, so a pair of int16 ports is declared as "ci16"
        // plus the byte order.
        const bool complex = first.attrs.complexSignal == COMPLEX_YES || pair_;
        info.datatype = recording::sigmfDatatype(sampleTypeOf(first.attrs.dataType), complex);
        info.sampleRate = facts.sampleRate;
        info.hardware = facts.hardware;
        info.description = "Recorded by the sink '" + S->path + "'" +
                           (facts.description.empty() ? "" : " from " + facts.description);
        info.recorder = recorderName();
        sigmf_ = std::make_unique<recording::SigmfWriter>(file_, info, facts.frequency);
        sigmf_->setRecordBytes(elementSize(first.attrs.dataType) * 2 *
                               static_cast<size_t>(std::max(first.attrs.width, 1)));
        report_.format = "SigMF";
      }
    } catch (const recording::WriteError &e) {
      report_.error = e.what();
      throw NativeError("Sink '" + S->path + "': " + e.what());
    }
    writing_ = true;
  }
  void outputs(SimStruct *S, int64_t) override {
    if (kind_ == FileKind::None) {
      record(S);
      return;
    }
    if (!writing_) return;
    Timer timer(report_);
    try {
      // The two counters bracket this step's frame for markOverrun(): in the third step at width
      // 100 they end as 200 and 300. If write() throws they stay equal, which says that no frame
      // was written.
      frameStart_ = samplesWritten_;
      write(S);
      samplesWritten_ += static_cast<uint64_t>(std::max(S->inputs[0].attrs.width, 0));
    } catch (const recording::WriteError &e) {
      writing_ = false;
      report_.error = e.what();
      throw NativeError("Sink '" + S->path + "': " + e.what());
    }
  }
  // A failure while closing is held back until the report is filled and the writers are released,
  // and thrown only then.
  void finish(SimStruct *S, bool complete) override {
    if (!started_ || kind_ == FileKind::None || report_.path.empty()) return;
    Timer timer(report_);
    std::string failure;
    try {
      if (mat_ && overrunsTold_) {
        // The column has to be added before the writer finishes. It is added even with no
        // overruns, so an empty column says that none were seen.
        mat_->addColumnAtFinish(matVariableName(name_) + "_overruns", overruns_);
        report_.overrunsMarked = overruns_.size();
      }
      if (mat_) mat_->finish();
      if (cfile_) cfile_->close();
      if (sigmf_) sigmf_->finish();
    } catch (const recording::FileMovedError &e) {
      // FileMovedError derives from WriteError, so its handler must come first or the loss would
      // not be noted.
      failure = e.what();
      report_.lost = true;
    } catch (const recording::WriteError &e) {
      failure = e.what();
    }
    if (mat_) {
      report_.samples = mat_->rows(0);
    } else if (cfile_) {
      // Counts what reached the file instead of what was handed over, replacing the sum kept by
      // write(). A sample is two floats, so 2048 bytes are 256 samples.
      report_.bytes = cfile_->flushed();
      report_.samples = report_.bytes / (2 * sizeof(float));
    } else if (sigmf_) {
      report_.samples = sigmf_->samplesOnDisk();
      if (overrunsTold_) report_.overrunsMarked = sigmf_->marks();
    }
    // writing_ is already false if start() or a step failed, so such a run is not reported as
    // complete.
    report_.complete = complete && writing_ && failure.empty();
    // An error from start() or a step came first and is kept over one from closing.
    if (report_.error.empty()) report_.error = failure;
    writing_ = false;
    mat_.reset();
    cfile_.reset();
    sigmf_.reset();
    if (!failure.empty()) throw NativeError("Sink '" + S->path + "': " + failure);
  }
  // The frame written in this step is the first after the overrun: its first sample is marked.
  void markOverrun(std::optional<uint64_t> lost) override {
    // Must follow outputs() in the same step. Equal counters mean the step wrote no samples, so
    // there is nothing to mark.
    if (!writing_ || samplesWritten_ == frameStart_) return;
    // The position counts from 0; the number of lost samples goes only into SigMF.
    if (mat_) overruns_.push_back(static_cast<double>(frameStart_));
    if (sigmf_) sigmf_->markLoss(frameStart_, "overrun", lost);
  }
  // start() does not reset this, and finish() reads it, so it holds for later runs until changed.
  void setOverrunsTold(bool told) override { overrunsTold_ = told; }
  std::vector<Recording> *recordings() override {
    return kind_ == FileKind::None ? &recordings_ : nullptr;
  }
  const SinkReport *report() const override { return report_.path.empty() ? nullptr : &report_; }

 private:
  // Adds the time of its scope to the report.
  struct Timer {
    explicit Timer(SinkReport &r) : report(r), begin(std::chrono::steady_clock::now()) {}
    ~Timer() {
      // Runs during exception unwinding too, so the time of a failed write is counted.
      report.seconds +=
          std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    }
    SinkReport &report;
    std::chrono::steady_clock::time_point begin;
  };

  void startRecordings(SimStruct *S, int64_t steps) {
    recordings_.assign(S->inputs.size(), Recording{});
    for (size_t j = 0; j < S->inputs.size(); ++j) {
      const PortAttributes &attrs = S->inputs[j].attrs;
      Recording &r = recordings_[j];
      r.dataType = attrs.dataType;
      r.complex = attrs.complexSignal == COMPLEX_YES;
      size_t perStep = static_cast<size_t>(std::max(attrs.width, 0)) * (r.complex ? 2 : 1);
      // Counts scalar values: 1000 steps of a complex port of width 256 plan 512000. Above 2^26
      // (67108864) nothing is reserved and the vectors grow as the run goes.
      size_t planned = steps > 0 ? static_cast<size_t>(steps) * perStep : 0;
      // Reserve what the run will record, within reason, so that steps do not allocate.
      if (planned <= (size_t(1) << 26)) {
        r.values.reserve(planned);
        r.raw.reserve(planned * elementSize(attrs.dataType));
      }
    }
  }

  // Keeps each frame twice: the bytes as they came and the values converted by load(). A complex
  // int16 port of width 4 adds 16 bytes and 8 values per step, re and im in turn.
  void record(SimStruct *S) {
    for (size_t j = 0; j < S->inputs.size(); ++j) {
      const InputPort &p = S->inputs[j];
      Recording &r = recordings_[j];
      size_t count = static_cast<size_t>(std::max(p.attrs.width, 0)) * (r.complex ? 2 : 1);
      const auto *bytes = static_cast<const unsigned char *>(p.signal);
      r.raw.insert(r.raw.end(), bytes, bytes + count * elementSize(p.attrs.dataType));
      for (size_t i = 0; i < count; ++i) r.values.push_back(load(p.signal, p.attrs.dataType, i));
    }
  }

  // Appends one frame in the form of the open writer. Bytes are added to the report after the
  // append, so a frame whose append throws is not counted.
  void write(SimStruct *S) {
    const InputPort &first = S->inputs[0];
    const size_t width = static_cast<size_t>(std::max(first.attrs.width, 0));
    const bool complex = first.attrs.complexSignal == COMPLEX_YES;
    if (mat_) {
      for (size_t j = 0; j < S->inputs.size(); ++j) {
        mat_->append(0, j, S->inputs[j].signal,
                     static_cast<uint64_t>(std::max(S->inputs[j].attrs.width, 0)));
        report_.bytes += portBytes(S->inputs[j].attrs);
      }
    } else if (cfile_) {
      floats_.resize(2 * width);
      if (pair_) {
        toFloats(first.signal, first.attrs.dataType, width, floats_.data(), 2);
        // Starting one place later with the same stride puts Q in the odd places: I {1, 2} and Q
        // {3, 4} become 1, 3, 2, 4.
        toFloats(S->inputs[1].signal, first.attrs.dataType, width, floats_.data() + 1, 2);
      } else if (complex) {
        toFloats(first.signal, first.attrs.dataType, 2 * width, floats_.data(), 1);
      } else {
        toFloats(first.signal, first.attrs.dataType, width, floats_.data(), 2);
        // Each sample in the file is a pair, so a real signal gets zero imaginary parts: {5, 6}
        // becomes 5, 0, 6, 0.
        for (size_t i = 0; i < width; ++i) floats_[2 * i + 1] = 0;
      }
      cfile_->append(floats_.data(), floats_.size() * sizeof(float));
      report_.bytes += floats_.size() * sizeof(float);
    } else if (sigmf_) {
      const size_t e = elementSize(first.attrs.dataType);
      if (pair_) {
        // I and Q of one sample side by side, as the data type's "c" says.
        bytes_.resize(2 * width * e);
        const auto *i = static_cast<const unsigned char *>(first.signal);
        const auto *q = static_cast<const unsigned char *>(S->inputs[1].signal);
        for (size_t n = 0; n < width; ++n) {
          std::memcpy(bytes_.data() + 2 * n * e, i + n * e, e);
          std::memcpy(bytes_.data() + (2 * n + 1) * e, q + n * e, e);
        }
        sigmf_->append(bytes_.data(), bytes_.size(), width);
      } else {
        sigmf_->append(first.signal, width * e * (complex ? 2 : 1), width);
      }
      report_.bytes += width * e * (complex || pair_ ? 2 : 1);
      // A receiver retunes after reading this step's frame: the new frequency holds from the
      // next sample on.
      if (frequencyInput_ != nullptr) {
        const double value = *frequencyInput_;
        // Each retune flushes the data and rewrites the metadata, so it is done only on a change.
        // NaN differs from everything, itself included, and would otherwise cause that at every
        // step.
        if (std::isfinite(value) && (!tuned_ || value != *tuned_)) {
          // The new capture starts at the writer's sample count, so this has to follow the append:
          // after three frames of 100 it starts at sample 300.
          sigmf_->retune(value);
          tuned_ = value;
        }
      }
    }
  }

  std::string name_, file_;
  FileKind kind_ = FileKind::None;
  std::vector<Recording> recordings_;
  std::vector<Origin> origins_;
  // started_ lets finish() return at once on a sink that was never started.
  bool started_ = false, writing_ = false, pair_ = false;
  SinkReport report_;
  std::unique_ptr<recording::MatWriter> mat_;
  std::unique_ptr<recording::OutputFile> cfile_;
  std::unique_ptr<recording::SigmfWriter> sigmf_;
  // Scratch space kept between steps, so that frames of the same size need no new allocation.
  std::vector<float> floats_;
  std::vector<unsigned char> bytes_;
  const double *frequencyInput_ = nullptr;
  std::optional<double> tuned_;
  // Samples per port written, and where this step's frame began; the overruns marked (.mat).
  uint64_t samplesWritten_ = 0, frameStart_ = 0;
  std::vector<double> overruns_;
  bool overrunsTold_ = true;
};

}  // namespace

std::unique_ptr<NativeBlock> makeSink() { return std::make_unique<Sink>(); }

}  // namespace orvane::simulink::detail

namespace orvane::simulink {

// Read when a sink starts, so a sink already running keeps the facts it has. An empty describer
// leaves only what the port's type and a "source" block tell.
void setSignalDescriber(SignalDescriber describe) {
  detail::signalDescriber() = std::move(describe);
}

// Taken up by a SigMF sink at its next start; a file already open keeps the name it was given.
void setRecorderName(const std::string &name) { detail::recorderName() = name; }

}  // namespace orvane::simulink
