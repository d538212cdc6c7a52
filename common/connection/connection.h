// Radio connections: one open libusrp radio and a local buffer that one read or write moves as a
// whole frame of all channels, and the channel converters between the radio's interleaved I/Q
// values and the five Simulink element types.
// Buffer layout: sample t of channel c is sample w = t * channelCount + c; its I value is value 2w,
// its Q value 2w + 1 (16-bit little-endian, or 8-bit when receiving with an 8-bit sample width).
#ifndef ORVANE_COMMON_CONNECTION_H
#define ORVANE_COMMON_CONNECTION_H

#include <usrp/usrp_standard.h>

#include <string>

#include "host.h"
#include "sample_converters.h"

template <class Connection>
class ChannelConverter;

// The shape of a connection's frame, fixed by allocateBuffer: samples per channel, channels, and
// bytes per I or Q value. All zero before the first buffer.
struct FrameShape {
  int samples = 0;
  int channelCount = 0;
  int bytesPerValue = 0;
};

class ReceiveConnection {
 public:
  // A block converts each channel through one of these, bound to the frame once (below).
  using ChannelConverter = ::ChannelConverter<ReceiveConnection>;
  using Kernel = sample_conversion::ReceiveKernel;
  using Signal = void *;  // the loops write the model's arrays

  // Opens the radio with usrp_standard_rx::make, the image names handed over through libusrp's
  // environment (image_environment.h); when make gives no radio, prints what
  // printOpenFailureReport says and throws std::runtime_error("Can't open usrp.").
  ReceiveConnection(int radioNumber, unsigned int decimation, int channels, int mux, int mode,
                    int usbBlockSize, int usbBlockCount, const std::string &fpgaFileName,
                    const std::string &firmwareFileName);
  ~ReceiveConnection();
  ReceiveConnection(const ReceiveConnection &) = delete;
  ReceiveConnection &operator=(const ReceiveConnection &) = delete;

  // Sizes the buffer for n samples per channel of the radio's channel count and sample format as
  // they are now; that shape holds until the next allocateBuffer. False, with buffer and shape
  // left as they were, unless the size is a multiple of 512 bytes; false with neither when the
  // memory cannot be had.
  bool allocateBuffer(int n);
  // One libusrp read of the whole buffer; "uO" on stderr for an overrun, the short-read text and
  // false for anything less than the buffer.
  bool read();

  const FrameShape &shape() const { return shape_; }
  // The frame's bytes (nullptr before the first buffer), bufferSize() of them, at the start of
  // a memory page.
  unsigned char *buffer() { return buffer_; }
  const unsigned char *buffer() const { return buffer_; }
  int bufferSize() const { return bufferSize_; }

  usrp_standard_rx_sptr radio;

 private:
  unsigned char *buffer_ = nullptr;
  int bufferSize_ = 0;
  FrameShape shape_;
};

class TransmitConnection {
 public:
  using ChannelConverter = ::ChannelConverter<TransmitConnection>;
  using Kernel = sample_conversion::TransmitKernel;
  using Signal = const void *;  // the loops read the model's arrays

  // Opens the radio with usrp_standard_tx::make, as the receiving connection does; throws
  // std::runtime_error("Can't open usrp.") after the report.
  TransmitConnection(int radioNumber, unsigned int interpolation, int channels, int mux,
                     int usbBlockSize, int usbBlockCount, const std::string &fpgaFileName,
                     const std::string &firmwareFileName);
  ~TransmitConnection();
  TransmitConnection(const TransmitConnection &) = delete;
  TransmitConnection &operator=(const TransmitConnection &) = delete;

  // As for receiving; transmit values are always 16 bits.
  bool allocateBuffer(int n);
  // One libusrp write of the whole buffer; "uU" on stderr for an underrun.
  bool write();

  const FrameShape &shape() const { return shape_; }
  unsigned char *buffer() { return buffer_; }
  const unsigned char *buffer() const { return buffer_; }
  int bufferSize() const { return bufferSize_; }

  usrp_standard_tx_sptr radio;

 private:
  unsigned char *buffer_ = nullptr;
  int bufferSize_ = 0;
  FrameShape shape_;
};

// One channel's converter as a block keeps it from start to terminate: the element type and form
// its port calls for, chosen by forPort, and the loop for the connection's frame, chosen once by
// bind() after allocateBuffer has shaped the frame. A frame then costs the checks of what can
// change since (the frame reshaped by another allocateBuffer, the count, the arrays) and one call
// into the loop; nothing is chosen or allocated per frame. Unbound, for a type it has no loop
// for, or bound to a frame no loop fits, it refuses every frame.
template <class Connection>
class ChannelConverter {
 public:
  using Signal = typename Connection::Signal;

  ChannelConverter() = default;
  // The converter for a port's data type (SS_DOUBLE, SS_SINGLE, SS_INT8, SS_INT16, SS_INT32) in
  // complex or pair form; for any other type one that is not supported().
  static ChannelConverter forPort(DTypeId type, bool complex);

  bool supported() const { return supported_; }
  sample_conversion::Element element() const { return element_; }
  sample_conversion::Form form() const { return form_; }

  void bind(const Connection &connection, int channel);
  // n samples of the bound channel between the frame and first (I, or the complex array) and
  // second (Q of a pair); false, with nothing written, when the frame is not of the shape bound
  // or does not hold n samples, or an array is missing.
  bool convert(Connection &connection, int n, Signal first, Signal second) const;

 private:
  bool supported_ = false;
  sample_conversion::Element element_ = sample_conversion::Element::Double;
  sample_conversion::Form form_ = sample_conversion::Form::Complex;
  typename Connection::Kernel kernel_ = nullptr;
  int channel_ = 0;
  int channelCount_ = 0;
  int bytesPerValue_ = 0;
};

extern template class ChannelConverter<ReceiveConnection>;
extern template class ChannelConverter<TransmitConnection>;

#endif
