// Spectra with FFTW and pictures with PLplot. FFTW because it is the FFT that SDR software uses
// (GNU Radio's own FFT blocks), packaged by Debian with its planner; PLplot because it draws
// scientific plots from C with no display, GUI toolkit or interpreter (its cairo driver writes
// PNG headless) and Debian packages it with that driver.
#include "spectrum.h"

#ifndef ORVANE_NO_PLOT
#include <fftw3.h>
#include <plplot/plplot.h>
#endif

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>

namespace orvane::sim {

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr std::size_t kMaxSegment = 4096, kMinSegment = 16, kMaxSegments = 64;

}  // namespace

std::string frequencyText(double hz, bool perSample) {
  char text[64];
  if (perSample) {
    std::snprintf(text, sizeof text, "%+.4f cycles/sample", hz);
    return text;
  }
  const double a = std::fabs(hz);
  if (a >= 1e6)
    std::snprintf(text, sizeof text, "%+.3f MHz", hz / 1e6);
  else if (a >= 1e3)
    std::snprintf(text, sizeof text, "%+.3f kHz", hz / 1e3);
  else
    std::snprintf(text, sizeof text, "%+.1f Hz", hz);
  return text;
}

std::string marksCounted(std::uint64_t count, const std::string &label) {
  return std::to_string(count) + " " + label + (count == 1 ? "" : "s") + " marked";
}

TimeStretch timeStretch(const std::vector<LossMark> &marks, std::size_t count) {
  TimeStretch t;
  for (const LossMark &m : marks)
    if (m.sample > 0) {
      // A quarter of the stretch before the first loss after the first sample, the rest after.
      t.start = m.sample > count / 4 ? m.sample - count / 4 : 0;
      break;
    }
  for (const LossMark &m : marks)
    if (m.sample >= t.start && m.sample < t.start + count) t.marks.push_back(m);
  return t;
}

#ifdef ORVANE_NO_PLOT
bool spectrumAvailable() { return false; }
std::optional<Spectrum> averagedSpectrum(RecordingReader &, std::size_t, double, double) {
  return std::nullopt;
}
TimeStretch plotChannel(RecordingReader &, std::size_t, const Spectrum &,
                        const PlotRequest &request) {
  throw ReadError(request.output + ": this build has no FFTW and PLplot, so it draws no pictures");
}
#else
bool spectrumAvailable() { return true; }

std::optional<Spectrum> averagedSpectrum(RecordingReader &reader, std::size_t channel,
                                         double sampleRate, double fullScale) {
  const std::uint64_t total = reader.channels().at(channel).samples;
  std::size_t n = kMaxSegment;
  while (n > kMinSegment && n > total) n /= 2;
  if (total < n) return std::nullopt;
  const std::size_t count =
      static_cast<std::size_t>(std::min<std::uint64_t>(kMaxSegments, total / n));
  // Segments start evenly over the channel, the last one ending at its end.
  const double spacing = count > 1 ? static_cast<double>(total - n) / (count - 1) : 0;

  std::vector<double> window(n), power(n, 0.0);
  double gain = 0;
  for (std::size_t i = 0; i < n; ++i) {
    window[i] = 0.5 - 0.5 * std::cos(2 * kPi * static_cast<double>(i) / static_cast<double>(n));
    gain += window[i];
  }
  fftw_complex *buffer = fftw_alloc_complex(n);
  fftw_plan plan =
      fftw_plan_dft_1d(static_cast<int>(n), buffer, buffer, FFTW_FORWARD, FFTW_ESTIMATE);
  std::size_t used = 0;
  for (std::size_t s = 0; s < count; ++s) {
    const auto start = static_cast<std::uint64_t>(std::llround(spacing * static_cast<double>(s)));
    std::vector<std::complex<double> > x = reader.read(channel, start, n);
    if (x.size() < n) break;
    for (std::size_t i = 0; i < n; ++i) {
      buffer[i][0] = x[i].real() * window[i];
      buffer[i][1] = x[i].imag() * window[i];
    }
    fftw_execute(plan);
    for (std::size_t k = 0; k < n; ++k)
      power[k] += buffer[k][0] * buffer[k][0] + buffer[k][1] * buffer[k][1];
    ++used;
  }
  fftw_destroy_plan(plan);
  fftw_free(buffer);
  if (used == 0) return std::nullopt;

  Spectrum sp;
  sp.segments = used;
  sp.size = n;
  const double norm = gain * gain * fullScale * fullScale * static_cast<double>(used);
  const double bin =
      sampleRate > 0 ? sampleRate / static_cast<double>(n) : 1.0 / static_cast<double>(n);
  std::size_t peak = 0;
  for (std::size_t j = 0; j < n; ++j) {
    // From the most negative frequency up: FFT bin (j + n/2) mod n.
    const std::size_t k = (j + n / 2) % n;
    sp.frequency.push_back((static_cast<double>(j) - static_cast<double>(n / 2)) * bin);
    sp.level.push_back(10 * std::log10(std::max(power[k] / norm, 1e-30)));
    if (sp.level[j] > sp.level[peak]) peak = j;
  }
  // A parabola through the peak and its neighbours (in dB) places the component between bins.
  double delta = 0, level = sp.level[peak];
  if (peak > 0 && peak + 1 < n) {
    const double a = sp.level[peak - 1], b = sp.level[peak], c = sp.level[peak + 1];
    const double d = a - 2 * b + c;
    if (d < 0) {
      delta = 0.5 * (a - c) / d;
      level = b - 0.25 * (a - c) * delta;
    }
  }
  sp.peakOffset = sp.frequency[peak] + delta * bin;
  sp.peakLevel = level;
  return sp;
}

