// The block core that the receiver and the transmitter share: their slots and positional
// parameters, the data and frequency ports they declare, the steps every enabled slot goes through
// at start (its subdevice, tune, gain), the retune table with its run-time step, the converter of
// each channel, and the release at terminate. A block instantiates RadioBlock with a description of
// its direction and keeps only what differs by direction in its own file.
//
// What a block holds from start to terminate:
//   pointer work slot 0        its connection (ReceiveConnection or TransmitConnection)
//   pointer work slot 1 + c    the converter of channel c, bound to the connection's frame
//   user data                  a BlockRecord: the retune table, the converters
#ifndef ORVANE_COMMON_RADIO_BLOCK_H
#define ORVANE_COMMON_RADIO_BLOCK_H

#include <cfloat>
#include <cstdint>
#include <exception>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "block_error.h"
#include "block_support.h"
#include "connection.h"
#include "firmware_path.h"
#include "host.h"
#include "orvane_block_layout.h"
#include "parameters.h"
#include "usrp1.h"

namespace SimulinkOrvaneSetup {

// ---- parameters ----

// Both blocks take their positional parameters in one shape (orvane_block_layout.h, made from
// the blocks' description library/orvane_blocks.yaml): the radio's settings, then a run of
// parameters per slot (A1 first), then the configuration block's and the USB settings.
using namespace orvane::blocks;

// What one kind of block is: its slots, where its parameters stand, the range of its rate
// (decimation or interpolation, named "decimation" in messages either way) and the clock that rate
// divides.
struct RadioBlockLayout {
  int slotCount;
  int parametersPerSlot;
  int subdevicesPerSide;
  int lowestRate;
  int highestRate;
  double clockHz;

