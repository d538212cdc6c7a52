// The MAT-file writer of recordings. MAT 5 is written here byte by byte (libmatio writes a MAT 5
// variable only whole, from memory): a 128-byte header, then per variable one miMATRIX element of
// array flags, dimensions, name and the real and imaginary parts, each tag followed by its data
// padded to 8 bytes. Before each variable VAR, a double VAR_written counts the rows of VAR that
// hold samples, rewritten in place whenever more of them reach the file. MAT 7.3 goes through
// libmatio's Mat_VarWriteAppend, with HDF5's error reports watched.
#ifndef ORVANE_NO_MATIO
#include <matio.h>
#if __has_include(<hdf5.h>)
#include <hdf5.h>
#define ORVANE_WATCH_HDF5 1
#endif
#endif

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <exception>

#include "orvane/recording_files.h"

namespace orvane::recording {

namespace {

// 131072 bytes, which is 16384 rows of an 8-byte type or 65536 rows of a 2-byte type.
constexpr std::size_t kStageBytes = std::size_t(1) << 17;  // per column and part
// Size of the buffer through which shrink() moves sample data within the file.
constexpr std::size_t kMoveBytes = std::size_t(1) << 20;

// MAT 5 data types and array classes.
enum : std::uint32_t {
  miINT8 = 1,
  miUINT8 = 2,
  miINT16 = 3,
  miUINT16 = 4,
  miINT32 = 5,
  miUINT32 = 6,
  miSINGLE = 7,
  miDOUBLE = 9,
  miMATRIX = 14,
};
enum : std::uint32_t {
  mxCELL = 1,
  mxDOUBLE = 6,
  mxSINGLE = 7,
  mxINT8 = 8,
  mxUINT8 = 9,
  mxINT16 = 10,
  mxUINT16 = 11,
  mxINT32 = 12,
  mxUINT32 = 13
};
// These bits lie above the low byte of the flags word, which holds the array class, so head() can
// simply OR them together.
constexpr std::uint32_t kComplexFlag = 0x0800, kLogicalFlag = 0x0200;

// Types without a case of their own, Logical among them, are stored as miUINT8. classOf makes the
// same choice, and the two must agree on each type.
std::uint32_t dataTypeOf(SampleType t) {
  switch (t) {
    case SampleType::Double:
      return miDOUBLE;
    case SampleType::Single:
      return miSINGLE;
    case SampleType::Int8:
      return miINT8;
    case SampleType::Int16:
      return miINT16;
    case SampleType::UInt16:
      return miUINT16;
    case SampleType::Int32:
      return miINT32;
    case SampleType::UInt32:
      return miUINT32;
    default:
      return miUINT8;
  }
}

std::uint32_t classOf(SampleType t) {
  switch (t) {
    case SampleType::Double:
      return mxDOUBLE;
    case SampleType::Single:
      return mxSINGLE;
    case SampleType::Int8:
      return mxINT8;
    case SampleType::Int16:
      return mxINT16;
    case SampleType::UInt16:
      return mxUINT16;
    case SampleType::Int32:
      return mxINT32;
    case SampleType::UInt32:
      return mxUINT32;
    default:
      return mxUINT8;
  }
}

// Rounds up to the next multiple of 8: 0 stays 0, 1 becomes 8, 8 stays 8 and 30 becomes 32.
std::uint64_t padded(std::uint64_t bytes) { return (bytes + 7) / 8 * 8; }

// Bytes of an miMATRIX element's flags, dimensions and name, without its own tag.
std::uint64_t matrixHead(const std::string &name) { return 16 + 16 + 8 + padded(name.size()); }

// MAT 5: the name of the count of rows that hold samples, written before the variable.
std::string countName(const std::string &variable) { return variable + "_written"; }

// Decides whether a variable can be one matrix with a column per port; otherwise it becomes a cell
// array holding one vector per port. A single column is always uniform, while no columns at all
// count as not uniform.
bool uniform(const MatVariable &v) {
  for (const MatColumn &c : v.columns)
    if (c.type != v.columns[0].type || c.complex != v.columns[0].complex ||
        c.plannedRows != v.columns[0].plannedRows)
      return false;
  return !v.columns.empty();
}

// Bytes of a variable's whole element (its tag included) with `rows` per column; 0 overflows.
std::uint64_t variableBytes(const MatVariable &v, const std::vector<std::uint64_t> &rows) {
  // A quarter of the 64-bit range, so doubling a part's size for a complex column can't wrap
  // around. part() returns this limit when the size would exceed it, and the callers below turn
  // that into 0.
  const std::uint64_t limit = ~std::uint64_t(0) / 4;
  auto part = [&](const MatColumn &c, std::uint64_t n) -> std::uint64_t {
    std::uint64_t e = sampleBytes(c.type);
    if (n > limit / e) return limit;
    return 8 + padded(n * e);
  };
  // A matrix stores all its columns in one data element, padded once at the end. Three real Int16
  // columns of 5 rows named "rx" need 30 bytes padded to 32, plus an 8-byte tag: 8 + 48 + 40 = 96.
  // Only rows[0] is read, so the row counts must be equal.
  if (uniform(v)) {
    const MatColumn &c = v.columns[0];
    std::uint64_t n = rows[0];
    if (n > limit / v.columns.size()) return 0;
    std::uint64_t data = part(c, n * v.columns.size());
    if (data >= limit) return 0;
    return 8 + matrixHead(v.name) + data * (c.complex ? 2 : 1);
  }
  // In a cell array each column is an unnamed miMATRIX of its own, with its own tag, head and
  // padding. layOut() computes the same sizes step by step, so a change to one has to be made in
  // the other.
  std::uint64_t total = 8 + matrixHead(v.name);
  for (std::size_t i = 0; i < v.columns.size(); ++i) {
    std::uint64_t data = part(v.columns[i], rows[i]);
    if (data >= limit) return 0;
    total += 8 + matrixHead("") + data * (v.columns[i].complex ? 2 : 1);
  }
  return total;
}

// The 8 bytes in front of each element: its type, then its data length without padding (for an
// miMATRIX, the length of everything inside it). The length has only 32 bits, which is one reason
// large variables go to MAT 7.3.
struct Tag {
  std::uint32_t type, bytes;
};

// Splits `n` interleaved pairs of values of one size into their real and imaginary parts.
template <typename T>
void splitAs(const unsigned char *pairs, std::size_t n, unsigned char *re, unsigned char *im) {
  // The values are copied as bit patterns through memcpy, since a byte buffer need not be aligned
  // for T. Pairs r0 i0 r1 i1 end up as r0 r1 in `re` and i0 i1 in `im`.
  T a, b;
  for (std::size_t i = 0; i < n; ++i) {
    std::memcpy(&a, pairs + 2 * i * sizeof(T), sizeof(T));
    std::memcpy(&b, pairs + (2 * i + 1) * sizeof(T), sizeof(T));
    std::memcpy(re + i * sizeof(T), &a, sizeof(T));
    std::memcpy(im + i * sizeof(T), &b, sizeof(T));
  }
}

void split(const unsigned char *pairs, std::size_t n, std::size_t size, unsigned char *re,
           unsigned char *im) {
  switch (size) {
    case 8:
      return splitAs<std::uint64_t>(pairs, n, re, im);
    case 4:
      return splitAs<std::uint32_t>(pairs, n, re, im);
    case 2:
      return splitAs<std::uint16_t>(pairs, n, re, im);
    default:
      return splitAs<std::uint8_t>(pairs, n, re, im);
  }
}

#ifdef ORVANE_WATCH_HDF5
// What HDF5 reports while libmatio writes a MAT 7.3 file. HDF5 prints the error stack of every
// call that fails on standard error, and libmatio does not pass every failure on: a chunk that
// cannot reach a full disk fails in the H5Dclose that ends an append, whose result libmatio
// ignores, so that Mat_VarWriteAppend and Mat_Close report success. While a watch is up HDF5
// reports to it instead, nothing is printed, and the reason of the first failure is kept in
// `reason` (left as it is when it holds one already).
class Hdf5Watch {
 public:
  explicit Hdf5Watch(std::string &reason) : reason_(reason) {
    // Before HDF5's first use: its clean-up at exit would print a complaint of its own on
    // standard error about the file whose close a full disk refused ("infinite loop closing
    // library"). Every file is closed before then, so it has nothing to do.
    static const bool noCleanupAtExit = H5dont_atexit() >= 0;
    (void)noCleanupAtExit;
    H5Eget_auto2(H5E_DEFAULT, &previous_, &previousData_);
    H5Eset_auto2(H5E_DEFAULT, &Hdf5Watch::failed, this);
  }
  ~Hdf5Watch() { H5Eset_auto2(H5E_DEFAULT, previous_, previousData_); }
  Hdf5Watch(const Hdf5Watch &) = delete;
  Hdf5Watch &operator=(const Hdf5Watch &) = delete;

