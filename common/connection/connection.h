// Radio connections: one open libusrp radio and a local buffer that one read or write moves as a
// whole frame of all channels, with the converters between the radio's interleaved I/Q values and
// the five Simulink element types.
// Buffer layout: sample t of channel c is sample w = t * channelCount + c; its I value is value 2w,
// its Q value 2w + 1 (16-bit little-endian, or 8-bit when receiving with an 8-bit sample width).
#ifndef ORVANE_COMMON_CONNECTION_H
#define ORVANE_COMMON_CONNECTION_H

#include <usrp/usrp_standard.h>

#include <string>

#include "host.h"
#include "sample_converters.h"

struct ReceiveConverter;
struct TransmitConverter;
template <class Connection>
class ChannelConverter;

class ReceiveConnection {
 public:
  // The converters of this direction, as a block keeps them: the loops write the model's arrays.
  using Converter = ReceiveConverter;
  using ChannelConverter = ::ChannelConverter<ReceiveConnection>;
  using Kernel = sample_conversion::ReceiveKernel;
  using Signal = void *;

  // Opens the radio with usrp_standard_rx::make, the image names handed over through libusrp's
  // environment (image_environment.h); when make gives no radio, prints the hint of
  // printNoRadioHint and throws std::runtime_error("Can't open usrp.").
  ReceiveConnection(int radioNumber, unsigned int decimation, int channels, int mux, int mode,
                    int usbBlockSize, int usbBlockCount, const std::string &fpgaFileName,
                    const std::string &firmwareFileName);
  ~ReceiveConnection();
  ReceiveConnection(const ReceiveConnection &) = delete;
  ReceiveConnection &operator=(const ReceiveConnection &) = delete;

  // Sizes the buffer for n samples per channel; false unless the size is a multiple of 512 bytes.
  bool allocateBuffer(int n);
  // One libusrp read of the whole buffer; "uO" on stderr for an overrun, the short-read text and
  // false for anything less than the buffer.
  bool read();

  bool extractComplex(int n, int channel, cint8_T *output);
  bool extractComplex(int n, int channel, cint16_T *output);
  bool extractComplex(int n, int channel, cint32_T *output);
  bool extractComplex(int n, int channel, creal32_T *output);
  bool extractComplex(int n, int channel, creal_T *output);
  bool extractPair(int n, int channel, int8_T *i, int8_T *q);
  bool extractPair(int n, int channel, int16_T *i, int16_T *q);
  bool extractPair(int n, int channel, int32_T *i, int32_T *q);
  bool extractPair(int n, int channel, real32_T *i, real32_T *q);
  bool extractPair(int n, int channel, real_T *i, real_T *q);

  unsigned char *buffer = nullptr;
  int bufferSize = 0;
  int bytesPerValue = 0;
  int channelCount = 0;
  usrp_standard_rx_sptr radio;
};

class TransmitConnection {
 public:
  // The loops read the model's arrays.
  using Converter = TransmitConverter;
  using ChannelConverter = ::ChannelConverter<TransmitConnection>;
  using Kernel = sample_conversion::TransmitKernel;
  using Signal = const void *;

  // Opens the radio with usrp_standard_tx::make, as the receiving connection does; throws
  // std::runtime_error("Can't open usrp.") after the hint.
  TransmitConnection(int radioNumber, unsigned int interpolation, int channels, int mux,
                     int usbBlockSize, int usbBlockCount, const std::string &fpgaFileName,
                     const std::string &firmwareFileName);
  ~TransmitConnection();
  TransmitConnection(const TransmitConnection &) = delete;
  TransmitConnection &operator=(const TransmitConnection &) = delete;

  bool allocateBuffer(int n);
  // One libusrp write of the whole buffer; "uU" on stderr for an underrun.
  bool write();

  bool placeComplex(int n, int channel, const cint8_T *input);
  bool placeComplex(int n, int channel, const cint16_T *input);
  bool placeComplex(int n, int channel, const cint32_T *input);
  bool placeComplex(int n, int channel, const creal32_T *input);
  bool placeComplex(int n, int channel, const creal_T *input);
  bool placePair(int n, int channel, const int8_T *i, const int8_T *q);
  bool placePair(int n, int channel, const int16_T *i, const int16_T *q);
  bool placePair(int n, int channel, const int32_T *i, const int32_T *q);
  bool placePair(int n, int channel, const real32_T *i, const real32_T *q);
  bool placePair(int n, int channel, const real_T *i, const real_T *q);

  unsigned char *buffer = nullptr;
  int bufferSize = 0;
  int channelCount = 0;
  usrp_standard_tx_sptr radio;
};

// A converter as the blocks choose it for a port: one member of the extract/place family, bound
// to an element type and to complex or pair form. The objects are static. `convert` runs the
// member itself, choosing its loop at every call; a block binds the converter to its channel once
// instead (ChannelConverter).
struct ReceiveConverter {
  const char *name;  // e.g. "extractComplex<int16>"
  sample_conversion::Element element;
  sample_conversion::Form form;
  bool (*convert)(ReceiveConnection &connection, int n, int channel, void *first, void *second);
};
struct TransmitConverter {
  const char *name;
  sample_conversion::Element element;
  sample_conversion::Form form;
  bool (*convert)(TransmitConnection &connection, int n, int channel, const void *first,
                  const void *second);
};

// The converter for a port's data type (SS_DOUBLE, SS_SINGLE, SS_INT8, SS_INT16, SS_INT32) in
// complex or pair form; nullptr for any other type.
const ReceiveConverter *receiveConverterFor(DTypeId type, bool complex);
const TransmitConverter *transmitConverterFor(DTypeId type, bool complex);

// One channel's converter as a block keeps it from start to terminate: the family member its
// port calls for, and the loop that member runs on the connection's frame, chosen once by bind()
// after allocateBuffer has shaped the frame (value width, channel count). A frame then costs the
// checks that the frame still has that shape and one call into the loop; nothing is chosen or
// allocated per frame. Unbound, without a member, or bound to a frame no loop fits, it refuses
// every frame.
template <class Connection>
class ChannelConverter {
 public:
  using Member = typename Connection::Converter;
  using Signal = typename Connection::Signal;

  ChannelConverter() = default;
  explicit ChannelConverter(const Member *member);
  // The member for a port's data type and form (receiveConverterFor, transmitConverterFor);
  // without one for any other type.
  static ChannelConverter forPort(DTypeId type, bool complex);

  const Member *member() const { return member_; }
  void bind(const Connection &connection, int channel);
  // n samples of the bound channel between the frame and first (I, or the complex array) and
  // second (Q of a pair); false, with nothing written, when the frame does not hold n samples of
  // the shape bound.
  bool convert(Connection &connection, int n, Signal first, Signal second) const;

 private:
  const Member *member_ = nullptr;
  sample_conversion::Form form_ = sample_conversion::Form::Complex;  // the member's, for convert
  typename Connection::Kernel kernel_ = nullptr;
  int channel_ = 0;
  int channelCount_ = 0;
  int bytesPerValue_ = 0;
};

extern template class ChannelConverter<ReceiveConnection>;
extern template class ChannelConverter<TransmitConnection>;

#endif