  constexpr int slotParameter(int slot, SlotParameter which) const {
    return kFirstSlotParameter + slot * parametersPerSlot + which;
  }
  constexpr int settingParameter(SettingParameter which) const {
    return kFirstSlotParameter + slotCount * parametersPerSlot + which;
  }
  constexpr int parameterCount() const { return settingParameter(kSettingParameterCount); }
};

// The two kinds, as the description gives them; each block holds its parameter count to the
// figure its S-function is written for.
inline constexpr RadioBlockLayout kReceiverLayout = {
    kReceiverSlotCount,       kReceiverParametersPerSlot, usrp1::kReceiveSubdevicesPerSide,
    usrp1::kLowestDecimation, usrp1::kHighestDecimation,  kReceiverClockHz};
inline constexpr RadioBlockLayout kTransmitterLayout = {
    kTransmitterSlotCount,       kTransmitterParametersPerSlot, usrp1::kTransmitSubdevicesPerSide,
    usrp1::kLowestInterpolation, usrp1::kHighestInterpolation,  kTransmitterClockHz};
static_assert(kReceiverLayout.parameterCount() == kReceiverParameterCount &&
                  kTransmitterLayout.parameterCount() == kTransmitterParameterCount,
              "the layouts count the parameters the description lists");
static_assert(usrp1::kReceiveClockHz == kReceiverClockHz &&
                  usrp1::kTransmitClockHz == kTransmitterClockHz &&
                  usrp1::kReceiveSlotCount == kReceiverSlotCount &&
                  usrp1::kTransmitSlotCount == kTransmitterSlotCount,
              "the description's clocks and slots are the USRP1's");

// The one way both blocks read a parameter by position.
const mxArray *blockParameter(SimStruct *S, int index);
// The decimation or interpolation, within the layout's range.
int readRate(SimStruct *S, const RadioBlockLayout &layout);

// The radio settings, read at start with their checks in this order: radio number, rate, sample
// width, USB block size, USB block count, firmware, FPGA image.
struct RadioSettings {
  int radioNumber = 0;
  unsigned int rate = 0;
  int bytesPerValue = 2;  // what the sample width asks for; the transmitter always sends 16 bits
  int usbBlockSize = 0;   // 0, the library's default, in place of one not made of USB packets
  int usbBlockCount = 0;
  std::string firmware;
  std::string bitstream;
};
RadioSettings readRadioSettings(SimStruct *S, const RadioBlockLayout &layout);

// ---- slots ----

// One enabled slot as the start configures it and the messages name it.
struct SlotPlace {
  int slot = 0;
  int side = 0;       // 0 for side A, 1 for side B
  int subdevice = 0;  // libusrp's subdevice number within the side
  char letter = 'A';
  int radioNumber = 0;
};

// The slots' records, from their data type parameters ("Disabled", or a type name with or without
// " Complex"), and what they add up to, as countEnabledSubdevices counts them: the enabled slots,
// and their data ports (one for each enabled complex slot, two, I and Q, for each other one).
// A text with more after its " Complex" is an enabled slot whose type name is that whole text.
struct SlotReading {
  std::vector<SubdeviceSlot> slots;
  int enabled = 0;
  int dataPorts = 0;
};
SlotReading readSlots(SimStruct *S, const RadioBlockLayout &layout);
constexpr int kNoFrequencyPort = -1;
// Each slot's frequency input port, numbered from firstPort in slot order over the enabled slots
// whose switch reads exactly "on"; kNoFrequencyPort for the others.
std::vector<int> frequencyPorts(SimStruct *S, const RadioBlockLayout &layout,
                                const std::vector<SubdeviceSlot> &slots, int firstPort);

// Run-time retuning state of one slot. The start fills it; every step compares the slot's
// frequency input with lastFrequency and retunes on a difference.
struct RetuneEntry {
  int frequencyPort = kNoFrequencyPort;  // the input port carrying the slot's frequency
  double lastFrequency = -1.0;
  db_base_sptr daughterboard;  // set for slots with a frequency port
  int channel = -1;            // the slot's own channel on the radio
  SlotPlace place;
};

// ---- the steps of a slot ----

// The subdevice handle of the place, or null after "There is no subdevice %d on side %c of USRP
// %d.\n" when the radio lacks that side or subdevice.
db_base_sptr subdeviceHandle(SimStruct *S, const std::vector<std::vector<db_base_sptr> > &boards,
                             const SlotPlace &place);

// Whether tune may be asked for the frequency: a number no farther from 0 than
// usrp1::kHighestTunableFrequencyHz.
bool isTunableFrequency(double frequency);

// The one tune step, at start and at every run-time retune: false after the tune message when
// the frequency is not one to tune to, when libusrp refuses (or throws), or when the slot has no
// subdevice handle.
template <class Radio>
bool tuneSubdevice(SimStruct *S, Radio &radio, int channel, const db_base_sptr &handle,
                   const SlotPlace &place, double frequency);
void reportTuneFailure(SimStruct *S, const SlotPlace &place, double frequency);

// The one gain step: false after the gain message when the gain lies outside what the board's
// libusrp class would take without ending the process (a TV tuner's range), or when the
// daughterboard refuses (or throws).
bool setSubdeviceGain(SimStruct *S, const db_base_sptr &handle, const SlotPlace &place, float gain);

// ---- ports ----

// The frequency input ports of both blocks: real double scalars, not frame-based, with direct
// feedthrough, read through their signal pointers.
void declareFrequencyPort(SimStruct *S, int port);

// The data ports of every enabled slot in slot order, `rows` samples each: one port for a complex
// slot, an I and a Q port for another. false after the message for a type name it does not know.
bool declareDataPorts(SimStruct *S, const std::vector<SubdeviceSlot> &slots, int rows,
                      void (*declare)(SimStruct *S, int port, DTypeId type, CSignal_T complexity,
                                      int rows));

// Where a direction's samples meet the model. The receiver's leave on output ports, and its input
// ports are all frequency ports, from 0. The transmitter's arrive on input ports, read as
// contiguous memory, and its frequency ports follow them.
struct OutputDataPorts {
  using Signal = void *;
  static bool setPortCounts(SimStruct *S, int dataPorts, int frequencyPorts) {
    return ssSetNumInputPorts(S, frequencyPorts) && ssSetNumOutputPorts(S, dataPorts);
  }
  static int firstFrequencyPort(int dataPorts) { return 0; }
  static void declare(SimStruct *S, int port, DTypeId type, CSignal_T complexity, int rows);
  static int count(SimStruct *S) { return ssGetNumOutputPorts(S); }
  static int frameLength(SimStruct *S) { return ssGetOutputPortWidth(S, 0); }
  static bool complex(SimStruct *S, int port) {
    return ssGetOutputPortComplexSignal(S, port) == COMPLEX_YES;
  }
  static DTypeId type(SimStruct *S, int port) { return ssGetOutputPortDataType(S, port); }
  static Signal signal(SimStruct *S, int port) { return ssGetOutputPortSignal(S, port); }
};
struct InputDataPorts {
  using Signal = const void *;
  static bool setPortCounts(SimStruct *S, int dataPorts, int frequencyPorts) {
    return ssSetNumInputPorts(S, dataPorts + frequencyPorts) && ssSetNumOutputPorts(S, 0);
  }
  static int firstFrequencyPort(int dataPorts) { return dataPorts; }
  static void declare(SimStruct *S, int port, DTypeId type, CSignal_T complexity, int rows);
  // As the converters are chosen: every input port counts, the frequency ports too.
  static int count(SimStruct *S) { return ssGetNumInputPorts(S); }
  static int frameLength(SimStruct *S) { return ssGetInputPortWidth(S, 0); }
  static bool complex(SimStruct *S, int port) {
    return ssGetInputPortComplexSignal(S, port) == COMPLEX_YES;
  }
  static DTypeId type(SimStruct *S, int port) { return ssGetInputPortDataType(S, port); }
  static Signal signal(SimStruct *S, int port) { return ssGetInputPortSignal(S, port); }
};

// ---- the block ----

// One direction of block: its layout, the side its data ports are on, and how it opens its radio
// (Open returns a new ReceiveConnection or TransmitConnection, and may throw).
template <const RadioBlockLayout &Layout, class Ports, auto Open>
struct RadioDirection {
  static constexpr const RadioBlockLayout &kLayout = Layout;
  using DataPorts = Ports;
  using Connection =
      std::remove_pointer_t<decltype(Open(std::declval<const RadioSettings &>(), 0))>;
  static Connection *open(const RadioSettings &settings, int channelCount) {
    return Open(settings, channelCount);
  }
};

template <class Direction>
class RadioBlock {
 public:
  using Connection = typename Direction::Connection;
  using DataPorts = typename Direction::DataPorts;
  using Radio = typename decltype(Connection::radio)::element_type;
  using ChannelConverter = typename Connection::ChannelConverter;
  static constexpr const RadioBlockLayout &kLayout = Direction::kLayout;

