// Output files of recordings: the checked, buffered file every format writes through, and SigMF
// (raw samples and their JSON metadata). The MAT-file writer is in mat_writer.cpp.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#if defined(_WIN32)
#include <io.h>
#include <windows.h>
#else
#include <sys/file.h>
#include <unistd.h>
#endif
#ifndef ORVANE_NO_JSON
#include <nlohmann/json.hpp>
#endif

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "native_blocks.h"
#include "orvane/recording_files.h"

namespace orvane::recording {

namespace {

#if defined(_WIN32)
using Offset = long long;
Offset seekTo(int fd, std::uint64_t offset) {
  return _lseeki64(fd, static_cast<Offset>(offset), SEEK_SET);
}
// _write takes an unsigned count and returns an int, so one call is capped at 1 GiB (1u << 30);
// writeAt loops over whatever remains.
int writeSome(int fd, const void *data, std::size_t bytes) {
  return _write(fd, data, static_cast<unsigned>(std::min<std::size_t>(bytes, 1u << 30)));
}
int readSome(int fd, void *data, std::size_t bytes) {
  return _read(fd, data, static_cast<unsigned>(std::min<std::size_t>(bytes, 1u << 30)));
}
// _chsize_s returns an error code instead of -1; folding it to 0 or -1 lets callers test it as
// they test ftruncate, with the reason in errno.
int resizeFile(int fd, std::uint64_t bytes) {
  return _chsize_s(fd, static_cast<long long>(bytes)) == 0 ? 0 : -1;
}
int closeFile(int fd) { return _close(fd); }
#else
using Offset = off_t;
Offset seekTo(int fd, std::uint64_t offset) {
  return lseek(fd, static_cast<Offset>(offset), SEEK_SET);
}
ssize_t writeSome(int fd, const void *data, std::size_t bytes) { return write(fd, data, bytes); }
ssize_t readSome(int fd, void *data, std::size_t bytes) { return read(fd, data, bytes); }
int resizeFile(int fd, std::uint64_t bytes) { return ftruncate(fd, static_cast<off_t>(bytes)); }
int closeFile(int fd) { return ::close(fd); }
#endif

// Why a path that exists cannot be a recording, or "" when it can.
std::string notRegular(const struct stat &st) {
  if (S_ISREG(st.st_mode)) return "";
  if (S_ISDIR(st.st_mode)) return "it is a directory, not a regular file";
#ifdef S_ISFIFO
  if (S_ISFIFO(st.st_mode)) return "it is a FIFO, not a regular file";
#endif
  if (S_ISCHR(st.st_mode)) return "it is a character device, not a regular file";
#ifdef S_ISBLK
  if (S_ISBLK(st.st_mode)) return "it is a block device, not a regular file";
#endif
#ifdef S_ISSOCK
  if (S_ISSOCK(st.st_mode)) return "it is a socket, not a regular file";
#endif
  return "it is not a regular file";
}

std::string reasonOf(int error) { return std::strerror(error); }

const char kInUse[] = "it is being written by another run";

// An advisory lock on an open file for as long as it stays open, so that a second run (another
// process) refuses the file instead of mixing its data in. "" when taken, else why not.
#if defined(_WIN32)
// Windows locks are mandatory, so the range locked lies far beyond any data: writes stay free.
constexpr DWORD kLockOffsetHigh = 0x7fffffff;
std::string lockFile(int fd) {
  HANDLE h = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
  OVERLAPPED at{};
  at.OffsetHigh = kLockOffsetHigh;
  if (LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at)) return "";
  const DWORD error = GetLastError();
  if (error == ERROR_LOCK_VIOLATION || error == ERROR_IO_PENDING) return kInUse;
  return "";  // a file system without locks: written unlocked, as before
}
void unlockFile(int fd) {
  HANDLE h = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
  OVERLAPPED at{};
  at.OffsetHigh = kLockOffsetHigh;
  UnlockFileEx(h, 0, 1, 0, &at);
}
#else
std::string lockFile(int fd) {
  if (flock(fd, LOCK_EX | LOCK_NB) == 0) return "";
  if (errno == EWOULDBLOCK) return kInUse;
  return "";  // a file system without locks: written unlocked, as before
}
void unlockFile(int fd) { flock(fd, LOCK_UN); }
#endif

// Whether another process holds the lock of an existing regular file, found without blocking
// and without changing the file.
std::string inUse(const std::string &path) {
#if defined(_WIN32)
  const int fd = _open(path.c_str(), _O_RDONLY | _O_BINARY);
#else
  const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
#endif
  if (fd < 0) return "";
  std::string why;
  struct stat st;
  if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
    why = lockFile(fd);
    if (why.empty()) unlockFile(fd);
  }
  closeFile(fd);
  return why;
}

