/* The MEX API of MATLAB (mex.h), for the emulated MATLAB host.
 * Behaviour copies MATLAB's (see the host's README): mexErrMsgTxt ends the MEX call and never
 * returns; a callee's error in mexCallMATLAB ends the calling MEX function as well, while
 * mexCallMATLABWithTrap hands it back as an MException object. Not provided: mexSetTrapFlag
 * (removed from MATLAB), mexGet/mexSet, mexPutVariable/mexGetVariable. */
#ifndef ORVANE_STANDIN_MEX_H
#define ORVANE_STANDIN_MEX_H

#include "matrix.h"

#ifdef __cplusplus
extern "C" {
#endif

#if defined(_WIN32)
#define ORVANE_MEX_EXPORT __declspec(dllexport)
#else
#define ORVANE_MEX_EXPORT __attribute__((visibility("default")))
#endif

/* The entry point every MEX module exports. */
ORVANE_MEX_EXPORT void mexFunction(int nlhs, mxArray *plhs[], int nrhs, const mxArray *prhs[]);

#if defined(__GNUC__)
#define ORVANE_NORETURN __attribute__((noreturn))
#else
#define ORVANE_NORETURN
#endif

ORVANE_MX_API void mexErrMsgTxt(const char *errormsg) ORVANE_NORETURN;
ORVANE_MX_API void mexErrMsgIdAndTxt(const char *errorid, const char *errormsg,
                                     ...) ORVANE_NORETURN;
ORVANE_MX_API void mexWarnMsgTxt(const char *warningmsg);
ORVANE_MX_API void mexWarnMsgIdAndTxt(const char *warningid, const char *warningmsg, ...);
ORVANE_MX_API int mexPrintf(const char *message, ...);
ORVANE_MX_API int mexCallMATLAB(int nlhs, mxArray *plhs[], int nrhs, mxArray *prhs[],
                                const char *functionName);
ORVANE_MX_API mxArray *mexCallMATLABWithTrap(int nlhs, mxArray *plhs[], int nrhs, mxArray *prhs[],
                                             const char *functionName);
ORVANE_MX_API int mexAtExit(void (*ExitFcn)(void));
ORVANE_MX_API const char *mexFunctionName(void);
ORVANE_MX_API int mexEvalString(const char *command);
ORVANE_MX_API void mexLock(void);
ORVANE_MX_API void mexUnlock(void);
ORVANE_MX_API bool mexIsLocked(void);
ORVANE_MX_API void mexMakeArrayPersistent(mxArray *pm);
ORVANE_MX_API void mexMakeMemoryPersistent(void *ptr);

#ifdef __cplusplus
}
#endif

#endif
