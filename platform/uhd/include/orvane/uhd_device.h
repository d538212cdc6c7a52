// The narrow device interface the layer over UHD works through: the dozen calls of
// uhd::usrp::multi_usrp (and its streamers) it makes, in its own terms. The library implements
// it over multi_usrp (multi_usrp_device.cpp); unit tests implement it with a fake and hand the
// layer their devices through setDeviceFactory. System code never includes this header.
#ifndef ORVANE_UHD_DEVICE_H
#define ORVANE_UHD_DEVICE_H

#include <complex>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace orvane {
namespace uhd_layer {

enum class Direction { rx, tx };

// A continuous span of values (UHD's meta_range_t, start to stop; step 0 = any value).
struct Range {
  double min = 0;
  double max = 0;
  double step = 0;
};

// One front end of the radio's default subdevice spec: the slot it sits in ("A", "B"),
// its name within the slot ("0", "A", ...), UHD's name for it and its board id (-1 unknown).
struct FrontEnd {
  std::string slot;
  std::string name;
  std::string displayName;
  int id = -1;
};

// What a tune request gave: the RF (LO) frequency and the DSP shift asked for and reached.
struct TuneOutcome {
  double rfFrequency = 0;
  double dspTarget = 0;
  double dspActual = 0;
};

// The receive metadata the layer reads (UHD's rx_metadata_t error codes).
enum class RxError { none, timeout, overflow, other };
struct RxMetadata {
  RxError error = RxError::none;
  std::string text;  // UHD's description of an error
};

using Sample = std::complex<std::int16_t>;  // sc16, as UHD's host format "sc16"

class RxStream {
 public:
  virtual ~RxStream() = default;
  // Continuous streaming from now, or from radio time `at` (UHD refuses "now" on two or more
  // channels).
  virtual void start(bool now, double at) = 0;
  virtual void stop() = 0;
  // Up to `samples` samples per channel into one buffer per channel.
  virtual std::size_t receive(const std::vector<Sample *> &buffers, std::size_t samples,
                              RxMetadata &metadata, double timeout) = 0;
};

class TxStream {
 public:
  virtual ~TxStream() = default;
  virtual std::size_t send(const std::vector<const Sample *> &buffers, std::size_t samples,
                           bool startOfBurst, bool endOfBurst, double timeout) = 0;
  // Whether an underflow event (UHD's EVENT_CODE_UNDERFLOW or _IN_PACKET) arrived since the last
  // call; reads the asynchronous messages that are there without waiting.
  virtual bool underflowSinceLastAsked() = 0;
};

class Device {
 public:
  virtual ~Device() = default;

  virtual std::string serial() = 0;
  virtual std::string product() = 0;  // UHD's motherboard name, e.g. "E320", "B210", "USRP1"
  // The front ends of the default subdevice spec of a direction, in its order.
  virtual std::vector<FrontEnd> frontEnds(Direction direction) = 0;
  // The subdevice spec ("A:0 A:1"): channel k is its k-th front end.
  virtual void useFrontEnds(Direction direction, const std::string &spec) = 0;

  virtual Range masterClockRange() = 0;
  virtual double masterClock() = 0;
  virtual void setMasterClock(double rate) = 0;
  // Sets the sample rate of every channel; returns the rate the radio runs at.
  virtual double setRate(Direction direction, double rate) = 0;
  // The rates the radio offers, as UHD prints them.
  virtual std::string rates(Direction direction) = 0;
  // Whether the receive channels share one LO (the AD9361 radios: B2xx, E3xx).
  virtual bool sharedLo() = 0;

  virtual Range gainRange(Direction direction, std::size_t channel) = 0;
  virtual Range frequencyRange(Direction direction, std::size_t channel) = 0;
  virtual void setGain(Direction direction, std::size_t channel, double gain) = 0;
  // Tunes a channel to `target`; with a finite `lo`, the LO there and the rest by DSP.
  virtual TuneOutcome tune(Direction direction, std::size_t channel, double target, double lo) = 0;
  virtual std::vector<std::string> antennas(Direction direction, std::size_t channel) = 0;
  virtual void setAntenna(Direction direction, std::size_t channel, const std::string &name) = 0;

  virtual double timeNow() = 0;
  // Streams over the channels given, with the wire format ("sc16", "sc8"); throws when the
  // radio has no such format.
  virtual std::unique_ptr<RxStream> receiveStream(const std::vector<std::size_t> &channels,
                                                  const std::string &wireFormat) = 0;
  virtual std::unique_ptr<TxStream> transmitStream(const std::vector<std::size_t> &channels) = 0;
};

// Makes the device for UHD device arguments ("addr=192.168.10.2"); throws with UHD's reason.
using DeviceFactory = std::function<std::shared_ptr<Device>(const std::string &arguments)>;

// For tests: the factory the layer uses from now on (an empty one restores multi_usrp's). Radio
// N is then the N-th entry of ORVANE_UHD_DEVICES, which a test sets; nothing searches for radios.
void setDeviceFactory(DeviceFactory factory);

// The layer's per-frame work, exposed for tests and the benchmark.
// Receive: one buffer per channel into libusrp's layout (sample t of channel c at t * C + c,
// each I then Q, 16-bit little endian), or with `shift` > 0 into 8-bit values (I, Q bytes), the
// rounded 16-bit value shifted right by `shift`, saturated.
void interleave(const std::vector<const Sample *> &channels, std::size_t samples, void *out);
void interleaveNarrow(const std::vector<const Sample *> &channels, std::size_t samples, int shift,
                      void *out);
// Transmit: libusrp's layout into one buffer per channel.
void deinterleave(const void *in, std::size_t samples, const std::vector<Sample *> &channels);

}  // namespace uhd_layer
}  // namespace orvane

#endif