// Opens a file to write, created when it is not there, without truncating it (a file another run
// is writing keeps what it holds) and without blocking (a FIFO put in the file's place after
// checkTarget cannot hold the open), and takes its lock. Throws WriteError when what was opened
// is not a regular file or another process holds the lock.
int openLocked(const std::string &path) {
#if defined(_WIN32)
  // Read and write: compaction of a MAT-file reads back what it wrote.
  const int fd = _open(path.c_str(), _O_RDWR | _O_CREAT | _O_BINARY, _S_IREAD | _S_IWRITE);
#else
  const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NONBLOCK, 0666);
#endif
  if (fd < 0) throw WriteError(path, reasonOf(errno));
  std::string why;
#if !defined(_WIN32)
  struct stat st;
  why = fstat(fd, &st) == 0 ? notRegular(st) : reasonOf(errno);
  if (why.empty()) fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
#endif
  if (why.empty()) why = lockFile(fd);
  if (!why.empty()) {
    closeFile(fd);
    throw WriteError(path, why);
  }
  return fd;
}

}  // namespace

WriteError::WriteError(const std::string &file, const std::string &reason)
    : std::runtime_error("cannot write '" + file + "': " + reason + ".") {}

void checkTarget(const std::string &path) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return;  // a new file, or one open() reports on
  std::string why = notRegular(st);
  if (why.empty()) why = inUse(path);
  if (!why.empty()) throw WriteError(path, why);
}

FileClaim::FileClaim(const std::string &path) : path_(path) {
  checkTarget(path);
  struct stat before;
  created_ = stat(path.c_str(), &before) != 0;
  fd_ = openLocked(path);
}

FileClaim::~FileClaim() { release(); }

void FileClaim::release() {
  if (fd_ >= 0) closeFile(fd_);
  fd_ = -1;
}

void FileClaim::abandon() {
  if (fd_ < 0) return;
  const FileIdentity mine = FileIdentity::ofDescriptor(fd_);
  struct stat st;
  const bool empty = fstat(fd_, &st) == 0 && st.st_size == 0;
  release();
  if (created_ && empty && whereaboutsOf(mine, path_).empty()) std::remove(path_.c_str());
}

std::size_t sampleBytes(SampleType type) {
  switch (type) {
    case SampleType::Double:
      return 8;
    case SampleType::Single:
    case SampleType::Int32:
    case SampleType::UInt32:
      return 4;
    case SampleType::Int16:
    case SampleType::UInt16:
      return 2;
    default:
      return 1;
  }
}

// Largest value of an integer type, so 127 rather than 128 for Int8; 0 marks Double and Single,
// which have no integer full scale.
double integerFullScale(SampleType type) {
  switch (type) {
    case SampleType::Int8:
      return 127;
    case SampleType::UInt8:
      return 255;
    case SampleType::Int16:
      return 32767;
    case SampleType::UInt16:
      return 65535;
    case SampleType::Int32:
      return 2147483647.0;
    case SampleType::UInt32:
      return 4294967295.0;
    case SampleType::Logical:
      return 1;
    default:
      return 0;
  }
}

OutputFile::OutputFile(std::string path) : path_(std::move(path)) {
  checkTarget(path_);
  fd_ = openLocked(path_);
  // Cut only now that its lock is ours.
  if (resizeFile(fd_, 0) != 0) {
    const std::string why = reasonOf(errno);
    closeFile(fd_);
    fd_ = -1;
    throw WriteError(path_, why);
  }
  buffer_.resize(kBufferBytes);
}

