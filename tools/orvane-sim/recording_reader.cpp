// Recording readers: raw interleaved samples (.cfile, SigMF data) read with seeks, MAT-files
// through libmatio's Mat_VarReadData, which reads a block of rows without loading the variable.
#include "recording_reader.h"

#ifndef ORVANE_NO_MATIO
#include <matio.h>
#endif
#ifndef ORVANE_NO_JSON
#include <nlohmann/json.hpp>
#endif

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#if defined(_WIN32)
#include <io.h>
#else
#include <unistd.h>
#endif

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>

#include "orvane/recording_files.h"
#include "orvane/text.h"

namespace orvane::sim {

namespace {

using recording::SampleType;

// Reads one value in the machine's own byte order. The bytes are copied with memcpy because `p`
// points into a byte buffer and need not be aligned for the type.
double rawValue(const unsigned char *p, SampleType r) {
  switch (r) {
    case SampleType::Double: {
      double v;
      std::memcpy(&v, p, 8);
      return v;
    }
    case SampleType::Single: {
      float v;
      std::memcpy(&v, p, 4);
      return v;
    }
    case SampleType::Int32: {
      std::int32_t v;
      std::memcpy(&v, p, 4);
      return v;
    }
    case SampleType::UInt32: {
      std::uint32_t v;
      std::memcpy(&v, p, 4);
      return v;
    }
    case SampleType::Int16: {
      std::int16_t v;
      std::memcpy(&v, p, 2);
      return v;
    }
    case SampleType::UInt16: {
      std::uint16_t v;
      std::memcpy(&v, p, 2);
      return v;
    }
    case SampleType::Int8:
      // The cast gives the byte its sign: 0xFF is -1 here, and 255 in the unsigned case below.
      return static_cast<std::int8_t>(*p);
    default:
      return *p;
  }
}

// A recording's file opened for reading, refused unless it is a regular file: opened without
// waiting (a FIFO would wait for a writer for ever), then looked at.
class ReadFile {
 public:
  // Once the file is open, each refusal goes through fail(), which closes the descriptor first:
  // the destructor does not run for an object whose constructor throws.
  explicit ReadFile(const std::string &path) : path_(path) {
#if defined(_WIN32)
    fd_ = _open(path.c_str(), _O_RDONLY | _O_BINARY);
#else
    fd_ = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
#endif
    if (fd_ < 0) throw ReadError(path + ": cannot read it: " + std::strerror(errno));
    struct stat st;
    if (fstat(fd_, &st) != 0) fail(std::strerror(errno));
    if (S_ISDIR(st.st_mode)) fail("it is a directory, not a regular file");
#ifdef S_ISFIFO
    if (S_ISFIFO(st.st_mode)) fail("it is a FIFO, not a regular file");
#endif
    if (!S_ISREG(st.st_mode)) fail("it is not a regular file");
    // The size is taken once, at opening; channel lengths and readAll() are worked out from it.
    size_ = static_cast<std::uint64_t>(st.st_size);
#if !defined(_WIN32)
    // Not waiting was wanted for the opening alone; from here on the descriptor is an ordinary
    // blocking one.
    fcntl(fd_, F_SETFL, fcntl(fd_, F_GETFL) & ~O_NONBLOCK);
#endif
  }
  ~ReadFile() {
    if (fd_ >= 0) close();
  }
  ReadFile(const ReadFile &) = delete;
  ReadFile &operator=(const ReadFile &) = delete;

