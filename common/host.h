// The one place that decides which host the system is built for. With ORVANE_WITH_MATLAB the
// include path holds MATLAB's extern/include and simulink/include; otherwise the emulated host's
// headers from platform/ stand in under the same names. System code includes this file, never the
// platform headers directly.
#ifndef ORVANE_COMMON_HOST_H
#define ORVANE_COMMON_HOST_H

#ifndef S_FUNCTION_LEVEL
#define S_FUNCTION_LEVEL 2
#endif
#ifndef MATLAB_MEX_FILE
#define MATLAB_MEX_FILE
#endif

#include <mex.h>
#include <simstruc.h>

#endif
