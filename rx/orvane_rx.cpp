// orvane_rx: level-2 S-function block that receives baseband frames from one USRP1. It opens the
// radio at start, moves one frame of every enabled receive subdevice (A1, A2, B1, B2) to its
// output ports on each step, retunes subdevices whose frequency input changed, and releases the
// radio at terminate.
#define S_FUNCTION_NAME orvane_rx
#define S_FUNCTION_LEVEL 2

#include <usrp/usrp_standard.h>

#include <array>
#include <cfloat>
#include <cstdint>
#include <exception>
#include <string>
#include <vector>

#include "block_error.h"
#include "block_support.h"
#include "connection.h"
#include "firmware_path.h"
#include "host.h"
#include "parameters.h"

namespace {

using SimulinkOrvaneSetup::countEnabledSubdevices;
using SimulinkOrvaneSetup::dataTypeFromName;
using SimulinkOrvaneSetup::radioCallSucceeded;
using SimulinkOrvaneSetup::readCharParam;
using SimulinkOrvaneSetup::readDoubleParam;
using SimulinkOrvaneSetup::readIntParam;
using SimulinkOrvaneSetup::readSingleParam;
using SimulinkOrvaneSetup::sampleWidthFromText;
using SimulinkOrvaneSetup::setBlockError;
using SimulinkOrvaneSetup::SubdeviceSlot;

// The block's positional S-function parameters, in the order its dialog passes them. Each slot
// (A1, A2, B1, B2) owns a run of kSlotParameterCount parameters starting at kA1DataType.
enum Parameter {
  kUsrpNumber,
  kDecimation,
  kSampleWidth,
  kVectorLength,
  kA1DataType,
  kA1Frequency,
  kA1FrequencyPort,
  kA1Gain,
  kA1Antenna,
  kA2DataType,
  kA2Frequency,
  kA2FrequencyPort,
  kA2Gain,
  kA2Antenna,
  kB1DataType,
  kB1Frequency,
  kB1FrequencyPort,
  kB1Gain,
  kB1Antenna,
  kB2DataType,
  kB2Frequency,
  kB2FrequencyPort,
  kB2Gain,
  kB2Antenna,
  kSampleTimeFactor,
  kUsbBlockSize,
  kUsbNBlocks,
  kFirmware,
  kBitstream,
  kParameterCount
};
static_assert(kParameterCount == 29, "the receiver dialog passes 29 parameters");

// Offsets within one slot's run of parameters.
enum SlotParameter {
  kSlotDataType,
  kSlotFrequency,
  kSlotFrequencyPort,
  kSlotGain,
  kSlotAntenna,
  kSlotParameterCount
};

constexpr int kSlotCount = 4;
constexpr int kPWorkCount = 1 + kSlotCount;   // the connection, then one converter per channel
constexpr double kReceiveClock = 64000000.0;  // Hz; the USRP1's ADC and FPGA clock
constexpr const char *kIAndQAntenna = "I&Q (BasicRX/LFRX only)";
constexpr const char *kNoAntenna = "Not applicable";

static_assert(kA1DataType + kSlotCount * kSlotParameterCount == kSampleTimeFactor,
              "the slot parameters end where the radio settings resume");

int slotParameter(int slot, SlotParameter which) {
  return kA1DataType + slot * kSlotParameterCount + which;
}
char sideLetter(int slot) { return static_cast<char>('A' + slot / 2); }

const mxArray *param(SimStruct *S, int index) { return ssGetSFcnParam(S, index); }

// Run-time retuning state of one slot. The start fills it; every step compares the slot's
// frequency input with lastFrequency and retunes on a difference.
struct RetuneEntry {
  int frequencyPort = -1;  // input port carrying the slot's frequency, -1 for none
  double lastFrequency = -1.0;
  db_base_sptr daughterboard;  // set for slots with a frequency port
  int channel = -1;            // the slot's receive channel on the radio
  int subdevice = 0;           // libusrp subdevice within the side (2 for the I&Q choice)
};

// Everything a block instance keeps besides its pointer work slots; held in its user data from
// start to terminate, so two receiver blocks never share a retune table.
struct ReceiverRecord {
  int radioNumber = 0;
  std::array<RetuneEntry, kSlotCount> retuneTable;
};

ReceiverRecord *receiverRecord(SimStruct *S) {
  return static_cast<ReceiverRecord *>(ssGetUserData(S));
}

// Frequency ports numbered as the input ports: the enabled slots whose switch reads exactly "on".
std::array<int, kSlotCount> frequencyPorts(SimStruct *S, const std::vector<SubdeviceSlot> &slots,
                                           int *portCount) {
  std::array<int, kSlotCount> ports;
  int next = 0;
  for (int k = 0; k < kSlotCount; ++k) {
    ports[k] = -1;
    if (!slots[k].enabled) continue;
    const std::string on = readCharParam(param(S, slotParameter(k, kSlotFrequencyPort)),
                                         "sideX_subdevX_frequency_port");
    if (on == "on") ports[k] = next++;
  }
  *portCount = next;
  return ports;
}

void setOutputPort(SimStruct *S, int port, DTypeId type, CSignal_T complexity, int rows) {
  ssSetOutputPortDataType(S, port, type);
  ssSetOutputPortComplexSignal(S, port, complexity);
  ssSetOutputPortFrameData(S, port, FRAME_YES);
  ssSetOutputPortMatrixDimensions(S, port, rows, 1);
}

// Stops the radio and drops everything the block holds; safe on a block that holds nothing.
void releaseReceiver(SimStruct *S) noexcept {
  // Daughterboard handles point into their radio, so they go before the connection does.
  delete receiverRecord(S);
  ssSetUserData(S, nullptr);

  void **pwork = ssGetPWork(S);
  if (pwork == nullptr) return;
  ReceiveConnection *connection = static_cast<ReceiveConnection *>(pwork[0]);
  if (connection != nullptr) {
    const usrp_standard_rx_sptr &radio = connection->radio;
    if (radio) radioCallSucceeded([&] { return radio->stop(); });
    delete connection;
    pwork[0] = nullptr;
  }
  for (int c = 0; c < kSlotCount; ++c) pwork[1 + c] = nullptr;
}

}  // namespace

