// Radio connections: opening a USRP1 through libusrp, the frame buffer that one read or write
// moves, and the checked entry points of the sample converters. The conversion loops themselves
// live in sample_converters*.cpp.
#include "connection.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>

#include "image_environment.h"
#include "sample_converters.h"
#include "usrp1.h"

using sample_conversion::Element;
using sample_conversion::Form;

namespace {

// Sizes a connection's buffer for a frame of `size` bytes: a frame that is not made of whole USB
// packets is refused and leaves the buffer as it was; a buffer of exactly that size is kept, any
// other is replaced.
template <class Connection>
bool sizeBuffer(Connection &connection, long long size) {
  // A negative frame (n < 0), or one beyond what an int counts, is refused like a frame that is
  // not made of whole packets.
  if (size < 0 || size > INT32_MAX || size % usrp1::kUsbPacketBytes != 0) return false;
  if (connection.buffer != nullptr && connection.bufferSize == size) return true;
  std::free(connection.buffer);
  // An empty frame still gets a buffer, as the C runtime of the target gives one for malloc(0).
  connection.buffer =
      static_cast<unsigned char *>(std::malloc(size > 0 ? static_cast<size_t>(size) : 1));
  if (connection.buffer == nullptr) {
    connection.bufferSize = 0;
    return false;
  }
  connection.bufferSize = static_cast<int>(size);
  return true;
}

// Whether a converter bound to a frame of channelCount channels of bytesPerValue-byte values may
// move n samples of it: the buffer holds exactly that frame, and the arrays it needs are there.
bool frameHolds(const unsigned char *buffer, int bufferSize, int channelCount, int bytesPerValue,
                int n, Form form, const void *first, const void *second) {
  if (n < 0) return false;
  const long long size = static_cast<long long>(n) * channelCount * bytesPerValue * 2;
  if (size != bufferSize || (buffer == nullptr && size != 0)) return false;
  return n == 0 || (first != nullptr && (form == Form::Complex || second != nullptr));
}

// A channel a loop can walk: an existing channel of a frame of 1- or 2-byte values.
bool channelFits(int channelCount, int bytesPerValue, int channel) {
  return (bytesPerValue == 1 || bytesPerValue == 2) && channelCount >= 1 && channel >= 0 &&
         channel < channelCount;
}

// What differs between the directions: the receive frame's value width is the radio's format,
// the transmit frame's always 16 bits; the loops and the members are each direction's own.
int valueBytes(const ReceiveConnection &connection) { return connection.bytesPerValue; }
int valueBytes(const TransmitConnection &) { return 2; }

sample_conversion::ReceiveKernel kernelFor(const ReceiveConnection &connection, Element element,
                                           Form form) {
  return sample_conversion::receiveKernel(element, form, connection.bytesPerValue,
                                          connection.channelCount);
}
sample_conversion::TransmitKernel kernelFor(const TransmitConnection &connection, Element element,
                                            Form form) {
  return sample_conversion::transmitKernel(element, form, connection.channelCount);
}

// The members choose their loop at every call, as before any block binds a converter; only the
// checks are shared with the bound converters.
template <class Connection>
bool convertChannel(Connection &connection, Element element, Form form, int n, int channel,
                    typename Connection::Signal first, typename Connection::Signal second) {
  const int bytesPerValue = valueBytes(connection);
  if (!channelFits(connection.channelCount, bytesPerValue, channel) ||
      !frameHolds(connection.buffer, connection.bufferSize, connection.channelCount, bytesPerValue,
                  n, form, first, second)) {
    return false;
  }
  if (n == 0) return true;
  const typename Connection::Kernel kernel = kernelFor(connection, element, form);
  if (kernel == nullptr) return false;
  kernel(connection.buffer, connection.channelCount, channel, n, first, second);
  return true;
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
    printNoRadioHint(radioNumber);
    throw std::runtime_error("Can't open usrp.");
  }
}

ReceiveConnection::~ReceiveConnection() {
  std::free(buffer);
  buffer = nullptr;
  bufferSize = 0;
  radio.reset();
}

bool ReceiveConnection::allocateBuffer(int n) {
  bytesPerValue = usrp_standard_rx::format_width(radio->format()) / 8;
  channelCount = radio->nchannels();
  const long long size = static_cast<long long>(n) * channelCount * bytesPerValue * 2;
  return sizeBuffer(*this, size);
}

bool ReceiveConnection::read() {
  if (buffer == nullptr) return false;
  bool overrun = false;
  const int got = radio->read(buffer, bufferSize, &overrun);
  if (overrun) std::fputs("uO", stderr);
  if (got != bufferSize) {
    std::fprintf(stderr, "orvane_rx: short read.  Expected %d, got %d\n", bufferSize, got);
    return false;
  }
  return true;
}