// Closes the descriptor without flushing: bytes still in buffer_ are lost unless close() ran
// first. After a successful close() fd_ is -1 and nothing is left to do.
OutputFile::~OutputFile() {
  if (fd_ >= 0) closeFile(fd_);
}

void OutputFile::fail(int error) { throw WriteError(path_, reasonOf(error)); }

// Writes the whole span or throws. partial_ counts the bytes that did reach the file, which put()
// needs to decide how much to keep; it is cleared before the seek so that a failed seek counts as
// zero bytes.
void OutputFile::writeAt(std::uint64_t offset, const void *data, std::size_t bytes) {
  if (fd_ < 0) throw WriteError(path_, "the file is closed");
  partial_ = 0;
  if (seekTo(fd_, offset) < 0) fail(errno);
  const auto *p = static_cast<const unsigned char *>(data);
  while (bytes > 0) {
    auto n = writeSome(fd_, p, bytes);
    // A signal interrupted the call before it moved anything, so the same span is tried again.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) fail(errno);
    // No progress and no error would loop forever; it is reported as a full disk.
    if (n == 0) fail(ENOSPC);
    p += n;
    partial_ += static_cast<std::size_t>(n);
    bytes -= static_cast<std::size_t>(n);
  }
}

void OutputFile::readAt(std::uint64_t offset, void *data, std::size_t bytes) {
  if (seekTo(fd_, offset) < 0) fail(errno);
  auto *p = static_cast<unsigned char *>(data);
  while (bytes > 0) {
    auto n = readSome(fd_, p, bytes);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) fail(errno);
    if (n == 0) {
      std::memset(p, 0, bytes);  // a hole past the end reads as zeros
      return;
    }
    p += n;
    bytes -= static_cast<std::size_t>(n);
  }
}

// Small pieces collect in buffer_ and go out when it is full. The direct path requires an empty
// buffer, because put() writes at flushed_ and would otherwise place the new bytes ahead of older
// ones still waiting.
void OutputFile::append(const void *data, std::size_t bytes) {
  const auto *p = static_cast<const unsigned char *>(data);
  if (used_ == 0 && bytes >= kDirectBytes) {
    // A frame this large goes to the file as it is, without a copy.
    put(p, bytes);
    return;
  }
  while (bytes > 0) {
    // Checked before copying, so a buffer that has just become full stays in memory until the next
    // append, flush or close.
    if (used_ == buffer_.size()) flush();
    std::size_t take = std::min(bytes, buffer_.size() - used_);
    std::memcpy(buffer_.data() + used_, p, take);
    used_ += take;
    p += take;
    bytes -= take;
  }
}

// Writes at flushed_, the end of what is already in the file, and moves that mark only once the
// write has succeeded.
void OutputFile::put(const void *data, std::size_t bytes) {
  try {
    writeAt(flushed_, data, bytes);
  } catch (const WriteError &) {
    // The file keeps the whole records that reached it, and nothing of a record cut short.
    flushed_ += partial_ / record_ * record_;
    // Cuts the file back to the last whole record: with record_ 16 and partial_ 1000, flushed_
    // moves on by 62 * 16 = 992 and the other 8 bytes go.
    resizeFile(fd_, flushed_);
    // Drops the buffered bytes too, so that a later flush or close does not write them again after
    // the failure.
    used_ = 0;
    throw;
  }
  flushed_ += bytes;
}

void OutputFile::flush() {
  if (used_ == 0) return;
  put(buffer_.data(), used_);
  used_ = 0;
}

void OutputFile::resize(std::uint64_t bytes) {
  if (resizeFile(fd_, bytes) != 0) fail(errno);
}

std::uint64_t OutputFile::size() {
  if (fd_ < 0) throw WriteError(path_, "the file is closed");
#if defined(_WIN32)
  const Offset end = _lseeki64(fd_, 0, SEEK_END);  // 64 bits also where struct stat has 32
#else
  const Offset end = lseek(fd_, 0, SEEK_END);
#endif
  if (end < 0) fail(errno);
  return static_cast<std::uint64_t>(end);
}

