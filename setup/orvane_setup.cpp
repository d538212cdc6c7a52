// orvane_setup: the configuration block (a portless S-function that only warns once per run that
// it executes) and the command that block dialogs call with a sub-function name. Calls from
// MATLAB code reach the dispatcher through the template's command-line hook; calls it declines,
// and Simulink's own calls, go on to the template.
#define S_FUNCTION_NAME orvane_setup
#define S_FUNCTION_LEVEL 2

#include "block_support.h"
#include "dialog_functions.h"
#include "host.h"
#include "matlab_bridge.h"

static void mdlInitializeSizes(SimStruct *S) {
  SimulinkOrvaneSetup::redirectConsole();
  ssSetNumSFcnParams(S, 0);
  if (ssGetSFcnParamsCount(S) != 0) return;  // Simulink reports the mismatch itself
  if (!ssSetNumInputPorts(S, 0)) return;
  if (!ssSetNumOutputPorts(S, 0)) return;
  ssSetNumSampleTimes(S, 1);
  ssSetOptions(S, SS_OPTION_NONVOLATILE);
}

static void mdlInitializeSampleTimes(SimStruct *S) {
  ssSetSampleTime(S, 0, INHERITED_SAMPLE_TIME);
  ssSetOffsetTime(S, 0, 0.0);
}

static void mdlOutputs(SimStruct *S, int_T tid) {
  // The user-data pointer is null when Simulink sets the block up for a run: it marks that this
  // run has warned already. The marker is never dereferenced.
  if (ssGetUserData(S) != nullptr) return;
  ssSetUserData(S, reinterpret_cast<void *>(1));
  mexWarnMsgTxt(
      "orvane_setup block is executing. You can disable this diagnostic by enabling the 'Block "
      "Reduction' option on the Optimization pane of the Configuration Parameters dialog box.");
}

static void mdlTerminate(SimStruct *S) {}

#define PROCESS_MEX_SFUNCTION_CMD_LINE_CALL
int_T ProcessMexSfunctionCmdLineCall(int_T nlhs, mxArray *plhs[], int_T nrhs,
                                     const mxArray *prhs[]) {
  return OrvaneSetupMexFcn::Dispatch(nlhs, plhs, nrhs, prhs) ? 1 : 0;
}

#include "simulink.c"
