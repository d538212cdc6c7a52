/* Scalar types of MATLAB's and Simulink's C interfaces, as tmwtypes.h spells them.
 * Stand-in: only the names the system and the emulated Simulink use. */
#ifndef ORVANE_STANDIN_TMWTYPES_H
#define ORVANE_STANDIN_TMWTYPES_H

#include <stddef.h>
#include <stdint.h>

typedef double real_T;
typedef double time_T;
typedef float real32_T;
typedef double real64_T;
typedef int int_T;
typedef unsigned int uint_T;
typedef int8_t int8_T;
typedef uint8_t uint8_T;
typedef int16_t int16_T;
typedef uint16_t uint16_T;
typedef int32_t int32_T;
typedef uint32_t uint32_T;
typedef int64_t int64_T;
typedef uint64_t uint64_T;
typedef unsigned char boolean_T;
typedef char char_T;
#ifdef __cplusplus
typedef char16_t CHAR16_T;
#else
typedef uint16_t CHAR16_T; /* same representation; C has no char16_t keyword */
#endif

typedef struct {
  real_T re, im;
} creal_T;
typedef struct {
  real32_T re, im;
} creal32_T;
typedef struct {
  int8_T re, im;
} cint8_T;
typedef struct {
  int16_T re, im;
} cint16_T;
typedef struct {
  int32_T re, im;
} cint32_T;

#endif