bool ReceiveConnection::extractComplex(int n, int channel, cint8_T *output) {
  return convertChannel(*this, Element::Int8, Form::Complex, n, channel, output, nullptr);
}
bool ReceiveConnection::extractComplex(int n, int channel, cint16_T *output) {
  return convertChannel(*this, Element::Int16, Form::Complex, n, channel, output, nullptr);
}
bool ReceiveConnection::extractComplex(int n, int channel, cint32_T *output) {
  return convertChannel(*this, Element::Int32, Form::Complex, n, channel, output, nullptr);
}
bool ReceiveConnection::extractComplex(int n, int channel, creal32_T *output) {
  return convertChannel(*this, Element::Single, Form::Complex, n, channel, output, nullptr);
}
bool ReceiveConnection::extractComplex(int n, int channel, creal_T *output) {
  return convertChannel(*this, Element::Double, Form::Complex, n, channel, output, nullptr);
}
bool ReceiveConnection::extractPair(int n, int channel, int8_T *i, int8_T *q) {
  return convertChannel(*this, Element::Int8, Form::Pair, n, channel, i, q);
}
bool ReceiveConnection::extractPair(int n, int channel, int16_T *i, int16_T *q) {
  return convertChannel(*this, Element::Int16, Form::Pair, n, channel, i, q);
}
bool ReceiveConnection::extractPair(int n, int channel, int32_T *i, int32_T *q) {
  return convertChannel(*this, Element::Int32, Form::Pair, n, channel, i, q);
}
bool ReceiveConnection::extractPair(int n, int channel, real32_T *i, real32_T *q) {
  return convertChannel(*this, Element::Single, Form::Pair, n, channel, i, q);
}
bool ReceiveConnection::extractPair(int n, int channel, real_T *i, real_T *q) {
  return convertChannel(*this, Element::Double, Form::Pair, n, channel, i, q);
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
    printNoRadioHint(radioNumber);
    throw std::runtime_error("Can't open usrp.");
  }
}

TransmitConnection::~TransmitConnection() {
  std::free(buffer);
  buffer = nullptr;
  bufferSize = 0;
  radio.reset();
}

bool TransmitConnection::allocateBuffer(int n) {
  channelCount = radio->nchannels();
  const long long size = static_cast<long long>(n) * channelCount * 4;
  return sizeBuffer(*this, size);
}

bool TransmitConnection::write() {
  if (buffer == nullptr) return false;
  bool underrun = false;
  const int sent = radio->write(buffer, bufferSize, &underrun);
  if (underrun) std::fputs("uU", stderr);
  return sent == bufferSize;
}

bool TransmitConnection::placeComplex(int n, int channel, const cint8_T *input) {
  return convertChannel(*this, Element::Int8, Form::Complex, n, channel, input, nullptr);
}
bool TransmitConnection::placeComplex(int n, int channel, const cint16_T *input) {
  return convertChannel(*this, Element::Int16, Form::Complex, n, channel, input, nullptr);
}
bool TransmitConnection::placeComplex(int n, int channel, const cint32_T *input) {
  return convertChannel(*this, Element::Int32, Form::Complex, n, channel, input, nullptr);
}
bool TransmitConnection::placeComplex(int n, int channel, const creal32_T *input) {
  return convertChannel(*this, Element::Single, Form::Complex, n, channel, input, nullptr);
}
bool TransmitConnection::placeComplex(int n, int channel, const creal_T *input) {
  return convertChannel(*this, Element::Double, Form::Complex, n, channel, input, nullptr);
}
bool TransmitConnection::placePair(int n, int channel, const int8_T *i, const int8_T *q) {
  return convertChannel(*this, Element::Int8, Form::Pair, n, channel, i, q);
}
bool TransmitConnection::placePair(int n, int channel, const int16_T *i, const int16_T *q) {
  return convertChannel(*this, Element::Int16, Form::Pair, n, channel, i, q);
}
bool TransmitConnection::placePair(int n, int channel, const int32_T *i, const int32_T *q) {
  return convertChannel(*this, Element::Int32, Form::Pair, n, channel, i, q);
}
bool TransmitConnection::placePair(int n, int channel, const real32_T *i, const real32_T *q) {
  return convertChannel(*this, Element::Single, Form::Pair, n, channel, i, q);
}
bool TransmitConnection::placePair(int n, int channel, const real_T *i, const real_T *q) {
  return convertChannel(*this, Element::Double, Form::Pair, n, channel, i, q);
}

// ---- converters as the blocks keep them ----

