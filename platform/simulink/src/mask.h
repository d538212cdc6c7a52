// Block masks: what the dialogs of the S-function blocks hand their S-function as positional
// parameters.
#ifndef ORVANE_SIMULINK_MASK_H
#define ORVANE_SIMULINK_MASK_H

#include <stdexcept>
#include <string>
#include <vector>

#include "orvane/matlab_host.h"
#include "orvane/simulink.h"

namespace orvane::simulink::detail {

// A mask that could not produce its parameters; the text is the error of the model update.
struct MaskError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// The S-function parameters of an S-function block, in order; throws MaskError.
std::vector<host::ArrayPtr> maskParameters(const Model &model, const Block &block);

// Splits a parameter list "1, 'a,b', [1 2]" at the commas outside brackets and quotes.
std::vector<std::string> splitParameterList(const std::string &list);

// str2num of the dialog field `field` of the block at `blockPath`, as a new array. Errors of
// str2num itself throw MaskError; running out of memory is "Out of memory while evaluating the
// parameter 'FIELD' of 'PATH'.", as the engine names the block whose port buffers failed.
host::ArrayPtr evaluateNumber(const std::string &text, const std::string &field,
                              const std::string &blockPath);

}  // namespace orvane::simulink::detail

#endif
