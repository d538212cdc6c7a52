// Overruns and underruns as data: after every step, the radio library's reports on each radio
// of the model are compared with the step before; a new overrun is marked by the sinks fed by
// that receiver, a new underrun in the transmit record.
#ifndef ORVANE_SIM_LOSS_MARKS_H
#define ORVANE_SIM_LOSS_MARKS_H

#include <cstdint>
#include <string>
#include <vector>

#include "model_file.h"
#include "orvane/simulink.h"
#include "tx_record.h"

namespace orvane::sim {

class LossMarks {
 public:
  explicit LossMarks(const ModelFile &file);
  // After a step: tells the engine (the sinks) of the overruns and the recorder (nullptr: none)
  // of the underruns that the radios reported in that step. A few locked reads per radio when
  // nothing happened; nothing at all in a build that cannot see the reports.
  void afterStep(simulink::Engine &engine, TransmitRecorder *recorder);
  // Whether every receiver's overruns are seen (not in a build against libusrp).
  bool seesOverruns() const { return seesOverruns_; }

 private:
  struct Watched {
    std::string block;  // the receiver's path ("" for a transmitter)
    int radio = -1;
    bool transmit = false;
    std::uint64_t flags = 0;    // reported so far
    std::uint64_t dropped = 0;  // samples lost up to the last mark (receivers)
  };
  std::vector<Watched> watched_;
  bool seesOverruns_ = true;
};

}  // namespace orvane::sim

#endif