namespace {

template <class Complex>
bool extractComplexAs(ReceiveConnection &connection, int n, int channel, void *first, void *) {
  return connection.extractComplex(n, channel, static_cast<Complex *>(first));
}
template <class Real>
bool extractPairAs(ReceiveConnection &connection, int n, int channel, void *first, void *second) {
  return connection.extractPair(n, channel, static_cast<Real *>(first),
                                static_cast<Real *>(second));
}
template <class Complex>
bool placeComplexAs(TransmitConnection &connection, int n, int channel, const void *first,
                    const void *) {
  return connection.placeComplex(n, channel, static_cast<const Complex *>(first));
}
template <class Real>
bool placePairAs(TransmitConnection &connection, int n, int channel, const void *first,
                 const void *second) {
  return connection.placePair(n, channel, static_cast<const Real *>(first),
                              static_cast<const Real *>(second));
}

struct ConverterRow {
  DTypeId type;
  ReceiveConverter receiveComplex, receivePair;
  TransmitConverter transmitComplex, transmitPair;
};

const ConverterRow kConverters[] = {
    {SS_DOUBLE,
     {"extractComplex<double>", Element::Double, Form::Complex, extractComplexAs<creal_T>},
     {"extractPair<double>", Element::Double, Form::Pair, extractPairAs<real_T>},
     {"placeComplex<double>", Element::Double, Form::Complex, placeComplexAs<creal_T>},
     {"placePair<double>", Element::Double, Form::Pair, placePairAs<real_T>}},
    {SS_SINGLE,
     {"extractComplex<single>", Element::Single, Form::Complex, extractComplexAs<creal32_T>},
     {"extractPair<single>", Element::Single, Form::Pair, extractPairAs<real32_T>},
     {"placeComplex<single>", Element::Single, Form::Complex, placeComplexAs<creal32_T>},
     {"placePair<single>", Element::Single, Form::Pair, placePairAs<real32_T>}},
    {SS_INT8,
     {"extractComplex<int8>", Element::Int8, Form::Complex, extractComplexAs<cint8_T>},
     {"extractPair<int8>", Element::Int8, Form::Pair, extractPairAs<int8_T>},
     {"placeComplex<int8>", Element::Int8, Form::Complex, placeComplexAs<cint8_T>},
     {"placePair<int8>", Element::Int8, Form::Pair, placePairAs<int8_T>}},
    {SS_INT16,
     {"extractComplex<int16>", Element::Int16, Form::Complex, extractComplexAs<cint16_T>},
     {"extractPair<int16>", Element::Int16, Form::Pair, extractPairAs<int16_T>},
     {"placeComplex<int16>", Element::Int16, Form::Complex, placeComplexAs<cint16_T>},
     {"placePair<int16>", Element::Int16, Form::Pair, placePairAs<int16_T>}},
    {SS_INT32,
     {"extractComplex<int32>", Element::Int32, Form::Complex, extractComplexAs<cint32_T>},
     {"extractPair<int32>", Element::Int32, Form::Pair, extractPairAs<int32_T>},
     {"placeComplex<int32>", Element::Int32, Form::Complex, placeComplexAs<cint32_T>},
     {"placePair<int32>", Element::Int32, Form::Pair, placePairAs<int32_T>}},
};

const ConverterRow *converterRow(DTypeId type) {
  for (const ConverterRow &row : kConverters) {
    if (row.type == type) return &row;
  }
  return nullptr;
}

}  // namespace

const ReceiveConverter *receiveConverterFor(DTypeId type, bool complex) {
  const ConverterRow *row = converterRow(type);
  if (row == nullptr) return nullptr;
  return complex ? &row->receiveComplex : &row->receivePair;
}

const TransmitConverter *transmitConverterFor(DTypeId type, bool complex) {
  const ConverterRow *row = converterRow(type);
  if (row == nullptr) return nullptr;
  return complex ? &row->transmitComplex : &row->transmitPair;
}

// ---- a converter bound to one channel ----

namespace {

template <class Connection>
const typename Connection::Converter *memberFor(DTypeId type, bool complex);
template <>
const ReceiveConverter *memberFor<ReceiveConnection>(DTypeId type, bool complex) {
  return receiveConverterFor(type, complex);
}
template <>
const TransmitConverter *memberFor<TransmitConnection>(DTypeId type, bool complex) {
  return transmitConverterFor(type, complex);
}

}  // namespace

template <class Connection>
ChannelConverter<Connection>::ChannelConverter(const Member *member) : member_(member) {
  if (member != nullptr) form_ = member->form;
}

template <class Connection>
ChannelConverter<Connection> ChannelConverter<Connection>::forPort(DTypeId type, bool complex) {
  return ChannelConverter(memberFor<Connection>(type, complex));
}

template <class Connection>
void ChannelConverter<Connection>::bind(const Connection &connection, int channel) {
  channel_ = channel;
  channelCount_ = connection.channelCount;
  bytesPerValue_ = valueBytes(connection);
  kernel_ = member_ != nullptr && channelFits(channelCount_, bytesPerValue_, channel)
                ? kernelFor(connection, member_->element, form_)
                : nullptr;
}

template <class Connection>
bool ChannelConverter<Connection>::convert(Connection &connection, int n, Signal first,
                                           Signal second) const {
  // The loop was chosen for the frame's value width and channel count: a frame of another shape
  // is refused rather than walked with the wrong loop.
  if (kernel_ == nullptr || connection.channelCount != channelCount_ ||
      valueBytes(connection) != bytesPerValue_) {
    return false;
  }
  if (!frameHolds(connection.buffer, connection.bufferSize, channelCount_, bytesPerValue_, n, form_,
                  first, second)) {
    return false;
  }
  if (n > 0) kernel_(connection.buffer, channelCount_, channel_, n, first, second);
  return true;
}

template class ChannelConverter<ReceiveConnection>;
template class ChannelConverter<TransmitConnection>;