 private:
  // The block's user data from start to terminate, so two blocks never share a retune table.
  struct BlockRecord {
    std::vector<RetuneEntry> retuneTable;
    std::vector<ChannelConverter> converters;  // pointer work slot 1 + c points at converters[c]
  };
  static BlockRecord *record(SimStruct *S) { return static_cast<BlockRecord *>(ssGetUserData(S)); }
  static bool retune(SimStruct *S, Connection &connection, BlockRecord &held);

 public:
  // mdlInitializeSizes: parameters, data and frequency ports, sample time, work vectors.
  static void initializeSizes(SimStruct *S);
  // mdlInitializeSampleTimes: one frame per step at the radio's rate, stretched by the factor.
  static void initializeSampleTimes(SimStruct *S);

  // One mdlStart, as a list of steps that each report their own failure and return false. Whatever
  // a failed start has stored stays with the block until release().
  class Start {
   public:
    // Leaves external mode alone; otherwise asks for terminate on every exit, drops what an
    // earlier run left, reads the settings and slots and stores the block's record.
    explicit Start(SimStruct *S);

    // Opens the radio through Direction::open and stores the connection in pointer work slot 0.
    // False in external mode, which opens no radio, and after "Could not connect to USRP %d:
    // %s\n" when the radio cannot be opened.
    bool open();
    const RadioSettings &settings() const { return settings_; }
    int channelCount() const { return channelCount_; }
    Radio &radio() const { return *connection_->radio; }

    // Every enabled slot in order, on its channel: its subdevice (steps.subdevice may choose
    // another one of the side), tune, its multiplexer value (steps.muxValue asks libusrp for it,
    // steps.addToMux places it in the block's word, steps.reportMuxFailure names that word when
    // libusrp cannot say), gain, and steps.finish.
    template <class Steps>
    bool configureSlots(Steps &steps);
    // Chooses each channel's converter from its data ports, sizes the connection's buffer for one
    // frame, binds the converters to it, and starts the radio; `streamingFailure` names the radio
    // with %d when it does not start.
    bool stream(const char *streamingFailure);

   private:
    bool chooseConverters();

