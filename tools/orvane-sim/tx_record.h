// The transmit record (--record-tx): what the simulated radios sent, written as the run goes.
// FILE.mat holds one complex int16 column per radio and channel; FILE.cfile (float32 I/Q, as GNU
// Radio reads it) and FILE.sigmf-data (the int16 pairs as sent, with FILE.sigmf-meta) hold one
// stream, so each stream goes to FILE-without-extension_radioR_channelC.EXT and FILE holds the
// first (the only one, when only one channel sent anything).
#ifndef ORVANE_SIM_TX_RECORD_H
#define ORVANE_SIM_TX_RECORD_H

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "orvane/recording_files.h"

namespace orvane::sim {

// The file cannot be written or has an extension that is none of .mat, .cfile, .sigmf-data.
struct OutputError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

enum class RecordFormat { Mat, Cfile, Sigmf };
// From the file name's extension; throws OutputError for any other.
RecordFormat recordFormat(const std::string &path);

// Name of the MAT-file variable of a stream: radio0_channel1.
std::string variableName(int radio, int channel);

// What the run will send on one transmit channel, as far as the model tells.
struct TransmitPlan {
  int radio = 0;
  int channel = 0;
  std::uint64_t samples = recording::kUnplanned;  // the most it will send
  double sampleRate = 0;                          // Hz, 0 when not known
  std::optional<double> frequency;
  std::string hardware;
};

class TransmitRecorder {
 public:
  // Checks the name and the target; nothing is written before the first collect().
  explicit TransmitRecorder(std::string path);
  ~TransmitRecorder();
  TransmitRecorder(const TransmitRecorder &) = delete;
  TransmitRecorder &operator=(const TransmitRecorder &) = delete;

  // Takes what the radios sent since the last call. The first call opens the files, with the
  // plan asked for then (the model's transmitters are known once the run has started).
  void collect(const std::function<std::vector<TransmitPlan>()> &plan);
  // After collect(): the radios that reported an underrun on their write of this step. A SigMF
  // record marks each of their streams at the first sample of what that write sent.
  void markUnderruns(const std::vector<int> &radios);
  // Completes every file; returns the notes for the user (samples the simulator no longer held).
  // Throws recording::WriteError for a file that could not be completed.
  std::vector<std::string> finish();

 private:
  struct Stream;
  void open(const std::vector<TransmitPlan> &plans);
  void take(const std::function<std::vector<TransmitPlan>()> &plan);
  std::string streamPath(const Stream &s) const;

  std::string path_;
  RecordFormat format_;
  bool opened_ = false, finished_ = false;
  bool failed_ = false;  // a write failed: the files keep the names the error gave
  std::vector<std::unique_ptr<Stream>> streams_;
  std::unique_ptr<recording::MatWriter> mat_;
  // FILE's lock from the start: held for the run while the streams are written beside it
  // (.cfile, SigMF), until the MAT-file writer takes over (.mat).
  std::unique_ptr<recording::FileClaim> claim_;
};

}  // namespace orvane::sim

#endif
