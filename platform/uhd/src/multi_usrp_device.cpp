// The layer's device interface over uhd::usrp::multi_usrp: each call is one or two of
// multi_usrp's, so the rules above it (ranges, rates, LO sharing, mux words) are the layer's and
// are tested over a fake.
#include "multi_usrp_device.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <mutex>
#include <uhd/device.hpp>
#include <uhd/stream.hpp>
#include <uhd/types/metadata.hpp>
#include <uhd/types/tune_request.hpp>
#include <uhd/usrp/multi_usrp.hpp>
#include <uhd/utils/log.hpp>

#include "layer.h"

namespace orvane {
namespace uhd_layer {

namespace {

// Carries the layer's device calls over to UHD and turns UHD's answers into the layer's own types.
// A device is made from an argument string and reads its front ends from the subdevice spec in
// force on motherboard 0. useFrontEnds replaces that spec, so a channel number in the later gain,
// tune, antenna and stream calls is a position in the spec set last. The streams it hands out hold
// UHD streamers and reduce their metadata to an error kind or an underflow flag. No lock is taken
// here: callers that share a device have to serialize its calls themselves. The search for radios
// yields argument strings from which such a device can be made.
Range spanOf(const uhd::meta_range_t &range) { return {range.start(), range.stop(), range.step()}; }

// "Basic RX (0x0001)", "0x0110", "272": the number in it, or -1.
int boardId(const std::string &text) {
  // A hexadecimal number counts wherever it stands in the text. For "Basic RX (0x0001)" the parse
  // begins at "0001)" and stops at the bracket, giving 1.
  const auto hex = text.find("0x");
  try {
    if (hex != std::string::npos)
      return static_cast<int>(std::stoul(text.substr(hex + 2), nullptr, 16));
    // Decimal is tried only when the text begins with a digit, so a bare board name falls through
    // to -1. The cast is needed because isdigit is undefined for negative char values.
    if (!text.empty() && std::isdigit(static_cast<unsigned char>(text[0])))
      return static_cast<int>(std::stoul(text));
  } catch (const std::exception &) {
  }
  // Text without a number ends here, and so does a number stoul cannot parse or hold, since its
  // exception is swallowed above.
  return -1;
}

// Holds a receive streamer and remembers in running_ whether a stop command is still owed to the
// radio.
class MultiUsrpRxStream : public RxStream {
 public:
  explicit MultiUsrpRxStream(uhd::rx_streamer::sptr s) : stream_(std::move(s)) {}
  // An exception leaving a destructor would end the process, so a failing stop is swallowed here.
  ~MultiUsrpRxStream() override {
    try {
      if (running_) stop();
    } catch (...) {
    }
  }
  // With `now` set, `at` is ignored. Otherwise `at` is in seconds on the device's own clock, the
  // one timeNow reads.
  void start(bool now, double at) override {
    uhd::stream_cmd_t cmd(uhd::stream_cmd_t::STREAM_MODE_START_CONTINUOUS);
    cmd.stream_now = now;
    if (!now) cmd.time_spec = uhd::time_spec_t(at);
    stream_->issue_stream_cmd(cmd);
    // Set only after the command went out, so when issuing it throws the destructor has nothing to
    // stop.
    running_ = true;
  }
  void stop() override {
    // Cleared before the command, so a stop that throws is not tried a second time by the
    // destructor.
    running_ = false;
    stream_->issue_stream_cmd(uhd::stream_cmd_t(uhd::stream_cmd_t::STREAM_MODE_STOP_CONTINUOUS));
  }
  // Takes one buffer per channel, each with room for `samples`, and returns the samples written to
  // each of them, which can be fewer than asked.
  std::size_t receive(const std::vector<Sample *> &buffers, std::size_t samples,
                      RxMetadata &metadata, double timeout) override {
    std::vector<void *> to(buffers.begin(), buffers.end());
    uhd::rx_metadata_t md;
    // The final false lets recv go on over several packets until the buffers are full, an error
    // comes or the timeout runs out.
    const std::size_t n = stream_->recv(to, samples, md, timeout, false);
    // The count is returned whatever the error is, so the caller has to add it up before acting on
    // the error. Only the default case fills in a text.
    switch (md.error_code) {
      case uhd::rx_metadata_t::ERROR_CODE_NONE:
        metadata.error = RxError::none;
        break;
      case uhd::rx_metadata_t::ERROR_CODE_TIMEOUT:
        metadata.error = RxError::timeout;
        break;
      case uhd::rx_metadata_t::ERROR_CODE_OVERFLOW:
        metadata.error = RxError::overflow;
        break;
      default:
        metadata.error = RxError::other;
        metadata.text = md.strerror();
    }
    return n;
  }

