// orvane_tx: level-2 S-function that takes one frame per step from its input ports and transmits
// it through one USRP1 (slots A1 and B1, one subdevice per side), with optional frequency ports
// that retune a slot while the simulation runs. What it shares with the receiver lives in
// common/radio_block/radio_block.h; this file holds what only transmitting does: switching the
// transmitters on and the transmit multiplexer value.
#define S_FUNCTION_NAME orvane_tx
#define S_FUNCTION_LEVEL 2

#include <cstdint>

#include "radio_block.h"
#include "usrp1.h"

namespace {

using namespace SimulinkOrvaneSetup;  // the block support scope

// The transmitter always sends 16-bit values, whatever the sample width says.
TransmitConnection *openTransmitter(const RadioSettings &settings, int channelCount) {
  return new TransmitConnection(settings.radioNumber, settings.rate, channelCount,
                                usrp1::kMuxSetLater, settings.usbBlockSize, settings.usbBlockCount,
                                settings.bitstream, settings.firmware);
}

// This S-function reads 17 parameters; a description that gives another count is a change
// this code must follow.
static_assert(kTransmitterLayout.parameterCount() == 17,
              "the transmitter dialog passes 17 parameters");

// The samples arrive on input ports, and the frequency ports follow them.
using Block = RadioBlock<RadioDirection<kTransmitterLayout, InputDataPorts, openTransmitter> >;

void reportTxMuxFailure(SimStruct *S, uint32_t mux) {
  setBlockError(S, "Could not set the TX MUX value to '%08x'.\n", static_cast<unsigned>(mux));
}

// What transmitting adds to the steps of each slot: the side's part of the multiplexer value,
// and switching its transmitter on.
class TransmitSlotSteps {
 public:
  int subdevice(SimStruct *, const SlotPlace &place) { return place.subdevice; }

  // Each side's value feeds its two DACs from channel 0; the slot that is channel 1 moves side
  // B's DACs over to channel 1.
  int muxValue(usrp_standard_tx &radio, const SlotPlace &place) {
    return radio.determine_tx_mux_value(usrp_subdev_spec(place.side, place.subdevice));
  }
  void addToMux(int value, int channel) {
    mux_ |= static_cast<uint32_t>(value);
    if (channel == 1) mux_ |= usrp1::kTxMuxSideBFromChannel1;
  }
  void reportMuxFailure(SimStruct *S) const { reportTxMuxFailure(S, mux_); }

  bool finish(SimStruct *S, const db_base_sptr &handle, const SlotPlace &place) {
    if (radioCallSucceeded([&] { return handle->set_enable(true); })) return true;
    setBlockError(S, "Could not enable the tramsmitter on side %c of USRP %d.\n", place.letter,
                  place.radioNumber);
    return false;
  }

  uint32_t mux() const { return mux_; }

 private:
  uint32_t mux_ = 0;
};

bool setTransmitMux(SimStruct *S, usrp_standard_tx &radio, uint32_t mux) {
  if (radioCallSucceeded([&] { return radio.set_mux(static_cast<int>(mux)); })) return true;
  reportTxMuxFailure(S, mux);
  return false;
}

}  // namespace

#define MDL_START
static void mdlStart(SimStruct *S) {
  Block::Start start(S);
  if (!start.open()) return;  // external mode, or no radio to open
  TransmitSlotSteps slots;
  if (!start.configureSlots(slots)) return;
  if (!setTransmitMux(S, start.radio(), slots.mux())) return;
  start.stream("Could not start streaming of data to the USRP %d.\n");
}

static void mdlOutputs(SimStruct *S, int_T tid) {
  TransmitConnection *connection = Block::heldConnection(S);
  if (connection == nullptr) return;
  // The frame goes to the radio after the retunes, so a new frequency already applies to it.
  if (!Block::convertAndRetune(S, "Placing a signal into the local USRP buffer failed.\n")) return;
  if (!connection->write()) setBlockError(S, "Writing to the USRP failed.\n");
}

ORVANE_RADIO_BLOCK_CALLBACKS(Block)

#include "simulink.c"