 private:
  struct Found {
    std::string innermost;
    int error = 0;
  };
  static herr_t failed(hid_t stack, void *self) {
    Hdf5Watch &w = *static_cast<Hdf5Watch *>(self);
    if (!w.reason_.empty()) return 0;
    Found found;
    H5Ewalk2(stack, H5E_WALK_UPWARD, &Hdf5Watch::entry, &found);
    if (found.error != 0)
      w.reason_ = std::strerror(found.error);
    else if (!found.innermost.empty())
      w.reason_ = "HDF5: " + found.innermost;
    else
      w.reason_ = "HDF5 could not write it";
    return 0;
  }
  // From the call that found the failure outwards; the system's error number, where a file
  // driver gives one ("..., errno = 28, error message = 'No space left on device', ...").
  static herr_t entry(unsigned, const H5E_error2_t *e, void *data) {
    Found &found = *static_cast<Found *>(data);
    const std::string desc = e->desc != nullptr ? e->desc : "";
    if (found.innermost.empty()) found.innermost = desc.substr(0, desc.find(':'));
    const std::size_t at = desc.find("errno = ");
    if (found.error == 0 && at != std::string::npos)
      found.error = std::atoi(desc.c_str() + at + std::strlen("errno = "));
    return 0;
  }
  std::string &reason_;
  H5E_auto2_t previous_ = nullptr;
  void *previousData_ = nullptr;
};
#elif !defined(ORVANE_NO_MATIO)
// A libmatio without HDF5 writes no MAT 7.3 file; Mat_CreateVer says so.
struct Hdf5Watch {
  explicit Hdf5Watch(std::string &) {}
};
#endif

}  // namespace

struct MatWriter::Impl {
  struct Column {
    MatColumn spec;
    std::size_t size = 0;       // bytes of one real value
    std::uint64_t rows = 0;     // appended
    std::uint64_t written = 0;  // of those, in the file
    // Real and imaginary parts in separate buffers, as both formats store them; `im` stays empty
    // for a real column.
    std::vector<unsigned char> re, im;
    std::size_t staged = 0;            // rows in re/im
    std::uint64_t reAt = 0, imAt = 0;  // MAT 5: where row 0 of each part is in the file
  };
  struct Variable {
    MatVariable spec;
    bool matrix = true;
    std::vector<Column> columns;
    bool appendedOnce = false;  // MAT 7.3
    std::uint64_t countAt = 0;  // MAT 5: where VAR_written's values are in the file
    std::vector<double> count;  // what they hold there
  };