 private:
  uhd::rx_streamer::sptr stream_;
  bool running_ = false;
};

class MultiUsrpTxStream : public TxStream {
 public:
  explicit MultiUsrpTxStream(uhd::tx_streamer::sptr s) : stream_(std::move(s)) {}
  // Returns the samples taken per channel, fewer than asked when the timeout runs out. A call with
  // no samples and endOfBurst set just closes the burst.
  std::size_t send(const std::vector<const Sample *> &buffers, std::size_t samples,
                   bool startOfBurst, bool endOfBurst, double timeout) override {
    std::vector<const void *> from(buffers.begin(), buffers.end());
    uhd::tx_metadata_t md;
    md.start_of_burst = startOfBurst;
    md.end_of_burst = endOfBurst;
    return stream_->send(from, samples, md, timeout);
  }
  bool underflowSinceLastAsked() override {
    bool seen = false;
    uhd::async_metadata_t md;
    // A zero timeout empties the queue without waiting. Messages read here are gone, so an
    // underflow is reported once, and events of other kinds are dropped.
    while (stream_->recv_async_msg(md, 0.0)) {
      if (md.event_code == uhd::async_metadata_t::EVENT_CODE_UNDERFLOW ||
          md.event_code == uhd::async_metadata_t::EVENT_CODE_UNDERFLOW_IN_PACKET)
        seen = true;
    }
    return seen;
  }

 private:
  uhd::tx_streamer::sptr stream_;
};

class MultiUsrpDevice : public Device {
 public:
  explicit MultiUsrpDevice(const std::string &arguments)
      : usrp_(uhd::usrp::multi_usrp::make(uhd::device_addr_t(arguments))) {}

  std::string serial() override { return usrp_->get_usrp_rx_info(0).get("mboard_serial", ""); }
  std::string product() override { return usrp_->get_mboard_name(0); }

  // The index c serves both as position in the spec and as channel number, which agree because the
  // spec is motherboard 0's and its channels are numbered first.
  std::vector<FrontEnd> frontEnds(Direction d) override {
    const uhd::usrp::subdev_spec_t spec =
        d == Direction::rx ? usrp_->get_rx_subdev_spec(0) : usrp_->get_tx_subdev_spec(0);
    std::vector<FrontEnd> out;
    for (std::size_t c = 0; c < spec.size(); ++c) {
      FrontEnd fe;
      fe.slot = spec[c].db_name;
      fe.name = spec[c].sd_name;
      if (d == Direction::rx) {
        fe.displayName = usrp_->get_rx_subdev_name(c);
        // A missing key gives an empty text, which boardId turns into -1.
        fe.id = boardId(usrp_->get_usrp_rx_info(c).get("rx_id", ""));
      } else {
        fe.displayName = usrp_->get_tx_subdev_name(c);
        fe.id = boardId(usrp_->get_usrp_tx_info(c).get("tx_id", ""));
      }
      out.push_back(fe);
    }
    return out;
  }
  // Takes a spec such as "A:0 A:1". Channel numbers mean something else afterwards, so settings
  // made per channel have to be applied again by the caller.
  void useFrontEnds(Direction d, const std::string &spec) override {
    if (d == Direction::rx)
      usrp_->set_rx_subdev_spec(uhd::usrp::subdev_spec_t(spec), 0);
    else
      usrp_->set_tx_subdev_spec(uhd::usrp::subdev_spec_t(spec), 0);
  }

  Range masterClockRange() override { return spanOf(usrp_->get_master_clock_rate_range(0)); }
  double masterClock() override { return usrp_->get_master_clock_rate(0); }
  void setMasterClock(double rate) override { usrp_->set_master_clock_rate(rate); }
  // The rate goes to all channels, and the value returned is what channel 0 then reports. UHD may
  // settle on another rate than the one asked, so the caller has to compare.
  double setRate(Direction d, double rate) override {
    if (d == Direction::rx) {
      usrp_->set_rx_rate(rate);
      return usrp_->get_rx_rate(0);
    }
    usrp_->set_tx_rate(rate);
    return usrp_->get_tx_rate(0);
  }
  std::string rates(Direction d) override {
    const uhd::meta_range_t r =
        d == Direction::rx ? usrp_->get_rx_rates(0) : usrp_->get_tx_rates(0);
    // to_pp_string ends each range with a newline of its own: the report adds the line's end.
    std::string text = r.to_pp_string();
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    return text;
  }
  bool sharedLo() override {
    // The AD9361 radios: one receive LO for both channels.
    const std::string name = product();
    // rfind from position 0 is a prefix test: "B210" matches and "X310" does not.
    return name.rfind("B2", 0) == 0 || name.rfind("E3", 0) == 0;
  }

