// Files that recordings are written to while a run goes on: the emulated Simulink's sinks write
// them, and orvane-sim writes its transmit record with them. Memory stays bounded however long the
// recording (each file buffers a few MiB at most), every write, flush and close is checked, and a
// failure throws WriteError naming the file and the reason.
#ifndef ORVANE_RECORDING_FILES_H
#define ORVANE_RECORDING_FILES_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace orvane::recording {

// "cannot write 'FILE': REASON." (the text of what()).
struct WriteError : std::runtime_error {
  WriteError(const std::string &file, const std::string &reason);
};

// The file written is no longer where its name leads (removed, or replaced by another file).
struct FileMovedError : WriteError {
  FileMovedError(const std::string &file, const std::string &reason);
};

// Which file a descriptor or a name leads to (device and inode; volume and file index on
// Windows), to tell at the end of a run that a name still leads to the file written.
struct FileIdentity {
  bool known = false;
  std::uint64_t device = 0, inode = 0, links = 0;
  static FileIdentity ofDescriptor(int fd);
  static FileIdentity ofName(const std::string &path, bool *missing = nullptr);
};
// Why `path` no longer leads to the file `written`, or "" while it does (or cannot be told).
std::string whereaboutsOf(const FileIdentity &written, const std::string &path);

// Throws WriteError when `path` exists and is not a regular file (a directory, a FIFO, a device):
// a recording never writes into one; or when another process is writing it (holds its lock).
void checkTarget(const std::string &path);

// Holds the advisory lock of a file, as an OutputFile writing it would, without writing it (a
// file not there yet is created empty): for a file that is written only at the end under a
// name another process must see as taken meanwhile. Throws WriteError as checkTarget does.
class FileClaim {
 public:
  explicit FileClaim(const std::string &path);
  ~FileClaim();
  FileClaim(const FileClaim &) = delete;
  FileClaim &operator=(const FileClaim &) = delete;
  void release();
  // Released, and the file removed when the claim created it and nothing was written to it.
  void abandon();

 private:
  std::string path_;
  int fd_ = -1;
  bool created_ = false;
};

enum class SampleType { Double, Single, Int8, UInt8, Int16, UInt16, Int32, UInt32, Logical };
std::size_t sampleBytes(SampleType type);  // of one real value
// The largest magnitude of an integer type (1 for logical); 0 for the floating-point types.
double integerFullScale(SampleType type);

// A file written from its start: appends go through a bounded buffer, writeAt goes straight to
// the file. Opening refuses what is not a regular file and never blocks on a FIFO; the open file
// holds an advisory lock, and opening refuses a file another process holds locked.
class OutputFile {
 public:
  static constexpr std::size_t kBufferBytes = std::size_t(1) << 18;
  static constexpr std::size_t kDirectBytes = std::size_t(1) << 18;  // appended without a copy
  explicit OutputFile(std::string path);                             // creates or truncates
  ~OutputFile();  // closes without a check: call close() for that
  OutputFile(const OutputFile &) = delete;
  OutputFile &operator=(const OutputFile &) = delete;

  void append(const void *data, std::size_t bytes);
  void writeAt(std::uint64_t offset, const void *data, std::size_t bytes);
  void readAt(std::uint64_t offset, void *data, std::size_t bytes);
  // The buffer to the file. After a failed write the file ends at the last whole record (see
  // setRecordBytes) that reached it.
  void flush();
  void setRecordBytes(std::size_t bytes) { record_ = bytes > 0 ? bytes : 1; }
  void resize(std::uint64_t bytes);   // cuts the file, or extends it with a hole
  std::uint64_t size();               // of the file, without what the buffer holds
  void reserve(std::uint64_t bytes);  // extends the file with disk space allocated
  // Closes the file, and fails when its name no longer leads to it (removed or replaced while
  // it was written: what it holds is not where the name says).
  void close();
  // Why the name no longer leads to the file written, or "" while it does.
  std::string whereabouts() const;
  std::uint64_t appended() const { return flushed_ + used_; }
  std::uint64_t flushed() const { return flushed_; }
  const std::string &path() const { return path_; }

 private:
  [[noreturn]] void fail(int error);
  void put(const void *data, std::size_t bytes);  // at the end of what was flushed
  std::string path_;
  int fd_ = -1;
  std::vector<unsigned char> buffer_;
  std::size_t used_ = 0;
  std::uint64_t flushed_ = 0;
  std::size_t record_ = 1;
  std::size_t partial_ = 0;  // bytes of the last writeAt that reached the file
};

