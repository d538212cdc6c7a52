// Radio connections: opening a USRP1 through libusrp, the frame buffer that one read or write
// moves, and the channel converters between that frame and the model's arrays. The conversion
// loops themselves live in sample_converters*.cpp.
#include "connection.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>

#if defined(_WIN32)
#include <malloc.h>
#endif

#include "image_environment.h"
#include "sample_converters.h"
#include "usrp1.h"

using sample_conversion::Element;
using sample_conversion::Form;

namespace {

// The frame starts a memory page: where it lies relative to the model's arrays decides much of
// a conversion loop's speed (a load whose address matches a recent store's in its low 12 bits
// waits for it), so it lies alike in every run.
constexpr size_t kFrameAlignment = 4096;

// Page-aligned memory of exactly `size` bytes (at least one), and its release.
unsigned char *allocateFrame(size_t size) {
  if (size == 0) size = 1;
#if defined(_WIN32)
  return static_cast<unsigned char *>(_aligned_malloc(size, kFrameAlignment));
#else
  void *memory = nullptr;
  return posix_memalign(&memory, kFrameAlignment, size) == 0 ? static_cast<unsigned char *>(memory)
                                                             : nullptr;
#endif
}
void releaseFrame(unsigned char *buffer) {
#if defined(_WIN32)
  _aligned_free(buffer);
#else
  std::free(buffer);
#endif
}

// Sizes a buffer for a frame of `size` bytes: a frame that is not made of whole USB packets is
// refused and leaves the buffer as it was; a buffer of exactly that size is kept, any other is
// replaced.
bool sizeBuffer(unsigned char *&buffer, int &bufferSize, long long size) {
  // A negative frame (n < 0), or one beyond what an int counts, is refused like a frame that is
  // not made of whole packets.
  if (size < 0 || size > INT32_MAX || size % usrp1::kUsbPacketBytes != 0) return false;
  if (buffer != nullptr && bufferSize == size) return true;
  releaseFrame(buffer);
  // An empty frame still gets a buffer, as the C runtime of the target gives one for malloc(0).
  buffer = allocateFrame(static_cast<size_t>(size));
  bufferSize = buffer != nullptr ? static_cast<int>(size) : 0;
  return buffer != nullptr;
}

// The frame of n samples of channelCount channels of bytesPerValue-byte values, or false.
bool shapeBuffer(unsigned char *&buffer, int &bufferSize, FrameShape &shape, int n,
                 int channelCount, int bytesPerValue) {
  const long long size = static_cast<long long>(n) * channelCount * bytesPerValue * 2;
  if (!sizeBuffer(buffer, bufferSize, size)) {
    // The buffer is as it was; so is its shape, but for a lost buffer, which has none.
    if (buffer == nullptr) shape = FrameShape{};
    return false;
  }
  shape = FrameShape{n, channelCount, bytesPerValue};
  return true;
}

sample_conversion::ReceiveKernel kernelFor(const ReceiveConnection &, Element element, Form form,
                                           const FrameShape &shape) {
  return sample_conversion::receiveKernel(element, form, shape.bytesPerValue, shape.channelCount);
}
sample_conversion::TransmitKernel kernelFor(const TransmitConnection &, Element element, Form form,
                                            const FrameShape &shape) {
  return sample_conversion::transmitKernel(element, form, shape.channelCount);
}

}  // namespace

// ---- receiving ----

ReceiveConnection::ReceiveConnection(int radioNumber, unsigned int decimation, int channels,
                                     int mux, int mode, int usbBlockSize, int usbBlockCount,
                                     const std::string &fpgaFileName,
                                     const std::string &firmwareFileName) {
  {
    const ImageNamesInEnvironment names(fpgaFileName, firmwareFileName);
    radio = usrp_standard_rx::make(radioNumber, decimation, channels, mux, mode, usbBlockSize,
                                   usbBlockCount, names.fpga(), names.firmware());
  }
  if (!radio) {
    printOpenFailureReport(radioNumber, fpgaFileName, firmwareFileName);
    throw std::runtime_error("Can't open usrp.");
  }
}

ReceiveConnection::~ReceiveConnection() {
  releaseFrame(buffer_);
  buffer_ = nullptr;
  bufferSize_ = 0;
  radio.reset();
}

