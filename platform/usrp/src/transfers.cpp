// The sample transfers of the simulated USRP1: starting and stopping an endpoint, and read /
// write with libusrp's rules (the 512-byte unit, the endpoint that must run, the sticky overrun /
// underrun bit polled every 0.1 s of stream), the USB's 32 MB/s shared by both directions, the
// faults tests inject, a radio unplugged from the USB, and in real-time mode the pacing of the
// radio's clock.
#include <optional>

#include "messages.h"
#include "receive_signal.h"
#include "sim.h"

namespace orvane {
namespace usrp_sim {
namespace detail {

namespace {

// Share of its demand that the USB gives the radio: 1 below 32 MB/s in total, less above.
double usbShareOf(const Radio &radio) {
  double total = 0;
  if (streaming(radio.rx)) total += radio.rx->sampleRate() * radio.rx->bytesPerSampleTime();
  if (streaming(radio.tx)) total += radio.tx->sampleRate() * radio.tx->bytesPerSampleTime();
  return total > kUsbBytesPerSecond ? kUsbBytesPerSecond / total : 1.0;
}

// The injected stream faults that hit this transfer, taken off the radio's list.
struct TakenFaults {
  bool shortTransfer = false, flag = false, error = false, unplug = false;
};

TakenFaults takeStreamFaults(Radio &radio, Direction direction) {
  TakenFaults taken;
  for (auto it = radio.streamFaults.begin(); it != radio.streamFaults.end();) {
    if (it->direction != direction || --it->nth > 0) {
      ++it;
      continue;
    }
    switch (it->fault) {
      case StreamFault::shortRead:
        taken.shortTransfer = true;
        break;
      case StreamFault::overrun:
      case StreamFault::underrun:
        taken.flag = true;
        break;
      case StreamFault::error:
        taken.error = true;
        break;
      case StreamFault::unplug:
        taken.unplug = true;
        break;
    }
    it = radio.streamFaults.erase(it);
  }
  return taken;
}

// libusrp reads the underrun bit once, and throws it away, the first time 4 x the largest block
// has been written since the last poll (the FPGA flags one at start-up). The count is the poll's:
// where a poll comes first, as with Windows blocks at slow rates, the discard never runs and the
// start-up underrun is reported.
void discardStartUpUnderrun(Interface &iface) {
  if (iface.firstWritePending && iface.bytesSincePoll >= 4LL * iface.maxBlock) {
    iface.firstWritePending = false;
    iface.sticky = false;
  }
}

// One read or write under way, with the registry's lock held (released only while it waits on
// the clock).
struct Transfer {
  Transfer(Interface &i, const void *b, int len, bool *f)
      : iface(i), reg(registry()), radio(*i.radio), lock(reg.mutex), buf(b), length(len), flag(f) {}

  Interface &iface;
  Registry &reg;
  Radio &radio;
  std::unique_lock<std::mutex> lock;
  const void *buf;
  int length;  // bytes asked for
  bool *flag;  // *overrun / *underrun, or nullptr
  TakenFaults faults;
  int bytes = 0;        // bytes that move: the length, or half of it for a short transfer
  int times = 0;        // sample times in them
  double usbShare = 1;  // share of the radio's demand that the USB carries

  bool paced() const { return reg.realtime && times > 0; }

  // What a paced transfer goes by: the clock, the radio's sample rate as far as the USB carries
  // it, and the host's ring of USB blocks in sample times.
  struct Pace {
    Clock &clock;
    double now;
    double rate;
    double ring;
  };
  Pace pace() const {
    Clock &clock = clockLocked();
    return {clock, clock.now(), iface.sampleRate() * usbShare,
            static_cast<double>(iface.nblocks) * iface.blockSize / iface.bytesPerSampleTime()};
  }

  void waitUntil(Clock &clock, double until) {
    lock.unlock();
    clock.sleepUntil(until);
    lock.lock();
  }

  void record(int result) {
    if (!radio.recordStream) return;
    StreamRecord r;
    r.direction = iface.direction;
    r.length = length;
    r.result = result;
    r.flag = flag && *flag;
    if (result > 0) {
      const auto *b = static_cast<const std::uint8_t *>(buf);
      r.bytes.assign(b, b + result);
    }
    radio.stream.push_back(std::move(r));
  }

