// What the signals of the orvane blocks are, told in one place from a block's dialog and the
// blocks' description (orvane_block_layout.h): a receiver's output ports and a transmitter's
// channels, each with its slot, radio, sample rate (the block's clock / its rate field),
// centre frequency and full scale. The sinks learn it through the emulated Simulink's signal
// describer (installSignalDescriber), the transmit record through transmitChannels.
#ifndef ORVANE_SIM_BLOCK_SIGNALS_H
#define ORVANE_SIM_BLOCK_SIGNALS_H

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "orvane/simulink.h"

namespace orvane::sim {

// One slot's signal.
struct BlockSignal {
  int radio = -1;    // the block's usrp_number, -1 when it is not a whole number
  std::string slot;  // "sideA_subdev1", ...
  double sampleRate = 0;
  std::optional<double> frequency;  // the slot's frequency field, when it is a number
  double fullScale = 0;             // of the values on the USB
  int frequencyInput = -1;          // the block's input port that retunes the slot, or -1
};

// The text of a block's dialog field, "" for a field it lacks.
std::string dialogText(const simulink::Block &block, const std::string &field);

// The radio number of a receiver or transmitter block as its dialog holds it: a whole number
// written plainly, else -1.
int radioNumberOf(const simulink::Block &block);

// The signal on a receiver block's output port (from 0): ports follow the enabled slots, one for
// a complex slot, an I/Q pair for the others. Nothing for another block or port.
std::optional<BlockSignal> receiverPortSignal(const simulink::Block &block, int port);
// A transmitter block's enabled slots in order, one channel each.
std::vector<BlockSignal> transmitChannels(const simulink::Block &block);

// The hardware behind a slot of a radio ("" when not known).
using HardwareText = std::function<std::string(int radio, const std::string &slot, bool transmit)>;
// Makes the receivers' signals what the sinks write in their metadata.
void installSignalDescriber(HardwareText hardware);

}  // namespace orvane::sim

#endif
