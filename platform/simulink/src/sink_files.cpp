// Files a sink writes at the end of a run. .mat (MATLAB 5 format through libmatio, readable by
// MATLAB and Octave): one variable named after the sink, one column per input port in the port's
// own class, complex kept complex; ports that differ in class, complexity or length go into a
// 1-by-P cell array of columns instead. .cfile: raw interleaved float32 I/Q pairs, as GNU Radio
// reads them: one complex port, one real port (Q = 0), or two real ports taken as I and Q.
#ifndef ORVANE_NO_MATIO
#include <matio.h>
#endif

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "native_blocks.h"

namespace orvane::simulink::detail {

namespace {

#ifndef ORVANE_NO_MATIO
struct MatClass {
  matio_classes cls;
  matio_types type;
  int flags;
};

MatClass matClass(DTypeId id) {
  switch (id) {
    case SS_SINGLE:
      return {MAT_C_SINGLE, MAT_T_SINGLE, 0};
    case SS_INT8:
      return {MAT_C_INT8, MAT_T_INT8, 0};
    case SS_UINT8:
      return {MAT_C_UINT8, MAT_T_UINT8, 0};
    case SS_INT16:
      return {MAT_C_INT16, MAT_T_INT16, 0};
    case SS_UINT16:
      return {MAT_C_UINT16, MAT_T_UINT16, 0};
    case SS_INT32:
      return {MAT_C_INT32, MAT_T_INT32, 0};
    case SS_UINT32:
      return {MAT_C_UINT32, MAT_T_UINT32, 0};
    case SS_BOOLEAN:
      return {MAT_C_UINT8, MAT_T_UINT8, MAT_F_LOGICAL};
    default:
      return {MAT_C_DOUBLE, MAT_T_DOUBLE, 0};
  }
}

size_t elements(const Recording &r) {
  size_t e = elementSize(r.dataType);
  return e == 0 ? 0 : r.raw.size() / e / (r.complex ? 2 : 1);
}

// Column-major data of several recordings of one class side by side.
matvar_t *columns(const char *name, const std::vector<const Recording *> &ports) {
  const Recording &first = *ports.front();
  const size_t rows = elements(first), e = elementSize(first.dataType);
  MatClass mc = matClass(first.dataType);
  size_t dims[2] = {rows, ports.size()};
  std::vector<unsigned char> re(rows * ports.size() * e + 8), im;
  if (first.complex) im.resize(re.size());
  for (size_t c = 0; c < ports.size(); ++c) {
    const std::vector<unsigned char> &raw = ports[c]->raw;
    unsigned char *reCol = re.data() + c * rows * e;
    if (!first.complex) {
      if (rows > 0) std::memcpy(reCol, raw.data(), rows * e);
      continue;
    }
    unsigned char *imCol = im.data() + c * rows * e;
    for (size_t i = 0; i < rows; ++i) {
      std::memcpy(reCol + i * e, raw.data() + 2 * i * e, e);
      std::memcpy(imCol + i * e, raw.data() + (2 * i + 1) * e, e);
    }
  }
  // matio copies only data it can size: for an empty column it would keep (and later free) the
  // pointer handed in, so an empty recording goes in without data.
  if (rows == 0)
    return Mat_VarCreate(name, mc.cls, mc.type, 2, dims, nullptr,
                         mc.flags | (first.complex ? MAT_F_COMPLEX : 0));
  if (first.complex) {
    mat_complex_split_t split{re.data(), im.data()};
    return Mat_VarCreate(name, mc.cls, mc.type, 2, dims, &split, mc.flags | MAT_F_COMPLEX);
  }
  return Mat_VarCreate(name, mc.cls, mc.type, 2, dims, re.data(), mc.flags);
}

struct MatCloser {
  void operator()(mat_t *m) const { Mat_Close(m); }
};
struct VarFreer {
  void operator()(matvar_t *v) const { Mat_VarFree(v); }
};
#endif

[[noreturn]] void cannotWrite(const std::string &file, const char *why) {
  throw NativeError("cannot write '" + file + "': " + why + ".");
}

}  // namespace

std::string matVariableName(const std::string &blockName) {
  // As MATLAB's matlab.lang.makeValidName: letters, digits and underscores, starting with a
  // letter (else prefixed with 'x'), at most 63 characters.
  std::string name;
  for (char c : blockName)
    name += std::isalnum(static_cast<unsigned char>(c)) || c == '_' ? c : '_';
  if (name.empty() || !std::isalpha(static_cast<unsigned char>(name[0]))) name = "x" + name;
  return name.substr(0, 63);
}

void writeMatFile(const std::string &file, const std::string &variable,
                  const std::vector<Recording> &ports) {
#ifdef ORVANE_NO_MATIO
  (void)variable;
  (void)ports;
  cannotWrite(file, "this build has no libmatio, so it writes no .mat files (a .cfile sink works)");
#else
  bool uniform = true;
  for (const Recording &r : ports)
    uniform = uniform && r.dataType == ports[0].dataType && r.complex == ports[0].complex &&
              elements(r) == elements(ports[0]);
  std::unique_ptr<matvar_t, VarFreer> var;
  if (uniform) {
    std::vector<const Recording *> all;
    for (const Recording &r : ports) all.push_back(&r);
    var.reset(columns(variable.c_str(), all));
  } else {
    size_t dims[2] = {1, ports.size()};
    var.reset(Mat_VarCreate(variable.c_str(), MAT_C_CELL, MAT_T_CELL, 2, dims, nullptr, 0));
    for (size_t i = 0; var && i < ports.size(); ++i) {
      matvar_t *cell = columns(nullptr, {&ports[i]});
      if (cell == nullptr) cannotWrite(file, "the port data could not be converted");
      Mat_VarSetCell(var.get(), static_cast<int>(i), cell);
    }
  }
  if (!var) cannotWrite(file, "the recording could not be converted");
  std::unique_ptr<mat_t, MatCloser> mat(Mat_CreateVer(file.c_str(), nullptr, MAT_FT_MAT5));
  if (!mat) cannotWrite(file, std::strerror(errno));
  if (Mat_VarWrite(mat.get(), var.get(), MAT_COMPRESSION_NONE) != 0)
    cannotWrite(file, "writing the variable failed");
#endif
}

void writeCfile(const std::string &file, const std::vector<Recording> &ports) {
  std::vector<float> pairs;
  if (ports.size() == 1 && ports[0].complex) {
    pairs.assign(ports[0].values.begin(), ports[0].values.end());
  } else if (ports.size() == 1) {
    for (double v : ports[0].values) {
      pairs.push_back(static_cast<float>(v));
      pairs.push_back(0.0f);
    }
  } else {
    size_t n = std::min(ports[0].values.size(), ports[1].values.size());
    for (size_t i = 0; i < n; ++i) {
      pairs.push_back(static_cast<float>(ports[0].values[i]));
      pairs.push_back(static_cast<float>(ports[1].values[i]));
    }
  }
  std::FILE *f = std::fopen(file.c_str(), "wb");
  if (f == nullptr) cannotWrite(file, std::strerror(errno));
  size_t written = pairs.empty() ? 0 : std::fwrite(pairs.data(), sizeof(float), pairs.size(), f);
  bool closed = std::fclose(f) == 0;
  if (written != pairs.size() || !closed) cannotWrite(file, "the disk refused the data");
}

}  // namespace orvane::simulink::detail