static void mdlInitializeSizes(SimStruct *S) {
  SimulinkOrvaneSetup::redirectConsole();
  SimulinkOrvaneSetup::setFirmwarePath();

  ssSetNumSFcnParams(S, kParameterCount);
  if (ssGetSFcnParamsCount(S) != kParameterCount) return;  // Simulink reports the mismatch

  std::vector<SubdeviceSlot> slots(kSlotCount);
  int outputPortCount = 0;
  countEnabledSubdevices(S, kSlotCount, kA1DataType, kSlotParameterCount, slots, &outputPortCount);
  if (outputPortCount == 0) {
    setBlockError(S, "All subdevices are disabled.\n");
    return;
  }

  int inputPortCount = 0;
  frequencyPorts(S, slots, &inputPortCount);
  if (!ssSetNumInputPorts(S, inputPortCount)) return;
  if (!ssSetNumOutputPorts(S, outputPortCount)) return;

  const int vectorLength = readIntParam(param(S, kVectorLength), "vector_length", 0, INT32_MAX);

  int port = 0;
  for (int k = 0; k < kSlotCount; ++k) {
    const SubdeviceSlot &slot = slots[k];
    if (!slot.enabled) continue;
    DTypeId type = SS_DOUBLE;
    if (!dataTypeFromName(slot.typeName, &type)) {
      setBlockError(S, "Unknown 'data_type' parameter: '%s'.\n", slot.typeName.c_str());
      return;
    }
    if (slot.complex) {
      setOutputPort(S, port, type, COMPLEX_YES, vectorLength);
      port += 1;
    } else {
      setOutputPort(S, port, type, COMPLEX_NO, vectorLength);
      setOutputPort(S, port + 1, type, COMPLEX_NO, vectorLength);
      port += 2;
    }
  }

  for (int j = 0; j < inputPortCount; ++j) {
    ssSetInputPortDirectFeedThrough(S, j, 1);
    ssSetInputPortFrameData(S, j, FRAME_NO);
    ssSetInputPortDataType(S, j, SS_DOUBLE);
    ssSetInputPortComplexSignal(S, j, COMPLEX_NO);
    ssSetInputPortMatrixDimensions(S, j, 1, 1);
  }

  ssSetNumSampleTimes(S, 1);
  ssSetNumPWork(S, kPWorkCount);
}

