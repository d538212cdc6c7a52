// The transmit record: after every step the samples the simulated radios sent since the last step
// are taken from the simulator and written, so that nothing is kept beyond one step.
#include "tx_record.h"

#include <cstdio>
#include <cstring>
#include <filesystem>

#include "orvane/text.h"
#include "radios.h"

namespace orvane::sim {

namespace fs = std::filesystem;

namespace {

// streamPath() cuts this many characters off the path, so each string must equal the ending
// recordFormat() accepts for that format.
const char *extensionOf(RecordFormat f) {
  switch (f) {
    case RecordFormat::Mat:
      return ".mat";
    case RecordFormat::Cfile:
      return ".cfile";
    default:
      return ".sigmf-data";
  }
}

// Replaces `to` by `from` (a rename; on Windows the target must go first).
void moveOver(const std::string &from, const std::string &to) {
  std::error_code error;
  fs::rename(from, to, error);
#if defined(_WIN32)
  if (error) {
    fs::remove(to, error);
    // Overwrites the result of the removal, so this second rename alone decides whether the move
    // failed.
    fs::rename(from, to, error);
  }
#endif
  if (error) throw recording::WriteError(to, error.message());
}

// `to` holds what `from` holds: a hard link where the file system has them, else a copy.
void duplicate(const std::string &from, const std::string &to) {
  std::error_code error;
  // A hard link cannot be created over an existing name. The removal's own error is ignored, as
  // the next call sets `error` anew.
  fs::remove(to, error);
  fs::create_hard_link(from, to, error);
  if (!error) return;
  fs::copy_file(from, to, fs::copy_options::overwrite_existing, error);
  if (error) throw recording::WriteError(to, error.message());
}

// The SigMF metadata every stream of the record shares: int16 I/Q pairs, and who wrote them.
recording::SigmfInfo sentSamplesInfo() {
  recording::SigmfInfo info;
  info.datatype = recording::sigmfDatatype(recording::SampleType::Int16, true);
  info.recorder = "orvane-sim --record-tx";
  return info;
}

}  // namespace

// One transmit channel and its writer. Positions count complex samples per channel: `taken`
// follows the simulator's count, `appended` what was handed to the writer, and `written` what
// finish() finds on disk, so the three can differ.
struct TransmitRecorder::Stream {
  TransmitPlan plan;
  std::uint64_t taken = 0;  // next sample index to take from the simulator
  std::uint64_t appended = 0;
  std::uint64_t stepStart = 0;  // appended before the last collect()
  std::uint64_t written = 0;    // on disk, once finished
  std::size_t variable = 0;     // .mat
  std::unique_ptr<recording::OutputFile> cfile;
  std::unique_ptr<recording::SigmfWriter> sigmf;
  std::vector<float> floats;
};

RecordFormat recordFormat(const std::string &path) {
#ifdef ORVANE_NO_MATIO
  if (endsWith(path, ".mat"))
    throw OutputError("this build has no libmatio, so it writes no .mat files: record " + path +
                      " as a .cfile");
#else
  if (endsWith(path, ".mat")) return RecordFormat::Mat;
#endif
  if (endsWith(path, ".cfile")) return RecordFormat::Cfile;
#ifdef ORVANE_NO_JSON
  if (endsWith(path, ".sigmf-data"))
    throw OutputError("this build has no JSON library, so it writes no SigMF files: record " +
                      path + " as a .cfile");
#else
  if (endsWith(path, ".sigmf-data")) return RecordFormat::Sigmf;
#endif
  throw OutputError("the transmit record file " + path +
                    " must end in .mat, .cfile or .sigmf-data");
}

// Names the .mat variable, the suffix of a stream's own file and the stream in finish()'s notes,
// so all three agree.
std::string variableName(int radio, int channel) {
  return "radio" + std::to_string(radio) + "_channel" + std::to_string(channel);
}

// The format is read from path_, as the parameter has been moved from by then; path_ must
// therefore be declared before format_ in the class. Checking the targets here reports a bad path
// before any sample is collected.
TransmitRecorder::TransmitRecorder(std::string path)
    : path_(std::move(path)), format_(recordFormat(path_)) {
  recording::checkTarget(path_);
  if (format_ == RecordFormat::Sigmf) recording::checkTarget(recording::sigmfMetaPath(path_));
  claim_ = std::make_unique<recording::FileClaim>(path_);
}

// Closes and places the files when the owner leaves without calling finish(), for example during
// an exception. Nothing may escape from here, as that would end the program.
TransmitRecorder::~TransmitRecorder() {
  if (finished_) return;
  try {
    finish();
  } catch (...) {
    // finish() is where failures are reported.
  }
}

// With path_ "run.cfile", channel 1 of radio 0 gets "run_radio0_channel1.cfile".
std::string TransmitRecorder::streamPath(const Stream &s) const {
  const char *ext = extensionOf(format_);
  return path_.substr(0, path_.size() - std::strlen(ext)) + "_" +
         variableName(s.plan.radio, s.plan.channel) + ext;
}

void TransmitRecorder::open(const std::vector<TransmitPlan> &plans) {
  // Set before anything can throw, so that finish() does not open a second time after a failure
  // here.
  opened_ = true;
  std::vector<recording::MatVariable> variables;
  for (const TransmitPlan &p : plans) {
    auto s = std::make_unique<Stream>();
    s->plan = p;
    if (format_ == RecordFormat::Mat) {
      // The variable's position in the list given to MatWriter, which append() and rows() are
      // later called with.
      s->variable = variables.size();
      variables.push_back({variableName(p.radio, p.channel),
                           {{recording::SampleType::Int16, true, p.samples}},
                           true});
    } else {
      // Only the name is checked now; take() creates the file when the channel sends its first
      // samples.
      recording::checkTarget(streamPath(*s));
    }
    streams_.push_back(std::move(s));
  }
  if (format_ == RecordFormat::Mat) {
    claim_->release();  // the writer's own lock takes over
    mat_ = std::make_unique<recording::MatWriter>(path_, std::move(variables));
  }
}

// Remembers a write failure in failed_ before passing it on, so that finish() does not put an
// incomplete stream under the record's own name.
void TransmitRecorder::collect(const std::function<std::vector<TransmitPlan>()> &plan) {
  try {
    take(plan);
  } catch (const recording::WriteError &) {
    failed_ = true;
    throw;
  }
}

void TransmitRecorder::take(const std::function<std::vector<TransmitPlan>()> &plan) {
  // The plan is asked for once, at the first step collected; later steps keep the same streams.
  if (!opened_) open(plan());
  for (auto &sp : streams_) {
    Stream &s = *sp;
    // Moved on even when the channel sent nothing in this step, since markUnderruns() places its
    // marks here. With 1000 samples appended before and 500 now, a mark goes to sample 1000.
    s.stepStart = s.appended;
    std::vector<std::complex<std::int16_t>> sent =
        transmittedSince(s.plan.radio, s.plan.channel, s.taken);
    const std::uint64_t count = transmittedCount(s.plan.radio, s.plan.channel);
    // Follows the simulator's count instead of adding sent.size(), so samples it counted but did
    // not hand over are not asked for again. finish() notes such a shortfall.
    s.taken = count;
    if (sent.empty()) continue;
    static_assert(sizeof(std::complex<std::int16_t>) == 2 * sizeof(std::int16_t),
                  "a complex int16 is its I and Q");
    if (mat_) {
      mat_->append(s.variable, 0, sent.data(), sent.size());
    } else if (format_ == RecordFormat::Cfile) {
      if (!s.cfile) s.cfile = std::make_unique<recording::OutputFile>(streamPath(s));
      s.floats.resize(2 * sent.size());
      for (std::size_t i = 0; i < sent.size(); ++i) {
        s.floats[2 * i] = sent[i].real();
        s.floats[2 * i + 1] = sent[i].imag();
      }
      s.cfile->append(s.floats.data(), s.floats.size() * sizeof(float));
    } else {
      if (!s.sigmf) {
        recording::SigmfInfo info = sentSamplesInfo();
        info.sampleRate = s.plan.sampleRate;
        info.hardware = s.plan.hardware;
        info.description = "What transmit channel " + std::to_string(s.plan.channel) +
                           " of radio " + std::to_string(s.plan.radio) + " sent";
        s.sigmf = std::make_unique<recording::SigmfWriter>(streamPath(s), info, s.plan.frequency);
      }
      s.sigmf->append(sent.data(), sent.size() * sizeof sent[0], sent.size());
    }
    s.appended += sent.size();
  }
}

// Call after collect() for the same step, as the mark goes to the first sample that step appended.
// A radio listed twice is marked twice.
void TransmitRecorder::markUnderruns(const std::vector<int> &radios) {
  for (auto &sp : streams_) {
    Stream &s = *sp;
    if (!s.sigmf) continue;  // nothing sent yet: no file to mark, nor a .mat or .cfile
    for (int radio : radios)
      if (radio == s.plan.radio) s.sigmf->markLoss(s.stepStart, "underrun", std::nullopt);
  }
}

// Closes every stream, compares what reached the disk with what the radios sent, and then gives
// the record its final name. Shortfalls come back as notes; a write failure is thrown at the end
// instead, and the notes are then lost.
std::vector<std::string> TransmitRecorder::finish() {
  if (finished_) return {};
  // Set first, so a later call, the destructor's included, does nothing even if this one throws.
  finished_ = true;
  std::vector<std::string> notes;
  std::exception_ptr failure;
  // Keeps the first write failure and carries on, so that one bad stream does not leave the others
  // unclosed. Other exceptions pass straight through.
  auto attempt = [&](const std::function<void()> &f) {
    try {
      f();
    } catch (const recording::WriteError &) {
      if (!failure) failure = std::current_exception();
    }
  };
  // No step was collected: opening without plans still creates the .mat writer, so that format
  // gets its file too.
  if (!opened_) attempt([&] { open({}); });
  if (mat_) attempt([&] { mat_->finish(); });
  std::vector<Stream *> sent;
  for (auto &sp : streams_) {
    Stream &s = *sp;
    if (s.cfile) {
      attempt([&] { s.cfile->close(); });
      // Bytes to complex samples: with 4-byte floats, 4096 bytes flushed are 512 samples.
      s.written = s.cfile->flushed() / (2 * sizeof(float));
    }
    if (s.sigmf) {
      attempt([&] { s.sigmf->finish(); });
      s.written = s.sigmf->samplesOnDisk();
    }
    if (mat_) s.written = mat_->rows(s.variable);
    if (s.appended > 0) sent.push_back(&s);
    const std::uint64_t count = transmittedCount(s.plan.radio, s.plan.channel);
    // The note names the stream's own file only if samples were appended to it; otherwise that
    // file was never created and the record's path is given.
    if (count > s.written)
      notes.push_back(variableName(s.plan.radio, s.plan.channel) + ": only " +
                      std::to_string(s.written) + " of " + std::to_string(count) +
                      " transmitted samples reached " +
                      (format_ == RecordFormat::Mat || s.appended == 0 ? path_ : streamPath(s)));
  }
  // FILE is written now; after a failure the files keep the names the error gave, and FILE is
  // not left behind empty.
  if (claim_ && (failure || failed_)) claim_->abandon();
  if (claim_) claim_->release();
  if (format_ != RecordFormat::Mat && !failure && !failed_) {
    attempt([&] {
      if (sent.empty()) {
        // Nothing was sent: the record is an empty file (a SigMF pair without samples).
        if (format_ == RecordFormat::Cfile) {
          recording::OutputFile empty(path_);
          empty.close();
        } else {
          recording::SigmfWriter empty(path_, sentSamplesInfo(), std::nullopt);
          empty.finish();
        }
        return;
      }
      const std::string first = streamPath(*sent[0]);
      // A single stream is renamed to the record's path and leaves no second file. With several,
      // each keeps its own file and the record's path holds the same samples as the first one that
      // sent something.
      auto place = sent.size() == 1 ? moveOver : duplicate;
      place(first, path_);
      if (format_ == RecordFormat::Sigmf)
        place(recording::sigmfMetaPath(first), recording::sigmfMetaPath(path_));
    });
  }
  // Thrown only after all streams were closed, and it includes a failure to place the record.
  if (failure) std::rethrow_exception(failure);
  return notes;
}

}  // namespace orvane::sim
