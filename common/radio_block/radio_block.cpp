// The parts of the radio-block core that do not depend on the direction: reading the radio
// settings and slots, numbering the frequency ports, declaring ports, and the messages of the
// per-slot steps.
#include "radio_block.h"

#include <algorithm>
#include <cmath>
#include <iterator>

#include "usrp1.h"

namespace SimulinkOrvaneSetup {

// Turns a block's positional parameters into settings, slot records and port numbers, and carries
// out the checked steps on its subdevices. The slot records from readSlots drive both
// frequencyPorts and declareDataPorts, which walk them in slot order, so ports numbered again at
// start match those declared during size initialization. Nothing is kept here between calls:
// results go back to the caller, which stores them. A bad parameter raises an error in its reader
// and does not return, while a failing slot step sets the block's error and returns false or a
// null handle, on which the caller must stop.
const mxArray *blockParameter(SimStruct *S, int index) { return ssGetSFcnParam(S, index); }

// Sample time and radio settings both take the rate from here, so the model's timing and the
// hardware cannot be given different limits.
int readRate(SimStruct *S, const RadioBlockLayout &layout) {
  return readIntParam(blockParameter(S, kRate), "decimation", layout.lowestRate,
                      layout.highestRate);
}

RadioSettings readRadioSettings(SimStruct *S, const RadioBlockLayout &layout) {
  RadioSettings settings;
  settings.radioNumber = readIntParam(blockParameter(S, kUsrpNumber), "usrp_number",
                                      usrp1::kLowestRadioNumber, usrp1::kHighestRadioNumber);
  settings.rate = static_cast<unsigned int>(readRate(S, layout));
  settings.bytesPerValue =
      sampleWidthFromText(readCharParam(blockParameter(S, kSampleWidth), "sample_width"));
  const int usbBlockSize = readIntParam(blockParameter(S, layout.settingParameter(kUsbBlockSize)),
                                        "usb_block_size", 0, usrp1::kLargestUsbBlockSize);
  settings.usbBlockCount = readIntParam(blockParameter(S, layout.settingParameter(kUsbBlockCount)),
                                        "usb_nblocks", 0, INT32_MAX);
  settings.firmware =
      readCharParam(blockParameter(S, layout.settingParameter(kFirmware)), "firmware");
  settings.bitstream =
      readCharParam(blockParameter(S, layout.settingParameter(kBitstream)), "bitstream");
  // A size that fails only draws a warning: usbBlockSize keeps its initial 0 and the start goes
  // on. An entered 0 passes the test and selects the same default silently.
  if (usbBlockSize % usrp1::kUsbPacketBytes != 0) {
    mexWarnMsgTxt("'usb_block_size' must be a multiple of 512. Using the default value instead.\n");
  } else {
    settings.usbBlockSize = usbBlockSize;
  }
  return settings;
}

SlotReading readSlots(SimStruct *S, const RadioBlockLayout &layout) {
  SlotReading reading;
  // countEnabledSubdevices fills the records only when the vector already has exactly slotCount
  // entries; without this resize it would merely count, and the loop below would index an empty
  // vector.
  reading.slots.resize(static_cast<size_t>(layout.slotCount));
  reading.enabled =
      countEnabledSubdevices(S, layout.slotCount, kFirstSlotParameter, layout.parametersPerSlot,
                             reading.slots, &reading.dataPorts);
  // " Complex" ends a data type text. countEnabledSubdevices drops whatever follows it, so that
  // "DOUBLE Complex Complex" would pass as "DOUBLE Complex": such a slot keeps its whole text as
  // its type name instead, which no data type has, and the block refuses it by that name.
  static const std::string kComplex = " Complex";
  for (int k = 0; k < layout.slotCount; ++k) {
    const std::string text = readCharParam(
        blockParameter(S, layout.slotParameter(k, kSlotDataType)), "sideX_subdevX_datatype");
    const size_t suffix = text.find(kComplex);
    // "DOUBLE Complex" has its suffix at 6, and 6 + 8 equals its length 14, so it is left as
    // counted. "DOUBLE Complex Complex" also gives 14, but is 22 long, so it goes on.
    if (suffix == std::string::npos || suffix + kComplex.size() == text.size()) continue;
    SubdeviceSlot &slot = reading.slots[static_cast<size_t>(k)];
    // A text such as "Disabled Complex x" was cut to "Disabled" and not counted, so it is added to
    // the totals here. A slot that was already enabled must not be counted twice.
    if (!slot.enabled) {
      ++reading.enabled;
      reading.dataPorts += slot.complex ? 1 : 2;
    }
    slot.enabled = true;
    slot.typeName = text;
  }
  return reading;
}

std::vector<int> frequencyPorts(SimStruct *S, const RadioBlockLayout &layout,
                                const std::vector<SubdeviceSlot> &slots, int firstPort) {
  // Indexed by slot, not by channel. With firstPort 3 and four slots that are enabled and on,
  // disabled, enabled and off, enabled and on, the result is 3, -1, -1, 4.
  std::vector<int> ports(slots.size(), kNoFrequencyPort);
  int next = firstPort;
  for (size_t k = 0; k < slots.size(); ++k) {
    if (!slots[k].enabled) continue;
    const std::string on = readCharParam(
        blockParameter(S, layout.slotParameter(static_cast<int>(k), kSlotFrequencyPort)),
        "sideX_subdevX_frequency_port");
    if (on == "on") ports[k] = next++;
  }
  return ports;
}

db_base_sptr subdeviceHandle(SimStruct *S, const std::vector<std::vector<db_base_sptr> > &boards,
                             const SlotPlace &place) {
  // The order of these tests matters, as each index is checked before it is used. An empty board
  // list, which configureSlots passes on when querying the radio fails, ends in the message below.
  if (place.side < static_cast<int>(boards.size()) &&
      place.subdevice < static_cast<int>(boards[place.side].size()) &&
      boards[place.side][place.subdevice]) {
    return boards[place.side][place.subdevice];
  }
  setBlockError(S, "There is no subdevice %d on side %c of USRP %d.\n", place.subdevice,
                place.letter, place.radioNumber);
  return db_base_sptr();
}

bool isTunableFrequency(double frequency) {
  // The sign is ignored and the limit itself is allowed; infinities fail. Start reads frequencies
  // with the full double range and retunes take them straight from a signal, so this is where both
  // are bounded.
  return std::fabs(frequency) <= usrp1::kHighestTunableFrequencyHz;  // false for NaN
}

namespace {

bool isTvTuner(const db_base_sptr &handle) {
  // Gives the search below a defined value if the call fails. The lambda returns true because
  // dbid() yields an id, not a success flag.
  int dbid = -1;
  radioCallSucceeded([&] {
    dbid = handle->dbid();
    return true;
  });
  return std::find(std::begin(usrp1::kTvTunerIds), std::end(usrp1::kTvTunerIds), dbid) !=
         std::end(usrp1::kTvTunerIds);
}

// Whether libusrp's class of the board takes the gain without ending the process.
bool gainFitsTheBoard(const db_base_sptr &handle, float gain) {
  if (!isTvTuner(handle)) return true;
  // A NaN gain fails both comparisons and is therefore refused for a tuner.
  return gain >= usrp1::kLowestTvTunerGain && gain <= usrp1::kHighestTvTunerGain;
}

}  // namespace

void reportTuneFailure(SimStruct *S, const SlotPlace &place, double frequency) {
  setBlockError(S,
                "Could not tune subdevice %d on side %c of USRP %d to the target frequency of %f "
                "Hz.\n",
                place.subdevice, place.letter, place.radioNumber, frequency);
}

bool setSubdeviceGain(SimStruct *S, const db_base_sptr &handle, const SlotPlace &place,
                      float gain) {
  // The range test must come first: set_gain on a tuner could end the process, which no exception
  // handling around the call would stop.
  if (gainFitsTheBoard(handle, gain) &&
      radioCallSucceeded([&] { return handle->set_gain(gain); })) {
    return true;
  }
  setBlockError(S, "Could not set the gain of subdevice %d on side %c of USRP %d to %f dB.\n",
                place.subdevice, place.letter, place.radioNumber, static_cast<double>(gain));
  return false;
}

bool declareDataPorts(SimStruct *S, const std::vector<SubdeviceSlot> &slots, int rows,
                      void (*declare)(SimStruct *S, int port, DTypeId type, CSignal_T complexity,
                                      int rows)) {
  // Slots that are complex, disabled, real and complex get port 0, none, ports 1 and 2, and port
  // 3. The total of 4 is what readSlots counted, and the port counts must have been set from it
  // before this runs.
  int port = 0;
  for (const SubdeviceSlot &slot : slots) {
    if (!slot.enabled) continue;
    DTypeId type = SS_DOUBLE;
    if (!dataTypeFromName(slot.typeName, &type)) {
      setBlockError(S, "Unknown 'data_type' parameter: '%s'.\n", slot.typeName.c_str());
      return false;
    }
    declare(S, port, type, slot.complex ? COMPLEX_YES : COMPLEX_NO, rows);
    if (!slot.complex) declare(S, port + 1, type, COMPLEX_NO, rows);
    port += slot.complex ? 1 : 2;
  }
  return true;
}

void declareFrequencyPort(SimStruct *S, int port) {
  // The retune step reads this input while computing outputs, which Simulink permits only with
  // direct feedthrough.
  ssSetInputPortDirectFeedThrough(S, port, 1);
  ssSetInputPortFrameData(S, port, FRAME_NO);
  ssSetInputPortDataType(S, port, SS_DOUBLE);
  ssSetInputPortComplexSignal(S, port, COMPLEX_NO);
  ssSetInputPortMatrixDimensions(S, port, 1, 1);
}

void OutputDataPorts::declare(SimStruct *S, int port, DTypeId type, CSignal_T complexity,
                              int rows) {
  ssSetOutputPortDataType(S, port, type);
  ssSetOutputPortComplexSignal(S, port, complexity);
  ssSetOutputPortFrameData(S, port, FRAME_YES);
  // One column of rows samples makes the port width equal the frame length, which frameLength
  // later reads from port 0 to set the sample time and size the buffer.
  ssSetOutputPortMatrixDimensions(S, port, rows, 1);
}

void InputDataPorts::declare(SimStruct *S, int port, DTypeId type, CSignal_T complexity, int rows) {
  ssSetInputPortComplexSignal(S, port, complexity);
  ssSetInputPortDataType(S, port, type);
  ssSetInputPortFrameData(S, port, FRAME_YES);
  ssSetInputPortMatrixDimensions(S, port, rows, 1);
  // InputDataPorts::signal fetches one plain pointer to the whole frame, which Simulink provides
  // only for ports that require contiguous memory.
  ssSetInputPortRequiredContiguous(S, port, 1);
  ssSetInputPortDirectFeedThrough(S, port, 1);
}

}  // namespace SimulinkOrvaneSetup