bool ReceiveConnection::allocateBuffer(int n) {
  return shapeBuffer(buffer_, bufferSize_, shape_, n, radio->nchannels(),
                     usrp_standard_rx::format_width(radio->format()) / 8);
}

bool ReceiveConnection::read() {
  if (buffer_ == nullptr) return false;
  bool overrun = false;
  const int got = radio->read(buffer_, bufferSize_, &overrun);
  if (overrun) std::fputs("uO", stderr);
  if (got != bufferSize_) {
    std::fprintf(stderr, "orvane_rx: short read.  Expected %d, got %d\n", bufferSize_, got);
    return false;
  }
  return true;
}

// ---- transmitting ----

TransmitConnection::TransmitConnection(int radioNumber, unsigned int interpolation, int channels,
                                       int mux, int usbBlockSize, int usbBlockCount,
                                       const std::string &fpgaFileName,
                                       const std::string &firmwareFileName) {
  {
    const ImageNamesInEnvironment names(fpgaFileName, firmwareFileName);
    radio = usrp_standard_tx::make(radioNumber, interpolation, channels, mux, usbBlockSize,
                                   usbBlockCount, names.fpga(), names.firmware());
  }
  if (!radio) {
    printOpenFailureReport(radioNumber, fpgaFileName, firmwareFileName);
    throw std::runtime_error("Can't open usrp.");
  }
}

TransmitConnection::~TransmitConnection() {
  releaseFrame(buffer_);
  buffer_ = nullptr;
  bufferSize_ = 0;
  radio.reset();
}

bool TransmitConnection::allocateBuffer(int n) {
  return shapeBuffer(buffer_, bufferSize_, shape_, n, radio->nchannels(), 2);
}

bool TransmitConnection::write() {
  if (buffer_ == nullptr) return false;
  bool underrun = false;
  const int sent = radio->write(buffer_, bufferSize_, &underrun);
  if (underrun) std::fputs("uU", stderr);
  return sent == bufferSize_;
}

// ---- a converter bound to one channel ----

namespace {

// The element type of each port data type the blocks take.
struct PortType {
  DTypeId type;
  Element element;
};
const PortType kPortTypes[] = {{SS_DOUBLE, Element::Double},
                               {SS_SINGLE, Element::Single},
                               {SS_INT8, Element::Int8},
                               {SS_INT16, Element::Int16},
                               {SS_INT32, Element::Int32}};

}  // namespace

template <class Connection>
ChannelConverter<Connection> ChannelConverter<Connection>::forPort(DTypeId type, bool complex) {
  ChannelConverter converter;
  converter.form_ = complex ? Form::Complex : Form::Pair;
  for (const PortType &port : kPortTypes) {
    if (port.type == type) {
      converter.supported_ = true;
      converter.element_ = port.element;
    }
  }
  return converter;
}

template <class Connection>
void ChannelConverter<Connection>::bind(const Connection &connection, int channel) {
  const FrameShape &shape = connection.shape();
  channel_ = channel;
  channelCount_ = shape.channelCount;
  bytesPerValue_ = shape.bytesPerValue;
  const bool fits = channel >= 0 && channel < shape.channelCount;
  kernel_ = supported_ && fits ? kernelFor(connection, element_, form_, shape) : nullptr;
}

template <class Connection>
bool ChannelConverter<Connection>::convert(Connection &connection, int n, Signal first,
                                           Signal second) const {
  // The loop was chosen for the frame's value width and channel count: a frame reshaped since
  // is refused rather than walked with the wrong loop.
  const FrameShape &shape = connection.shape();
  if (kernel_ == nullptr || shape.channelCount != channelCount_ ||
      shape.bytesPerValue != bytesPerValue_ || n != shape.samples) {
    return false;
  }
  if (n == 0) return true;
  if (first == nullptr || (form_ == Form::Pair && second == nullptr)) return false;
  kernel_(connection.buffer(), channelCount_, channel_, n, first, second);
  return true;
}

// The member definitions live in this source file, so other translation units cannot instantiate
// them; these two lines emit the code they link against.
template class ChannelConverter<ReceiveConnection>;
template class ChannelConverter<TransmitConnection>;