  // Polls the sticky bit as libusrp does: once at least 0.1 s of stream at the nominal USB
  // rate has passed since the last poll, and only for a caller that asks.
  void poll() {
    if (!flag) return;
    if (iface.bytesSincePoll >= static_cast<long long>(iface.usbDataRate() * 0.1)) {
      iface.bytesSincePoll = 0;
      if (iface.sticky) *flag = true;
      iface.sticky = false;
    }
  }

  // A radio off the USB: the bulk transfer fails as libusb reports it, and nothing moves.
  int failUnplugged() {
    messages::transferFailed(iface.direction);
    record(-1);
    return -1;
  }

  // The end both directions share: the bytes counted towards the next poll, the transmitter's
  // start-up discard, the poll, an injected flag, the record. Returns the bytes.
  int finish() {
    iface.bytesSincePoll += bytes;
    if (iface.direction == Direction::tx) discardStartUpUnderrun(iface);
    poll();
    if (flag && faults.flag) *flag = true;
    if (flag && *flag)
      ++(iface.direction == Direction::rx ? radio.overrunsReported : radio.underrunsReported);
    record(bytes);
    return bytes;
  }
};

// What read and write do before any sample moves: the flag cleared, the length checked, this
// transfer's injected faults taken, the endpoint checked (a refusal is recorded), the radio on
// the USB, then how much moves and what share of it the USB carries. Nothing when the transfer
// fails with -1.
std::optional<Transfer> beginTransfer(Interface &iface, const void *buf, int len, bool *flag) {
  if (flag) *flag = false;
  if (len < 0 || len % kUsbPacketBytes != 0) {
    messages::invalidLength(iface.direction, len);
    return std::nullopt;
  }
  std::optional<Transfer> t(std::in_place, iface, buf, len, flag);
  t->faults = takeStreamFaults(t->radio, iface.direction);
  if (t->faults.unplug) t->radio.unplugged = true;
  if (!iface.endpointStarted) {  // the endpoint fails; libusrp prints nothing
    t->record(-1);
    return std::nullopt;
  }
  if (t->radio.unplugged) {
    t->failUnplugged();
    return std::nullopt;
  }
  if (t->faults.error) {
    if (iface.direction == Direction::rx) messages::readCompletedWithError();
    t->record(-1);
    return std::nullopt;
  }
  t->bytes = t->faults.shortTransfer ? len / 2 / kUsbPacketBytes * kUsbPacketBytes : len;
  t->times = t->bytes / iface.bytesPerSampleTime();
  t->usbShare = usbShareOf(t->radio);
  if (t->usbShare < 1.0) iface.sticky = true;
  return t;
}

// Real time, receive: the radio fills the host's ring of USB blocks at its rate; what does not
// fit is lost (an overrun), and a read waits until its samples have been produced.
void paceReceive(Transfer &t) {
  Interface &iface = t.iface;
  const Transfer::Pace p = t.pace();
  const double produced = (p.now - iface.startTime) * p.rate;
  if (produced - iface.delivered > p.ring) {
    const double dropped = produced - iface.delivered - p.ring;
    iface.delivered += dropped;
    t.radio.droppedSamples += iface.receiveSignal->skip(dropped / t.usbShare);
    iface.sticky = true;
  }
  const double end = iface.delivered + t.times;
  if (produced < end) t.waitUntil(p.clock, iface.startTime + end / p.rate);
  iface.delivered = end;
}

// Real time, transmit: the DAC drains the queue at its rate; an empty queue is an underrun, and a
// write waits while the queue holds more than the host's ring of USB blocks.
void paceTransmit(Transfer &t) {
  Interface &iface = t.iface;
  const Transfer::Pace p = t.pace();
  if (iface.queueEnd < p.now) {
    iface.sticky = true;
    iface.queueEnd = p.now;
  }
  iface.queueEnd += t.times / p.rate;
  const double capacity = p.ring / p.rate;  // seconds of queue
  if (iface.queueEnd - p.now > capacity) t.waitUntil(p.clock, iface.queueEnd - capacity);
}

// Keeps what was sent, per channel: sample t of channel k is value pair t * nchan + k.
void keepTransmitted(Transfer &t) {
  const int nchan = t.iface.txRegs.nchan;
  const auto *b = static_cast<const std::uint8_t *>(t.buf);
  for (int k = 0; k < nchan && k < 2; ++k) {
    TransmitChannel &sent = t.radio.transmitted[k];
    for (int s = 0; s < t.times; ++s) {
      const std::size_t at = (static_cast<std::size_t>(s) * nchan + k) * 4;
      const auto i = static_cast<std::int16_t>(b[at] | (b[at + 1] << 8));
      const auto q = static_cast<std::int16_t>(b[at + 2] | (b[at + 3] << 8));
      sent.kept.emplace_back(i, q);
    }
    sent.count += static_cast<std::uint64_t>(t.times);
    while (sent.kept.size() > t.reg.retention) sent.kept.pop_front();
  }
}

// "start" or "stop" of the endpoint: an injected fault fails it, recorded and with libusrp's
// message; the call that goes through is recorded after it.
bool endpointFaulted(Interface &iface, const char *action) {
  if (!injectedFailure(*iface.radio, action, iface.direction, callRecord(iface, action)))
    return false;
  messages::endpointFailed(iface.direction, action);
  return true;
}

void recordEndpoint(Interface &iface, const char *action) {
  CallRecord rec = callRecord(iface, action);
  rec.result = true;
  recordLocked(*iface.radio, rec);
}

}  // namespace

bool streamStart(Interface &iface) {
  Registry &reg = registry();
  std::lock_guard<std::mutex> lock(reg.mutex);
  if (endpointFaulted(iface, "start")) return false;
  if (!iface.endpointStarted) {
    iface.endpointStarted = true;
    iface.pathEnabled = true;
    iface.startTime = clockLocked().now();
    iface.delivered = 0;
    iface.queueEnd = iface.startTime;
    if (iface.direction == Direction::tx) {
      iface.sticky = true;  // the FPGA flags an underrun when transmission starts
    } else {
      // libusrp leaves the overrun that the FPGA may flag at start to its first poll.
      if (iface.radio->config.startupOverrun) iface.sticky = true;
      // A receiver hears what its transmitter sends from now on.
      for (int c = 0; c < 4; ++c)
        for (int k = 0; k < 2; ++k) iface.loopCursor[c * 2 + k] = iface.radio->transmitted[k].count;
    }
    ++reg.airVersion;
  }
  recordEndpoint(iface, "start");
  return true;
}

bool streamStop(Interface &iface, bool record) {
  Registry &reg = registry();
  std::lock_guard<std::mutex> lock(reg.mutex);
  if (record && endpointFaulted(iface, "stop")) return false;
  iface.endpointStarted = false;
  iface.pathEnabled = false;
  ++reg.airVersion;
  if (record) recordEndpoint(iface, "stop");
  return true;
}

int streamRead(Interface &iface, void *buf, int len, bool *overrun) {
  std::optional<Transfer> t = beginTransfer(iface, buf, len, overrun);
  if (!t) return -1;
  if (t->paced()) paceReceive(*t);
  if (t->radio.unplugged) return t->failUnplugged();  // while the read waited
  iface.receiveSignal->produce(iface, static_cast<std::uint8_t *>(buf), t->times, t->usbShare);
  return t->finish();
}

int streamWrite(Interface &iface, const void *buf, int len, bool *underrun) {
  std::optional<Transfer> t = beginTransfer(iface, buf, len, underrun);
  if (!t) return -1;
  if (t->paced()) paceTransmit(*t);
  if (t->radio.unplugged) return t->failUnplugged();  // while the write waited
  keepTransmitted(*t);
  return t->finish();
}

void streamWaitForCompletion(Interface &iface) {
  Registry &reg = registry();
  std::unique_lock<std::mutex> lock(reg.mutex);
  if (!reg.realtime) return;
  Clock &clock = clockLocked();
  const double until = iface.queueEnd;
  lock.unlock();
  clock.sleepUntil(until);
}

}  // namespace detail
}  // namespace usrp_sim
}  // namespace orvane
