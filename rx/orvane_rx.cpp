// orvane_rx: level-2 S-function block that receives baseband frames from one USRP1. It opens the
// radio at start, moves one frame of every enabled receive subdevice (A1, A2, B1, B2) to its
// output ports on each step, retunes subdevices whose frequency input changed, and releases the
// radio at terminate. What it shares with the transmitter lives in
// common/radio_block/radio_block.h; this file holds what only receiving does: the sample format,
// the antenna choice and the receive multiplexer word.
#define S_FUNCTION_NAME orvane_rx
#define S_FUNCTION_LEVEL 2

#include <cstdint>
#include <string>

#include "radio_block.h"
#include "usrp1.h"

namespace {

using namespace SimulinkOrvaneSetup;  // the block support scope

constexpr const char *kIAndQAntenna = "I&Q (BasicRX/LFRX only)";
constexpr const char *kNoAntenna = "Not applicable";

ReceiveConnection *openReceiver(const RadioSettings &settings, int channelCount) {
  return new ReceiveConnection(settings.radioNumber, settings.rate, channelCount,
                               usrp1::kMuxSetLater, usrp1::kNormalReceiveMode,
                               settings.usbBlockSize, settings.usbBlockCount, settings.bitstream,
                               settings.firmware);
}

// This S-function reads 29 parameters; a description that gives another count is a change
// this code must follow.
static_assert(kReceiverLayout.parameterCount() == 29, "the receiver dialog passes 29 parameters");

// The samples leave on output ports; the input ports are all frequency ports.
using Block = RadioBlock<RadioDirection<kReceiverLayout, OutputDataPorts, openReceiver> >;

void reportRxMuxFailure(SimStruct *S, uint32_t mux) {
  setBlockError(S,
                "Could not set the RX MUX value to '%08x'. Hint: Are you using real-valued and "
                "complex-valued sampling at the same time?\n",
                static_cast<unsigned int>(mux));
}

// What receiving adds to the steps of each slot: the antenna, and the slot's byte of the
// multiplexer word.
class ReceiveSlotSteps {
 public:
  // A1 and B1 may take the combined I&Q input (subdevice 2) that BasicRX and LFRX offer instead
  // of subdevice 0; A2 and B2 have no antenna parameter that is read.
  int subdevice(SimStruct *S, const SlotPlace &place) {
    antenna_.clear();
    if (place.subdevice != 0) return place.subdevice;
    antenna_ = SimulinkOrvaneSetup::readCharParam(
        blockParameter(S, kReceiverLayout.slotParameter(place.slot, kSlotAntenna)), "antenna");
    return antenna_ == kIAndQAntenna ? usrp1::kCombinedIAndQSubdevice : 0;
  }

  int muxValue(usrp_standard_rx &radio, const SlotPlace &place) {
    return radio.determine_rx_mux_value(usrp_subdev_spec(place.side, place.subdevice));
  }
  // Channel c takes byte c: the ADC feeding its I in the low nibble, the one feeding Q above it.
  void addToMux(int value, int channel) {
    mux_ |= (static_cast<uint32_t>(value) & usrp1::kRxMuxFieldMask)
            << (usrp1::kRxMuxBitsPerChannel * channel);
  }
  void reportMuxFailure(SimStruct *S) const { reportRxMuxFailure(S, mux_); }

  bool finish(SimStruct *S, const db_base_sptr &handle, const SlotPlace &place) {
    if (place.subdevice != 0 || antenna_ == kNoAntenna) return true;
    if (radioCallSucceeded([&] { return handle->select_rx_antenna(antenna_); })) return true;
    setBlockError(S,
                  "Could not set the rx antenna of subdevice %d on side %c of USRP %d to '%s'.\n",
                  0, place.letter, place.radioNumber, antenna_.c_str());
    return false;
  }

  uint32_t mux() const { return mux_; }

 private:
  std::string antenna_;
  uint32_t mux_ = 0;
};

// The FPGA takes a word only if the Q fields of all four channels are zero-Q or none is, so
// unused channels follow channel 0's choice.
bool setReceiveMux(SimStruct *S, usrp_standard_rx &radio, uint32_t mux, int channelCount) {
  if (((mux >> usrp1::kRxMuxQShift) & usrp1::kRxMuxZeroQ) == usrp1::kRxMuxZeroQ) {
    for (int j = channelCount; j < usrp1::kReceiveSlotCount; ++j) {
      mux |= usrp1::kRxMuxUnusedChannelZeroQ << (usrp1::kRxMuxBitsPerChannel * j);
    }
  }
  if (radioCallSucceeded([&] { return radio.set_mux(static_cast<int>(mux)); })) return true;
  reportRxMuxFailure(S, mux);
  return false;
}

// 8-bit values, when the sample width asks for them. The result is not looked at: a refused
// format shows as a buffer size mismatch later.
void useNarrowValues(usrp_standard_rx &radio) {
  radioCallSucceeded([&] {
    return radio.set_format(usrp_standard_rx::make_format(usrp1::kNarrowSampleBits,
                                                          usrp1::kNarrowSampleShift, true, false));
  });
}

}  // namespace

#define MDL_START
static void mdlStart(SimStruct *S) {
  Block::Start start(S);
  if (!start.open()) return;  // external mode, or no radio to open
  if (start.settings().bytesPerValue == 1) useNarrowValues(start.radio());
  ReceiveSlotSteps slots;
  if (!start.configureSlots(slots)) return;
  if (!setReceiveMux(S, start.radio(), slots.mux(), start.channelCount())) return;
  start.stream("Could not start streaming of data from USRP %d.\n");
}

static void mdlOutputs(SimStruct *S, int_T tid) {
  ReceiveConnection *connection = Block::heldConnection(S);
  if (connection == nullptr) return;
  if (!connection->read()) {
    setBlockError(S, "Reading from the USRP failed.\n");
    return;
  }
  // The frame was read before the retunes; a new frequency shows in later frames.
  Block::convertAndRetune(S, "Extracting a signal from the read USRP buffer failed.\n");
}

ORVANE_RADIO_BLOCK_CALLBACKS(Block)

#include "simulink.c"