static void mdlInitializeSampleTimes(SimStruct *S) {
  const int sampleTimes = ssGetNumSampleTimes(S);
  if (sampleTimes != 1) {
    setBlockError(S, "Wrong number of sample times registered. Expected 1, got %d.\n", sampleTimes);
    return;
  }
  const double factor =
      readDoubleParam(param(S, kSampleTimeFactor), "sample_time_factor", -DBL_MAX, DBL_MAX);
  const int decimation = readIntParam(param(S, kDecimation), "decimation", 4, 64000000);

  SimulinkOrvaneSetup::setFrameSampleTime(S, ssGetOutputPortWidth(S, 0), factor, decimation,
                                          kReceiveClock);
}

#define MDL_START
static void mdlStart(SimStruct *S) {
  if (ssGetSimMode(S) == SS_SIMMODE_EXTERNAL) return;
  // Terminate must run even when a later step of this start fails, to release the radio.
  ssSetOptions(S, ssGetOptions(S) | SS_OPTION_CALL_TERMINATE_ON_EXIT);
  releaseReceiver(S);  // a start without a terminate in between must not leak the earlier run

  const int radioNumber = readIntParam(param(S, kUsrpNumber), "usrp_number", 0, 1023);
  const int decimation = readIntParam(param(S, kDecimation), "decimation", 4, 64000000);
  const int bytesPerValue =
      sampleWidthFromText(readCharParam(param(S, kSampleWidth), "sample_width"));
  int usbBlockSize = readIntParam(param(S, kUsbBlockSize), "usb_block_size", 0, 65536);
  const int usbBlockCount = readIntParam(param(S, kUsbNBlocks), "usb_nblocks", 0, INT32_MAX);
  const std::string firmware = readCharParam(param(S, kFirmware), "firmware");
  const std::string bitstream = readCharParam(param(S, kBitstream), "bitstream");

  if (usbBlockSize % 512 != 0) {
    mexWarnMsgTxt("'usb_block_size' must be a multiple of 512. Using the default value instead.\n");
    usbBlockSize = 0;
  }

  std::vector<SubdeviceSlot> slots(kSlotCount);
  const int channelCount =
      countEnabledSubdevices(S, kSlotCount, kA1DataType, kSlotParameterCount, slots);

  ReceiverRecord *record = new ReceiverRecord;
  ssSetUserData(S, record);
  record->radioNumber = radioNumber;
  int frequencyPortCount = 0;
  const std::array<int, kSlotCount> ports = frequencyPorts(S, slots, &frequencyPortCount);
  for (int k = 0; k < kSlotCount; ++k) record->retuneTable[k].frequencyPort = ports[k];

  void **pwork = ssGetPWork(S);
  ReceiveConnection *connection = nullptr;
  std::string openError;
  try {
    connection =
        new ReceiveConnection(radioNumber, static_cast<unsigned int>(decimation), channelCount, -1,
                              0, usbBlockSize, usbBlockCount, bitstream, firmware);
  } catch (const std::exception &e) {
    openError = e.what();
  }
  if (connection == nullptr) {
    setBlockError(S, "Could not connect to USRP %d: %s\n", radioNumber, openError.c_str());
    return;
  }
  pwork[0] = connection;
  const usrp_standard_rx_sptr &radio = connection->radio;

  if (bytesPerValue == 1) {
    // The result is not looked at: a refused format shows as a buffer size mismatch later.
    radioCallSucceeded(
        [&] { return radio->set_format(usrp_standard_rx::make_format(8, 8, true, false)); });
  }

  std::vector<std::vector<db_base_sptr> > daughterboards;
  radioCallSucceeded([&] {
    daughterboards = radio->db();
    return true;
  });

  uint32_t mux = 0;
  int channel = 0;
  for (int k = 0; k < kSlotCount; ++k) {
    if (!slots[k].enabled) continue;
    const int side = k / 2;
    const char letter = sideLetter(k);
    int subdevice = k % 2;
    std::string antenna;
    if (subdevice == 0) {
      antenna = readCharParam(param(S, slotParameter(k, kSlotAntenna)), "antenna");
      if (antenna == kIAndQAntenna) subdevice = 2;  // the combined I&Q input of BasicRX/LFRX
    }
    if (side >= static_cast<int>(daughterboards.size()) ||
        subdevice >= static_cast<int>(daughterboards[side].size()) ||
        !daughterboards[side][subdevice]) {
      setBlockError(S, "There is no subdevice %d on side %c of USRP %d.\n", subdevice, letter,
                    radioNumber);
      return;
    }
    const db_base_sptr handle = daughterboards[side][subdevice];
    const double frequency =
        readDoubleParam(param(S, slotParameter(k, kSlotFrequency)), "frequency", -DBL_MAX, DBL_MAX);

    RetuneEntry &entry = record->retuneTable[k];
    entry.channel = channel;
    entry.subdevice = subdevice;
    if (entry.frequencyPort != -1) entry.daughterboard = handle;

    usrp_tune_result tuned;
    if (!radioCallSucceeded([&] { return radio->tune(channel, handle, frequency, &tuned); })) {
      setBlockError(S,
                    "Could not tune subdevice %d on side %c of USRP %d to the target frequency "
                    "of %f Hz.\n",
                    subdevice, letter, radioNumber, frequency);
      return;
    }

    int muxValue = 0;
    if (!radioCallSucceeded([&] {
          muxValue = radio->determine_rx_mux_value(usrp_subdev_spec(side, subdevice));
          return true;
        })) {
      setBlockError(S,
                    "Could not set the RX MUX value to '%08x'. Hint: Are you using real-valued "
                    "and complex-valued sampling at the same time?\n",
                    static_cast<unsigned int>(mux));
      return;
    }
    mux |= (static_cast<uint32_t>(muxValue) & 0xFFu) << (8 * channel);

    const float gain =
        readSingleParam(param(S, slotParameter(k, kSlotGain)), "gain", -FLT_MAX, FLT_MAX);
    if (!radioCallSucceeded([&] { return handle->set_gain(gain); })) {
      setBlockError(S, "Could not set the gain of subdevice %d on side %c of USRP %d to %f dB.\n",
                    subdevice, letter, radioNumber, static_cast<double>(gain));
      return;
    }

    if (subdevice == 0 && antenna != kNoAntenna) {
      if (!radioCallSucceeded([&] { return handle->select_rx_antenna(antenna); })) {
        setBlockError(
            S, "Could not set the rx antenna of subdevice %d on side %c of USRP %d to '%s'.\n", 0,
            letter, radioNumber, antenna.c_str());
        return;
      }
    }
    ++channel;
  }

  // The FPGA takes a word only if the Q fields of all four channels are zero-Q or none is, so
  // unused channels follow channel 0's choice.
  if (((mux >> 4) & 0xFu) == 0xFu) {
    for (int j = channelCount; j < kSlotCount; ++j) mux |= 0xF0u << (8 * j);
  }
  if (!radioCallSucceeded([&] { return radio->set_mux(static_cast<int>(mux)); })) {
    setBlockError(S,
                  "Could not set the RX MUX value to '%08x'. Hint: Are you using real-valued and "
                  "complex-valued sampling at the same time?\n",
                  static_cast<unsigned int>(mux));
    return;
  }

  const int outputPortCount = ssGetNumOutputPorts(S);
  int port = 0;
  for (int c = 0; c < channelCount; ++c) {
    if (port >= outputPortCount) {
      setBlockError(S,
                    "More channels than there are ports! This should not be possible to happen.\n");
      return;
    }
    const bool complex = ssGetOutputPortComplexSignal(S, port) == COMPLEX_YES;
    const ReceiveConverter *converter =
        receiveConverterFor(ssGetOutputPortDataType(S, port), complex);
    if (converter == nullptr) {
      if (complex) {
        setBlockError(S, "Unsupported datatype for port %d.\n", port);
      } else {
        setBlockError(S, "Unsupported datatype for ports %d and %d.\n", port, port + 1);
      }
      return;
    }
    port += complex ? 1 : 2;
    pwork[1 + c] = const_cast<ReceiveConverter *>(converter);
  }

  if (!connection->allocateBuffer(ssGetOutputPortWidth(S, 0))) {
    setBlockError(S, "Could not allocate memory for the local buffer of the USRP %d.\n",
                  radioNumber);
    return;
  }
  if (!radioCallSucceeded([&] { return radio->start(); })) {
    setBlockError(S, "Could not start streaming of data from USRP %d.\n", radioNumber);
    return;
  }
}

