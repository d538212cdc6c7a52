/* The mx array API of MATLAB (matrix.h), for the emulated MATLAB host.
 * Signatures and behaviour copy MATLAB's separate-complex API (R2017b and older); every name the
 * host provides is declared here and implemented in platform/matlab/src. Not provided: sparse
 * arrays, objects, N-D creation beyond what tests need, the interleaved-complex API. */
#ifndef ORVANE_STANDIN_MATRIX_H
#define ORVANE_STANDIN_MATRIX_H

#include <stdbool.h>
#include <stddef.h>

#include "tmwtypes.h"

#ifdef __cplusplus
extern "C" {
#endif

#if defined(_WIN32)
#if defined(ORVANE_BUILDING_MATLAB_HOST)
/* Only the build of the host defines ORVANE_BUILDING_MATLAB_HOST, so its sources export these
   names, while any other Windows includer imports them from the host's library. */
#define ORVANE_MX_API __declspec(dllexport)
#else
#define ORVANE_MX_API __declspec(dllimport)
#endif
#else
/* Default visibility keeps these names exported even when the library is compiled with
   -fvisibility=hidden. */
#define ORVANE_MX_API __attribute__((visibility("default")))
#endif

/* The struct stays incomplete here: callers hold pointers and go through the functions, so its
   layout can change without rebuilding them. */
typedef struct mxArray_tag mxArray;
/* Unsigned: a size of 0 minus 1 wraps to the largest value, so differences and downward loops
   belong in mwSignedIndex. */
typedef size_t mwSize;
typedef size_t mwIndex;
typedef ptrdiff_t mwSignedIndex;
/* A 16-bit unit, and the text in an array has no terminator; take its length from the element
   count. */
typedef CHAR16_T mxChar;
typedef bool mxLogical;

typedef enum { mxREAL = 0, mxCOMPLEX = 1 } mxComplexity;

typedef enum {
  /* The rest count up from here, so mxDOUBLE_CLASS is 6 and mxOBJECT_CLASS is 18. Inserting or
     reordering a name would shift the values already compiled into callers. */
  mxUNKNOWN_CLASS = 0,
  mxCELL_CLASS,
  mxSTRUCT_CLASS,
  mxLOGICAL_CLASS,
  mxCHAR_CLASS,
  mxVOID_CLASS,
  mxDOUBLE_CLASS,
  mxSINGLE_CLASS,
  mxINT8_CLASS,
  mxUINT8_CLASS,
  mxINT16_CLASS,
  mxUINT16_CLASS,
  mxINT32_CLASS,
  mxUINT32_CLASS,
  mxINT64_CLASS,
  mxUINT64_CLASS,
  mxFUNCTION_CLASS,
  mxOPAQUE_CLASS,
  mxOBJECT_CLASS
} mxClassID;

/* creation (the caller owns the result) */
ORVANE_MX_API mxArray *mxCreateDoubleMatrix(mwSize m, mwSize n, mxComplexity complexity);
ORVANE_MX_API mxArray *mxCreateDoubleScalar(double value);
ORVANE_MX_API mxArray *mxCreateNumericMatrix(mwSize m, mwSize n, mxClassID classid,
                                             mxComplexity complexity);
ORVANE_MX_API mxArray *mxCreateNumericArray(mwSize ndim, const mwSize *dims, mxClassID classid,
                                            mxComplexity complexity);
ORVANE_MX_API mxArray *mxCreateLogicalScalar(mxLogical value);
ORVANE_MX_API mxArray *mxCreateLogicalMatrix(mwSize m, mwSize n);
ORVANE_MX_API mxArray *mxCreateLogicalArray(mwSize ndim, const mwSize *dims);
ORVANE_MX_API mxArray *mxCreateString(const char *str);
ORVANE_MX_API mxArray *mxCreateCharArray(mwSize ndim, const mwSize *dims);
ORVANE_MX_API mxArray *mxCreateCharMatrixFromStrings(mwSize m, const char **str);
/* The cells start out as NULL, so a reader must expect NULL from any cell that was not set. */
ORVANE_MX_API mxArray *mxCreateCellMatrix(mwSize m, mwSize n);
ORVANE_MX_API mxArray *mxCreateCellArray(mwSize ndim, const mwSize *dims);
ORVANE_MX_API mxArray *mxCreateStructMatrix(mwSize m, mwSize n, int nfields,
                                            const char **fieldnames);
/* A deep copy: cells and fields are duplicated too, and the two arrays are destroyed
   independently. */
ORVANE_MX_API mxArray *mxDuplicateArray(const mxArray *pm);
/* Also frees what the cells or fields hold, so an array stored in a container must not be
   destroyed separately. */
ORVANE_MX_API void mxDestroyArray(mxArray *pm);

/* size and class */
ORVANE_MX_API size_t mxGetM(const mxArray *pm);
/* The product of all dimensions after the first: a 2-by-3-by-4 array gives 12, not 3. */
ORVANE_MX_API size_t mxGetN(const mxArray *pm);
ORVANE_MX_API size_t mxGetNumberOfElements(const mxArray *pm);
ORVANE_MX_API mwSize mxGetNumberOfDimensions(const mxArray *pm);
/* Points into the array itself: it must not be freed and ends with the array. */
ORVANE_MX_API const mwSize *mxGetDimensions(const mxArray *pm);
ORVANE_MX_API size_t mxGetElementSize(const mxArray *pm);
ORVANE_MX_API mxClassID mxGetClassID(const mxArray *pm);
ORVANE_MX_API const char *mxGetClassName(const mxArray *pm);
ORVANE_MX_API bool mxIsClass(const mxArray *pm, const char *classname);
ORVANE_MX_API bool mxIsEmpty(const mxArray *pm);
ORVANE_MX_API bool mxIsComplex(const mxArray *pm);
ORVANE_MX_API bool mxIsDouble(const mxArray *pm);
ORVANE_MX_API bool mxIsSingle(const mxArray *pm);
ORVANE_MX_API bool mxIsNumeric(const mxArray *pm);
ORVANE_MX_API bool mxIsChar(const mxArray *pm);
ORVANE_MX_API bool mxIsCell(const mxArray *pm);
ORVANE_MX_API bool mxIsStruct(const mxArray *pm);
ORVANE_MX_API bool mxIsLogical(const mxArray *pm);
ORVANE_MX_API bool mxIsLogicalScalar(const mxArray *array_ptr);
ORVANE_MX_API bool mxIsLogicalScalarTrue(const mxArray *array_ptr);
ORVANE_MX_API bool mxIsInt8(const mxArray *pm);
ORVANE_MX_API bool mxIsInt16(const mxArray *pm);
ORVANE_MX_API bool mxIsInt32(const mxArray *pm);
ORVANE_MX_API bool mxIsInt64(const mxArray *pm);
ORVANE_MX_API bool mxIsUint8(const mxArray *pm);
ORVANE_MX_API bool mxIsUint16(const mxArray *pm);
ORVANE_MX_API bool mxIsUint32(const mxArray *pm);
ORVANE_MX_API bool mxIsUint64(const mxArray *pm);
ORVANE_MX_API bool mxIsFunctionHandle(const mxArray *pm);
ORVANE_MX_API bool mxIsFinite(double value);
ORVANE_MX_API bool mxIsInf(double value);
ORVANE_MX_API bool mxIsNaN(double value);
ORVANE_MX_API double mxGetInf(void);
ORVANE_MX_API double mxGetNaN(void);
ORVANE_MX_API double mxGetEps(void);

/* data access */
ORVANE_MX_API double *mxGetPr(const mxArray *pm);
/* The imaginary parts lie in a block of their own, and the result is NULL for a real array. */
ORVANE_MX_API double *mxGetPi(const mxArray *pm);
ORVANE_MX_API void *mxGetData(const mxArray *pm);
ORVANE_MX_API void *mxGetImagData(const mxArray *pm);
/* Converts the first element to double, so 64-bit integers beyond 2^53 can lose digits. Check for
   an empty array first. */
ORVANE_MX_API double mxGetScalar(const mxArray *pm);
ORVANE_MX_API mxLogical *mxGetLogicals(const mxArray *pm);
ORVANE_MX_API mxChar *mxGetChars(const mxArray *array_ptr);
/* strlen counts the terminator: five single-byte characters need 6. Returns 0 on success and 1 on
   failure, including when the text had to be cut. */
ORVANE_MX_API int mxGetString(const mxArray *pm, char *str, mwSize strlen);
/* The caller releases the returned string with mxFree. */
ORVANE_MX_API char *mxArrayToString(const mxArray *array_ptr);
ORVANE_MX_API mxArray *mxGetCell(const mxArray *pm, mwIndex index);
/* The container takes over value without a copy and does not free the cell's earlier content, so
   destroy that first. */
ORVANE_MX_API void mxSetCell(mxArray *pm, mwIndex index, mxArray *value);
ORVANE_MX_API int mxGetNumberOfFields(const mxArray *pm);
ORVANE_MX_API const char *mxGetFieldNameByNumber(const mxArray *pm, int n);
/* Borrowed from the struct, not a copy; NULL when the field is missing or was not set. */
ORVANE_MX_API mxArray *mxGetField(const mxArray *pm, mwIndex index, const char *fieldname);
ORVANE_MX_API void mxSetField(mxArray *pm, mwIndex index, const char *fieldname, mxArray *value);
/* Field numbers start at 0, and -1 means there is no such field. */
ORVANE_MX_API int mxGetFieldNumber(const mxArray *pm, const char *fieldname);
ORVANE_MX_API mxArray *mxGetFieldByNumber(const mxArray *pm, mwIndex index, int fieldnumber);
ORVANE_MX_API void mxSetFieldByNumber(mxArray *pm, mwIndex index, int fieldnumber, mxArray *value);
ORVANE_MX_API int mxAddField(mxArray *pm, const char *fieldname);
/* Does not free the field's values, so destroy them beforehand. Later fields move down one number,
   making saved numbers stale. */
ORVANE_MX_API void mxRemoveField(mxArray *pm, int fieldnumber);
/* objects: "message" and "identifier" of an MException (a new array the caller owns) */
ORVANE_MX_API mxArray *mxGetProperty(const mxArray *pa, mwIndex index, const char *propname);

/* memory */
ORVANE_MX_API void *mxMalloc(mwSize n);
ORVANE_MX_API void *mxCalloc(mwSize n, mwSize size);
ORVANE_MX_API void *mxRealloc(void *ptr, mwSize size);
/* For blocks from the allocators above and for strings from mxArrayToString; arrays go to
   mxDestroyArray. */
ORVANE_MX_API void mxFree(void *ptr);

#ifdef __cplusplus
}
#endif

#endif
