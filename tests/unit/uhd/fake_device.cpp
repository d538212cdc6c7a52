// The fake radio of fake_device.h.
#include "fake_device.h"

#include <stdexcept>

namespace fake {

namespace {

// Plays a radio in memory: the device answers from one shared State and writes what it is asked
// into it, and the receive and transmit streams it makes hold that same State. A test therefore
// sets up the State first, makes calls through the layer, and reads the records back, even after
// device and streams are gone. Receive samples come from a counter in the State, so they run on
// from one stream to the next.
class FakeRx : public RxStream {
 public:
  FakeRx(std::shared_ptr<State> s, std::size_t channels) : s_(std::move(s)), channels_(channels) {}
  void start(bool now, double at) override { s_->starts.push_back({now, at}); }
  void stop() override { ++s_->stops; }
  std::size_t receive(const std::vector<Sample *> &buffers, std::size_t samples,
                      RxMetadata &metadata, double) override {
    // A buffer count that differs from the channels asked for at creation is a fault of the
    // caller, so it throws instead of being reported as a receive error.
    if (buffers.size() != channels_) throw std::logic_error("buffers per channel");
    // One queued event is used up per call. An error returns 0 samples and leaves the counter
    // alone, so the samples after an overflow continue without a gap; a queued none falls through
    // to the data.
    if (!s_->rxEvents.empty()) {
      metadata.error = s_->rxEvents.front();
      s_->rxEvents.pop_front();
      if (metadata.error != RxError::none) return 0;
    }
    // Channel c, sample t: I = c * 1000 + t, Q = -(that); at most 100 per call.
    const std::size_t n = std::min<std::size_t>(samples, 100);
    // The cap makes a longer read take several calls: 256 samples arrive as 100, 100 and 56.
    for (std::size_t t = 0; t < n; ++t) {
      for (std::size_t c = 0; c < channels_; ++c) {
        // The count wraps at 1000 to keep the channels' values apart: channel 0 gives 0 to 999,
        // channel 1 gives 1000 to 1999.
        const auto v = static_cast<std::int16_t>(c * 1000 + (s_->counter + t) % 1000);
        buffers[c][t] = Sample(v, static_cast<std::int16_t>(-v));
      }
    }
    s_->counter += n;
    metadata.error = RxError::none;
    return n;
  }

 private:
  std::shared_ptr<State> s_;
  std::size_t channels_;
};

class FakeTx : public TxStream {
 public:
  FakeTx(std::shared_ptr<State> s, std::size_t channels) : s_(std::move(s)) {
    // A new stream discards the samples that an earlier one recorded.
    s_->sent.assign(channels, {});
  }
  std::size_t send(const std::vector<const Sample *> &buffers, std::size_t samples,
                   bool startOfBurst, bool endOfBurst, double) override {
    s_->bursts.push_back({startOfBurst, endOfBurst});
    for (std::size_t c = 0; c < buffers.size(); ++c)
      s_->sent[c].insert(s_->sent[c].end(), buffers[c], buffers[c] + samples);
    return samples;
  }
  // Reading the flag clears it, so an underflow set by a test is reported once.
  bool underflowSinceLastAsked() override {
    const bool u = s_->underflow;
    s_->underflow = false;
    return u;
  }

 private:
  std::shared_ptr<State> s_;
};

class FakeDevice : public Device {
 public:
  explicit FakeDevice(std::shared_ptr<State> s) : s_(std::move(s)) { ++s_->made; }
  std::string serial() override { return s_->serial; }
  std::string product() override { return s_->product; }
  std::vector<FrontEnd> frontEnds(Direction d) override {
    return d == Direction::rx ? s_->rxFrontEnds : s_->txFrontEnds;
  }
  void useFrontEnds(Direction d, const std::string &spec) override {
    (d == Direction::rx ? s_->rxSpecs : s_->txSpecs).push_back(spec);
  }
  Range masterClockRange() override { return s_->clockRange; }
  double masterClock() override { return s_->clock; }
  void setMasterClock(double rate) override {
    // The refusal comes before the assignment, so the old clock stays in force.
    if (s_->clockLimit > 0 && rate > s_->clockLimit)
      throw std::runtime_error("master clock refused");
    s_->clock = rate;
  }
  double setRate(Direction d, double rate) override {
    // The DSP divides the master clock by a whole number.
    const double got = s_->clock / std::max(1.0, std::round(s_->clock / rate));
    (d == Direction::rx ? s_->rxRate : s_->txRate) = got;
    return got;
  }
  std::string rates(Direction) override { return "master clock / 1, 2, 3, ..."; }
  bool sharedLo() override { return s_->sharedLo; }
  Range gainRange(Direction, std::size_t) override { return s_->gains; }
  Range frequencyRange(Direction, std::size_t) override { return s_->frequencies; }
  void setGain(Direction, std::size_t, double gain) override { s_->gainsSet.push_back(gain); }
  TuneOutcome tune(Direction d, std::size_t channel, double target, double lo) override {
    s_->tunes.push_back({d, channel, target, lo});
    // An lo that is not finite leaves the choice to the radio, which goes straight to the target.
    // With a target of 110 MHz and an lo of 105 MHz the shift is -5 MHz on receive and +5 MHz on
    // transmit.
    const double rf = std::isfinite(lo) ? lo : target;
    const double dsp = d == Direction::rx ? rf - target : target - rf;
    return {rf, dsp, dsp};
  }
  std::vector<std::string> antennas(Direction, std::size_t) override { return s_->antennas; }
  void setAntenna(Direction, std::size_t, const std::string &) override {}
  double timeNow() override { return s_->time; }
  std::unique_ptr<RxStream> receiveStream(const std::vector<std::size_t> &channels,
                                          const std::string &wireFormat) override {
    // Thrown before the format is recorded, so wireFormat keeps the last one accepted.
    if (wireFormat == "sc8" && !s_->hasSc8) throw std::runtime_error("no sc8 conversion");
    s_->wireFormat = wireFormat;
    return std::make_unique<FakeRx>(s_, channels.size());
  }
  std::unique_ptr<TxStream> transmitStream(const std::vector<std::size_t> &channels) override {
    return std::make_unique<FakeTx>(s_, channels.size());
  }

 private:
  std::shared_ptr<State> s_;
};

}  // namespace

std::shared_ptr<Device> makeDevice(std::shared_ptr<State> state) {
  return std::make_shared<FakeDevice>(std::move(state));
}

}  // namespace fake
