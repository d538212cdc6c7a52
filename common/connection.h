// Radio connections: one open libusrp radio and a local buffer that one read or write moves as a
// whole frame of all channels, with the converters between the radio's interleaved I/Q values and
// the five Simulink element types.
// Buffer layout: sample t of channel c is sample w = t * channelCount + c; its I value is value 2w,
// its Q value 2w + 1 (16-bit little-endian, or 8-bit when receiving with an 8-bit sample width).
#ifndef ORVANE_COMMON_CONNECTION_H
#define ORVANE_COMMON_CONNECTION_H

#include <string>

#include <usrp/usrp_standard.h>

#include "host.h"

class ReceiveConnection {
 public:
  // Opens the radio with usrp_standard_rx::make; throws std::runtime_error("Can't open usrp.")
  // when make gives no radio.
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
  // Opens the radio with usrp_standard_tx::make; throws std::runtime_error("Can't open usrp.").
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

// A converter as the blocks keep it in a pointer work slot: one member of the extract/place
// family, bound to an element type and to complex or pair form. The objects are static; a block
// holds a pointer and releases it by clearing the slot.
struct ReceiveConverter {
  const char *name;  // e.g. "extractComplex<int16>"
  bool (*convert)(ReceiveConnection &connection, int n, int channel, void *first, void *second);
};
struct TransmitConverter {
  const char *name;
  bool (*convert)(TransmitConnection &connection, int n, int channel, const void *first,
                  const void *second);
};

// The converter for a port's data type (SS_DOUBLE, SS_SINGLE, SS_INT8, SS_INT16, SS_INT32) in
// complex or pair form; nullptr for any other type.
const ReceiveConverter *receiveConverterFor(DTypeId type, bool complex);
const TransmitConverter *transmitConverterFor(DTypeId type, bool complex);

#endif
