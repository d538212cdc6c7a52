// `plot FILE`: pictures of a recording.
#include <cmath>
#include <cstdio>

#include "orvane/text.h"
#include "recording_reader.h"
#include "spectrum.h"
#include "tx_record.h"  // OutputError
#include "verbs.h"

namespace orvane::sim {

// `plot FILE`: a PNG per channel, and the strongest component of each on standard output.
int plotRecording(const Terminal &term, const Options &options) {
  // Checked before the file is opened, so a build that cannot draw says so whatever the state of
  // the recording.
  if (!spectrumAvailable())
    throw OutputError("this build has no FFTW and PLplot, so it draws no pictures");
  RecordingReader reader(options.modelPath);
  // With neither an option nor metadata the rate is 0, and the report line below then leaves out
  // its "samples/s" part.
  const double rate = options.rate.value_or(reader.sampleRate());
  std::optional<double> centre = options.frequency ? options.frequency : reader.frequency();
  const std::vector<ChannelInfo> &channels = reader.channels();
  if (channels.empty()) throw ReadError(options.modelPath + ": holds no numeric channel to plot");
  std::string stem = options.plotOutput;
  if (stem.empty()) {
    stem = options.modelPath;
    // At most one ending comes off, so "a.cfile" becomes "a" and then "a.png". The size test keeps
    // a name that is nothing but an ending whole.
    for (const std::string ext : {".mat", ".cfile", ".sigmf-data", ".sigmf-meta"})
      if (stem.size() > ext.size() && endsWith(stem, ext)) {
        stem.erase(stem.size() - ext.size());
        break;
      }
    stem += ".png";
  }
  // A given name and a derived one meet here without ".png", so the channel number can go before
  // it: "out.png" for two channels gives "out_1.png" and "out_2.png".
  if (stem.size() > 4 && endsWith(stem, ".png")) stem.erase(stem.size() - 4);
  for (size_t c = 0; c < channels.size(); ++c) {
    const ChannelInfo &ch = channels[c];
    PlotRequest request;
    request.output =
        channels.size() == 1 ? stem + ".png" : stem + "_" + std::to_string(c + 1) + ".png";
    request.sampleRate = rate;
    request.frequency = centre;
    // An integer channel brings the range of its own type; floating point has 0 there and takes
    // the option, or else 32767.
    request.fullScale = ch.fullScale > 0 ? ch.fullScale : options.fullScale.value_or(32767);
    // The marks belong to the samples of the first channel (a sink's first port).
    if (c == 0) request.marks = reader.marks();
    std::optional<Spectrum> sp = averagedSpectrum(reader, c, rate, request.fullScale);
    if (!sp) {
      term.out(options.modelPath + ": " + ch.name + ": " + std::to_string(ch.samples) +
               " samples, too few for a spectrum; no picture\n");
      // A channel that is too short does not fail the command: the others are still drawn and the
      // status stays 0.
      continue;
    }
    request.title = options.modelPath + ": " + ch.name;
    const TimeStretch shown = plotChannel(reader, c, *sp, request);
    std::string line = options.modelPath + ": " + ch.name + ": " +
                       strongestComponent(*sp, rate, centre) + "; " + std::to_string(ch.samples) +
                       " samples";
    if (rate > 0) {
      char text[40];
      // Whole rates are written out, as "%g" would turn 8000000 into "8e+06". The 1e15 limit keeps
      // the digits well inside `text`.
      std::snprintf(text, sizeof text, rate == std::floor(rate) && rate < 1e15 ? "%.0f" : "%g",
                    rate);
      line += std::string(" at ") + text + " samples/s";
    }
    if (!request.marks.empty()) {
      const std::string &label = request.marks[0].label;
      line += "; " + marksCounted(request.marks.size(), label) + ", " +
              std::to_string(shown.marks.size()) + " on the time plot from sample " +
              std::to_string(shown.start);
    }
    line += "; wrote " + request.output + "\n";
    term.out(line);
  }
  return 0;
}

}  // namespace orvane::sim
