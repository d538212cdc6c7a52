// A block's own failures. The text lives in a static buffer because ssSetErrorStatus keeps only
// the pointer and Simulink reads it after the callback has returned.
#include "block_error.h"

#include <cstdarg>
#include <cstdio>

namespace SimulinkOrvaneSetup {

namespace {
char blockMessage[512];
}

void setBlockError(SimStruct *S, const char *format, ...) {
  va_list arguments;
  va_start(arguments, format);
  std::vsnprintf(blockMessage, sizeof blockMessage, format, arguments);
  va_end(arguments);
  ssSetErrorStatus(S, blockMessage);
}

}  // namespace SimulinkOrvaneSetup
