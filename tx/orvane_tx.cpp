// orvane_tx: level-2 S-function that takes one frame per step from its input ports and transmits
// it through one USRP1 (slots A1 and B1, one subdevice per side), with optional frequency ports
// that retune a slot while the simulation runs.
#define S_FUNCTION_NAME orvane_tx
#define S_FUNCTION_LEVEL 2

#include <cfloat>
#include <climits>
#include <cstdint>
#include <exception>
#include <stdexcept>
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

// Positional S-function parameters, as the block dialog passes them.
enum Parameter {
  kUsrpNumber = 0,
  kInterpolation = 1,  // named "decimation" in the dialog and in messages
  kSampleWidth = 2,
  kVectorLength = 3,
  kFirstSlotParameter = 4,
  kSampleTimeFactor = 12,
  kUsbBlockSize = 13,
  kUsbBlockCount = 14,
  kFirmware = 15,
  kBitstream = 16,
  kParameterCount = 17
};

// The parameters of one slot, relative to its first one.
enum SlotParameter {
  kSlotDataType,
  kSlotFrequency,
  kSlotFrequencyPort,
  kSlotGain,
  kSlotParameterCount
};

constexpr int kSlotCount = 2;  // A1, B1
constexpr int kMaxChannels = 2;

// Pointer work slots: the connection, then the converter of each transmit channel.
enum PWorkSlot { kConnectionSlot = 0, kFirstConverterSlot = 1, kPWorkCount = 1 + kMaxChannels };

constexpr double kTransmitClock = 128000000.0;  // Hz, the DAC side's sample clock
constexpr int kFrequencyPortOff = -1;

// Per block instance: what the output step needs to retune a slot from its frequency port.
struct RetuneEntry {
  int frequencyPort = kFrequencyPortOff;
  double lastFrequency = -1.0;
  int channel = 0;  // the slot's own transmit channel
  db_base_sptr handle;
};
// Held in the block's user data from start to terminate, so two transmitter blocks never share it.
struct RetuneTable {
  RetuneEntry entries[kSlotCount];
};

RetuneTable *retuneTable(SimStruct *S) { return static_cast<RetuneTable *>(ssGetUserData(S)); }

const mxArray *slotParameter(SimStruct *S, int slot, SlotParameter which) {
  return ssGetSFcnParam(S, kFirstSlotParameter + slot * kSlotParameterCount + which);
}

bool hasFrequencyPort(SimStruct *S, int slot) {
  return readCharParam(slotParameter(S, slot, kSlotFrequencyPort),
                       "sideX_subdevX_frequency_port") == "on";
}

int dataPortCount(const std::vector<SubdeviceSlot> &slots) {
  int ports = 0;
  for (const SubdeviceSlot &slot : slots) {
    if (slot.enabled) ports += slot.complex ? 1 : 2;
  }
  return ports;
}

void declareDataPort(SimStruct *S, int port, DTypeId type, CSignal_T complexity, int vectorLength) {
  ssSetInputPortComplexSignal(S, port, complexity);
  ssSetInputPortDataType(S, port, type);
  ssSetInputPortFrameData(S, port, FRAME_YES);
  ssSetInputPortMatrixDimensions(S, port, vectorLength, 1);
  ssSetInputPortRequiredContiguous(S, port, 1);
  ssSetInputPortDirectFeedThrough(S, port, 1);
}

void declareFrequencyPort(SimStruct *S, int port) {
  ssSetInputPortDirectFeedThrough(S, port, 1);
  ssSetInputPortFrameData(S, port, FRAME_NO);
  ssSetInputPortDataType(S, port, SS_DOUBLE);
  ssSetInputPortComplexSignal(S, port, COMPLEX_NO);
  ssSetInputPortMatrixDimensions(S, port, 1, 1);
}