// A MAT-file whose variables grow column by column as samples arrive. A variable whose columns
// agree in type, complexity and planned rows is one matrix (one column per port); otherwise it is a
// 1-by-P cell array of columns, each in its own class.
//
// The format follows what MATLAB and GNU Octave load. MAT 5 (which both load completely) is
// written whenever every variable fits its 2 GiB limit at the planned number of rows: the layout
// is laid out at those sizes when the file is opened, samples go to their final place as the
// buffers fill, and finish() shrinks the variables to what arrived; before each variable VAR a
// double VAR_written (1-by-P for a cell variable) counts its rows that hold samples, rewritten
// in place after each flush, for a file that is never finished. Beyond that limit (or with no
// plan) the file is MAT 7.3 (HDF5, through libmatio's Mat_VarWriteAppend): MATLAB loads it;
// Octave loads its real and complex double matrices and real integer ones, but not single,
// complex integer or cell variables. A cell variable is refused there. A write that HDF5 reports
// as failed (whether or not libmatio passes it on) throws, and every write after it.
constexpr std::uint64_t kUnplanned = ~std::uint64_t(0);
struct MatColumn {
  SampleType type = SampleType::Double;
  bool complex = false;
  std::uint64_t plannedRows = 0;  // the most the column will get; kUnplanned if not known
};
struct MatVariable {
  std::string name;
  std::vector<MatColumn> columns;
  bool dropIfEmpty = false;  // left out of the file when nothing was appended
};
constexpr std::uint64_t kMat5VariableLimit = (std::uint64_t(1) << 31) - 1;  // bytes

class MatWriter {
 public:
  MatWriter(const std::string &path, std::vector<MatVariable> variables);
  ~MatWriter();  // an unfinished file is finished quietly
  MatWriter(const MatWriter &) = delete;
  MatWriter &operator=(const MatWriter &) = delete;

  // Adds `rows` samples to a column: interleaved re, im pairs for a complex column.
  void append(std::size_t variable, std::size_t column, const void *samples, std::uint64_t rows);
  void flush();
  // A K-by-1 double variable (0-by-1 when `values` is empty) that finish() writes after the
  // others: MAT 5 appends it behind them once they are shrunk, MAT 7.3 adds it.
  void addColumnAtFinish(const std::string &name, std::vector<double> values);
  // Every variable at the rows appended (a matrix at its shortest column); the file is closed.
  void finish();
  std::uint64_t rows(std::size_t variable) const;  // as finish() writes them
  bool mat73() const;
  const std::string &path() const;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

// SigMF: the samples as they are in NAME.sigmf-data and the metadata in NAME.sigmf-meta (JSON),
// rewritten whole (through a temporary file and a rename) when a capture starts and at the end.
struct SigmfInfo {
  std::string datatype;   // "ci16_le", "cf64_le", ...: sigmfDatatype()
  double sampleRate = 0;  // Hz; left out when 0
  std::string hardware;   // core:hw, left out when empty
  std::string description;
  std::string recorder;
};
// The data type name of samples of `type`, complex or real, in this machine's byte order.
std::string sigmfDatatype(SampleType type, bool complex);
// NAME.sigmf-meta for NAME.sigmf-data; "" when the name does not end in .sigmf-data.
std::string sigmfMetaPath(const std::string &dataPath);

class SigmfWriter {
 public:
  // A first capture at sample 0 with core:frequency when one is given.
  SigmfWriter(const std::string &dataPath, SigmfInfo info, std::optional<double> frequency);
  ~SigmfWriter();
  SigmfWriter(const SigmfWriter &) = delete;
  SigmfWriter &operator=(const SigmfWriter &) = delete;

  void append(const void *bytes, std::size_t count, std::uint64_t samples);
  // A new capture from the next sample appended on.
  void retune(double frequency);
  // An annotation without extent at sample `start` (from 0): label "overrun" or "underrun", the
  // samples lost before it where the radio library tells them. Written with the metadata (at
  // the next retune and at the end), sorted by sample.
  void markLoss(std::uint64_t start, const std::string &label, std::optional<std::uint64_t> lost);
  std::size_t marks() const;  // of those, at samples on disk (the metadata leaves out others)
  void flush();
  void finish();
  void setRecordBytes(std::size_t bytes) { data_.setRecordBytes(bytes); }
  std::uint64_t samples() const { return samples_; }  // appended
  std::uint64_t samplesOnDisk() const;

 private:
  void writeMeta();
  struct Capture {
    std::uint64_t start;
    std::optional<double> frequency;
  };
  std::string metaPath_;
  SigmfInfo info_;
  std::string datetime_;
  std::vector<Capture> captures_;
  struct Mark {
    std::uint64_t start;
    std::string label;
    std::optional<std::uint64_t> lost;
  };
  std::vector<Mark> marks_;
  // Those at samples on disk (not after a failed write), sorted by sample.
  std::vector<Mark> marksOnDisk() const;
  OutputFile data_;
  std::uint64_t samples_ = 0;
  std::size_t sampleSize_ = 0;
  bool finished_ = false;
};

}  // namespace orvane::recording

#endif
