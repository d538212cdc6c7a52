// What each transmitter block of a model will send per channel in a run: the transmit record's
// plan (tx_record.h), from the blocks' signals (block_signals.h) and what model update declared.
#ifndef ORVANE_SIM_TRANSMIT_PLANS_H
#define ORVANE_SIM_TRANSMIT_PLANS_H

#include <cstdint>
#include <vector>

#include "model_file.h"
#include "orvane/simulink.h"
#include "tx_record.h"

namespace orvane::sim {

std::vector<TransmitPlan> transmitPlans(const ModelFile &file, const simulink::Engine &engine,
                                        int64_t steps);

}  // namespace orvane::sim

#endif
