// A MEX module for the test of bind_all_symbols (run-bind-test), built twice: as is, and with
// ORVANE_UNBOUND_SYMBOL, when it calls a function that nothing defines. Both link (a shared
// object may keep symbols unresolved); only the first loads with every symbol bound.
#include "mex.h"

#if defined(ORVANE_UNBOUND_SYMBOL)
void orvane_function_nobody_defines();
#else
static void orvane_function_nobody_defines() {}
#endif

void mexFunction(int, mxArray *[], int, const mxArray *[]) {
  orvane_function_nobody_defines();
  mexPrintf("loaded\n");
}
