// Streams of a radio object: timed starts of two or more channels, libusrp's read and write
// rules (lengths in 512-byte units, nothing before start) over UHD's streamers, the overrun and
// underrun flags from UHD's metadata, and the per-frame work between libusrp's interleaved layout
// and UHD's buffer per channel.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "layer.h"

namespace orvane {
namespace uhd_layer {

// Runs a radio object's stream and moves samples between one interleaved buffer of the caller and
// a buffer per channel. start makes the streamer for the selected front ends, read fills the
// channel buffers and then interleaves them, write splits the caller's data and then sends it, and
// stop ends the stream and drops the streamer. start and stop hold the radio's mutex. read and
// write do not, and they fail unless start has made the streamer of their direction. They share
// channelBuffers, which start sets to one entry per channel.
void interleave(const std::vector<const Sample *> &channels, std::size_t samples, void *out) {
  Sample *to = static_cast<Sample *>(out);
  const std::size_t count = channels.size();
  if (count == 1) {
    // With one channel both layouts are the same, so a plain copy does.
    std::memcpy(to, channels[0], samples * sizeof(Sample));
    return;
  }
  if (count == 2) {
    const Sample *a = channels[0], *b = channels[1];
    for (std::size_t t = 0; t < samples; ++t) {
      to[2 * t] = a[t];
      to[2 * t + 1] = b[t];
    }
    return;
  }
  // Sample t of channel c lands at t * count + c: with four channels, t = 2 and c = 1 go to index
  // 9.
  for (std::size_t t = 0; t < samples; ++t)
    for (std::size_t c = 0; c < count; ++c) to[t * count + c] = channels[c][t];
}

void interleaveNarrow(const std::vector<const Sample *> &channels, std::size_t samples, int shift,
                      void *out) {
  std::int8_t *to = static_cast<std::int8_t *>(out);
  const std::size_t count = channels.size();
  // Half of the divisor is added so that the shift rounds to nearest: with shift 8, 384 becomes
  // 512 >> 8 = 2 and 383 becomes 511 >> 8 = 1. Shift 0 is kept apart because shifting by -1 is
  // undefined.
  const int round = shift > 0 ? 1 << (shift - 1) : 0;
  auto narrow = [&](std::int16_t v) {
    // The sum is made in int, as it can pass the 16-bit range: 32767 + 128 = 32895, which shifted
    // by 8 is 128 and is then clamped to 127.
    const int x = (static_cast<int>(v) + round) >> shift;
    return static_cast<std::int8_t>(std::min(127, std::max(-128, x)));
  };
  for (std::size_t t = 0; t < samples; ++t) {
    for (std::size_t c = 0; c < count; ++c) {
      const Sample s = channels[c][t];
      // Each sample takes two bytes, real part first: with two channels, t = 1 and c = 1 go to
      // bytes 6 and 7.
      to[2 * (t * count + c)] = narrow(s.real());
      to[2 * (t * count + c) + 1] = narrow(s.imag());
    }
  }
}

void deinterleave(const void *in, std::size_t samples, const std::vector<Sample *> &channels) {
  const Sample *from = static_cast<const Sample *>(in);
  const std::size_t count = channels.size();
  if (count == 1) {
    std::memcpy(channels[0], from, samples * sizeof(Sample));
    return;
  }
  for (std::size_t t = 0; t < samples; ++t)
    for (std::size_t c = 0; c < count; ++c) channels[c][t] = from[t * count + c];
}

}  // namespace uhd_layer

namespace usrp_backend {

using namespace uhd_layer;

namespace {

constexpr int kUsbPacketBytes = 512;

bool lengthFits(const char *call, int len) {
  // The sign is tested by itself because -512 % 512 is 0 too. A length of zero passes.
  if (len >= 0 && len % kUsbPacketBytes == 0) return true;
  std::fprintf(stderr, "%s: len (%d) not a multiple of %d\n", call, len, kUsbPacketBytes);
  return false;
}

}  // namespace

bool Interface::start() {
  std::lock_guard<std::mutex> lock(radio->mutex);
  if (started) return true;
  Device &device = *radio->device;
  std::vector<std::size_t> channels;
  // The streamer's channels are positions in `selected`, not indices into frontEnds, as the
  // subdevice spec lists just the selected ones.
  for (std::size_t c = 0; c < selected.size(); ++c) channels.push_back(c);
  channelBuffers.assign(channels.size(), {});
  try {
    if (direction == Direction::rx) {
      try {
        rxStream = device.receiveStream(channels, wireFormat);
      } catch (const std::exception &e) {
        // When 16 bits were already asked for there is nothing to fall back to, so the outer
        // handler reports the failure.
        if (wireFormat == "sc16") throw;
        // No 8-bit wire format on this radio: 16-bit values, made 8-bit here.
        wireFormat = "sc16";
        rxStream = device.receiveStream(channels, wireFormat);
      }
      // UHD refuses "now" on a streamer of two or more channels: a timed start then.
      if (channels.size() > 1)
        rxStream->start(false, device.timeNow() + kTimedStartDelay);
      else
        rxStream->start(true, 0);
    } else {
      txStream = device.transmitStream(channels);
      firstSend = true;
    }
  } catch (const std::exception &e) {
    report(number, std::string("could not start streaming: ") + e.what());
    rxStream.reset();
    txStream.reset();
    return false;
  }
  started = true;
  return true;
}

bool Interface::stop() {
  std::lock_guard<std::mutex> lock(radio->mutex);
  if (!started) return true;
  // Cleared before the radio is called, so the object counts as stopped even if the radio reports
  // an error.
  started = false;
  bool ok = true;
  try {
    // Nothing is drained: what the radio still sends is dropped with the streamer.
    if (rxStream) rxStream->stop();
    // An end of burst is due only when a send has opened one. The channel pointers may share one
    // sample because the length sent is 0.
    if (txStream && !firstSend) {
      const Sample zero{};
      const std::vector<const Sample *> none(selected.size(), &zero);
      txStream->send(none, 0, false, true, kStreamTimeout);
    }
  } catch (const std::exception &e) {
    report(number, std::string("could not stop streaming: ") + e.what());
    ok = false;
  }
  rxStream.reset();
  txStream.reset();
  return ok;
}

int Interface::read(void *buf, int len, bool *overrun) {
  if (overrun) *overrun = false;
  if (!lengthFits("usrp_basic_rx::read", len)) return -1;
  if (!started || !rxStream) return -1;
  const std::size_t count = selected.size();
  const std::size_t bytesPerSample = width == 8 ? 2 : 4;
  // Samples per channel: 4096 bytes of 16-bit values on two channels are 4096 / 8 = 512.
  const std::size_t samples = static_cast<std::size_t>(len) / (count * bytesPerSample);
  for (auto &b : channelBuffers) b.resize(samples);
  std::size_t got = 0;
  // The first wait also covers the delay of a timed start, 1.1 s in all. Once samples have come it
  // drops to 1 s.
  double timeout = kStreamTimeout + kTimedStartDelay;
  while (got < samples) {
    std::vector<Sample *> at;
    for (auto &b : channelBuffers) at.push_back(b.data() + got);
    RxMetadata md;
    const std::size_t n = rxStream->receive(at, samples - got, md, timeout);
    // Counted before the error is looked at, so samples that came along with an overflow are kept.
    got += n;
    if (md.error == RxError::overflow) {
      if (overrun) *overrun = true;  // samples were lost; the stream goes on
      continue;
    }
    if (md.error == RxError::timeout) {
      char line[160];
      std::snprintf(line, sizeof line, "reading timed out: no samples came within %g s", timeout);
      report(number, line);
      // Samples already received in this call are not handed out when it fails.
      return -1;
    }
    if (md.error != RxError::none) {
      report(number, "reading failed: " + md.text);
      return -1;
    }
    timeout = kStreamTimeout;
  }
  std::vector<const Sample *> from;
  for (auto &b : channelBuffers) from.push_back(b.data());
  if (width == 8)
    interleaveNarrow(from, samples, shift, buf);
  else
    interleave(from, samples, buf);
  return len;
}

int Interface::write(const void *buf, int len, bool *underrun) {
  if (underrun) *underrun = false;
  if (!lengthFits("usrp_basic_tx::write", len)) return -1;
  if (!started || !txStream) return -1;
  const std::size_t count = selected.size();
  // Transmit samples are 16-bit pairs, 4 bytes each, whatever `width` says.
  const std::size_t samples = static_cast<std::size_t>(len) / (count * 4);
  for (auto &b : channelBuffers) b.resize(samples);
  std::vector<Sample *> to;
  for (auto &b : channelBuffers) to.push_back(b.data());
  deinterleave(buf, samples, to);
  std::size_t sent = 0;
  try {
    while (sent < samples) {
      std::vector<const Sample *> from;
      for (auto &b : channelBuffers) from.push_back(b.data() + sent);
      const std::size_t n = txStream->send(from, samples - sent, firstSend, false, kStreamTimeout);
      // Reported as a failure even if earlier rounds of this call have already sent part of the
      // data.
      if (n == 0) {
        report(number, "writing timed out: the radio took no samples within 1 s");
        return -1;
      }
      // Cleared only after samples were taken, so a first send that times out carries the start of
      // burst again next time.
      firstSend = false;
      sent += n;
    }
    // Asking empties the event queue, so without a flag to fill it is left for a later write that
    // has one.
    if (underrun) *underrun = txStream->underflowSinceLastAsked();
  } catch (const std::exception &e) {
    report(number, std::string("writing failed: ") + e.what());
    return -1;
  }
  return len;
}

}  // namespace usrp_backend
}  // namespace orvane
