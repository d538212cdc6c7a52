// Writing what the simulated radios transmitted (--record-tx): a MAT-file with one complex int16
// column per radio and channel, or a .cfile of interleaved float32 I/Q as GNU Radio reads it.
#ifndef ORVANE_SIM_TX_RECORD_H
#define ORVANE_SIM_TX_RECORD_H

#include <complex>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace orvane::sim {

struct TransmitStream {
  int radio = 0;
  int channel = 0;
  std::vector<std::complex<std::int16_t>> samples;
  std::uint64_t count = 0;  // samples written in all; more than samples.size() when some were
                            // dropped from the simulator's record
};

// The file cannot be written or has an extension that is neither .mat nor .cfile.
struct OutputError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

enum class RecordFormat { Mat, Cfile };
// From the file name's extension; throws OutputError for any other.
RecordFormat recordFormat(const std::string &path);

// Name of the MAT-file variable of a stream: radio0_channel1.
std::string variableName(int radio, int channel);

// Writes every stream. A .cfile holds one stream: with several, they are written beside FILE as
// FILE-without-extension + "_radioR_channelC.cfile" and FILE itself holds the first.
// Returns the names of the files written.
std::vector<std::string> writeTransmitRecord(const std::string &path,
                                             const std::vector<TransmitStream> &streams);

}  // namespace orvane::sim

#endif
