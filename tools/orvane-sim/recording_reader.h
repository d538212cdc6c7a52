// Reading recordings back a stretch at a time, for `orvane-sim plot` and the run summary: a
// .cfile (float32 I/Q), a SigMF pair (either file's name), or a MAT-file (every numeric column of
// every variable, and every column in a cell variable, is a channel).
#ifndef ORVANE_SIM_RECORDING_READER_H
#define ORVANE_SIM_RECORDING_READER_H

#include <complex>
#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace orvane::sim {

// The file cannot be read as a recording; the text names it and says why.
struct ReadError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// A moment the recording marks: the first sample (from 0) after an overrun or an underrun.
struct LossMark {
  std::uint64_t sample = 0;
  std::string label;  // "overrun" or "underrun"
};

struct ChannelInfo {
  std::string name;  // "Sink", "Sink(:, 2)", "Sink{1}", "channel 1"
  std::uint64_t samples = 0;
  bool complex = true;
  double fullScale = 0;  // of an integer type; 0 for floating point
};

class RecordingReader {
 public:
  explicit RecordingReader(const std::string &path);
  ~RecordingReader();
  RecordingReader(const RecordingReader &) = delete;
  RecordingReader &operator=(const RecordingReader &) = delete;

  const std::vector<ChannelInfo> &channels() const { return channels_; }
  double sampleRate() const { return sampleRate_; }  // from the metadata, 0 when it has none
  std::optional<double> frequency() const { return frequency_; }
  // SigMF annotations labelled overrun or underrun, or a MAT-file's <var>_overruns (of the
  // first variable that has them), by sample.
  const std::vector<LossMark> &marks() const { return marks_; }
  // Samples [start, start + count) of a channel (count clipped to what the channel holds).
  std::vector<std::complex<double>> read(std::size_t channel, std::uint64_t start,
                                         std::size_t count);

  struct Source;

 private:
  std::vector<ChannelInfo> channels_;
  double sampleRate_ = 0;
  std::optional<double> frequency_;
  std::vector<LossMark> marks_;
  std::unique_ptr<Source> source_;
};

}  // namespace orvane::sim

#endif
