/* Level-2 C S-function interface of Simulink (simstruc.h), for the emulated Simulink.
 * The real header defines most ss* names as macros over SimStruct fields; here they are functions
 * of the emulated Simulink library with the documented signatures, so that block sources compile
 * unchanged against either. Every supported name is listed in this file; the library sets an error
 * status naming the call for a use outside what it supports (an index out of range, a setter used
 * outside mdlInitializeSizes) rather than quietly returning 0.
 * Usage as with the real header: define S_FUNCTION_NAME and S_FUNCTION_LEVEL 2, include this
 * file, define the callbacks (MDL_START before an mdlStart), and include "simulink.c" last. */
#ifndef ORVANE_STANDIN_SIMSTRUC_H
#define ORVANE_STANDIN_SIMSTRUC_H

#if !defined(MATLAB_MEX_FILE)
#error "simstruc.h: this stand-in supports MEX builds only (define MATLAB_MEX_FILE)"
#endif

#include "mex.h"
#include "tmwtypes.h"

#ifdef __cplusplus
extern "C" {
#endif

#if defined(_WIN32)
#if defined(ORVANE_BUILDING_SIMULINK)
#define ORVANE_SS_API __declspec(dllexport)
#else
#define ORVANE_SS_API __declspec(dllimport)
#endif
#else
#define ORVANE_SS_API __attribute__((visibility("default")))
#endif

typedef struct SimStruct_tag SimStruct;

typedef int_T DTypeId;
typedef int_T CSignal_T;
typedef enum { FRAME_INHERITED = -1, FRAME_NO = 0, FRAME_YES = 1 } Frame_T;
typedef enum {
  SS_SIMMODE_NORMAL = 0,
  SS_SIMMODE_SIZES_CALL_ONLY = 1,
  SS_SIMMODE_RTWGEN = 2,
  SS_SIMMODE_EXTERNAL = 3
} SS_SimMode;
typedef const void *const *InputPtrsType;
typedef const real_T *const *InputRealPtrsType;

enum {
  SS_DOUBLE = 0,
  SS_SINGLE = 1,
  SS_INT8 = 2,
  SS_UINT8 = 3,
  SS_INT16 = 4,
  SS_UINT16 = 5,
  SS_INT32 = 6,
  SS_UINT32 = 7,
  SS_BOOLEAN = 8
};

#define DYNAMICALLY_TYPED (-1)
#define DYNAMICALLY_SIZED (-1)
#define COMPLEX_INHERITED (-1)
#define COMPLEX_NO (0)
#define COMPLEX_YES (1)
#define INHERITED_SAMPLE_TIME ((real_T)-1.0)
#define CONTINUOUS_SAMPLE_TIME ((real_T)0.0)
#define VARIABLE_SAMPLE_TIME ((real_T)-2.0)
#define FIXED_IN_MINOR_STEP_OFFSET ((real_T)1.0)
#define PORT_BASED_SAMPLE_TIMES (-1)

#define SS_OPTION_EXCEPTION_FREE_CODE 0x00000002U
#define SS_OPTION_SIM_VIEWING_DEVICE 0x00100000U
#define SS_OPTION_CALL_TERMINATE_ON_EXIT 0x00200000U
#define SS_OPTION_REQ_INPUT_SAMPLE_TIME_MATCH 0x00400000U
#define SS_OPTION_NONVOLATILE 0x01000000U
#define SS_OPTION_CAN_BE_CALLED_CONDITIONALLY 0x02000000U

/* parameters */
ORVANE_SS_API int_T ssSetNumSFcnParams(SimStruct *S, int_T nSFcnParams);
ORVANE_SS_API int_T ssGetNumSFcnParams(SimStruct *S);
ORVANE_SS_API int_T ssGetSFcnParamsCount(SimStruct *S);
ORVANE_SS_API const mxArray *ssGetSFcnParam(SimStruct *S, int_T index);

/* ports */
ORVANE_SS_API boolean_T ssSetNumInputPorts(SimStruct *S, int_T nInputPorts);
ORVANE_SS_API boolean_T ssSetNumOutputPorts(SimStruct *S, int_T nOutputPorts);
ORVANE_SS_API int_T ssGetNumInputPorts(SimStruct *S);
ORVANE_SS_API int_T ssGetNumOutputPorts(SimStruct *S);
ORVANE_SS_API DTypeId ssSetInputPortDataType(SimStruct *S, int_T port, DTypeId id);
ORVANE_SS_API DTypeId ssSetOutputPortDataType(SimStruct *S, int_T port, DTypeId id);
ORVANE_SS_API DTypeId ssGetInputPortDataType(SimStruct *S, int_T port);
ORVANE_SS_API DTypeId ssGetOutputPortDataType(SimStruct *S, int_T port);
ORVANE_SS_API CSignal_T ssSetInputPortComplexSignal(SimStruct *S, int_T port, CSignal_T csig);
ORVANE_SS_API CSignal_T ssSetOutputPortComplexSignal(SimStruct *S, int_T port, CSignal_T csig);
ORVANE_SS_API CSignal_T ssGetInputPortComplexSignal(SimStruct *S, int_T port);
ORVANE_SS_API CSignal_T ssGetOutputPortComplexSignal(SimStruct *S, int_T port);
ORVANE_SS_API void ssSetInputPortFrameData(SimStruct *S, int_T port, Frame_T val);
ORVANE_SS_API void ssSetOutputPortFrameData(SimStruct *S, int_T port, Frame_T val);
ORVANE_SS_API Frame_T ssGetInputPortFrameData(SimStruct *S, int_T port);
ORVANE_SS_API Frame_T ssGetOutputPortFrameData(SimStruct *S, int_T port);
ORVANE_SS_API int_T ssSetInputPortMatrixDimensions(SimStruct *S, int_T port, int_T m, int_T n);
ORVANE_SS_API int_T ssSetOutputPortMatrixDimensions(SimStruct *S, int_T port, int_T m, int_T n);
ORVANE_SS_API int_T ssSetInputPortWidth(SimStruct *S, int_T port, int_T width);
ORVANE_SS_API int_T ssSetOutputPortWidth(SimStruct *S, int_T port, int_T width);
ORVANE_SS_API int_T ssGetInputPortWidth(SimStruct *S, int_T port);
ORVANE_SS_API int_T ssGetOutputPortWidth(SimStruct *S, int_T port);
ORVANE_SS_API void ssSetInputPortDirectFeedThrough(SimStruct *S, int_T port, int_T dirFeed);
ORVANE_SS_API int_T ssGetInputPortDirectFeedThrough(SimStruct *S, int_T port);
ORVANE_SS_API void ssSetInputPortRequiredContiguous(SimStruct *S, int_T port, int_T flag);
ORVANE_SS_API int_T ssGetInputPortRequiredContiguous(SimStruct *S, int_T port);
ORVANE_SS_API const void *ssGetInputPortSignal(SimStruct *S, int_T port);
ORVANE_SS_API InputRealPtrsType ssGetInputPortRealSignalPtrs(SimStruct *S, int_T port);
ORVANE_SS_API InputPtrsType ssGetInputPortSignalPtrs(SimStruct *S, int_T port);
ORVANE_SS_API void *ssGetOutputPortSignal(SimStruct *S, int_T port);

/* sample times */
ORVANE_SS_API int_T ssSetNumSampleTimes(SimStruct *S, int_T nSampleTimes);
ORVANE_SS_API int_T ssGetNumSampleTimes(SimStruct *S);
ORVANE_SS_API time_T ssSetSampleTime(SimStruct *S, int_T st_index, time_T period);
ORVANE_SS_API time_T ssSetOffsetTime(SimStruct *S, int_T st_index, time_T offset);
ORVANE_SS_API time_T ssGetSampleTime(SimStruct *S, int_T st_index);
ORVANE_SS_API time_T ssGetOffsetTime(SimStruct *S, int_T st_index);

/* work data, options, mode */
ORVANE_SS_API int_T ssSetNumPWork(SimStruct *S, int_T nPWork);
ORVANE_SS_API int_T ssGetNumPWork(SimStruct *S);
ORVANE_SS_API void **ssGetPWork(SimStruct *S);
ORVANE_SS_API void *ssGetUserData(SimStruct *S);
ORVANE_SS_API void ssSetUserData(SimStruct *S, void *data);
ORVANE_SS_API uint_T ssGetOptions(SimStruct *S);
ORVANE_SS_API void ssSetOptions(SimStruct *S, uint_T options);
ORVANE_SS_API SS_SimMode ssGetSimMode(SimStruct *S);
ORVANE_SS_API const char_T *ssGetPath(SimStruct *S);
ORVANE_SS_API const char_T *ssGetModelName(SimStruct *S);
ORVANE_SS_API time_T ssGetT(SimStruct *S);

/* errors: the text is kept by pointer and read after the callback returns */
ORVANE_SS_API void ssSetErrorStatus(SimStruct *S, const char_T *msg);
ORVANE_SS_API const char_T *ssGetErrorStatus(SimStruct *S);

/* ---- the S-function entry glue (what simulink.c compiles into each block) ---- */
typedef struct {
  const char *name; /* S_FUNCTION_NAME as text */
  void (*mdlInitializeSizes)(SimStruct *S);
  void (*mdlInitializeSampleTimes)(SimStruct *S);
  void (*mdlStart)(SimStruct *S); /* NULL when MDL_START is not defined */
  void (*mdlOutputs)(SimStruct *S, int_T tid);
  void (*mdlTerminate)(SimStruct *S);
  void (*mexFunction)(int nlhs, mxArray *plhs[], int nrhs, const mxArray *prhs[]);
} OrvaneSFunctionMethods;

/* Call codes in prhs[3] when Simulink enters a block's mexFunction with nlhs < 0 (the SimStruct
 * is in plhs[1]); prhs[3] is a real double scalar holding the code. */
#define ORVANE_SS_CALL_INITIALIZE_SIZES 1
#define ORVANE_SS_CALL_INITIALIZE_SAMPLE_TIMES 2
#define ORVANE_SS_CALL_START 3
#define ORVANE_SS_CALL_OUTPUTS 4
#define ORVANE_SS_CALL_TERMINATE 5

/* The template's own handling of a call that reached the glue: Simulink's calls (nlhs < 0, or its
 * first call with the SimStruct encoded in x) and the MATLAB-mode sizes query. */
ORVANE_SS_API void orvaneSFunctionEntry(const OrvaneSFunctionMethods *methods, int nlhs,
                                        mxArray *plhs[], int nrhs, const mxArray *prhs[]);

#ifdef __cplusplus
}
#endif

#endif