  std::uint64_t size() const { return size_; }
  // Up to `bytes` from `offset` on; fewer at the end of the file.
  std::size_t readAt(std::uint64_t offset, void *data, std::size_t bytes) {
    auto *p = static_cast<unsigned char *>(data);
    std::size_t got = 0;
#if defined(_WIN32)
    if (_lseeki64(fd_, static_cast<long long>(offset), SEEK_SET) < 0) fail(std::strerror(errno));
#endif
    while (got < bytes) {
      // One request is at most 1 GiB, which fits the unsigned count and the int result of Windows'
      // _read; the loop gathers larger reads from several requests.
      const std::size_t want = std::min<std::size_t>(bytes - got, std::size_t(1) << 30);
#if defined(_WIN32)
      const int n = _read(fd_, p + got, static_cast<unsigned>(want));
#else
      // pread takes its own offset and leaves the file position alone, so no seek is needed here
      // as it is on Windows.
      const ssize_t n = pread(fd_, p + got, want, static_cast<off_t>(offset + got));
      // A signal that arrives before any data is no failure; the same piece is asked for again.
      if (n < 0 && errno == EINTR) continue;
#endif
      if (n < 0) fail(std::strerror(errno));
      // Zero bytes means the end of the file. It ends the loop without an error, and the caller
      // learns of it from the smaller count.
      if (n == 0) break;
      got += static_cast<std::size_t>(n);
    }
    return got;
  }
  std::string readAll() {
    std::string text(static_cast<std::size_t>(size_), '\0');
    // Cut to what was really read, in case the file has become shorter since it was opened.
    text.resize(readAt(0, text.data(), text.size()));
    return text;
  }
  // A name that opens this very file again (Linux's /proc), or the path where there is none.
  std::string reopenName() const {
#if defined(__linux__)
    const std::string own = "/proc/self/fd/" + std::to_string(fd_);
    // /proc may not be mounted, so the name is tried before it is handed out. It is good only
    // while this object keeps the descriptor open.
    if (access(own.c_str(), F_OK) == 0) return own;
#endif
    return path_;
  }
  void close() {
#if defined(_WIN32)
    _close(fd_);
#else
    ::close(fd_);
#endif
    // Marks the descriptor as closed, so that the destructor does not close it a second time.
    fd_ = -1;
  }

 private:
  // `why` is already a string when this runs, so closing the file cannot change the errno text it
  // was made from.
  [[noreturn]] void fail(const std::string &why) {
    if (fd_ >= 0) close();
    throw ReadError(path_ + ": cannot read it: " + why);
  }
  std::string path_;
  int fd_ = -1;
  std::uint64_t size_ = 0;
};

}  // namespace

// What RecordingReader::read() hands its calls to; the constructor picks the kind by the file's
// ending. `channel` counts from 0 in the order of channels(), and a stretch beyond the end comes
// back shorter or empty.
struct RecordingReader::Source {
  virtual ~Source() = default;
  virtual std::vector<std::complex<double>> read(std::size_t channel, std::uint64_t start,
                                                 std::size_t count) = 0;
};

namespace {

// Interleaved samples of `channels` channels in one file, after `header` bytes.
struct RawSource : RecordingReader::Source {
  std::unique_ptr<ReadFile> in;
  // The defaults here are those of a .cfile, one channel of float32 I/Q without a header; for that
  // format the constructor sets just the path and the file.
  SampleType type = SampleType::Single;
  bool complex = true;
  std::size_t channels = 1;
  std::uint64_t header = 0;
  std::string path;