  std::string path;
  std::vector<Variable> variables;
  struct ColumnAtFinish {
    std::string name;
    std::vector<double> values;
  };
  std::vector<ColumnAtFinish> atFinish;  // addColumnAtFinish
  bool mat73 = false;
  bool finished = false;
  std::unique_ptr<OutputFile> file;  // MAT 5
  FileIdentity created;              // MAT 7.3: the file libmatio made
#ifndef ORVANE_NO_MATIO
  mat_t *mat = nullptr;  // MAT 7.3
  // MAT 7.3: why a write failed; from then on nothing more goes to libmatio, so that neither it
  // nor HDF5 holds samples that cannot be written, and the file is claimed to hold none.
  std::string failure73;
#endif

  // Full stage in rows, derived from the constant and not from the current buffer size.
  std::size_t stageRows(const Column &c) const { return kStageBytes / c.size; }

  // MAT 5: writes the tags and headers of every variable at the given rows per column (or, with
  // `place` only, works out where each part's data goes) and returns where the file ends.
  std::uint64_t layOut(const std::vector<std::vector<std::uint64_t>> &rows, bool writeTags,
                       const std::vector<bool> &kept) {
    std::uint64_t at = 128;
    for (std::size_t v = 0; v < variables.size(); ++v) {
      if (!kept[v]) continue;
      Variable &var = variables[v];
      at = layCount(at, var, writeTags);
      const std::uint64_t bytes = variableBytes(var.spec, rows[v]);
      std::uint64_t next = at + bytes;
      if (var.matrix) {
        Column &first = var.columns[0];
        const std::uint64_t n = rows[v][0], cols = var.columns.size();
        at = head(at, bytes, first.spec, var.spec.name, n, cols, writeTags);
        const std::uint64_t data = n * cols * first.size;
        for (std::size_t c = 0; c < cols; ++c) var.columns[c].reAt = at + 8 + c * n * first.size;
        if (writeTags) tag(at, dataTypeOf(first.spec.type), data);
        at += 8 + padded(data);
        if (first.spec.complex) {
          for (std::size_t c = 0; c < cols; ++c) var.columns[c].imAt = at + 8 + c * n * first.size;
          if (writeTags) tag(at, dataTypeOf(first.spec.type), data);
          at += 8 + padded(data);
        }
      } else {
        if (writeTags) {
          tag(at, miMATRIX, bytes - 8);
          flagsDims(at + 8, mxCELL, 0, 1, var.columns.size());
          name(at + 40, var.spec.name);
        }
        at += 8 + matrixHead(var.spec.name);
        for (std::size_t c = 0; c < var.columns.size(); ++c) {
          Column &col = var.columns[c];
          const std::uint64_t n = rows[v][c], data = n * col.size;
          const std::uint64_t element =
              8 + matrixHead("") + (8 + padded(data)) * (col.spec.complex ? 2 : 1);
          at = head(at, element, col.spec, "", n, 1, writeTags);
          col.reAt = at + 8;
          if (writeTags) tag(at, dataTypeOf(col.spec.type), data);
          at += 8 + padded(data);
          if (col.spec.complex) {
            col.imAt = at + 8;
            if (writeTags) tag(at, dataTypeOf(col.spec.type), data);
            at += 8 + padded(data);
          }
        }
      }
      at = next;
    }
    return at;
  }

