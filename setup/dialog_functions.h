// The sub-functions that block dialogs call through the orvane_setup command, their dispatcher,
// and the model queries they share. Each handler takes the mexFunction arguments unchanged; the
// dispatcher's table has checked their counts.
#ifndef ORVANE_SETUP_DIALOG_FUNCTIONS_H
#define ORVANE_SETUP_DIALOG_FUNCTIONS_H

#include <string>

#include "host.h"
#include "owned_array.h"

namespace OrvaneSetupMexFcn {

// True when the call was a sub-function call and has been carried out; false, with no effect at
// all, for a call shaped like the S-function's MATLAB-mode entry (t, x, u, flag, ...) with a
// result.
bool Dispatch(int nlhs, mxArray *plhs[], int nrhs, const mxArray *prhs[]);

void GetParam(int nlhs, mxArray *plhs[], int nrhs, const mxArray *prhs[]);
void BoardInfo(int nlhs, mxArray *plhs[], int nrhs, const mxArray *prhs[]);
void BoardAndSubdeviceInfo(int nlhs, mxArray *plhs[], int nrhs, const mxArray *prhs[]);
void SamplingRateAndBandwidth(int nlhs, mxArray *plhs[], int nrhs, const mxArray *prhs[]);

// What orvane_check asks, with no block concerned: the radio library the module was built
// against and its version as text; the file names of the images a block may ask for (a 1-by-N
// cell, empty where the radio library loads its own); the radios attached (a struct column:
// number, serial_number, daughterboards_rx, daughterboards_tx as BoardInfo writes them).
void RadioLibrary(int nlhs, mxArray *plhs[], int nrhs, const mxArray *prhs[]);
void ImageNames(int nlhs, mxArray *plhs[], int nrhs, const mxArray *prhs[]);
void AttachedRadios(int nlhs, mxArray *plhs[], int nrhs, const mxArray *prhs[]);

// False while the current model is "stopped" or "initializing", true in every other state.
bool isSimulationActive();
// The path of the one configuration block of radio `wanted` below system, or "" when there is
// none; raises when there are two. Validates every configuration block's usrp_number.
std::string findConfigurationBlock(const mxArray *system, const mxArray *wanted);
// The named parameter of that configuration block, or an empty holder when there is none.
SimulinkOrvaneSetup::OwnedArray getConfigurationParam(const mxArray *system, const mxArray *wanted,
                                                      const std::string &name);

}  // namespace OrvaneSetupMexFcn

#endif