  Range gainRange(Direction d, std::size_t c) override {
    return spanOf(d == Direction::rx ? usrp_->get_rx_gain_range(c) : usrp_->get_tx_gain_range(c));
  }
  // spanOf keeps only the outer bounds and the step, so a gap between two of UHD's sub-ranges is
  // not visible to the caller.
  Range frequencyRange(Direction d, std::size_t c) override {
    return spanOf(d == Direction::rx ? usrp_->get_rx_freq_range(c) : usrp_->get_tx_freq_range(c));
  }
  void setGain(Direction d, std::size_t c, double gain) override {
    if (d == Direction::rx)
      usrp_->set_rx_gain(gain, c);
    else
      usrp_->set_tx_gain(gain, c);
  }
  // A NaN `lo` leaves the split between LO and DSP to UHD. A finite one pins the LO and the DSP
  // covers the rest: target 100.1 MHz with lo 100 MHz leaves 0.1 MHz to the DSP.
  TuneOutcome tune(Direction d, std::size_t c, double target, double lo) override {
    uhd::tune_request_t request(target);
    if (std::isfinite(lo)) {
      request.rf_freq_policy = uhd::tune_request_t::POLICY_MANUAL;
      request.rf_freq = lo;
    }
    const uhd::tune_result_t r =
        d == Direction::rx ? usrp_->set_rx_freq(request, c) : usrp_->set_tx_freq(request, c);
    // The DSP shift asked for and the one reached are both returned, so that the caller can work
    // out the residual error.
    return {r.actual_rf_freq, r.target_dsp_freq, r.actual_dsp_freq};
  }
  std::vector<std::string> antennas(Direction d, std::size_t c) override {
    return d == Direction::rx ? usrp_->get_rx_antennas(c) : usrp_->get_tx_antennas(c);
  }
  void setAntenna(Direction d, std::size_t c, const std::string &name) override {
    if (d == Direction::rx)
      usrp_->set_rx_antenna(name, c);
    else
      usrp_->set_tx_antenna(name, c);
  }

  double timeNow() override { return usrp_->get_time_now(0).get_real_secs(); }
  std::unique_ptr<RxStream> receiveStream(const std::vector<std::size_t> &channels,
                                          const std::string &wireFormat) override {
    // The first format is the one in host memory. It stays 16-bit whatever travels on the wire, so
    // the buffers are Samples even with an 8-bit wire format.
    uhd::stream_args_t args("sc16", wireFormat);
    args.channels = channels;
    return std::make_unique<MultiUsrpRxStream>(usrp_->get_rx_stream(args));
  }
  std::unique_ptr<TxStream> transmitStream(const std::vector<std::size_t> &channels) override {
    uhd::stream_args_t args("sc16", "sc16");
    args.channels = channels;
    return std::make_unique<MultiUsrpTxStream>(usrp_->get_tx_stream(args));
  }

 private:
  uhd::usrp::multi_usrp::sptr usrp_;
};

}  // namespace

std::shared_ptr<Device> makeMultiUsrpDevice(const std::string &arguments) {
  return std::make_shared<MultiUsrpDevice>(arguments);
}

std::vector<std::string> findDevices() {
  uhd::device_addrs_t found = uhd::device::find(uhd::device_addr_t(""), uhd::device::USRP);
  // Serials compare as text, so "10" comes before "9", and radios without one come first. The
  // fixed order lets a radio number mean the same radio as long as the same radios are attached.
  std::sort(found.begin(), found.end(),
            [](const uhd::device_addr_t &a, const uhd::device_addr_t &b) {
              return a.get("serial", "") < b.get("serial", "");
            });
  // A radio by its type and serial only: what find adds besides (claimed=..., addresses) changes
  // while the radio is open, and the layer keeps one device per argument string.
  std::vector<std::string> out;
  for (const uhd::device_addr_t &addr : found) {
    // With no serial to tell the radio by, the whole of what UHD found is kept.
    if (!addr.has_key("serial")) {
      out.push_back(addr.to_string());
      continue;
    }
    uhd::device_addr_t stable;
    if (addr.has_key("type")) stable["type"] = addr["type"];
    stable["serial"] = addr["serial"];
    out.push_back(stable.to_string());
  }
  return out;
}

void setUpUhdLogging() {
  static std::once_flag once;
  // Running once also means that a later call does not undo a console level set in the meantime.
  std::call_once(once, [] {
    // UHD's own variable wins; otherwise its banner and informational lines stay quiet, and its
    // warnings and errors reach standard error (the command window, through orvane_console).
    if (std::getenv("UHD_LOG_CONSOLE_LEVEL") == nullptr)
      uhd::log::set_console_level(uhd::log::warning);
  });
}

}  // namespace uhd_layer
}  // namespace orvane
