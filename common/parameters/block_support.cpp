// Shared steps of the blocks: the console hand-over and the frame sample time.
#include "block_support.h"

#include <vector>

#include "block_error.h"

namespace SimulinkOrvaneSetup {

void redirectConsole() {
  // A function called with no result may still hand back `ans`: keep room for it and drop it.
  mxArray *result[1] = {nullptr};
  mxArray *exception = mexCallMATLABWithTrap(0, result, 0, nullptr, "orvane_console");
  if (exception != nullptr) mxDestroyArray(exception);
  if (result[0] != nullptr) mxDestroyArray(result[0]);
}

void setFrameSampleTime(SimStruct *S, double frameLength, double factor, int rate, double clockHz) {
  if (factor > 0) {
    // A factor of 1 gives the duration of one frame at the block's sample rate.
    ssSetSampleTime(S, 0, frameLength * factor * rate / clockHz);
    ssSetOffsetTime(S, 0, 0.0);
    return;
  }
  if (factor == -1) {
    ssSetSampleTime(S, 0, INHERITED_SAMPLE_TIME);
    ssSetOffsetTime(S, 0, 0.0);
    return;
  }
  setBlockError(S, "'Sample Time Factor' of orvane_setup must be non-negative or -1. Got %f.\n",
                factor);
}

}  // namespace SimulinkOrvaneSetup