// Stops the radio and drops everything the block holds; safe on a block that holds nothing.
void releaseTransmitter(SimStruct *S) noexcept {
  // The daughterboard handles go first: they point into the radio that the connection releases.
  delete retuneTable(S);
  ssSetUserData(S, nullptr);
  void **pwork = ssGetPWork(S);
  if (pwork == nullptr) return;
  if (auto *connection = static_cast<TransmitConnection *>(pwork[kConnectionSlot])) {
    radioCallSucceeded([&] { return connection->radio->stop(); });
    delete connection;
    pwork[kConnectionSlot] = nullptr;
  }
  for (int c = 0; c < kMaxChannels; ++c) pwork[kFirstConverterSlot + c] = nullptr;
}

}  // namespace

static void mdlInitializeSizes(SimStruct *S) {
  SimulinkOrvaneSetup::redirectConsole();
  SimulinkOrvaneSetup::setFirmwarePath();

  ssSetNumSFcnParams(S, kParameterCount);
  if (ssGetSFcnParamsCount(S) != kParameterCount) return;  // Simulink reports the mismatch

  std::vector<SubdeviceSlot> slots(kSlotCount);
  int dataPorts = 0;
  countEnabledSubdevices(S, kSlotCount, kFirstSlotParameter, kSlotParameterCount, slots,
                         &dataPorts);
  if (dataPorts == 0) {
    setBlockError(S, "All subdevices are disabled.\n");
    return;
  }
  int frequencyPorts = 0;
  for (int k = 0; k < kSlotCount; ++k) {
    if (slots[k].enabled && hasFrequencyPort(S, k)) ++frequencyPorts;
  }
  if (!ssSetNumInputPorts(S, dataPorts + frequencyPorts)) return;
  if (!ssSetNumOutputPorts(S, 0)) return;

  const int vectorLength =
      readIntParam(ssGetSFcnParam(S, kVectorLength), "vector_length", 0, INT32_MAX);
  int port = 0;
  for (const SubdeviceSlot &slot : slots) {
    if (!slot.enabled) continue;
    DTypeId type = SS_DOUBLE;
    if (!dataTypeFromName(slot.typeName, &type)) {
      setBlockError(S, "Unknown 'data_type' parameter: '%s'.\n", slot.typeName.c_str());
      return;
    }
    declareDataPort(S, port, type, slot.complex ? COMPLEX_YES : COMPLEX_NO, vectorLength);
    if (!slot.complex) declareDataPort(S, port + 1, type, COMPLEX_NO, vectorLength);
    port += slot.complex ? 1 : 2;
  }
  for (int j = dataPorts; j < dataPorts + frequencyPorts; ++j) declareFrequencyPort(S, j);

  ssSetNumSampleTimes(S, 1);
  ssSetNumPWork(S, kPWorkCount);
}

static void mdlInitializeSampleTimes(SimStruct *S) {
  const int sampleTimes = ssGetNumSampleTimes(S);
  if (sampleTimes != 1) {
    setBlockError(S, "Wrong number of sample times registered. Expected 1, got %d.\n", sampleTimes);
    return;
  }
  const double factor = readDoubleParam(ssGetSFcnParam(S, kSampleTimeFactor), "sample_time_factor",
                                        -DBL_MAX, DBL_MAX);
  const int interpolation = readIntParam(ssGetSFcnParam(S, kInterpolation), "decimation", 0, 65536);
  SimulinkOrvaneSetup::setFrameSampleTime(S, ssGetInputPortWidth(S, 0), factor, interpolation,
                                          kTransmitClock);
}

