// MAT-file (libmatio, version 5 format) and .cfile writers for the transmit record.
#include "tx_record.h"

#ifndef ORVANE_NO_MATIO
#include <matio.h>
#endif

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

namespace orvane::sim {
namespace {

bool endsWith(const std::string &s, const std::string &suffix) {
  return s.size() >= suffix.size() &&
         s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

#ifndef ORVANE_NO_MATIO
void writeMat(const std::string &path, const std::vector<TransmitStream> &streams) {
  std::unique_ptr<mat_t, decltype(&Mat_Close)> mat(
      Mat_CreateVer(path.c_str(), nullptr, MAT_FT_MAT5), &Mat_Close);
  if (!mat) throw OutputError("cannot create the MAT-file " + path);
  for (const TransmitStream &s : streams) {
    std::vector<std::int16_t> re(s.samples.size()), im(s.samples.size());
    for (size_t i = 0; i < s.samples.size(); ++i) {
      re[i] = s.samples[i].real();
      im[i] = s.samples[i].imag();
    }
    mat_complex_split_t parts{re.data(), im.data()};
    size_t dims[2] = {s.samples.size(), 1};
    std::string name = variableName(s.radio, s.channel);
    std::unique_ptr<matvar_t, decltype(&Mat_VarFree)> var(
        Mat_VarCreate(name.c_str(), MAT_C_INT16, MAT_T_INT16, 2, dims, &parts, MAT_F_COMPLEX),
        &Mat_VarFree);
    if (!var || Mat_VarWrite(mat.get(), var.get(), MAT_COMPRESSION_NONE) != 0)
      throw OutputError("cannot write the variable " + name + " to " + path);
  }
}
#endif

void writeCfile(const std::string &path, const TransmitStream *stream) {
  std::unique_ptr<FILE, decltype(&std::fclose)> f(std::fopen(path.c_str(), "wb"), &std::fclose);
  if (!f) throw OutputError("cannot create " + path + ": " + std::strerror(errno));
  if (stream != nullptr) {
    std::vector<float> iq(stream->samples.size() * 2);
    for (size_t i = 0; i < stream->samples.size(); ++i) {
      iq[2 * i] = stream->samples[i].real();
      iq[2 * i + 1] = stream->samples[i].imag();
    }
    if (std::fwrite(iq.data(), sizeof(float), iq.size(), f.get()) != iq.size())
      throw OutputError("cannot write " + path + ": " + std::strerror(errno));
  }
  if (std::fclose(f.release()) != 0)
    throw OutputError("cannot write " + path + ": " + std::strerror(errno));
}

}  // namespace

RecordFormat recordFormat(const std::string &path) {
#ifdef ORVANE_NO_MATIO
  if (endsWith(path, ".mat"))
    throw OutputError("this build has no libmatio, so it writes no .mat files: record " + path +
                      " as a .cfile");
#else
  if (endsWith(path, ".mat")) return RecordFormat::Mat;
#endif
  if (endsWith(path, ".cfile")) return RecordFormat::Cfile;
  throw OutputError("the transmit record file " + path + " must end in .mat or .cfile");
}

std::string variableName(int radio, int channel) {
  return "radio" + std::to_string(radio) + "_channel" + std::to_string(channel);
}

std::vector<std::string> writeTransmitRecord(const std::string &path,
                                             const std::vector<TransmitStream> &streams) {
#ifndef ORVANE_NO_MATIO
  if (recordFormat(path) == RecordFormat::Mat) {
    writeMat(path, streams);
    return {path};
  }
#endif
  std::vector<std::string> written;
  writeCfile(path, streams.empty() ? nullptr : &streams[0]);
  written.push_back(path);
  if (streams.size() > 1) {
    std::string stem = path.substr(0, path.size() - std::strlen(".cfile"));
    for (const TransmitStream &s : streams) {
      std::string name = stem + "_" + variableName(s.radio, s.channel) + ".cfile";
      writeCfile(name, &s);
      written.push_back(name);
    }
  }
  return written;
}

}  // namespace orvane::sim