  // MAT 5: VAR_written at `at`, a double per column of a cell variable, one for a matrix (its
  // rows that every column holds); returns where the variable after it begins.
  std::uint64_t layCount(std::uint64_t at, Variable &v, bool writeTags) {
    const std::size_t n = v.matrix ? 1 : v.columns.size();
    const std::uint64_t bytes = 8 + matrixHead(countName(v.spec.name)) + 8 + 8 * n;
    const std::uint64_t data = head(at, bytes, MatColumn{SampleType::Double, false, 1},
                                    countName(v.spec.name), 1, n, writeTags);
    v.countAt = data + 8;
    if (writeTags) {
      tag(data, miDOUBLE, 8 * n);
      v.count.clear();
      writeCount(v);
    }
    return at + bytes;
  }

  // MAT 5: VAR_written to the rows of VAR in the file, when they have changed.
  void writeCount(Variable &v) {
    std::vector<double> now;
    if (v.matrix) {
      std::uint64_t n = v.columns[0].written;
      for (const Column &c : v.columns) n = std::min(n, c.written);
      now.push_back(static_cast<double>(n));
    } else {
      for (const Column &c : v.columns) now.push_back(static_cast<double>(c.written));
    }
    if (now == v.count) return;
    file->writeAt(v.countAt, now.data(), now.size() * sizeof(double));
    v.count = std::move(now);
  }

  // An miMATRIX tag with flags, dimensions and name at `at`; returns where its data begins.
  std::uint64_t head(std::uint64_t at, std::uint64_t bytes, const MatColumn &c,
                     const std::string &varName, std::uint64_t rows, std::uint64_t cols,
                     bool writeTags) {
    if (writeTags) {
      std::uint32_t flags = classOf(c.type) | (c.complex ? kComplexFlag : 0) |
                            (c.type == SampleType::Logical ? kLogicalFlag : 0);
      // `bytes` includes this element's own tag, but the length stored in a tag does not, hence
      // the 8 less.
      tag(at, miMATRIX, bytes - 8);
      flagsDims(at + 8, flags, 0, rows, cols);
      // 40 is the 8-byte tag plus the 32 bytes written by flagsDims(); matrixHead() counts on the
      // same layout.
      name(at + 40, varName);
    }
    return at + 8 + matrixHead(varName);
  }

  void tag(std::uint64_t at, std::uint32_t type, std::uint64_t bytes) {
    Tag t{type, static_cast<std::uint32_t>(bytes)};
    file->writeAt(at, &t, sizeof t);
  }
  void flagsDims(std::uint64_t at, std::uint32_t flags, std::uint32_t nzmax, std::uint64_t rows,
                 std::uint64_t cols) {
    // Two complete elements in one write: a miUINT32 tag with the flags and nzmax, then a miINT32
    // tag with both dimensions. With 8 data bytes each, neither needs padding.
    std::uint32_t words[8] = {miUINT32,
                              8,
                              flags,
                              nzmax,
                              miINT32,
                              8,
                              static_cast<std::uint32_t>(rows),
                              static_cast<std::uint32_t>(cols)};
    file->writeAt(at, words, sizeof words);
  }
  void name(std::uint64_t at, const std::string &text) {
    // Zero-filled, so the padding behind the name is defined, while the tag carries the unpadded
    // length. An empty name is just the 8-byte tag.
    std::vector<unsigned char> bytes(8 + padded(text.size()), 0);
    Tag t{miINT8, static_cast<std::uint32_t>(text.size())};
    std::memcpy(bytes.data(), &t, sizeof t);
    std::memcpy(bytes.data() + 8, text.data(), text.size());
    file->writeAt(at, bytes.data(), bytes.size());
  }

  void writeHeader() {
    char text[128];
    // The descriptive text takes 116 bytes and is padded with blanks; the min() below cuts a
    // longer line so it can't run into the fields behind it.
    std::memset(text, ' ', 116);
    std::time_t now = std::time(nullptr);
    char date[32];
    std::strftime(date, sizeof date, "%a %b %d %H:%M:%S %Y", std::localtime(&now));
    std::string line = std::string("MATLAB 5.0 MAT-file, Platform: orvane, Created on: ") + date;
    std::memcpy(text, line.data(), std::min<std::size_t>(line.size(), 116));
    std::memset(text + 116, 0, 8);  // no subsystem data
    // Both are stored in the machine's own byte order. A little-endian machine therefore leaves
    // the bytes "IM", from which a reader learns whether the numbers in the file need swapping.
    const std::uint16_t version = 0x0100, endian = ('M' << 8) | 'I';
    std::memcpy(text + 124, &version, 2);
    std::memcpy(text + 126, &endian, 2);
    file->writeAt(0, text, sizeof text);
  }

