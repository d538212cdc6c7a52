// The MATLAB and Simulink commands that the dialog functions run by name (gcb, bdroot, str2num,
// get_param, set_param, find_system). Each wrapper raises its own MATLAB error when the command
// fails; arrays it returns belong to the caller.
#ifndef ORVANE_SETUP_MATLAB_BRIDGE_H
#define ORVANE_SETUP_MATLAB_BRIDGE_H

#include <string>
#include <vector>

#include "host.h"
#include "owned_array.h"

namespace SimulinkOrvaneSetup {

// Runs a MATLAB function by name in trap mode: a callee's error comes back here (its exception
// object is destroyed) instead of ending this MEX call, so the caller can raise its own message.
// True when the call succeeded and every requested result is present; on false no result is left.
bool callMatlab(int nlhs, mxArray *plhs[], int nrhs, mxArray *prhs[], const char *name);

OwnedArray getCurrentBlock();
OwnedArray getCurrentSystem();
// Replaces the array by str2num of it; on failure the array is left as it was.
void applyStr2num(OwnedArray &array);
OwnedArray getParam(const mxArray *block, const std::string &name);
// names at the even positions, values at the odd ones. Reads the current values in order up to
// the first difference; then writes all pairs with one set_param call. Writes nothing when every
// value is already current.
void setParams(const mxArray *block, std::vector<std::string> namesAndValues);
// Paths of the orvane_setup S-function blocks below system, as find_system lists them.
std::vector<std::string> findConfigurationBlocks(const mxArray *system);

}  // namespace SimulinkOrvaneSetup

#endif