void OutputFile::reserve(std::uint64_t bytes) {
#if defined(__linux__)
  // Claims real disk blocks, so a full disk shows up now instead of in the middle of a recording.
  // posix_fallocate returns its error and does not set errno.
  int error = posix_fallocate(fd_, 0, static_cast<off_t>(bytes));
  if (error == 0) return;
  // These two codes can mean that the file system cannot preallocate; setting the length alone is
  // then enough. Other errors are real failures.
  if (error != EOPNOTSUPP && error != EINVAL) fail(error);
#endif
  resize(bytes);
}

void OutputFile::close() {
  if (fd_ < 0) return;
  flush();
  const std::string lost = whereabouts();
  int fd = fd_;
  fd_ = -1;
  if (closeFile(fd) != 0) fail(errno);
  if (!lost.empty()) throw FileMovedError(path_, lost);
}

std::string OutputFile::whereabouts() const {
  return fd_ < 0 ? "" : whereaboutsOf(FileIdentity::ofDescriptor(fd_), path_);
}

namespace {

#if defined(_WIN32)
// The identity of an open handle: its volume and file index.
FileIdentity identityOf(HANDLE h) {
  FileIdentity id;
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(h, &info)) return id;
  id.known = true;
  id.device = info.dwVolumeSerialNumber;
  id.inode = (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
  id.links = info.nNumberOfLinks;
  return id;
}
#else
FileIdentity identityOf(const struct stat &st) {
  FileIdentity id;
  id.known = true;
  id.device = static_cast<std::uint64_t>(st.st_dev);
  id.inode = static_cast<std::uint64_t>(st.st_ino);
  id.links = static_cast<std::uint64_t>(st.st_nlink);
  return id;
}
#endif

}  // namespace

FileIdentity FileIdentity::ofDescriptor(int fd) {
#if defined(_WIN32)
  return identityOf(reinterpret_cast<HANDLE>(_get_osfhandle(fd)));
#else
  struct stat st;
  return fstat(fd, &st) == 0 ? identityOf(st) : FileIdentity{};
#endif
}

FileIdentity FileIdentity::ofName(const std::string &path, bool *missing) {
  if (missing != nullptr) *missing = false;
#if defined(_WIN32)
  HANDLE h = CreateFileA(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    if (missing != nullptr)
      *missing = error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
    return {};
  }
  const FileIdentity id = identityOf(h);
  CloseHandle(h);
  return id;
#else
  struct stat st;
  if (stat(path.c_str(), &st) == 0) return identityOf(st);
  if (missing != nullptr) *missing = errno == ENOENT || errno == ENOTDIR;
  return {};
#endif
}

std::string whereaboutsOf(const FileIdentity &written, const std::string &path) {
  if (!written.known) return "";
  bool missing = false;
  const FileIdentity named = FileIdentity::ofName(path, &missing);
  const char *removed = "it was removed during the run (the file or its folder)";
  if (missing) return removed;
  if (!named.known) return "";
  if (named.device != written.device || named.inode != written.inode)
    return "it was replaced during the run (the name leads to another file now)";
  if (written.links == 0) return removed;
  return "";
}

FileMovedError::FileMovedError(const std::string &file, const std::string &reason)
    : WriteError(file, reason) {}

// --- SigMF ------------------------------------------------------------------------------------

std::string sigmfDatatype(SampleType type, bool complex) {
  std::string name = complex ? "c" : "r";
  switch (type) {
    case SampleType::Double:
      name += "f64";
      break;
    case SampleType::Single:
      name += "f32";
      break;
    case SampleType::Int8:
      return name + "i8";
    case SampleType::UInt8:
    case SampleType::Logical:
      return name + "u8";
    case SampleType::Int16:
      name += "i16";
      break;
    case SampleType::UInt16:
      name += "u16";
      break;
    case SampleType::Int32:
      name += "i32";
      break;
    case SampleType::UInt32:
      name += "u32";
      break;
  }
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
  return name + "_be";
#else
  return name + "_le";
#endif
}