    SimStruct *S_;
    RadioSettings settings_;
    std::vector<SubdeviceSlot> slots_;
    int channelCount_ = 0;
    BlockRecord *record_ = nullptr;
    Connection *connection_ = nullptr;
  };

  // mdlOutputs: the connection of a started block, or null after the message that there is none.
  static Connection *heldConnection(SimStruct *S);
  // Moves one frame between the data ports and the connection's buffer with the channels'
  // converters, then retunes each slot whose frequency input changed. A channel whose converter
  // refuses the frame does not stop the others; it is reported with `conversionFailure` after the
  // retunes. A channel without a converter ends the step at once, before any retune, with its own
  // message; a channel whose ports lie beyond the block's last port stops the conversion there
  // (the channels after it are not converted either), and is reported after the retunes like a
  // refusal. False when the step must end (a message has been set).
  static bool convertAndRetune(SimStruct *S, const char *conversionFailure);

  // mdlTerminate: stops the radio and drops everything the block holds; safe on a block that
  // holds nothing, and again.
  static void release(SimStruct *S) noexcept;
};

// ---- definitions of the templates ----

template <class Radio>
bool tuneSubdevice(SimStruct *S, Radio &radio, int channel, const db_base_sptr &handle,
                   const SlotPlace &place, double frequency) {
  usrp_tune_result tuned;
  if (handle && isTunableFrequency(frequency) &&
      radioCallSucceeded([&] { return radio.tune(channel, handle, frequency, &tuned); })) {
    return true;
  }
  reportTuneFailure(S, place, frequency);
  return false;
}

template <class Direction>
void RadioBlock<Direction>::initializeSizes(SimStruct *S) {
  redirectConsole();
  setFirmwarePath();

  ssSetNumSFcnParams(S, kLayout.parameterCount());
  if (ssGetSFcnParamsCount(S) != kLayout.parameterCount()) return;  // Simulink reports it

  const SlotReading reading = readSlots(S, kLayout);
  const std::vector<SubdeviceSlot> &slots = reading.slots;
  const int dataPorts = reading.dataPorts;
  if (dataPorts == 0) {
    setBlockError(S, "All subdevices are disabled.\n");
    return;
  }
  const int firstFrequencyPort = DataPorts::firstFrequencyPort(dataPorts);
  int frequencyPortCount = 0;
  for (int port : frequencyPorts(S, kLayout, slots, firstFrequencyPort)) {
    if (port != kNoFrequencyPort) ++frequencyPortCount;
  }
  if (!DataPorts::setPortCounts(S, dataPorts, frequencyPortCount)) return;

  const int vectorLength =
      readIntParam(blockParameter(S, kVectorLength), "vector_length", 0, INT32_MAX);
  if (!declareDataPorts(S, slots, vectorLength, DataPorts::declare)) return;
  for (int j = 0; j < frequencyPortCount; ++j) declareFrequencyPort(S, firstFrequencyPort + j);

  ssSetNumSampleTimes(S, 1);
  ssSetNumPWork(S, 1 + kLayout.slotCount);
}

template <class Direction>
void RadioBlock<Direction>::initializeSampleTimes(SimStruct *S) {
  const int sampleTimes = ssGetNumSampleTimes(S);
  if (sampleTimes != 1) {
    setBlockError(S, "Wrong number of sample times registered. Expected 1, got %d.\n", sampleTimes);
    return;
  }
  const double factor =
      readDoubleParam(blockParameter(S, kLayout.settingParameter(kSampleTimeFactor)),
                      "sample_time_factor", -DBL_MAX, DBL_MAX);
  const int rate = readRate(S, kLayout);
  setFrameSampleTime(S, DataPorts::frameLength(S), factor, rate, kLayout.clockHz);
}

template <class Direction>
RadioBlock<Direction>::Start::Start(SimStruct *S) : S_(S) {
  if (ssGetSimMode(S) == SS_SIMMODE_EXTERNAL) return;
  // Terminate must run even when a later step of this start fails, to release the radio.
  ssSetOptions(S, ssGetOptions(S) | SS_OPTION_CALL_TERMINATE_ON_EXIT);
  release(S);  // a start without a terminate in between must not leak the earlier run

  settings_ = readRadioSettings(S, kLayout);
  SlotReading reading = readSlots(S, kLayout);
  slots_ = std::move(reading.slots);
  channelCount_ = reading.enabled;

  // Stored at once, so that terminate releases it whatever fails below.
  record_ = new BlockRecord;
  ssSetUserData(S, record_);
  record_->retuneTable.resize(kLayout.slotCount);
  record_->converters.resize(kLayout.slotCount);
  const std::vector<int> ports =
      frequencyPorts(S, kLayout, slots_, DataPorts::firstFrequencyPort(reading.dataPorts));
  for (int k = 0, channel = 0; k < kLayout.slotCount; ++k) {
    RetuneEntry &entry = record_->retuneTable[k];
    entry.frequencyPort = ports[k];
    entry.place.slot = k;
    entry.place.side = k / kLayout.subdevicesPerSide;
    entry.place.subdevice = k % kLayout.subdevicesPerSide;
    entry.place.letter = static_cast<char>('A' + entry.place.side);
    entry.place.radioNumber = settings_.radioNumber;
    if (slots_[k].enabled) entry.channel = channel++;
  }
}

template <class Direction>
bool RadioBlock<Direction>::Start::open() {
  if (record_ == nullptr) return false;  // external mode
  std::string openError;
  try {
    connection_ = Direction::open(settings_, channelCount_);
  } catch (const std::exception &e) {
    // Any exception, not only the connection's own, must end here rather than cross into MATLAB.
    openError = e.what();
  }
  if (connection_ == nullptr) {
    setBlockError(S_, "Could not connect to USRP %d: %s\n", settings_.radioNumber,
                  openError.c_str());
    return false;
  }
  ssGetPWork(S_)[0] = connection_;
  return true;
}

template <class Direction>
template <class Steps>
bool RadioBlock<Direction>::Start::configureSlots(Steps &steps) {
  Radio &radio = *connection_->radio;
  std::vector<std::vector<db_base_sptr> > boards;
  radioCallSucceeded([&] {
    boards = radio.db();
    return true;
  });
  for (int k = 0; k < kLayout.slotCount; ++k) {
    if (!slots_[k].enabled) continue;
    RetuneEntry &entry = record_->retuneTable[k];
    SlotPlace &place = entry.place;
    place.subdevice = steps.subdevice(S_, place);
    const db_base_sptr handle = subdeviceHandle(S_, boards, place);
    if (!handle) return false;
    const double frequency =
        readDoubleParam(blockParameter(S_, kLayout.slotParameter(k, kSlotFrequency)), "frequency",
                        -DBL_MAX, DBL_MAX);
    if (entry.frequencyPort != kNoFrequencyPort) entry.daughterboard = handle;
    if (!tuneSubdevice(S_, radio, entry.channel, handle, place, frequency)) return false;
    int muxValue = 0;
    if (!radioCallSucceeded([&] {
          muxValue = steps.muxValue(radio, place);
          return true;
        })) {
      steps.reportMuxFailure(S_);
      return false;
    }
    steps.addToMux(muxValue, entry.channel);
    const float gain = readSingleParam(blockParameter(S_, kLayout.slotParameter(k, kSlotGain)),
                                       "gain", -FLT_MAX, FLT_MAX);
    if (!setSubdeviceGain(S_, handle, place, gain)) return false;
    if (!steps.finish(S_, handle, place)) return false;
  }
  return true;
}

template <class Direction>
bool RadioBlock<Direction>::Start::chooseConverters() {
  void **pwork = ssGetPWork(S_);
  const int portCount = DataPorts::count(S_);
  int port = 0;
  for (int c = 0; c < channelCount_; ++c) {
    if (port >= portCount) {
      setBlockError(S_,
                    "More channels than there are ports! This should not be possible to happen.\n");
      return false;
    }
    const bool complex = DataPorts::complex(S_, port);
    const ChannelConverter converter =
        ChannelConverter::forPort(DataPorts::type(S_, port), complex);
    if (!converter.supported()) {
      if (complex) {
        setBlockError(S_, "Unsupported datatype for port %d.\n", port);
      } else {
        setBlockError(S_, "Unsupported datatype for ports %d and %d.\n", port, port + 1);
      }
      return false;
    }
    record_->converters[c] = converter;
    pwork[1 + c] = &record_->converters[c];
    port += complex ? 1 : 2;
  }
  return true;
}

template <class Direction>
bool RadioBlock<Direction>::Start::stream(const char *streamingFailure) {
  if (!chooseConverters()) return false;
  if (!connection_->allocateBuffer(DataPorts::frameLength(S_))) {
    setBlockError(S_, "Could not allocate memory for the local buffer of the USRP %d.\n",
                  settings_.radioNumber);
    return false;
  }
  // The frame now has its value width and channel count: each loop is chosen here, once.
  for (int c = 0; c < channelCount_; ++c) record_->converters[c].bind(*connection_, c);
  Radio &radio = *connection_->radio;
  if (!radioCallSucceeded([&] { return radio.start(); })) {
    setBlockError(S_, streamingFailure, settings_.radioNumber);
    return false;
  }
  return true;
}

template <class Direction>
typename RadioBlock<Direction>::Connection *RadioBlock<Direction>::heldConnection(SimStruct *S) {
  void **pwork = ssGetPWork(S);
  Connection *connection = pwork != nullptr ? static_cast<Connection *>(pwork[0]) : nullptr;
  if (connection == nullptr || record(S) == nullptr) {
    setBlockError(S,
                  "No USRP object has been initialized before. This should not be possible to "
                  "happen.\n");
    return nullptr;
  }
  return connection;
}

template <class Direction>
bool RadioBlock<Direction>::convertAndRetune(SimStruct *S, const char *conversionFailure) {
  void **pwork = ssGetPWork(S);
  Connection &connection = *static_cast<Connection *>(pwork[0]);
  const int n = DataPorts::frameLength(S);
  const int portCount = DataPorts::count(S);
  const int channelCount = connection.radio->nchannels();
  bool converted = true;
  int port = 0;
  for (int c = 0; c < channelCount; ++c) {
    const ChannelConverter *converter =
        c < kLayout.slotCount ? static_cast<const ChannelConverter *>(pwork[1 + c]) : nullptr;
    if (converter == nullptr) {
      setBlockError(
          S, "No function has been set for port %d. This should not be possible to happen.\n",
          port);
      return false;
    }
    const bool complex = DataPorts::complex(S, port);
    const int width = complex ? 1 : 2;
    if (port + width > portCount) {
      converted = false;
      break;
    }
    const typename DataPorts::Signal first = DataPorts::signal(S, port);
    const typename DataPorts::Signal second = complex ? nullptr : DataPorts::signal(S, port + 1);
    converted = converter->convert(connection, n, first, second) && converted;
    port += width;
  }
  if (!retune(S, connection, *record(S))) return false;
  if (!converted) {
    setBlockError(S, "%s", conversionFailure);
    return false;
  }
  return true;
}

template <class Direction>
bool RadioBlock<Direction>::retune(SimStruct *S, Connection &connection, BlockRecord &held) {
  for (RetuneEntry &entry : held.retuneTable) {
    if (entry.frequencyPort == kNoFrequencyPort) continue;
    const double value = *ssGetInputPortRealSignalPtrs(S, entry.frequencyPort)[0];
    if (value == entry.lastFrequency) continue;  // a NaN always differs
    if (!tuneSubdevice(S, *connection.radio, entry.channel, entry.daughterboard, entry.place,
                       value)) {
      return false;
    }
    entry.lastFrequency = value;
  }
  return true;
}

template <class Direction>
void RadioBlock<Direction>::release(SimStruct *S) noexcept {
  // Daughterboard handles point into their radio, so they go before the connection does.
  delete record(S);
  ssSetUserData(S, nullptr);

  void **pwork = ssGetPWork(S);
  if (pwork == nullptr) return;
  if (Connection *connection = static_cast<Connection *>(pwork[0])) {
    const auto &radio = connection->radio;
    if (radio) radioCallSucceeded([&] { return radio->stop(); });
    delete connection;
    pwork[0] = nullptr;
  }
  for (int c = 0; c < kLayout.slotCount; ++c) pwork[1 + c] = nullptr;
}

}  // namespace SimulinkOrvaneSetup

// The S-function callbacks that a radio block hands to its core unchanged: mdlInitializeSizes,
// mdlInitializeSampleTimes and mdlTerminate.
#define ORVANE_RADIO_BLOCK_CALLBACKS(Block)                                               \
  static void mdlInitializeSizes(SimStruct *S) { Block::initializeSizes(S); }             \
  static void mdlInitializeSampleTimes(SimStruct *S) { Block::initializeSampleTimes(S); } \
  static void mdlTerminate(SimStruct *S) { Block::release(S); }

#endif