static void mdlOutputs(SimStruct *S, int_T tid) {
  void **pwork = ssGetPWork(S);
  ReceiveConnection *connection =
      pwork != nullptr ? static_cast<ReceiveConnection *>(pwork[0]) : nullptr;
  ReceiverRecord *record = receiverRecord(S);
  if (connection == nullptr || record == nullptr) {
    setBlockError(S,
                  "No USRP object has been initialized before. This should not be possible to "
                  "happen.\n");
    return;
  }

  if (!connection->read()) {
    setBlockError(S, "Reading from the USRP failed.\n");
    return;
  }

  const int frameLength = ssGetOutputPortWidth(S, 0);
  const int channelCount = connection->radio->nchannels();
  bool ok = true;
  int port = 0;
  for (int c = 0; c < channelCount; ++c) {
    const ReceiveConverter *converter =
        c < kSlotCount ? static_cast<const ReceiveConverter *>(pwork[1 + c]) : nullptr;
    if (converter == nullptr) {
      setBlockError(
          S, "No function has been set for port %d. This should not be possible to happen.\n",
          port);
      return;
    }
    if (ssGetOutputPortComplexSignal(S, port) == COMPLEX_YES) {
      ok = converter->convert(*connection, frameLength, c, ssGetOutputPortSignal(S, port),
                              nullptr) &&
           ok;
      port += 1;
    } else {
      ok = converter->convert(*connection, frameLength, c, ssGetOutputPortSignal(S, port),
                              ssGetOutputPortSignal(S, port + 1)) &&
           ok;
      port += 2;
    }
  }

  // The frame above was read before these retunes; a new frequency shows in later frames.
  for (int k = 0; k < kSlotCount; ++k) {
    RetuneEntry &entry = record->retuneTable[k];
    if (entry.frequencyPort == -1) continue;
    const double value = *ssGetInputPortRealSignalPtrs(S, entry.frequencyPort)[0];
    if (value == entry.lastFrequency) continue;  // a NaN always differs
    usrp_tune_result tuned;
    const bool retuned =
        entry.daughterboard && radioCallSucceeded([&] {
          return connection->radio->tune(entry.channel, entry.daughterboard, value, &tuned);
        });
    if (!retuned) {
      setBlockError(S,
                    "Could not tune subdevice %d on side %c of USRP %d to the target frequency of "
                    "%f Hz.\n",
                    entry.subdevice, sideLetter(k), record->radioNumber, value);
      return;
    }
    entry.lastFrequency = value;
  }

  if (!ok) setBlockError(S, "Extracting a signal from the read USRP buffer failed.\n");
}

static void mdlTerminate(SimStruct *S) { releaseReceiver(S); }

#include "simulink.c"
