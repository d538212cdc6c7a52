// The blocks' parameter layouts, slots and clocks. Made by library/generate_blocks.py from
// library/orvane_blocks.yaml, the one description of the blocks: edit that, not this.
#ifndef ORVANE_BLOCK_LAYOUT_H
#define ORVANE_BLOCK_LAYOUT_H

namespace orvane::blocks {

// Both radio blocks take their positional parameters in one shape: the radio's settings,
// then a run of parameters per slot (the first slot first), then the configuration
// block's and the USB settings.
enum RadioParameter { kUsrpNumber, kRate, kSampleWidth, kVectorLength, kFirstSlotParameter };
// Offsets within one slot's run; the transmitter's run stops before the ones it lacks.
enum SlotParameter { kSlotDataType, kSlotFrequency, kSlotFrequencyPort, kSlotGain, kSlotAntenna };
// Offsets after the last slot's run.
enum SettingParameter {
  kSampleTimeFactor,
  kUsbBlockSize,
  kUsbBlockCount,
  kFirmware,
  kBitstream,
  kSettingParameterCount
};

// A slot of a block: its name (the prefix of its fields), side (0 for A) and subdevice.
struct Slot {
  const char *name;
  int side;
  int subdevice;
};

// USRP Receiver (orvane_rx).
inline constexpr const char kReceiverType[] = "orvane_rx";
inline constexpr double kReceiverClockHz = 64000000.0;
inline constexpr Slot kReceiverSlots[] = {{"sideA_subdev1", 0, 0},
                                          {"sideA_subdev2", 0, 1},
                                          {"sideB_subdev1", 1, 0},
                                          {"sideB_subdev2", 1, 1}};
inline constexpr int kReceiverSlotCount = 4;
inline constexpr int kReceiverParametersPerSlot = 5;
inline constexpr int kReceiverParameterCount = 29;

// USRP Transmitter (orvane_tx).
inline constexpr const char kTransmitterType[] = "orvane_tx";
inline constexpr double kTransmitterClockHz = 128000000.0;
inline constexpr Slot kTransmitterSlots[] = {{"sideA_subdev1", 0, 0}, {"sideB_subdev1", 1, 0}};
inline constexpr int kTransmitterSlotCount = 2;
inline constexpr int kTransmitterParametersPerSlot = 4;
inline constexpr int kTransmitterParameterCount = 17;

}  // namespace orvane::blocks

#endif