  // `take` rows (which must fit) after the column's staged ones, a complex column's pairs split
  // into their parts; returns where the samples after them begin.
  static const unsigned char *fill(Column &c, const unsigned char *samples, std::size_t take) {
    const std::size_t e = c.size;
    if (c.spec.complex) {
      // `take` counts pairs for a complex column, so the input advances by twice as many values as
      // each part receives.
      split(samples, take, e, c.re.data() + c.staged * e, c.im.data() + c.staged * e);
      samples += 2 * take * e;
    } else {
      std::memcpy(c.re.data() + c.staged * e, samples, take * e);
      samples += take * e;
    }
    c.staged += take;
    c.rows += take;
    return samples;
  }

  void stage(Variable &v, Column &c, const unsigned char *samples, std::uint64_t rows) {
    while (rows > 0) {
      const std::size_t take =
          static_cast<std::size_t>(std::min<std::uint64_t>(rows, stageRows(c) - c.staged));
      samples = fill(c, samples, take);
      rows -= take;
      if (c.staged == stageRows(c)) drain(v, c);
    }
  }

  // MAT 5: the column's staged rows to their place, then the count that takes them in.
  void drain(Variable &v, Column &c) {
    if (mat73 || c.staged == 0) return;
    file->writeAt(c.reAt + c.written * c.size, c.re.data(), c.staged * c.size);
    if (c.spec.complex) file->writeAt(c.imAt + c.written * c.size, c.im.data(), c.staged * c.size);
    c.written += c.staged;
    c.staged = 0;
    writeCount(v);
  }

  // A matrix is only as long as its shortest column, since a row counts once every column has it.
  std::uint64_t matrixRows(const Variable &v) const {
    std::uint64_t n = v.columns[0].rows;
    for (const Column &c : v.columns) n = std::min(n, c.rows);
    return n;
  }

  // MAT 5: the columns of addColumnAtFinish behind everything else, each a K-by-1 double.
  void appendColumnsMat5() {
    for (const ColumnAtFinish &c : atFinish) {
      const std::uint64_t at = file->size(), data = c.values.size() * 8;
      const std::uint64_t element = 8 + matrixHead(c.name) + 8 + padded(data);
      head(at, element, MatColumn{SampleType::Double, false, 0}, c.name, c.values.size(), 1, true);
      const std::uint64_t dataAt = at + 8 + matrixHead(c.name);
      tag(dataAt, miDOUBLE, data);
      if (!c.values.empty()) file->writeAt(dataAt + 8, c.values.data(), data);
      // An empty column: the element ends with its data tag.
    }
  }

#ifndef ORVANE_NO_MATIO
  // MAT 7.3: the same columns as variables of their own.
  void writeColumns73() {
    for (ColumnAtFinish &c : atFinish) {
      size_t dims[2] = {c.values.size(), 1};
      matvar_t *var =
          Mat_VarCreate(c.name.c_str(), MAT_C_DOUBLE, MAT_T_DOUBLE, 2, dims,
                        c.values.empty() ? nullptr : c.values.data(), MAT_F_DONT_COPY_DATA);
      if (var == nullptr)
        throw WriteError(path, "libmatio could not describe the variable " + c.name);
      write73(var, c.name, false);
    }
  }
#endif

  void finishMat5() {
    // Rows that cannot reach the file are left out rather than claimed.
    std::exception_ptr failure;
    for (Variable &v : variables)
      for (Column &c : v.columns) {
        try {
          drain(v, c);
        } catch (const WriteError &) {
          if (!failure) failure = std::current_exception();
          c.rows = c.written;
          c.staged = 0;
        }
      }
    shrink();
    if (failure) std::rethrow_exception(failure);
  }

  // MAT 5, before shrink() moves the parts to where layOut() has just placed them (`parts` holds
  // where they are, in the same order): when a part is to land on samples that the file's
  // present layout still shows, every VAR_written at `countsAt` (where the present layout has
  // them) goes to 0 until the new layout is written, so that a stop in between (the process
  // killed) leaves no count that claims rows the move has overwritten.
  template <typename Part>
  void unsettleCounts(const std::vector<Part> &parts, const std::vector<bool> &kept,
                      const std::vector<std::uint64_t> &countsAt) {
    bool overlaps = false;
    std::size_t k = 0;
    for (std::size_t v = 0; v < variables.size(); ++v)
      for (const Column &col : variables[v].columns)
        for (std::uint64_t to : {col.reAt, col.imAt}) {
          if (to == col.imAt && !col.spec.complex) continue;
          const Part &part = parts[k++];
          if (!kept[v] || to == part.from || part.bytes == 0) continue;
          for (const Part &other : parts)
            if (other.bytes > 0 && to < other.from + other.bytes && other.from < to + part.bytes)
              overlaps = true;
        }
    if (!overlaps) return;
    for (std::size_t v = 0; v < variables.size(); ++v) {
      const std::vector<double> zeros(variables[v].count.size(), 0.0);
      if (!zeros.empty()) file->writeAt(countsAt[v], zeros.data(), zeros.size() * sizeof(double));
    }
  }