// Maps "run.sigmf-data" to "run.sigmf-meta". Another ending, or a path that is nothing but the
// suffix, gives "", which sigmfDataPath turns into a WriteError.
std::string sigmfMetaPath(const std::string &dataPath) {
  const std::string suffix = ".sigmf-data";
  if (dataPath.size() <= suffix.size() ||
      dataPath.compare(dataPath.size() - suffix.size(), suffix.size(), suffix) != 0)
    return "";
  return dataPath.substr(0, dataPath.size() - suffix.size()) + ".sigmf-meta";
}

namespace {

std::string utcNow() {
  std::time_t now = std::time(nullptr);
  std::tm utc{};
#if defined(_WIN32)
  gmtime_s(&utc, &now);
#else
  gmtime_r(&now, &utc);
#endif
  // The formatted time takes 20 characters and a terminator.
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
  return text;
}

// Bytes per sample, both parts of a complex one included: "cf32_le" gives 32 / 8 * 2 = 8,
// "ri16_le" gives 2. Without digits the result is 0, which samplesOnDisk guards against.
std::size_t sigmfSampleSize(const std::string &datatype) {
  // [c|r] then f/i/u and the bits.
  std::size_t bits = 0;
  for (char c : datatype) {
    if (c == '_') break;
    if (std::isdigit(static_cast<unsigned char>(c)))
      bits = bits * 10 + static_cast<std::size_t>(c - '0');
  }
  return bits / 8 * (datatype[0] == 'c' ? 2 : 1);
}

// The data file's name once the pair can be written: the metadata's name is checked first, so
// that a refused pair leaves no data file behind.
const std::string &sigmfDataPath(const std::string &dataPath) {
#ifdef ORVANE_NO_JSON
  throw WriteError(dataPath,
                   "this build has no JSON library, so it writes no SigMF files (a .cfile works)");
#endif
  const std::string meta = sigmfMetaPath(dataPath);
  if (meta.empty()) throw WriteError(dataPath, "a SigMF data file ends in .sigmf-data");
  checkTarget(meta);
  return dataPath;
}

}  // namespace

// sigmfDataPath runs while data_ is being initialised, so both names are checked before OutputFile
// creates or truncates the data file.
SigmfWriter::SigmfWriter(const std::string &dataPath, SigmfInfo info,
                         std::optional<double> frequency)
    : metaPath_(sigmfMetaPath(dataPath)),
      info_(std::move(info)),
      datetime_(utcNow()),
      data_(sigmfDataPath(dataPath)) {
  sampleSize_ = sigmfSampleSize(info_.datatype);
  // The first capture must exist before writeMeta, and retune relies on captures_ never being
  // empty.
  captures_.push_back({0, frequency});
  writeMeta();
}

SigmfWriter::~SigmfWriter() {
  if (finished_) return;
  try {
    finish();
  } catch (...) {
    // Nothing to report to from a destructor; finish() is what reports.
  }
}

// count is in bytes and samples in sample times. samples_ includes what is still buffered, so it
// can run ahead of samplesOnDisk().
void SigmfWriter::append(const void *bytes, std::size_t count, std::uint64_t samples) {
  data_.append(bytes, count);
  samples_ += samples;
}

void SigmfWriter::retune(double frequency) {
  // No samples since the last capture began, so its frequency is replaced; a second capture with
  // the same start would be empty. After 1000 samples a retune adds a capture starting at 1000
  // instead.
  if (captures_.back().start == samples_) {
    captures_.back().frequency = frequency;
  } else {
    captures_.push_back({samples_, frequency});
  }
  // The samples of the capture before belong on disk before the metadata names the new one.
  data_.flush();
  writeMeta();
}

void SigmfWriter::markLoss(std::uint64_t start, const std::string &label,
                           std::optional<std::uint64_t> lost) {
  marks_.push_back({start, label, lost});
}

std::size_t SigmfWriter::marks() const { return marksOnDisk().size(); }

std::vector<SigmfWriter::Mark> SigmfWriter::marksOnDisk() const {
  const std::uint64_t end = samplesOnDisk();
  std::vector<Mark> marks;
  for (const Mark &m : marks_)
    if (m.start < end) marks.push_back(m);
  std::stable_sort(marks.begin(), marks.end(),
                   [](const Mark &a, const Mark &b) { return a.start < b.start; });
  return marks;
}