#define MDL_START
static void mdlStart(SimStruct *S) {
  if (ssGetSimMode(S) == SS_SIMMODE_EXTERNAL) return;
  // Terminate must run even when a later step of this start fails, to release the radio.
  ssSetOptions(S, ssGetOptions(S) | SS_OPTION_CALL_TERMINATE_ON_EXIT);
  releaseTransmitter(S);  // a start without a terminate in between must not leak the earlier run

  const int radio = readIntParam(ssGetSFcnParam(S, kUsrpNumber), "usrp_number", 0, 1023);
  const int interpolation = readIntParam(ssGetSFcnParam(S, kInterpolation), "decimation", 0, 65536);
  // Validated and its notice printed, but the transmitter always sends 16-bit values.
  sampleWidthFromText(readCharParam(ssGetSFcnParam(S, kSampleWidth), "sample_width"));
  int usbBlockSize = readIntParam(ssGetSFcnParam(S, kUsbBlockSize), "usb_block_size", 0, 65536);
  const int usbBlockCount =
      readIntParam(ssGetSFcnParam(S, kUsbBlockCount), "usb_nblocks", 0, INT32_MAX);
  const std::string firmware = readCharParam(ssGetSFcnParam(S, kFirmware), "firmware");
  const std::string bitstream = readCharParam(ssGetSFcnParam(S, kBitstream), "bitstream");
  if (usbBlockSize % 512 != 0) {
    mexWarnMsgTxt("'usb_block_size' must be a multiple of 512. Using the default value instead.\n");
    usbBlockSize = 0;
  }

  std::vector<SubdeviceSlot> slots(kSlotCount);
  const int channels =
      countEnabledSubdevices(S, kSlotCount, kFirstSlotParameter, kSlotParameterCount, slots);

  void **pwork = ssGetPWork(S);
  // Stored at once, so that mdlTerminate releases it whatever fails below.
  auto *table = new RetuneTable;
  ssSetUserData(S, table);
  int nextFrequencyPort = dataPortCount(slots);
  for (int k = 0, channel = 0; k < kSlotCount; ++k) {
    if (!slots[k].enabled) continue;
    table->entries[k].channel = channel++;
    if (hasFrequencyPort(S, k)) table->entries[k].frequencyPort = nextFrequencyPort++;
  }

  TransmitConnection *connection = nullptr;
  try {
    connection = new TransmitConnection(radio, static_cast<unsigned int>(interpolation), channels,
                                        -1, usbBlockSize, usbBlockCount, bitstream, firmware);
  } catch (const std::runtime_error &error) {
    setBlockError(S, "Could not connect to USRP %d: %s\n", radio, error.what());
    return;
  }
  pwork[kConnectionSlot] = connection;
  usrp_standard_tx &device = *connection->radio;

  const std::vector<std::vector<db_base_sptr>> boards = device.db();
  int channel = 0;
  int mux = 0;
  for (int k = 0; k < kSlotCount; ++k) {
    if (!slots[k].enabled) continue;
    const char side = static_cast<char>('A' + k);
    if (static_cast<size_t>(k) >= boards.size() || boards[k].empty() || !boards[k][0]) {
      setBlockError(S, "There is no subdevice %d on side %c of USRP %d.\n", 0, side, radio);
      return;
    }
    const db_base_sptr &handle = boards[k][0];
    const double frequency =
        readDoubleParam(slotParameter(S, k, kSlotFrequency), "frequency", -DBL_MAX, DBL_MAX);
    if (table->entries[k].frequencyPort != kFrequencyPortOff) table->entries[k].handle = handle;

    usrp_tune_result result;
    if (!radioCallSucceeded([&] { return device.tune(channel, handle, frequency, &result); })) {
      setBlockError(S,
                    "Could not tune subdevice %d on side %c of USRP %d to the target frequency of "
                    "%f Hz.\n",
                    0, side, radio, frequency);
      return;
    }
    int sideMux = 0;
    if (!radioCallSucceeded([&] {
          sideMux = device.determine_tx_mux_value(usrp_subdev_spec(k, 0));
          return true;
        })) {
      setBlockError(S, "Could not set the TX MUX value to '%08x'.\n", static_cast<unsigned>(mux));
      return;
    }
    mux |= sideMux;
    if (channel == 1) mux |= 0x2200;  // side B's DACs fed from channel 1

    const float gain = readSingleParam(slotParameter(S, k, kSlotGain), "gain", -FLT_MAX, FLT_MAX);
    if (!radioCallSucceeded([&] { return handle->set_gain(gain); })) {
      setBlockError(S, "Could not set the gain of subdevice %d on side %c of USRP %d to %f dB.\n",
                    0, side, radio, gain);
      return;
    }
    if (!radioCallSucceeded([&] { return handle->set_enable(true); })) {
      setBlockError(S, "Could not enable the tramsmitter on side %c of USRP %d.\n", side, radio);
      return;
    }
    ++channel;
  }

  if (!radioCallSucceeded([&] { return device.set_mux(mux); })) {
    setBlockError(S, "Could not set the TX MUX value to '%08x'.\n", static_cast<unsigned>(mux));
    return;
  }

  const int ports = ssGetNumInputPorts(S);
  for (int c = 0, port = 0; c < channels; ++c) {
    if (port >= ports) {
      setBlockError(S,
                    "More channels than there are ports! This should not be possible to happen.\n");
      return;
    }
    const bool complex = ssGetInputPortComplexSignal(S, port) == COMPLEX_YES;
    const TransmitConverter *converter =
        transmitConverterFor(ssGetInputPortDataType(S, port), complex);
    if (converter == nullptr) {
      if (complex) {
        setBlockError(S, "Unsupported datatype for port %d.\n", port);
      } else {
        setBlockError(S, "Unsupported datatype for ports %d and %d.\n", port, port + 1);
      }
      return;
    }
    pwork[kFirstConverterSlot + c] = const_cast<TransmitConverter *>(converter);
    port += complex ? 1 : 2;
  }

  if (!connection->allocateBuffer(ssGetInputPortWidth(S, 0))) {
    setBlockError(S, "Could not allocate memory for the local buffer of the USRP %d.\n", radio);
    return;
  }
  if (!radioCallSucceeded([&] { return device.start(); })) {
    setBlockError(S, "Could not start streaming of data to the USRP %d.\n", radio);
    return;
  }
}

