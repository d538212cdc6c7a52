// The element rules of the sample converters as tables: a radio value and what each element type
// makes of it when receiving, an element and the 16-bit value it becomes when transmitting.
// connection_test.cpp holds the channel converters to them, converter_kernels_test.cpp every
// implementation's loops, the portable ones by name.
#ifndef ORVANE_TESTS_CONNECTION_ELEMENT_RULES_H
#define ORVANE_TESTS_CONNECTION_ELEMENT_RULES_H

#include <cmath>
#include <cstdint>
#include <limits>

namespace element_rules {

struct ReceiveRow {
  int bytesPerValue;
  int value;
  int asInt8;
  double asOthers;  // int16, int32, single and double alike
};

inline constexpr ReceiveRow kReceiveRows[] = {
    {2, 0x1234, 0x34, 0x1234},
    {2, -1, -1, -1},
    {2, 0, 0, 0},
    {2, 32767, -1, 32767},
    {2, -32768, 0, -32768},
    {2, 0x00FF, -1, 255},
    {2, 0x0080, -128, 128},
    {2, -129, 127, -129},
    {2, 100, 100, 100},
    {1, -128, -128, -32768},
    {1, 127, 127, 32512},
    {1, -1, -1, -256},
    {1, 0, 0, 0},
    {1, 1, 1, 256},
    {1, 0x34, 0x34, 0x3400},
};

template <class T>
struct TransmitRow {
  T input;
  int16_t value;
};

inline const double kNaN = std::numeric_limits<double>::quiet_NaN();
inline const double kInf = std::numeric_limits<double>::infinity();

inline const TransmitRow<double> kDoubleRows[] = {
    {1.9, 1},           {-1.9, -1},         {40000.0, -25536},  {0.5, 0},
    {-0.5, 0},          {32767.9, 32767},   {-32768.9, -32768}, {65536.0, 0},
    {98304.7, -32768},  {2147483647.0, -1}, {2147483647.9, -1}, {-2147483648.0, 0},
    {-2147483648.9, 0}, {2147483648.0, 0},  {-2147483649.0, 0}, {1e10, 0},
    {kInf, 0},          {-kInf, 0},         {kNaN, 0},          {-40000.0, 25536},
};
inline const TransmitRow<float> kSingleRows[] = {
    {1.9f, 1},          {-1.9f, -1},         {40000.0f, -25536},  {-0.5f, 0}, {2147483520.0f, -128},
    {2147483648.0f, 0}, {-2147483648.0f, 0}, {-2147483904.0f, 0}, {1e10f, 0}, {INFINITY, 0},
    {NAN, 0},           {-40000.0f, 25536},
};
inline const TransmitRow<int32_t> kInt32Rows[] = {
    {65537, 1},      {-1, -1},       {0x12345678, 0x5678}, {-65536, 0},
    {32768, -32768}, {INT32_MIN, 0}, {INT32_MAX, -1},      {-5, -5},
};
inline const TransmitRow<int16_t> kInt16Rows[] = {
    {-5, -5}, {32767, 32767}, {-32768, -32768}, {0x1234, 0x1234}};
inline const TransmitRow<int8_t> kInt8Rows[] = {{-5, -5}, {-128, -128}, {127, 127}, {0, 0}, {1, 1}};

}  // namespace element_rules

#endif
