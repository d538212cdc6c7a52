/* S-function entry glue of the emulated Simulink, included at the end of a block's source exactly
 * like MATLAB's simulink.c. It defines the module's mexFunction and hands Simulink the block's
 * callbacks. As in the real glue, a block may put its own handler in front of it: define
 * PROCESS_MEX_SFUNCTION_CMD_LINE_CALL and provide
 *   int_T ProcessMexSfunctionCmdLineCall(int_T nlhs, mxArray *plhs[], int_T nrhs, const mxArray *prhs[]);
 * which sees every call with nlhs >= 0 (Simulink's first call included) and returns nonzero when it
 * took the call. PROCESS_MEX_SFUNCTION_EVERY_CALL with
 *   int_T ProcessMexSfunctionEveryCall(int_T nlhs, mxArray *plhs[], int_T nrhs, const mxArray *prhs[]);
 * is the same hook for every call, nlhs < 0 included; it runs first. */
#ifndef S_FUNCTION_NAME
#error "simulink.c: S_FUNCTION_NAME must be defined before simstruc.h"
#endif

#define ORVANE_SFCN_STR2(x) #x
#define ORVANE_SFCN_STR(x) ORVANE_SFCN_STR2(x)

#ifdef PROCESS_MEX_SFUNCTION_EVERY_CALL
int_T ProcessMexSfunctionEveryCall(int_T nlhs, mxArray *plhs[], int_T nrhs, const mxArray *prhs[]);
#endif
#ifdef PROCESS_MEX_SFUNCTION_CMD_LINE_CALL
int_T ProcessMexSfunctionCmdLineCall(int_T nlhs, mxArray *plhs[], int_T nrhs, const mxArray *prhs[]);
#endif

extern "C" ORVANE_MEX_EXPORT void mexFunction(int nlhs, mxArray *plhs[], int nrhs,
                                              const mxArray *prhs[]) {
#ifdef PROCESS_MEX_SFUNCTION_EVERY_CALL
  if (ProcessMexSfunctionEveryCall(nlhs, plhs, nrhs, prhs)) return;
#endif
#ifdef PROCESS_MEX_SFUNCTION_CMD_LINE_CALL
  if (nlhs >= 0 && ProcessMexSfunctionCmdLineCall(nlhs, plhs, nrhs, prhs)) return;
#endif
  static const OrvaneSFunctionMethods methods = {
      ORVANE_SFCN_STR(S_FUNCTION_NAME), mdlInitializeSizes, mdlInitializeSampleTimes,
#ifdef MDL_START
      mdlStart,
#else
      NULL,
#endif
      mdlOutputs, mdlTerminate, mexFunction};
  orvaneSFunctionEntry(&methods, nlhs, plhs, nrhs, prhs);
}