  void shrink() {
    std::vector<std::vector<std::uint64_t>> planned, actual;
    std::vector<bool> all(variables.size(), true), kept(variables.size(), true);
    bool same = true;
    for (std::size_t i = 0; i < variables.size(); ++i) {
      Variable &v = variables[i];
      std::vector<std::uint64_t> p, a;
      const std::uint64_t shortest = matrixRows(v);
      bool empty = true;
      for (Column &c : v.columns) {
        p.push_back(c.spec.plannedRows);
        a.push_back(v.matrix ? shortest : c.rows);
        empty = empty && c.rows == 0;
      }
      kept[i] = !(v.spec.dropIfEmpty && empty);
      same = same && kept[i] && p == a;
      planned.push_back(std::move(p));
      actual.push_back(std::move(a));
    }
    if (same) return;
    // Every part moves towards the start of the file (nothing grows), in file order, so no part
    // is overwritten before it has moved.
    struct Part {
      std::uint64_t from, bytes;
    };
    std::vector<Part> parts;
    for (std::size_t v = 0; v < variables.size(); ++v)
      for (std::size_t c = 0; c < variables[v].columns.size(); ++c) {
        Column &col = variables[v].columns[c];
        parts.push_back({col.reAt, actual[v][c] * col.size});
        if (col.spec.complex) parts.push_back({col.imAt, actual[v][c] * col.size});
      }
    std::vector<std::uint64_t> countsAt;
    for (const Variable &v : variables) countsAt.push_back(v.countAt);
    layOut(actual, false, kept);
    unsettleCounts(parts, kept, countsAt);
    std::size_t k = 0;
    std::vector<unsigned char> chunk(kMoveBytes);
    for (std::size_t v = 0; v < variables.size(); ++v)
      for (std::size_t c = 0; c < variables[v].columns.size(); ++c) {
        Column &col = variables[v].columns[c];
        for (std::uint64_t to : {col.reAt, col.imAt}) {
          if (to == col.imAt && !col.spec.complex) continue;
          const Part part = parts[k++];
          if (!kept[v] || to == part.from) continue;
          for (std::uint64_t done = 0; done < part.bytes; done += chunk.size()) {
            const std::size_t n =
                static_cast<std::size_t>(std::min<std::uint64_t>(chunk.size(), part.bytes - done));
            file->readAt(part.from + done, chunk.data(), n);
            file->writeAt(to + done, chunk.data(), n);
          }
        }
      }
    const std::uint64_t end = layOut(actual, true, kept);
    file->resize(end);
  }

#ifndef ORVANE_NO_MATIO
  static matio_classes matClass(SampleType t) {
    switch (t) {
      case SampleType::Double:
        return MAT_C_DOUBLE;
      case SampleType::Single:
        return MAT_C_SINGLE;
      case SampleType::Int8:
        return MAT_C_INT8;
      case SampleType::Int16:
        return MAT_C_INT16;
      case SampleType::UInt16:
        return MAT_C_UINT16;
      case SampleType::Int32:
        return MAT_C_INT32;
      case SampleType::UInt32:
        return MAT_C_UINT32;
      default:
        return MAT_C_UINT8;
    }
  }
  static matio_types matType(SampleType t) {
    switch (t) {
      case SampleType::Double:
        return MAT_T_DOUBLE;
      case SampleType::Single:
        return MAT_T_SINGLE;
      case SampleType::Int8:
        return MAT_T_INT8;
      case SampleType::Int16:
        return MAT_T_INT16;
      case SampleType::UInt16:
        return MAT_T_UINT16;
      case SampleType::Int32:
        return MAT_T_INT32;
      case SampleType::UInt32:
        return MAT_T_UINT32;
      default:
        return MAT_T_UINT8;
    }
  }

  // MAT 7.3: the rows every column of the variable has staged, appended as one block.
  void appendRows(Variable &v, std::size_t rows, bool evenIfEmpty) {
    if (rows == 0 && !evenIfEmpty) return;
    const MatColumn &spec = v.columns[0].spec;
    const std::size_t e = v.columns[0].size, cols = v.columns.size();
    std::vector<unsigned char> re(rows * cols * e + 8), im;
    if (spec.complex) im.resize(re.size());
    for (std::size_t c = 0; c < cols; ++c) {
      Column &col = v.columns[c];
      std::memcpy(re.data() + c * rows * e, col.re.data(), rows * e);
      if (spec.complex) std::memcpy(im.data() + c * rows * e, col.im.data(), rows * e);
      // What stays staged moves to the front.
      const std::size_t rest = col.staged - rows;
      std::memmove(col.re.data(), col.re.data() + rows * e, rest * e);
      if (spec.complex) std::memmove(col.im.data(), col.im.data() + rows * e, rest * e);
      col.staged = rest;
      col.written += rows;
    }
    size_t dims[2] = {rows, cols};
    mat_complex_split_t split{re.data(), im.data()};
    const int flags = MAT_F_DONT_COPY_DATA | (spec.complex ? MAT_F_COMPLEX : 0) |
                      (spec.type == SampleType::Logical ? MAT_F_LOGICAL : 0);
    matvar_t *var = Mat_VarCreate(
        v.spec.name.c_str(), matClass(spec.type), matType(spec.type), 2, dims,
        rows == 0 ? nullptr : (spec.complex ? static_cast<void *>(&split) : re.data()), flags);
    if (var == nullptr)
      throw WriteError(path, "libmatio could not describe the variable " + v.spec.name);
    // The first append creates the variable; an empty one is written whole.
    write73(var, v.spec.name, rows > 0);
    v.appendedOnce = true;
  }

