// What the helper blocks share: their dialog fields read as settings (numbers through str2num,
// as masks evaluate them), their output ports declared, values stored and loaded by data type.
#ifndef ORVANE_SIMULINK_NATIVE_SUPPORT_H
#define ORVANE_SIMULINK_NATIVE_SUPPORT_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "native_blocks.h"

namespace orvane::simulink::detail {

std::string fieldOf(const Block &b, const std::string &name);
// Throws NativeError "Invalid setting in 'PATH' for parameter 'FIELD': 'VALUE' WHY".
[[noreturn]] void badSetting(const SimStruct *S, const std::string &field, const std::string &value,
                             const std::string &why);
// A real double array from a dialog text, through str2num as the masks evaluate numbers.
std::vector<double> realNumbers(const SimStruct *S, const Block &b, const std::string &field,
                                size_t *rows = nullptr, size_t *cols = nullptr);
double realScalar(const SimStruct *S, const Block &b, const std::string &field);
int64_t integerScalar(const SimStruct *S, const Block &b, const std::string &field, int64_t min,
                      int64_t max);
void declareOutput(SimStruct *S, int port, DTypeId type, int width, bool complex, Frame_T frame);
// Stores element `index` (counting re and im separately) of a buffer of the given type,
// rounded and saturated for the integer types; load reads one as double.
void store(void *buffer, DTypeId type, size_t index, double v);
double load(const void *buffer, DTypeId type, size_t index);

// The helper blocks, one file each.
std::unique_ptr<NativeBlock> makeConstant();  // constant_block.cpp
std::unique_ptr<NativeBlock> makeStep();      // step_block.cpp
std::unique_ptr<NativeBlock> makeSource();    // source_block.cpp
std::unique_ptr<NativeBlock> makeSink();      // sink_block.cpp

}  // namespace orvane::simulink::detail

#endif