namespace {

void axisRange(const std::vector<double> &v, double *lo, double *hi) {
  *lo = *std::min_element(v.begin(), v.end());
  *hi = *std::max_element(v.begin(), v.end());
  if (*hi - *lo < 1e-12) {
    *lo -= 1;
    *hi += 1;
  }
}

}  // namespace

TimeStretch plotChannel(RecordingReader &reader, std::size_t channel, const Spectrum &spectrum,
                        const PlotRequest &request) {
  {
    std::ofstream probe(request.output, std::ios::binary | std::ios::trunc);
    if (!probe) throw ReadError(request.output + ": cannot write the picture");
  }
  const bool perSample = request.sampleRate <= 0;
  // Frequency axis: absolute in MHz around a known centre, else the offset in kHz (or cycles
  // per sample without a rate).
  std::vector<PLFLT> fx, fy(spectrum.level.begin(), spectrum.level.end());
  double scale = 1e-3;
  std::string fLabel = "Frequency offset (kHz)";
  double centre = 0;
  if (perSample) {
    scale = 1;
    fLabel = "Frequency (cycles/sample)";
  } else if (request.frequency) {
    scale = 1e-6;
    centre = *request.frequency;
    fLabel = "Frequency (MHz)";
  }
  for (double f : spectrum.frequency) fx.push_back((centre + f) * scale);

  // A short stretch of I and Q: about eight periods of the strongest component, 64 to 1000
  // samples.
  std::size_t stretch = 200;
  if (spectrum.peakOffset != 0) {
    const double period = perSample ? 1.0 / std::fabs(spectrum.peakOffset)
                                    : request.sampleRate / std::fabs(spectrum.peakOffset);
    stretch = static_cast<std::size_t>(std::clamp(8 * period, 64.0, 1000.0));
  }
  const TimeStretch shown = timeStretch(request.marks, stretch);
  std::vector<std::complex<double> > x = reader.read(channel, shown.start, stretch);
  std::vector<PLFLT> t, i, q;
  const double tScale = perSample ? 1.0 : 1e6 / request.sampleRate;
  // From a sample well into the recording, time counts from that sample (the axis would
  // otherwise show one long number at every tick).
  for (std::size_t k = 0; k < x.size(); ++k) {
    t.push_back(static_cast<double>(k) * tScale);
    i.push_back(x[k].real());
    q.push_back(x[k].imag());
  }

  plsdev("pngcairo");
  plsfnam(request.output.c_str());
  plspage(0, 0, 1000, 750, 0, 0);
  plscol0(0, 255, 255, 255);  // background
  plscol0(1, 0, 0, 0);        // axes and text
  plscol0(2, 31, 119, 180);   // spectrum, I
  plscol0(3, 214, 39, 40);    // Q, the strongest component
  plscol0(4, 255, 127, 14);   // overruns and underruns
  plinit();
  pladv(0);
  plschr(0, 0.8);

  double lo, hi, ylo, yhi;
  axisRange(fx, &lo, &hi);
  axisRange(fy, &ylo, &yhi);
  ylo = std::max(ylo, yhi - 140);
  plcol0(1);
  plvpor(0.09, 0.97, 0.56, 0.92);
  plwind(lo, hi, ylo - 3, yhi + 5);
  plbox("bcnstg", 0, 0, "bcnstvg", 0, 0);
  pllab(fLabel.c_str(), "Power (dBFS)", request.title.c_str());
  plcol0(2);
  plline(static_cast<PLINT>(fx.size()), fx.data(), fy.data());
  plcol0(3);
  PLFLT px = (centre + spectrum.peakOffset) * scale, py = spectrum.peakLevel;
  plpoin(1, &px, &py, 9);
  char note[96];
  std::snprintf(note, sizeof note, "strongest %s, %.1f dB",
                frequencyText(spectrum.peakOffset, perSample).c_str(), spectrum.peakLevel);
  plmtex("t", -1.5, 0.98, 1.0, note);

  if (!t.empty()) {
    std::vector<PLFLT> both(i);
    both.insert(both.end(), q.begin(), q.end());
    axisRange(t, &lo, &hi);
    axisRange(both, &ylo, &yhi);
    const double pad = 0.08 * (yhi - ylo);
    plcol0(1);
    plvpor(0.09, 0.97, 0.08, 0.40);
    plwind(lo, hi, ylo - pad, yhi + pad);
    plbox("bcnst", 0, 0, "bcnstv", 0, 0);
    const std::string from = shown.start == 0
                                 ? std::string("I and Q from the first sample")
                                 : "I and Q from sample " + std::to_string(shown.start);
    const std::string axis =
        std::string(perSample ? "Sample" : "Time (us)") +
        (shown.start == 0 ? "" : " from sample " + std::to_string(shown.start));
    pllab(axis.c_str(), "Value", from.c_str());
    // Each loss a dashed line at its first sample after the gap.
    plcol0(4);
    pllsty(2);
    for (const LossMark &m : shown.marks) {
      const double x = static_cast<double>(m.sample - shown.start) * tScale;
      PLFLT mx[2] = {x, x};
      PLFLT my[2] = {ylo - pad, yhi + pad};
      plline(2, mx, my);
    }
    pllsty(1);
    if (!request.marks.empty()) {
      const std::string label = request.marks[0].label;
      const std::string text = marksCounted(request.marks.size(), label) + ", " +
                               std::to_string(shown.marks.size()) + " in this stretch";
      plmtex("t", -1.5, 0.02, 0.0, text.c_str());
    }
    plcol0(2);
    plline(static_cast<PLINT>(t.size()), t.data(), i.data());
    plmtex("t", -1.5, 0.9, 1.0, "I");
    plcol0(3);
    plline(static_cast<PLINT>(t.size()), t.data(), q.data());
    plmtex("t", -1.5, 0.95, 1.0, "Q");
  }
  plend();
  std::ifstream written(request.output, std::ios::binary | std::ios::ate);
  if (!written || written.tellg() <= 0)
    throw ReadError(request.output + ": the picture was not written");
  return shown;
}
#endif

}  // namespace orvane::sim

#if defined(__SANITIZE_ADDRESS__) && !defined(ORVANE_NO_PLOT)
// PLplot loads its cairo driver through libltdl, and cairo's fonts come from fontconfig; both keep
// caches for the life of the process that no call frees. The leak checker of a sanitizer build
// leaves those two libraries' own allocations out; every other leak still fails the run.
extern "C" const char *__lsan_default_suppressions() {
  return "leak:libfontconfig.so\nleak:libltdl.so\n";
}
#endif