  // MAT 7.3: writes `var` whole, or appends it (`append`), with HDF5 watched, and frees it;
  // throws the first failure.
  void write73(matvar_t *var, const std::string &name, bool append) {
    int status;
    {
      Hdf5Watch watch(failure73);
      status = append ? Mat_VarWriteAppend(mat, var, MAT_COMPRESSION_NONE, 1)
                      : Mat_VarWrite(mat, var, MAT_COMPRESSION_NONE);
    }
    Mat_VarFree(var);
    if (status != 0 && failure73.empty())
      failure73 = "libmatio failed to write the variable " + name + " (is the disk full?)";
    checkFailure73();
  }

  // MAT 7.3: throws the first failure, as often as it is asked to write after it.
  void checkFailure73() const {
    if (!failure73.empty()) throw WriteError(path, failure73);
  }

  // With `all` set, whatever complete rows exist are appended. Otherwise it waits until every
  // column has a full stage, which keeps the appended blocks large.
  void drain73(Variable &v, bool all) {
    std::size_t ready = v.columns[0].staged;
    for (const Column &c : v.columns) ready = std::min(ready, c.staged);
    if (all || ready >= stageRows(v.columns[0])) appendRows(v, ready, false);
  }
#endif
};

MatWriter::MatWriter(const std::string &path, std::vector<MatVariable> variables)
    : impl_(std::make_unique<Impl>()) {
  Impl &d = *impl_;
  d.path = path;
#ifdef ORVANE_NO_MATIO
  (void)variables;
  throw WriteError(path,
                   "this build has no libmatio, so it writes no .mat files (a .cfile "
                   "sink works)");
#else
  for (MatVariable &spec : variables) {
    Impl::Variable v;
    v.matrix = uniform(spec);
    for (const MatColumn &c : spec.columns) {
      Impl::Column col;
      col.spec = c;
      col.size = sampleBytes(c.type);
      v.columns.push_back(std::move(col));
    }
    std::vector<std::uint64_t> rows;
    for (const MatColumn &c : spec.columns) rows.push_back(c.plannedRows);
    bool unplanned = std::find(rows.begin(), rows.end(), kUnplanned) != rows.end();
    std::uint64_t bytes = unplanned ? 0 : variableBytes(spec, rows);
    if (bytes == 0 || bytes > kMat5VariableLimit) d.mat73 = true;
    v.spec = std::move(spec);
    d.variables.push_back(std::move(v));
  }
  for (Impl::Variable &v : d.variables) {
    if (d.mat73 && !v.matrix)
      throw WriteError(path, "the variable " + v.spec.name +
                                 " holds ports that differ in type, complexity or length, which "
                                 "only a MAT 5 file of at most 2 GiB per variable can hold; record "
                                 "fewer steps, one port per sink, or into a .cfile or SigMF file");
    for (Impl::Column &c : v.columns) {
      c.re.resize(kStageBytes);
      if (c.spec.complex) c.im.resize(kStageBytes);
    }
  }
  if (d.mat73) {
    checkTarget(path);
    {
      Hdf5Watch watch(d.failure73);
      d.mat = Mat_CreateVer(path.c_str(), nullptr, MAT_FT_MAT73);
      if (d.mat != nullptr && !d.failure73.empty()) {
        Mat_Close(d.mat);
        d.mat = nullptr;
      }
    }
    if (d.mat == nullptr) {
      d.finished = true;
      throw WriteError(
          path, d.failure73.empty() ? "libmatio could not create the MAT 7.3 file" : d.failure73);
    }
    d.created = FileIdentity::ofName(path);  // libmatio keeps its descriptor to itself
    return;
  }
  d.file = std::make_unique<OutputFile>(path);
  d.writeHeader();
  std::vector<std::vector<std::uint64_t>> rows;
  for (const Impl::Variable &v : d.variables) {
    std::vector<std::uint64_t> r;
    for (const Impl::Column &c : v.columns) r.push_back(c.spec.plannedRows);
    rows.push_back(std::move(r));
  }
  // The file is a complete MAT-file from here on: what has not arrived yet reads as zeros. Its
  // space is taken now, so that a full disk shows before the run, and shrinking at the end
  // never needs more.
  const std::uint64_t end = d.layOut(rows, true, std::vector<bool>(d.variables.size(), true));
  try {
    d.file->reserve(end);
  } catch (const WriteError &) {
    // What is left is a MAT-file without variables, not a header that promises them.
    d.file->resize(128);
    d.finished = true;
    throw;
  }
#endif
}

MatWriter::~MatWriter() {
  try {
    finish();
  } catch (...) {
    // finish() is where failures are reported; a destructor has no one to tell.
  }
}

void MatWriter::append(std::size_t variable, std::size_t column, const void *samples,
                       std::uint64_t rows) {
  Impl &d = *impl_;
  Impl::Variable &v = d.variables.at(variable);
  Impl::Column &c = v.columns.at(column);
  if (d.finished) throw WriteError(d.path, "the file was finished already");
  if (c.rows + rows > c.spec.plannedRows)
    throw WriteError(d.path, "more samples arrived than the run planned for " + v.spec.name);
  const auto *bytes = static_cast<const unsigned char *>(samples);
  if (!d.mat73) {
    d.stage(v, c, bytes, rows);
    return;
  }
#ifndef ORVANE_NO_MATIO
  d.checkFailure73();
  // MAT 7.3 appends whole rows of the matrix: a column that runs ahead waits in its stage.
  const std::size_t e = c.size;
  while (rows > 0) {
    std::size_t room = d.stageRows(c) - c.staged;
    if (room == 0) {
      d.drain73(v, true);
      room = d.stageRows(c) - c.staged;
      if (room == 0) {  // another column is behind by a whole stage: grow this one's
        c.re.resize(c.re.size() * 2);
        if (c.spec.complex) c.im.resize(c.im.size() * 2);
        room = c.re.size() / e - c.staged;
      }
    }
    std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(rows, room));
    bytes = Impl::fill(c, bytes, take);
    rows -= take;
    d.drain73(v, false);
  }
#endif
}