static void mdlOutputs(SimStruct *S, int_T tid) {
  void **pwork = ssGetPWork(S);
  auto *connection =
      pwork != nullptr ? static_cast<TransmitConnection *>(pwork[kConnectionSlot]) : nullptr;
  RetuneTable *table = retuneTable(S);
  if (connection == nullptr || table == nullptr) {
    setBlockError(S,
                  "No USRP object has been initialized before. This should not be possible to "
                  "happen.\n");
    return;
  }

  const int n = ssGetInputPortWidth(S, 0);
  const int ports = ssGetNumInputPorts(S);
  bool ok = true;
  const int channels = connection->radio->nchannels();
  for (int c = 0, port = 0; c < channels; ++c) {
    const auto *converter =
        c < kMaxChannels ? static_cast<const TransmitConverter *>(pwork[kFirstConverterSlot + c])
                         : nullptr;
    if (converter == nullptr) {
      setBlockError(S,
                    "No function has been set for port %d. This should not be possible to "
                    "happen.\n",
                    port);
      return;
    }
    const bool complex = ssGetInputPortComplexSignal(S, port) == COMPLEX_YES;
    const int width = complex ? 1 : 2;
    if (port + width > ports) {
      ok = false;
      break;
    }
    const void *first = ssGetInputPortSignal(S, port);
    const void *second = complex ? nullptr : ssGetInputPortSignal(S, port + 1);
    ok = first != nullptr && (complex || second != nullptr) &&
         converter->convert(*connection, n, c, first, second) && ok;
    port += width;
  }

  for (int k = 0; k < kSlotCount; ++k) {
    RetuneEntry &entry = table->entries[k];
    if (entry.frequencyPort == kFrequencyPortOff) continue;
    const double value = *ssGetInputPortRealSignalPtrs(S, entry.frequencyPort)[0];
    if (value == entry.lastFrequency) continue;  // a NaN never equals, so it always retunes
    usrp_tune_result result;
    if (!radioCallSucceeded(
            [&] { return connection->radio->tune(entry.channel, entry.handle, value, &result); })) {
      const int radio = readIntParam(ssGetSFcnParam(S, kUsrpNumber), "usrp_number", 0, 1023);
      setBlockError(S,
                    "Could not tune subdevice %d on side %c of USRP %d to the target frequency of "
                    "%f Hz.\n",
                    0, static_cast<char>('A' + k), radio, value);
      return;
    }
    entry.lastFrequency = value;
  }

  if (!ok) {
    setBlockError(S, "Placing a signal into the local USRP buffer failed.\n");
    return;
  }
  if (!connection->write()) setBlockError(S, "Writing to the USRP failed.\n");
}

static void mdlTerminate(SimStruct *S) { releaseTransmitter(S); }

#include "simulink.c"