void SigmfWriter::flush() { data_.flush(); }

std::uint64_t SigmfWriter::samplesOnDisk() const {
  // Integer division leaves out a sample only partly written: 20 bytes of 8-byte samples count as
  // 2.
  return sampleSize_ > 0 ? data_.flushed() / sampleSize_ : 0;
}

void SigmfWriter::finish() {
  if (finished_) return;
  // Set first, so that if closing or writing the metadata throws, the destructor does not try
  // again.
  finished_ = true;
  data_.close();
  writeMeta();
}

void SigmfWriter::writeMeta() {
#ifndef ORVANE_NO_JSON
  nlohmann::ordered_json global;
  global["core:datatype"] = info_.datatype;
  global["core:version"] = "1.0.0";
  if (info_.sampleRate > 0) global["core:sample_rate"] = info_.sampleRate;
  global["core:num_channels"] = 1;
  if (!info_.hardware.empty()) global["core:hw"] = info_.hardware;
  if (!info_.description.empty()) global["core:description"] = info_.description;
  if (!info_.recorder.empty()) global["core:recorder"] = info_.recorder;
  nlohmann::ordered_json captures = nlohmann::ordered_json::array();
  for (const Capture &c : captures_) {
    nlohmann::ordered_json capture;
    capture["core:sample_start"] = c.start;
    if (c.frequency) capture["core:frequency"] = *c.frequency;
    if (c.start == 0) capture["core:datetime"] = datetime_;
    captures.push_back(std::move(capture));
  }
  // Overruns and underruns: a moment each, sorted by sample as SigMF asks of annotations.
  // A mark whose sample did not reach the file (after a failed write) is left out.
  nlohmann::ordered_json annotations = nlohmann::ordered_json::array();
  bool extended = false;
  for (const Mark &m : marksOnDisk()) {
    nlohmann::ordered_json a;
    a["core:sample_start"] = m.start;
    a["core:sample_count"] = 0;
    a["core:label"] = m.label;
    a["core:comment"] = m.label + ": " +
                        (m.lost ? std::to_string(*m.lost) + " samples lost before this sample"
                                : std::string("samples lost not known"));
    if (m.lost) {
      a["orvane:samples_lost"] = *m.lost;
      extended = true;
    }
    annotations.push_back(std::move(a));
  }
  if (extended)
    global["core:extensions"] = nlohmann::ordered_json::array(
        {{{"name", "orvane"}, {"version", "1.0.0"}, {"optional", true}}});
  nlohmann::ordered_json meta;
  meta["global"] = std::move(global);
  meta["captures"] = std::move(captures);
  meta["annotations"] = std::move(annotations);
  const std::string text = meta.dump(2) + "\n";

  // Whole or not at all: a reader sees the old metadata or the new.
  const std::string temporary = metaPath_ + ".part";
  {
    OutputFile out(temporary);
    out.append(text.data(), text.size());
    out.close();
  }
#if defined(_WIN32)
  std::remove(metaPath_.c_str());
#endif
  if (std::rename(temporary.c_str(), metaPath_.c_str()) != 0) {
    int error = errno;
    std::remove(temporary.c_str());
    throw WriteError(metaPath_, reasonOf(error));
  }
#endif
}

}  // namespace orvane::recording

namespace orvane::simulink::detail {

// "2 ch-A" becomes "2_ch_A" and then "x2_ch_A"; an empty name becomes "x". Different block names
// can give the same result, as "a b" and "a-b" do.
std::string matVariableName(const std::string &blockName) {
  // As MATLAB's matlab.lang.makeValidName: letters, digits and underscores, starting with a
  // letter (else prefixed with 'x'), at most 63 characters.
  std::string name;
  for (char c : blockName)
    name += std::isalnum(static_cast<unsigned char>(c)) || c == '_' ? c : '_';
  if (name.empty() || !std::isalpha(static_cast<unsigned char>(name[0]))) name = "x" + name;
  // Cut after the prefix is added, so the 'x' counts towards the 63.
  return name.substr(0, 63);
}

}  // namespace orvane::simulink::detail