void MatWriter::flush() {
  Impl &d = *impl_;
  if (d.finished) return;
  if (!d.mat73) {
    for (Impl::Variable &v : d.variables)
      for (Impl::Column &c : v.columns) d.drain(v, c);
    return;
  }
#ifndef ORVANE_NO_MATIO
  d.checkFailure73();
  for (Impl::Variable &v : d.variables) d.drain73(v, true);
#endif
}

void MatWriter::addColumnAtFinish(const std::string &name, std::vector<double> values) {
  impl_->atFinish.push_back({name, std::move(values)});
}

void MatWriter::finish() {
  Impl &d = *impl_;
  if (d.finished) return;
  d.finished = true;
  if (!d.mat73) {
    if (!d.file) return;
    d.finishMat5();
    d.appendColumnsMat5();
    d.file->close();
    return;
  }
#ifndef ORVANE_NO_MATIO
  std::exception_ptr failure;
  for (Impl::Variable &v : d.variables) {
    if (!d.failure73.empty()) break;
    try {
      d.drain73(v, true);
      bool empty = d.matrixRows(v) == 0;
      if (empty && !v.spec.dropIfEmpty && !v.appendedOnce) d.appendRows(v, 0, true);
    } catch (const WriteError &) {
      if (!failure) failure = std::current_exception();
    }
  }
  if (!failure && d.failure73.empty()) {
    try {
      d.writeColumns73();
    } catch (const WriteError &) {
      failure = std::current_exception();
    }
  }
  // Closed whatever happened above: HDF5 completes the file's structure here (and after a
  // failure reports again what it cannot write, to the watch).
  int closed;
  {
    Hdf5Watch watch(d.failure73);
    closed = Mat_Close(d.mat);
  }
  d.mat = nullptr;
  if (failure) std::rethrow_exception(failure);
  if (closed != 0 && d.failure73.empty()) d.failure73 = "libmatio could not close the MAT 7.3 file";
  d.checkFailure73();
  if (std::string lost = whereaboutsOf(d.created, d.path); !lost.empty())
    throw FileMovedError(d.path, lost);
#endif
}

std::uint64_t MatWriter::rows(std::size_t variable) const {
  const Impl::Variable &v = impl_->variables.at(variable);
#ifndef ORVANE_NO_MATIO
  // A MAT 7.3 file whose writes failed lacks the structure that HDF5 could not write: what it
  // holds is not known, so nothing is claimed.
  if (impl_->mat73 && !impl_->failure73.empty()) return 0;
#endif
  return impl_->matrixRows(v);
}

// Settled in the constructor and unchanged afterwards.
bool MatWriter::mat73() const { return impl_->mat73; }

const std::string &MatWriter::path() const { return impl_->path; }

}  // namespace orvane::recording
