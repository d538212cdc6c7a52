// What a recording holds, as a user would look at it: the averaged power spectrum of a channel
// (FFTW), its strongest component, and the picture `orvane-sim plot` draws (PLplot's cairo PNG
// driver). Builds without FFTW and PLplot (Windows) have neither: available() says so.
#ifndef ORVANE_SIM_SPECTRUM_H
#define ORVANE_SIM_SPECTRUM_H

#include <complex>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "recording_reader.h"

namespace orvane::sim {

bool spectrumAvailable();

struct Spectrum {
  std::vector<double> frequency;  // bin centres, Hz (cycles per sample when the rate is unknown),
                                  // from the most negative to the most positive
  std::vector<double> level;      // dB relative to full scale, averaged over the segments
  std::size_t segments = 0, size = 0;
  // The strongest component: its offset from the centre, interpolated between bins, and level.
  double peakOffset = 0;
  double peakLevel = -300;
};

// Welch's estimate: Hann-windowed segments of up to 4096 samples, at most 64 of them spread over
// the whole channel (so the work is bounded however long the recording), power normalised so that
// a complex tone of magnitude fullScale reads 0 dB. Empty when the channel has too few samples.
std::optional<Spectrum> averagedSpectrum(RecordingReader &reader, std::size_t channel,
                                         double sampleRate, double fullScale);

struct PlotRequest {
  std::string output;  // the PNG
  std::string title;
  double sampleRate = 0;            // 0: axes in samples and cycles per sample
  std::optional<double> frequency;  // centre: the spectrum's axis shows absolute frequency
  double fullScale = 1;             // the magnitude of a full-scale sample (0 dBFS)
  std::vector<LossMark> marks;      // overruns and underruns, drawn on the time plot
};

// The stretch of I and Q the time plot shows: `count` samples from `start`, from the first
// sample, or around the first mark after it (so that the user sees the samples either side of
// a loss); `marks` are those that fall in it.
struct TimeStretch {
  std::uint64_t start = 0;
  std::vector<LossMark> marks;
};
TimeStretch timeStretch(const std::vector<LossMark> &marks, std::size_t count);

// Draws the spectrum above a short stretch of I and Q (timeStretch) into a PNG of 1000 by 750
// pixels, each mark in the stretch a vertical line. Throws ReadError when the PNG cannot be
// written. Returns the stretch it drew.
TimeStretch plotChannel(RecordingReader &reader, std::size_t channel, const Spectrum &spectrum,
                        const PlotRequest &request);

// "+100.000 kHz", "-1.250 MHz", "+0.2500 cycles/sample"
std::string frequencyText(double hz, bool perSample);

// "1 overrun marked", "3 underruns marked"
std::string marksCounted(std::uint64_t count, const std::string &label);

}  // namespace orvane::sim

#endif