  std::vector<std::complex<double>> read(std::size_t channel, std::uint64_t start,
                                         std::size_t count) override {
    // A frame is one sample of each channel. For two channels of complex int16, a value is 2
    // bytes, a sample 4 and a frame 8, so sample 10 of the second channel starts 84 bytes after
    // the header, its imaginary part 2 bytes later.
    const std::size_t value = recording::sampleBytes(type), sample = value * (complex ? 2 : 1);
    const std::size_t frame = sample * channels;
    std::vector<unsigned char> bytes(count * frame);
    // The division drops an incomplete frame at the end of the file, and gives 0 when `start` lies
    // past the end.
    const std::size_t got = in->readAt(header + start * frame, bytes.data(), bytes.size()) / frame;
    std::vector<std::complex<double>> out(got);
    for (std::size_t i = 0; i < got; ++i) {
      const unsigned char *p = bytes.data() + i * frame + channel * sample;
      out[i] = {rawValue(p, type), complex ? rawValue(p + value, type) : 0.0};
    }
    return out;
  }
};

#ifndef ORVANE_NO_JSON
// "ci16_le" and the like; false for what this reader cannot take.
bool parseDatatype(const std::string &text, SampleType *type, bool *complex) {
  // The first letter says complex or real; the shortest names that can match are like "ci8" or
  // "ru8".
  if (text.size() < 3 || (text[0] != 'c' && text[0] != 'r')) return false;
  *complex = text[0] == 'c';
  std::string rest = text.substr(1);
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
  const std::string native = "_be";
#else
  const std::string native = "_le";
#endif
  const bool ordered = endsWith(rest, native);
  // Just the machine's own byte order is removed. On a little-endian machine "i16_le" becomes
  // "i16", while "i16_be" stays as it is, matches no name below and is refused.
  if (ordered) rest.erase(rest.size() - 3);
  static const std::pair<const char *, SampleType> names[] = {
      {"f64", SampleType::Double}, {"f32", SampleType::Single}, {"i32", SampleType::Int32},
      {"i16", SampleType::Int16},  {"i8", SampleType::Int8},    {"u32", SampleType::UInt32},
      {"u16", SampleType::UInt16}, {"u8", SampleType::UInt8}};
  for (const auto &n : names)
    if (rest == n.first) {
      *type = n.second;
      // One-byte types have no byte order and may come without a suffix; "ci16" alone is refused,
      // since it does not say how its bytes are ordered.
      return recording::sampleBytes(n.second) == 1 || ordered;
    }
  return false;
}
#endif

#ifndef ORVANE_NO_MATIO
// The sample type of a numeric MAT-file class; nothing for any other class.
std::optional<SampleType> sampleTypeOf(matio_classes cls) {
  switch (cls) {
    case MAT_C_DOUBLE:
      return SampleType::Double;
    case MAT_C_SINGLE:
      return SampleType::Single;
    case MAT_C_INT8:
      return SampleType::Int8;
    case MAT_C_UINT8:
      return SampleType::UInt8;
    case MAT_C_INT16:
      return SampleType::Int16;
    case MAT_C_UINT16:
      return SampleType::UInt16;
    case MAT_C_INT32:
      return SampleType::Int32;
    case MAT_C_UINT32:
      return SampleType::UInt32;
    // Among others, 64-bit integers, text and structures end here. Cell variables do too; the
    // constructor looks into those itself.
    default:
      return std::nullopt;
  }
}

// Keeps the MAT-file open with the descriptions of its variables, and reads the samples themselves
// when read() asks for them. `columns` has one entry per channel, in the order of channels_.
struct MatSource : RecordingReader::Source {
  struct Column {
    matvar_t *var;  // owned by `owned` (directly or as a cell of one)
    std::size_t column;
    SampleType type;  // of var's class
  };
  mat_t *mat = nullptr;
  std::vector<matvar_t *> owned;
  std::vector<Column> columns;
  std::string path;

  ~MatSource() override {
    // Freeing a cell variable frees its cells as well, so `owned` alone is walked; freeing through
    // `columns` would release a variable once per column.
    for (matvar_t *v : owned) Mat_VarFree(v);
    if (mat != nullptr) Mat_Close(mat);
  }

