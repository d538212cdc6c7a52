// A block's own failures: formatted into the deliverable's static 512-byte buffer (cut to fit) and
// handed to ssSetErrorStatus, which keeps only the pointer; Simulink reads it after the callback.
#ifndef ORVANE_COMMON_BLOCK_ERROR_H
#define ORVANE_COMMON_BLOCK_ERROR_H

#include "host.h"

namespace SimulinkOrvaneSetup {

void setBlockError(SimStruct *S, const char *format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 2, 3)))
#endif
    ;

}  // namespace SimulinkOrvaneSetup

#endif
