// Radio connections: opening a USRP1 through libusrp, the frame buffer that one read or write
// moves, and the checked entry points of the sample converters. The conversion loops themselves
// live in sample_converters*.cpp.
#include "connection.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>

#include "sample_converters.h"

using sample_conversion::Element;
using sample_conversion::Form;

namespace {

// libusrp moves whole USB packets; a frame must be made of them.
constexpr long long kTransferUnit = 512;

// Steps 3 and 4 of allocateBuffer, shared by both directions.
bool sizeBuffer(unsigned char *&buffer, int &bufferSize, long long size) {
  // A negative frame (n < 0), or one beyond what an int counts, is refused like a frame that is
  // not made of whole packets.
  if (size < 0 || size > INT32_MAX || size % kTransferUnit != 0) return false;
  // Calling again for the same frame keeps both the pointer and its contents. A frame of 4096
  // samples on one 16-bit channel is 4096 * 1 * 2 * 2 = 16384 bytes, or 32 packets, and a second
  // request for 16384 stops here.
  if (buffer != nullptr && bufferSize == size) return true;
  // The old frame goes before the new one is allocated, so no samples carry over a change of size.
  // On the first call the pointer is null, which free accepts.
  std::free(buffer);
  // An empty frame still gets a buffer, as the C runtime of the target gives one for malloc(0).
  buffer = static_cast<unsigned char *>(std::malloc(size > 0 ? static_cast<size_t>(size) : 1));
  // The old block is already gone at this point, so the size is zeroed to agree with the null
  // pointer. read() and write() then return false until a later allocation succeeds.
  if (buffer == nullptr) {
    bufferSize = 0;
    return false;
  }
  // The cast cannot lose bits because the size was checked against INT32_MAX. An empty frame
  // records 0 although one byte was allocated, so a non-null buffer with size 0 is a valid state.
  bufferSize = static_cast<int>(size);
  return true;
}

// The checks every converter makes before it touches anything; true when it may run.
bool frameMatches(const unsigned char *buffer, int bufferSize, int channelCount, int bytesPerValue,
                  int n, int channel) {
  // A receive connection holds a width of 0 until allocateBuffer has run, so a conversion before
  // that is refused here. Transmit passes a constant 2 and is stopped by its channel count of 0 on
  // the next line.
  if (bytesPerValue != 1 && bytesPerValue != 2) return false;
  if (channelCount < 1 || channel < 0 || channel >= channelCount || n < 0) return false;
  const long long size = static_cast<long long>(n) * channelCount * bytesPerValue * 2;
  if (size != bufferSize) return false;
  // A missing buffer passes only for an empty frame, where no byte will be touched.
  return buffer != nullptr || size == 0;
}

// Shared body of the extractComplex and extractPair members. It copies one channel out of the
// frame that the last read() left in the buffer and does not touch the radio, so the channels of
// one frame can be taken in any order, or twice.
bool extractChannel(const ReceiveConnection &connection, Element element, Form form, int n,
                    int channel, void *first, void *second) {
  if (!frameMatches(connection.buffer, connection.bufferSize, connection.channelCount,
                    connection.bytesPerValue, n, channel)) {
    return false;
  }
  // This comes before the pointer test, so an empty frame succeeds even when the output arrays are
  // null.
  if (n == 0) return true;
  // The complex members pass null as the second array, so it is demanded only in pair form.
  if (first == nullptr || (form == Form::Pair && second == nullptr)) return false;
  // The loop is looked up at each call from the current width and channel count, so a layout
  // changed by a later allocateBuffer is followed without any rebinding.
  const sample_conversion::ReceiveKernel kernel = sample_conversion::receiveKernel(
      element, form, connection.bytesPerValue, connection.channelCount);
  if (kernel == nullptr) return false;
  kernel(connection.buffer, connection.channelCount, channel, n, first, second);
  return true;
}

// Mirror of extractChannel: it writes one channel into its interleaved places in the shared frame.
// Nothing here clears the buffer between frames, so place each channel before write(), or its
// places keep their earlier bytes.
bool placeChannel(TransmitConnection &connection, Element element, Form form, int n, int channel,
                  const void *first, const void *second) {
  // The constant 2 is the width of a 16-bit value and must agree with the 4 bytes per I/Q sample
  // in TransmitConnection::allocateBuffer; otherwise the exact size check would refuse the frames
  // allocated there.
  if (!frameMatches(connection.buffer, connection.bufferSize, connection.channelCount, 2, n,
                    channel)) {
    return false;
  }
  if (n == 0) return true;
  if (first == nullptr || (form == Form::Pair && second == nullptr)) return false;
  const sample_conversion::TransmitKernel kernel =
      sample_conversion::transmitKernel(element, form, connection.channelCount);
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
  radio = usrp_standard_rx::make(radioNumber, decimation, channels, mux, mode, usbBlockSize,
                                 usbBlockCount, fpgaFileName, firmwareFileName);
  // Throwing from the constructor means the destructor does not run, which leaks nothing because
  // the buffer is still null here.
  if (!radio) throw std::runtime_error("Can't open usrp.");
}

ReceiveConnection::~ReceiveConnection() {
  std::free(buffer);
  buffer = nullptr;
  bufferSize = 0;
  radio.reset();
}

// Must succeed before read() or an extract member can work. The width and channel count come from
// the radio rather than from the constructor's arguments, and they are stored before the size is
// checked, so a refused call updates them but leaves the buffer as it was.
bool ReceiveConnection::allocateBuffer(int n) {
  // format_width counts bits, so 16 becomes 2 bytes and 8 becomes 1. For n = 4096 on four 16-bit
  // channels the size below is 4096 * 4 * 2 * 2 = 65536 bytes, or 128 packets.
  bytesPerValue = usrp_standard_rx::format_width(radio->format()) / 8;
  channelCount = radio->nchannels();
  const long long size = static_cast<long long>(n) * channelCount * bytesPerValue * 2;
  return sizeBuffer(buffer, bufferSize, size);
}

bool ReceiveConnection::read() {
  if (buffer == nullptr) return false;
  bool overrun = false;
  const int got = radio->read(buffer, bufferSize, &overrun);
  // An overrun is reported but does not fail the call: samples were lost before this point, yet
  // the frame can still be full.
  if (overrun) std::fputs("uO", stderr);
  // A negative error result from libusrp also differs from the size and ends here. The buffer may
  // then be partly overwritten, so its contents should not be converted.
  if (got != bufferSize) {
    std::fprintf(stderr, "orvane_rx: short read.  Expected %d, got %d\n", bufferSize, got);
    return false;
  }
  return true;
}

bool ReceiveConnection::extractComplex(int n, int channel, cint8_T *output) {
  return extractChannel(*this, Element::Int8, Form::Complex, n, channel, output, nullptr);
}
bool ReceiveConnection::extractComplex(int n, int channel, cint16_T *output) {
  return extractChannel(*this, Element::Int16, Form::Complex, n, channel, output, nullptr);
}
bool ReceiveConnection::extractComplex(int n, int channel, cint32_T *output) {
  return extractChannel(*this, Element::Int32, Form::Complex, n, channel, output, nullptr);
}
bool ReceiveConnection::extractComplex(int n, int channel, creal32_T *output) {
  return extractChannel(*this, Element::Single, Form::Complex, n, channel, output, nullptr);
}
bool ReceiveConnection::extractComplex(int n, int channel, creal_T *output) {
  return extractChannel(*this, Element::Double, Form::Complex, n, channel, output, nullptr);
}
bool ReceiveConnection::extractPair(int n, int channel, int8_T *i, int8_T *q) {
  return extractChannel(*this, Element::Int8, Form::Pair, n, channel, i, q);
}
bool ReceiveConnection::extractPair(int n, int channel, int16_T *i, int16_T *q) {
  return extractChannel(*this, Element::Int16, Form::Pair, n, channel, i, q);
}
bool ReceiveConnection::extractPair(int n, int channel, int32_T *i, int32_T *q) {
  return extractChannel(*this, Element::Int32, Form::Pair, n, channel, i, q);
}
bool ReceiveConnection::extractPair(int n, int channel, real32_T *i, real32_T *q) {
  return extractChannel(*this, Element::Single, Form::Pair, n, channel, i, q);
}
bool ReceiveConnection::extractPair(int n, int channel, real_T *i, real_T *q) {
  return extractChannel(*this, Element::Double, Form::Pair, n, channel, i, q);
}

// ---- transmitting ----

TransmitConnection::TransmitConnection(int radioNumber, unsigned int interpolation, int channels,
                                       int mux, int usbBlockSize, int usbBlockCount,
                                       const std::string &fpgaFileName,
                                       const std::string &firmwareFileName) {
  radio = usrp_standard_tx::make(radioNumber, interpolation, channels, mux, usbBlockSize,
                                 usbBlockCount, fpgaFileName, firmwareFileName);
  if (!radio) throw std::runtime_error("Can't open usrp.");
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
  return sizeBuffer(buffer, bufferSize, size);
}

// An underrun is reported without failing the call; a short or failed write gives false with no
// message. The buffer keeps its contents afterwards.
bool TransmitConnection::write() {
  if (buffer == nullptr) return false;
  bool underrun = false;
  const int sent = radio->write(buffer, bufferSize, &underrun);
  if (underrun) std::fputs("uU", stderr);
  return sent == bufferSize;
}

bool TransmitConnection::placeComplex(int n, int channel, const cint8_T *input) {
  return placeChannel(*this, Element::Int8, Form::Complex, n, channel, input, nullptr);
}
bool TransmitConnection::placeComplex(int n, int channel, const cint16_T *input) {
  return placeChannel(*this, Element::Int16, Form::Complex, n, channel, input, nullptr);
}
bool TransmitConnection::placeComplex(int n, int channel, const cint32_T *input) {
  return placeChannel(*this, Element::Int32, Form::Complex, n, channel, input, nullptr);
}
bool TransmitConnection::placeComplex(int n, int channel, const creal32_T *input) {
  return placeChannel(*this, Element::Single, Form::Complex, n, channel, input, nullptr);
}
bool TransmitConnection::placeComplex(int n, int channel, const creal_T *input) {
  return placeChannel(*this, Element::Double, Form::Complex, n, channel, input, nullptr);
}
bool TransmitConnection::placePair(int n, int channel, const int8_T *i, const int8_T *q) {
  return placeChannel(*this, Element::Int8, Form::Pair, n, channel, i, q);
}
bool TransmitConnection::placePair(int n, int channel, const int16_T *i, const int16_T *q) {
  return placeChannel(*this, Element::Int16, Form::Pair, n, channel, i, q);
}
bool TransmitConnection::placePair(int n, int channel, const int32_T *i, const int32_T *q) {
  return placeChannel(*this, Element::Int32, Form::Pair, n, channel, i, q);
}
bool TransmitConnection::placePair(int n, int channel, const real32_T *i, const real32_T *q) {
  return placeChannel(*this, Element::Single, Form::Pair, n, channel, i, q);
}
bool TransmitConnection::placePair(int n, int channel, const real_T *i, const real_T *q) {
  return placeChannel(*this, Element::Double, Form::Pair, n, channel, i, q);
}

// ---- converters as the blocks keep them ----

namespace {

// These four adapters give the typed members the one void-pointer signature that the converter
// structs store. The cast is unchecked, so the caller's array must have the element type of the
// table row the adapter came from.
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

// The table has static storage, so pointers into it stay valid while blocks hold them. Entries
// follow the field order of ConverterRow; swapping the complex and pair entries of one direction
// would still compile, since their types are the same.
const ConverterRow kConverters[] = {
    {SS_DOUBLE,
     {"extractComplex<double>", extractComplexAs<creal_T>},
     {"extractPair<double>", extractPairAs<real_T>},
     {"placeComplex<double>", placeComplexAs<creal_T>},
     {"placePair<double>", placePairAs<real_T>}},
    {SS_SINGLE,
     {"extractComplex<single>", extractComplexAs<creal32_T>},
     {"extractPair<single>", extractPairAs<real32_T>},
     {"placeComplex<single>", placeComplexAs<creal32_T>},
     {"placePair<single>", placePairAs<real32_T>}},
    {SS_INT8,
     {"extractComplex<int8>", extractComplexAs<cint8_T>},
     {"extractPair<int8>", extractPairAs<int8_T>},
     {"placeComplex<int8>", placeComplexAs<cint8_T>},
     {"placePair<int8>", placePairAs<int8_T>}},
    {SS_INT16,
     {"extractComplex<int16>", extractComplexAs<cint16_T>},
     {"extractPair<int16>", extractPairAs<int16_T>},
     {"placeComplex<int16>", placeComplexAs<cint16_T>},
     {"placePair<int16>", placePairAs<int16_T>}},
    {SS_INT32,
     {"extractComplex<int32>", extractComplexAs<cint32_T>},
     {"extractPair<int32>", extractPairAs<int32_T>},
     {"placeComplex<int32>", placeComplexAs<cint32_T>},
     {"placePair<int32>", placePairAs<int32_T>}},
};

const ConverterRow *converterRow(DTypeId type) {
  for (const ConverterRow &row : kConverters) {
    // The loop variable must stay a reference: the address returned is that of the table row, not
    // of a local copy.
    if (row.type == type) return &row;
  }
  return nullptr;
}

}  // namespace

// The result points into the table and must not be freed. SS_INT16 with complex false, for
// example, gives the "extractPair<int16>" entry.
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