  std::vector<std::complex<double>> read(std::size_t channel, std::uint64_t start,
                                         std::size_t count) override {
    const Column &c = columns.at(channel);
    matvar_t *v = c.var;
    const std::size_t rows = v->dims[0], e = Mat_SizeOfClass(v->class_type);
    // Tested before the subtraction below, which would wrap around for a start past the end.
    if (start >= rows) return {};
    // For 1000 rows, a start of 900 and a count of 256, this leaves 100.
    count = static_cast<std::size_t>(std::min<std::uint64_t>(count, rows - start));
    if (count == 0) return {};
    std::vector<unsigned char> re(count * e), im(v->isComplex ? count * e : 0);
    // Row and column count from 0, and the edge is `count` rows of a single column. The casts to
    // int hold because numeric() admits no dimension above the largest int.
    int from[2] = {static_cast<int>(start), static_cast<int>(c.column)}, stride[2] = {1, 1},
        edge[2] = {static_cast<int>(count), 1};
    // libmatio delivers complex data as two separate arrays, real and imaginary, and expects a
    // pointer to this pair in place of a plain buffer.
    mat_complex_split_t split{re.data(), im.data()};
    void *data = v->isComplex ? static_cast<void *>(&split) : re.data();
    if (Mat_VarReadData(mat, v, data, from, stride, edge) != 0)
      throw ReadError(path + ": cannot read the variable " + std::string(v->name ? v->name : ""));
    std::vector<std::complex<double>> out(count);
    for (std::size_t n = 0; n < count; ++n)
      out[n] = {rawValue(re.data() + n * e, c.type),
                v->isComplex ? rawValue(im.data() + n * e, c.type) : 0.0};
    return out;
  }
};

// Whether a variable or a cell can be read as channels: a real or complex matrix of two
// dimensions, each small enough for the int indices that Mat_VarReadData takes. Logical arrays are
// kept out by their flag, as their class alone would pass for uint8. A null cell is accepted as
// input and gives false.
bool numeric(const matvar_t *v) {
  return v != nullptr && v->rank == 2 && !v->isLogical && sampleTypeOf(v->class_type) &&
         v->dims[0] <= static_cast<std::size_t>(std::numeric_limits<int>::max()) &&
         v->dims[1] <= static_cast<std::size_t>(std::numeric_limits<int>::max());
}

// VAR_written and VAR_overruns describe the variable VAR of the same file: they are no channels.
bool describesAnother(const std::string &name, const std::vector<std::string> &names) {
  // The suffix alone is not enough: "Sink_overruns" is set aside only if the file also has "Sink";
  // otherwise it is an ordinary channel.
  for (const char *suffix : {"_written", "_overruns"})
    if (endsWith(name, suffix)) {
      const std::string of = name.substr(0, name.size() - std::strlen(suffix));
      if (std::find(names.begin(), names.end(), of) != names.end()) return true;
    }
  return false;
}

// The sample indices a VAR_overruns column holds (a K-by-1 or 1-by-K double).
std::vector<LossMark> overrunMarks(MatSource &source, matvar_t *v) {
  // A variable of another shape or class gives no marks, and the recording is still read.
  if (v->class_type != MAT_C_DOUBLE || v->isComplex || v->rank != 2 ||
      (v->dims[0] != 1 && v->dims[1] != 1))
    return {};
  const std::size_t count = v->dims[0] * v->dims[1];
  if (count == 0 || count > static_cast<std::size_t>(std::numeric_limits<int>::max())) return {};
  std::vector<double> values(count);
  // Both edges are the full dimensions, so the same call reads a row or a column whole.
  int from[2] = {0, 0}, stride[2] = {1, 1},
      edge[2] = {static_cast<int>(v->dims[0]), static_cast<int>(v->dims[1])};
  if (Mat_VarReadData(source.mat, v, values.data(), from, stride, edge) != 0)
    throw ReadError(source.path + ": cannot read the variable " + std::string(v->name));
  std::vector<LossMark> marks;
  // Negative values and NaN fail the comparison and are skipped. The upper limit is 2^53, below
  // which a double holds each whole number exactly, so the conversion to an integer cannot
  // overflow.
  for (double x : values)
    if (x >= 0 && x < 9.007199254740992e15)
      marks.push_back({static_cast<std::uint64_t>(x), "overrun"});
  return marks;
}
#endif

}  // namespace

// The ending, in lower case, picks the format. Each branch fills channels_ and a source whose
// channel numbers agree with it, and hands the source over last; a branch that fails throws
// ReadError or lets the exception through, so no half-built reader remains.
RecordingReader::RecordingReader(const std::string &path) {
  if (endsWith(path, ".mat")) {
#ifdef ORVANE_NO_MATIO
    throw ReadError(path + ": this build has no libmatio, so it reads no .mat files");
#else
    auto source = std::make_unique<MatSource>();
    source->path = path;
    {
      // The block keeps `file` open across Mat_Open, because the name from reopenName() may refer
      // to its descriptor. Where it does, the file that was checked is the very one libmatio
      // opens.
      ReadFile file(path);  // refused unless a regular file; libmatio opens it by name
      source->mat = Mat_Open(file.reopenName().c_str(), MAT_ACC_RDONLY);
    }
    if (source->mat == nullptr) throw ReadError(path + ": cannot read it as a MAT-file");
    std::vector<std::string> names;
    // Reads the description of each variable without its data. All names are gathered before any
    // is judged, since a variable may come after the one that describes it.
    while (matvar_t *v = Mat_VarReadNextInfo(source->mat)) {
      source->owned.push_back(v);
      names.push_back(v->name != nullptr ? v->name : "");
    }
    for (matvar_t *v : source->owned) {
      const std::string name = v->name != nullptr ? v->name : "";
      if (describesAnother(name, names)) {
        // The first variable that yields marks wins; one that is empty or of the wrong shape
        // leaves the place to the next.
        if (endsWith(name, "_overruns") && marks_.empty()) marks_ = overrunMarks(*source, v);
        continue;
      }
      if (v->class_type == MAT_C_CELL) {
        // A cell variable's data is an array of pointers, so its bytes divided by the size of one
        // give the number of cells: 24 / 8 = 3. A size of 0 is replaced by 1 to avoid dividing by
        // zero.
        const std::size_t cells = v->nbytes / (v->data_size > 0 ? v->data_size : 1);
        for (std::size_t i = 0; i < cells; ++i) {
          matvar_t *cell = Mat_VarGetCell(v, static_cast<int>(i));
          // Skipped cells still count in the number, so "Sink{3}" is the third cell as MATLAB
          // counts, even if the second holds text.
          if (!numeric(cell)) continue;
          const SampleType type = *sampleTypeOf(cell->class_type);
          source->columns.push_back({cell, 0, type});
          channels_.push_back({name + "{" + std::to_string(i + 1) + "}",
                               cell->dims[0] * cell->dims[1], cell->isComplex != 0,
                               recording::integerFullScale(type)});
        }
        continue;
      }
      if (!numeric(v)) continue;
      const SampleType type = *sampleTypeOf(v->class_type);
      // Each column is a channel: a 1000-by-2 "Sink" gives "Sink(:, 1)" and "Sink(:, 2)" of 1000
      // samples each, a single column just "Sink". A variable without columns adds nothing.
      for (std::size_t c = 0; c < v->dims[1]; ++c) {
        source->columns.push_back({v, c, type});
        channels_.push_back({v->dims[1] > 1 ? name + "(:, " + std::to_string(c + 1) + ")" : name,
                             v->dims[0], v->isComplex != 0, recording::integerFullScale(type)});
      }
    }
    source_ = std::move(source);
#endif
  } else if (endsWith(path, ".sigmf-data") || endsWith(path, ".sigmf-meta")) {
#ifdef ORVANE_NO_JSON
    throw ReadError(path + ": this build has no JSON library, so it reads no SigMF files");
#else
    // Both endings have the same length, so the length of one serves for either, and either name
    // leads to the same pair.
    const std::string stem = path.substr(0, path.size() - std::strlen(".sigmf-data"));
    const std::string metaPath = stem + ".sigmf-meta", dataPath = stem + ".sigmf-data";
    const std::string metaText = ReadFile(metaPath).readAll();
    nlohmann::json meta;
    try {
      meta = nlohmann::json::parse(metaText);
    } catch (const nlohmann::json::exception &e) {
      throw ReadError(metaPath + ": not JSON: " + e.what());
    }
    auto source = std::make_unique<RawSource>();
    source->path = dataPath;
    // value() returns a copy; binding it to a const reference keeps that copy alive to the end of
    // the branch.
    const nlohmann::json &global = meta.value("global", nlohmann::json::object());
    const std::string datatype = global.value("core:datatype", "");
    if (!parseDatatype(datatype, &source->type, &source->complex))
      throw ReadError(metaPath + ": core:datatype '" + datatype + "' is not one this reader takes");
    sampleRate_ = global.value("core:sample_rate", 0.0);
    source->channels = global.value("core:num_channels", 1u);
    // A count of 0 would make the frame 0 bytes long and the division below one by zero.
    if (source->channels == 0) source->channels = 1;
    const nlohmann::json &captures = meta.value("captures", nlohmann::json::array());
    if (!captures.empty() && captures[0].contains("core:frequency"))
      frequency_ = captures[0]["core:frequency"].get<double>();
    // The frequency and the header length come from the first capture; later captures are not
    // looked at.
    if (!captures.empty()) source->header = captures[0].value("core:header_bytes", 0u);
    for (const nlohmann::json &a : meta.value("annotations", nlohmann::json::array())) {
      if (!a.is_object() || !a.contains("core:sample_start")) continue;
      const std::string label = a.value("core:label", "");
      const nlohmann::json &start = a["core:sample_start"];
      // Annotations with other labels are passed over, and so are starts that are negative or not
      // whole numbers.
      if ((label == "overrun" || label == "underrun") && start.is_number_unsigned())
        marks_.push_back({start.get<std::uint64_t>(), label});
    }
    // Stable, so that marks on the same sample keep the order they have in the file.
    std::stable_sort(marks_.begin(), marks_.end(),
                     [](const LossMark &a, const LossMark &b) { return a.sample < b.sample; });
    // The data file is opened after the metadata has been accepted, so an unknown datatype is
    // reported first.
    source->in = std::make_unique<ReadFile>(dataPath);
    const std::uint64_t bytes = source->in->size();
    const std::uint64_t frame =
        recording::sampleBytes(source->type) * (source->complex ? 2 : 1) * source->channels;
    // A header longer than the file gives 0 samples where a plain subtraction would wrap around.
    // With 8-byte frames, 8020 bytes and a 16-byte header leave 8004 bytes, so 1000 samples; the
    // last 4 bytes are not counted.
    for (std::size_t c = 0; c < source->channels; ++c)
      channels_.push_back({"channel " + std::to_string(c + 1),
                           (bytes - std::min(bytes, source->header)) / frame, source->complex,
                           recording::integerFullScale(source->type)});
    source_ = std::move(source);
#endif
  } else if (endsWith(path, ".cfile")) {
    auto source = std::make_unique<RawSource>();
    source->path = path;
    source->in = std::make_unique<ReadFile>(path);
    const std::uint64_t bytes = source->in->size();
    // A sample is two float32 values, 8 bytes, and a partial one at the end is not counted. The
    // full scale of 0 stands for floating point, and the sample rate stays 0, as the format
    // carries no metadata.
    channels_.push_back({"I/Q", bytes / 8, true, 0});
    source_ = std::move(source);
  } else {
    throw ReadError(path + ": a recording ends in .mat, .cfile, .sigmf-data or .sigmf-meta");
  }
}

// Defined here, where Source is a complete type: the unique_ptr must be able to delete it, and the
// header only declares it.
RecordingReader::~RecordingReader() = default;

std::vector<std::complex<double>> RecordingReader::read(std::size_t channel, std::uint64_t start,
                                                        std::size_t count) {
  return source_->read(channel, start, count);
}

}  // namespace orvane::sim
