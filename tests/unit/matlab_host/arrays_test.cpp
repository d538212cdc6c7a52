// The mx array API of the emulated host: class names and predicates, sizes, strings, cells and
// structs, as MATLAB answers them; NULL arguments answered without crashing.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <thread>

#include "test_support.h"

namespace {

using namespace hosttest;

// Checks what the mx calls return for arrays of many classes and shapes, and who owns what they
// create. A table of these rows drives one test: `make` builds a fresh array, which is compared
// with the rest of its row. The other tests build arrays by hand for storage, text, cells,
// structs, wrong classes and sizes too large to serve. `ArrayPtr` destroys its array when it goes
// out of scope, so a live count taken before and after shows whether anything stayed behind. The
// death tests at the end cover misuse that must abort the process.
struct ClassCase {
  const char *label;
  // A function rather than a ready array, so that nothing is created while the table is
  // initialised; the test calls it after taking its live count.
  std::function<mxArray *()> make;
  const char *className;
  // Rows fill these by position, so their order must match the table. The "true" row, for
  // instance, has five times false, then true for `logicalScalar` and true for
  // `logicalScalarTrue`.
  bool numeric, isDouble, complex, isChar, isCell, logicalScalar, logicalScalarTrue;
  // `elements` is the product of all dimensions, `n` the columns alone: the 2x1 int32 row has 2
  // and 1, zeros(0,3) has 0 and 3.
  size_t elements, n;
};

// The first element is true on purpose: an array of two logicals must fail both scalar predicates
// whatever its first value is.
mxArray *logicalPair() {
  mxArray *a = mxCreateLogicalMatrix(1, 2);
  mxGetLogicals(a)[0] = true;
  return a;
}

// The rows differ in length, so the shorter one is padded with a blank to "de ". The result is
// 2x3: 6 elements, 3 columns.
mxArray *twoRowText() {
  const char *rows[] = {"abc", "de"};
  return mxCreateCharMatrixFromStrings(2, rows);
}

// Besides one row per class, the table holds the shapes where predicates could disagree: a complex
// array that is empty yet still complex, an empty text that is still char, and a 0x3 array that
// has columns but no elements.
const ClassCase kClassCases[] = {
    {"double", [] { return mxCreateDoubleScalar(1); }, "double", true, true, false, false, false,
     false, false, 1, 1},
    {"complex(1,0)", [] { return mxCreateDoubleMatrix(1, 1, mxCOMPLEX); }, "double", true, true,
     true, false, false, false, false, 1, 1},
    {"single", [] { return mxCreateNumericMatrix(1, 3, mxSINGLE_CLASS, mxREAL); }, "single", true,
     false, false, false, false, false, false, 3, 3},
    {"int8", [] { return mxCreateNumericMatrix(1, 1, mxINT8_CLASS, mxREAL); }, "int8", true, false,
     false, false, false, false, false, 1, 1},
    {"uint8", [] { return mxCreateNumericMatrix(1, 1, mxUINT8_CLASS, mxREAL); }, "uint8", true,
     false, false, false, false, false, false, 1, 1},
    {"int16", [] { return mxCreateNumericMatrix(1, 1, mxINT16_CLASS, mxCOMPLEX); }, "int16", true,
     false, true, false, false, false, false, 1, 1},
    {"uint16", [] { return mxCreateNumericMatrix(1, 1, mxUINT16_CLASS, mxREAL); }, "uint16", true,
     false, false, false, false, false, false, 1, 1},
    {"int32", [] { return mxCreateNumericMatrix(2, 1, mxINT32_CLASS, mxREAL); }, "int32", true,
     false, false, false, false, false, false, 2, 1},
    {"uint32", [] { return mxCreateNumericMatrix(1, 1, mxUINT32_CLASS, mxREAL); }, "uint32", true,
     false, false, false, false, false, false, 1, 1},
    {"int64", [] { return mxCreateNumericMatrix(1, 1, mxINT64_CLASS, mxREAL); }, "int64", true,
     false, false, false, false, false, false, 1, 1},
    {"uint64", [] { return mxCreateNumericMatrix(1, 1, mxUINT64_CLASS, mxREAL); }, "uint64", true,
     false, false, false, false, false, false, 1, 1},
    {"true", [] { return mxCreateLogicalScalar(true); }, "logical", false, false, false, false,
     false, true, true, 1, 1},
    {"false", [] { return mxCreateLogicalScalar(false); }, "logical", false, false, false, false,
     false, true, false, 1, 1},
    {"[true false]", logicalPair, "logical", false, false, false, false, false, false, false, 2, 2},
    {"'abc'", [] { return mxCreateString("abc"); }, "char", false, false, false, true, false, false,
     false, 3, 3},
    {"''", [] { return mxCreateString(""); }, "char", false, false, false, true, false, false,
     false, 0, 0},
    {"['abc';'de ']", twoRowText, "char", false, false, false, true, false, false, false, 6, 3},
    {"{}", [] { return mxCreateCellMatrix(1, 2); }, "cell", false, false, false, false, true, false,
     false, 2, 2},
    {"struct",
     [] {
       const char *f[] = {"a"};
       return mxCreateStructMatrix(1, 1, 1, f);
     },
     "struct", false, false, false, false, false, false, false, 1, 1},
    {"@sin", [] { return orvane::host::createFunctionHandle("sin"); }, "function_handle", false,
     false, false, false, false, false, false, 1, 1},
    {"[]", [] { return mxCreateDoubleMatrix(0, 0, mxREAL); }, "double", true, true, false, false,
     false, false, false, 0, 0},
    {"zeros(0,3)", [] { return mxCreateDoubleMatrix(0, 3, mxREAL); }, "double", true, true, false,
     false, false, false, false, 0, 3},
    {"complex([])", [] { return mxCreateDoubleMatrix(0, 0, mxCOMPLEX); }, "double", true, true,
     true, false, false, false, false, 0, 0},
};

TEST(Arrays, ClassNamesAndPredicatesAsMatlabGivesThem) {
  size_t before = orvane::host::liveArrays();
  for (const ClassCase &c : kClassCases) {
    SCOPED_TRACE(c.label);
    // Owned per iteration, so each row's array is gone before the next is made and before the
    // final count.
    ArrayPtr a(c.make());
    // Stops here on NULL, since comparing the class name and the rest would only repeat the same
    // failure.
    ASSERT_TRUE(a);
    EXPECT_STREQ(mxGetClassName(a.get()), c.className);
    EXPECT_TRUE(mxIsClass(a.get(), c.className));
    EXPECT_EQ(mxIsNumeric(a.get()), c.numeric);
    EXPECT_EQ(mxIsDouble(a.get()), c.isDouble);
    EXPECT_EQ(mxIsComplex(a.get()), c.complex);
    EXPECT_EQ(mxIsChar(a.get()), c.isChar);
    EXPECT_EQ(mxIsCell(a.get()), c.isCell);
    EXPECT_EQ(mxIsLogicalScalar(a.get()), c.logicalScalar);
    EXPECT_EQ(mxIsLogicalScalarTrue(a.get()), c.logicalScalarTrue);
    EXPECT_EQ(mxGetNumberOfElements(a.get()), c.elements);
    EXPECT_EQ(mxGetN(a.get()), c.n);
    // Emptiness follows from the element count, not from the columns: zeros(0,3) has `n` 3 and is
    // empty.
    EXPECT_EQ(mxIsEmpty(a.get()), c.elements == 0);
  }
  EXPECT_EQ(orvane::host::liveArrays(), before);
}

// The value 1 counts as true in a condition, but the predicates go by class, and this array is a
// double.
TEST(Arrays, DoubleOneIsNotALogicalScalar) {
  ArrayPtr one(mxCreateDoubleScalar(1));
  EXPECT_FALSE(mxIsLogicalScalar(one.get()));
  EXPECT_FALSE(mxIsLogicalScalarTrue(one.get()));
  EXPECT_FALSE(mxIsLogical(one.get()));
}

// Real and imaginary parts are two separate blocks, not interleaved pairs. The array holds 1+3i
// and 2+4i, so the real block is {1, 2} and the imaginary one {3, 4}; a duplicate must carry both.
TEST(Arrays, ComplexDataIsStoredApart) {
  ArrayPtr a(mxCreateDoubleMatrix(2, 1, mxCOMPLEX));
  mxGetPr(a.get())[0] = 1, mxGetPr(a.get())[1] = 2;
  mxGetPi(a.get())[0] = 3, mxGetPi(a.get())[1] = 4;
  EXPECT_NE(mxGetPr(a.get()), mxGetPi(a.get()));
  ArrayPtr copy(mxDuplicateArray(a.get()));
  EXPECT_EQ(mxGetPr(copy.get())[1], 2);
  EXPECT_EQ(mxGetPi(copy.get())[0], 3);
  ArrayPtr real(mxCreateDoubleScalar(5));
  // A real array has no imaginary block at all, so callers must test this pointer before reading
  // through it.
  EXPECT_EQ(mxGetPi(real.get()), nullptr);
  EXPECT_EQ(mxGetScalar(real.get()), 5);
}

// With no elements there is nothing to point at, even when one dimension is not zero, as in 0x3.
// Code that reads through the pointer must look at the element count first.
TEST(Arrays, EmptyArraysHaveNoDataPointer) {
  ArrayPtr empty(mxCreateDoubleMatrix(0, 3, mxREAL));
  EXPECT_EQ(mxGetPr(empty.get()), nullptr);
  EXPECT_EQ(mxGetM(empty.get()), 0u);
  ArrayPtr text(mxCreateString(""));
  EXPECT_EQ(mxGetM(text.get()), 0u);  // '' is 0x0
  EXPECT_EQ(mxGetChars(text.get()), nullptr);
}

TEST(Arrays, ElementSizesAndDimensions) {
  struct {
    mxClassID id;
    size_t size;
  } cases[] = {{mxDOUBLE_CLASS, 8}, {mxSINGLE_CLASS, 4}, {mxINT8_CLASS, 1},
               {mxUINT16_CLASS, 2}, {mxINT32_CLASS, 4},  {mxUINT64_CLASS, 8}};
  for (auto c : cases) {
    ArrayPtr a(mxCreateNumericMatrix(2, 3, c.id, mxREAL));
    // The size is that of one element in bytes, whatever the shape: a 2x3 double array answers 8,
    // not 48.
    EXPECT_EQ(mxGetElementSize(a.get()), c.size) << mxGetClassName(a.get());
    EXPECT_EQ(mxGetClassID(a.get()), c.id);
  }
  mwSize dims[] = {2, 3, 4, 1};
  ArrayPtr nd(mxCreateNumericArray(4, dims, mxDOUBLE_CLASS, mxREAL));
  EXPECT_EQ(mxGetNumberOfDimensions(nd.get()), 3u);  // trailing singleton dropped
  EXPECT_EQ(mxGetM(nd.get()), 2u);
  // `mxGetN` folds every dimension after the first into one: 3 * 4 = 12 columns, which with 2 rows
  // gives the 24 elements below.
  EXPECT_EQ(mxGetN(nd.get()), 12u);
  EXPECT_EQ(mxGetNumberOfElements(nd.get()), 24u);
  EXPECT_EQ(mxGetDimensions(nd.get())[2], 4u);
  // Text has its own create functions; the numeric one refuses the char class with NULL.
  EXPECT_EQ(mxCreateNumericMatrix(1, 1, mxCHAR_CLASS, mxREAL), nullptr);
}

// `buffer` is the size passed to `mxGetString`, terminator included. `status` is 0 when the whole
// text fitted and 1 when it was cut.
struct GetStringCase {
  const char *text;
  size_t buffer;
  int status;
  const char *result;
};

TEST(Arrays, GetStringCopiesTruncatesAndTerminatesAsMatlab) {
  // The accented letter takes two bytes. With a buffer of 4 there is room for 3 bytes, so h and
  // the whole letter fit; with 3 there is room for 2, the letter would be split, and only h is
  // kept.
  const GetStringCase cases[] = {
      {"abc", 4, 0, "abc"},   // exact fit
      {"abc", 10, 0, "abc"},  // room to spare
      {"abc", 3, 1, "ab"},    // too small: strlen-1 characters and the NUL
      {"abc", 1, 1, ""},
      {"", 1, 0, ""},
      {"h\xc3\xa9llo", 4, 1, "h\xc3\xa9"},  // UTF-8, never cut inside a character
      {"h\xc3\xa9llo", 3, 1, "h"},
  };
  for (const GetStringCase &c : cases) {
    SCOPED_TRACE(std::string(c.text) + " in " + std::to_string(c.buffer));
    ArrayPtr a(mxCreateString(c.text));
    // Filled with '#' so that a missing terminator or a byte left unwritten shows up in the
    // comparison instead of passing as a zero.
    std::vector<char> buffer(c.buffer, '#');
    EXPECT_EQ(mxGetString(a.get(), buffer.data(), c.buffer), c.status);
    EXPECT_STREQ(buffer.data(), c.result);
  }
}

TEST(Arrays, GetStringEdgeCases) {
  ArrayPtr abc(mxCreateString("abc"));
  char buffer[8] = "#######";
  EXPECT_EQ(mxGetString(abc.get(), buffer, 0), 0);  // strlen 0: success, nothing written
  EXPECT_EQ(buffer[0], '#');
  ArrayPtr number(mxCreateDoubleScalar(65));
  // An array that is not text fails, but the buffer still becomes an empty string, so a caller
  // that ignores the status doesn't read stale characters.
  EXPECT_EQ(mxGetString(number.get(), buffer, sizeof buffer), 1);
  EXPECT_STREQ(buffer, "");
  EXPECT_EQ(mxGetString(nullptr, buffer, sizeof buffer), 1);
  EXPECT_EQ(mxGetString(abc.get(), nullptr, 4), 1);
}

// Characters are stored by column, and the copy follows storage order. The rows "abc" and "de "
// are read as a d, b e, c and blank, giving "adbec ".
TEST(Arrays, TwoRowTextIsCopiedColumnByColumn) {
  const char *rows[] = {"abc", "de"};
  ArrayPtr a(mxCreateCharMatrixFromStrings(2, rows));
  EXPECT_EQ(mxGetM(a.get()), 2u);
  EXPECT_EQ(mxGetN(a.get()), 3u);  // columns, not elements
  char buffer[16];
  EXPECT_EQ(mxGetString(a.get(), buffer, sizeof buffer), 0);
  EXPECT_STREQ(buffer, "adbec ");
  EXPECT_EQ(text(a.get()), "adbec ");
}

TEST(Arrays, CharsAreUtf16) {
  ArrayPtr a(mxCreateString("A\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80"));  // A é € U+1F600
  // Five units for four characters: the first three take one each, while U+1F600 lies beyond 16
  // bits and takes two.
  ASSERT_EQ(mxGetNumberOfElements(a.get()), 5u);
  const mxChar *c = mxGetChars(a.get());
  EXPECT_EQ(c[0], u'A');
  EXPECT_EQ(c[1], u'\u00e9');
  EXPECT_EQ(c[2], u'\u20ac');
  // The surrogate pair of U+1F600: less 0x10000 it is 0xF600, whose upper ten bits 0x3D give
  // 0xD83D and whose lower ten bits 0x200 give 0xDE00.
  EXPECT_EQ(c[3], 0xD83D);
  EXPECT_EQ(c[4], 0xDE00);
  // Converting back must join the pair into one four-byte character, not encode each half by
  // itself.
  EXPECT_EQ(text(a.get()), "A\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80");
  EXPECT_EQ(mxGetChars(nullptr), nullptr);
  ArrayPtr d(mxCreateDoubleScalar(1));
  EXPECT_EQ(mxGetChars(d.get()), nullptr);
  EXPECT_EQ(mxArrayToString(d.get()), nullptr);
}

TEST(Arrays, CellsOwnTheirElements) {
  size_t before = orvane::host::liveArrays();
  {
    ArrayPtr cell(mxCreateCellMatrix(1, 3));
    // From here the cell owns the value: the test keeps no pointer to it and never destroys it.
    mxSetCell(cell.get(), 0, mxCreateString("one"));
    mxSetCell(cell.get(), 2, mxCreateDoubleScalar(3));
    EXPECT_EQ(text(mxGetCell(cell.get(), 0)), "one");
    EXPECT_EQ(mxGetCell(cell.get(), 1), nullptr);  // unpopulated
    EXPECT_EQ(mxGetCell(cell.get(), 3), nullptr);  // out of range
    ArrayPtr number(mxCreateDoubleScalar(1));
    EXPECT_EQ(mxGetCell(number.get(), 0), nullptr);  // not a cell
    ArrayPtr copy(mxDuplicateArray(cell.get()));
    EXPECT_EQ(mxGetScalar(mxGetCell(copy.get(), 2)), 3);
    // The copy is deep. Elements shared between both cells would be destroyed twice when the two
    // owners go.
    EXPECT_NE(mxGetCell(copy.get(), 2), mxGetCell(cell.get(), 2));
    // The cell and its two elements make 3, `number` makes 4, and the copy with its own two
    // elements makes 7. The empty slot counts for nothing.
    EXPECT_EQ(orvane::host::liveArrays(), before + 7);
  }
  EXPECT_EQ(orvane::host::liveArrays(), before);
}

TEST(Arrays, StructFields) {
  const char *names[] = {"alpha", "beta"};
  ArrayPtr s(mxCreateStructMatrix(1, 2, 2, names));
  EXPECT_TRUE(mxIsStruct(s.get()));
  EXPECT_EQ(mxGetNumberOfFields(s.get()), 2);
  EXPECT_STREQ(mxGetFieldNameByNumber(s.get(), 1), "beta");
  EXPECT_EQ(mxGetFieldNameByNumber(s.get(), 2), nullptr);
  // Indices start at 0, so this fills the second of the two elements; "beta" of the first stays
  // NULL, as checked below.
  mxSetField(s.get(), 1, "beta", mxCreateDoubleScalar(2));
  EXPECT_EQ(mxGetScalar(mxGetField(s.get(), 1, "beta")), 2);
  EXPECT_EQ(mxGetField(s.get(), 0, "beta"), nullptr);
  EXPECT_EQ(mxGetField(s.get(), 1, "gamma"), nullptr);
  EXPECT_EQ(mxGetField(s.get(), 2, "beta"), nullptr);
  // The return value is the new field's number, 2 after alpha and beta. Adding a name that exists
  // gives -1 and leaves the struct as it was.
  EXPECT_EQ(mxAddField(s.get(), "gamma"), 2);
  EXPECT_EQ(mxAddField(s.get(), "gamma"), -1);
  mxSetField(s.get(), 0, "gamma", mxCreateString("g"));
  EXPECT_EQ(mxGetScalar(mxGetField(s.get(), 1, "beta")), 2);  // kept across the new field
  EXPECT_EQ(text(mxGetFieldByNumber(s.get(), 0, mxGetFieldNumber(s.get(), "gamma"))), "g");
  const char *duplicate[] = {"a", "a"};
  // Field names must be unique, otherwise a lookup by name would be ambiguous; the whole creation
  // is refused.
  EXPECT_EQ(mxCreateStructMatrix(1, 1, 2, duplicate), nullptr);
}

TEST(Arrays, NullArgumentsAreAnsweredWithoutCrashing) {
  EXPECT_EQ(mxGetNumberOfElements(nullptr), 0u);
  EXPECT_EQ(mxGetM(nullptr), 0u);
  EXPECT_EQ(mxGetN(nullptr), 0u);
  EXPECT_EQ(mxGetDimensions(nullptr), nullptr);
  EXPECT_FALSE(mxIsComplex(nullptr));
  EXPECT_FALSE(mxIsDouble(nullptr));
  EXPECT_FALSE(mxIsNumeric(nullptr));
  EXPECT_FALSE(mxIsChar(nullptr));
  EXPECT_FALSE(mxIsCell(nullptr));
  EXPECT_FALSE(mxIsLogicalScalar(nullptr));
  EXPECT_FALSE(mxIsLogicalScalarTrue(nullptr));
  EXPECT_FALSE(mxIsClass(nullptr, "double"));
  // The one query here that answers with text rather than NULL, so the result can be printed
  // without a check.
  EXPECT_STREQ(mxGetClassName(nullptr), "unknown");
  EXPECT_EQ(mxGetPr(nullptr), nullptr);
  EXPECT_EQ(mxGetPi(nullptr), nullptr);
  EXPECT_EQ(mxGetData(nullptr), nullptr);
  EXPECT_EQ(mxGetScalar(nullptr), 0.0);
  EXPECT_EQ(mxGetCell(nullptr, 0), nullptr);
  EXPECT_EQ(mxGetField(nullptr, 0, "a"), nullptr);
  EXPECT_EQ(mxArrayToString(nullptr), nullptr);
  EXPECT_EQ(mxCreateString(nullptr), nullptr);
  EXPECT_EQ(mxDuplicateArray(nullptr), nullptr);
  EXPECT_EQ(mxCreateCharMatrixFromStrings(1, nullptr), nullptr);
  EXPECT_EQ(mxCreateStructMatrix(1, 1, 1, nullptr), nullptr);
  // These four return nothing, so getting past them is the whole check.
  mxDestroyArray(nullptr);
  mxFree(nullptr);
  mxSetCell(nullptr, 0, nullptr);
  mxSetField(nullptr, 0, "a", nullptr);
  ArrayPtr s(mxCreateString("x"));
  EXPECT_FALSE(mxIsClass(s.get(), nullptr));
}

TEST(Arrays, AccessorsOfTheWrongClassGiveNothing) {
  // The local `text` hides the helper `text()` that other tests call, so that helper can't be used
  // in this one.
  ArrayPtr text(mxCreateString("ab")), number(mxCreateDoubleScalar(1)),
      cell(mxCreateCellMatrix(1, 1));
  ArrayPtr single(mxCreateNumericMatrix(1, 1, mxSINGLE_CLASS, mxREAL));
  EXPECT_EQ(mxGetPr(text.get()), nullptr);
  EXPECT_EQ(mxGetPr(single.get()), nullptr);  // mxGetPr is for doubles
  // The data is there; only the accessor for doubles refuses it. `mxGetData` is the way to reach
  // the other numeric classes.
  EXPECT_NE(mxGetData(single.get()), nullptr);
  EXPECT_EQ(mxGetLogicals(number.get()), nullptr);
  EXPECT_EQ(mxGetChars(cell.get()), nullptr);
  EXPECT_EQ(mxGetField(cell.get(), 0, "a"), nullptr);
  EXPECT_EQ(mxGetNumberOfFields(number.get()), 0);
  EXPECT_EQ(mxGetProperty(number.get(), 0, "message"), nullptr);
  EXPECT_EQ(orvane::host::exceptionMessage(number.get()), "");
  EXPECT_EQ(orvane::host::exceptionMessage(nullptr), "");
  mxSetCell(number.get(), 0, nullptr);  // not a cell: nothing happens
  // `mxGetScalar` isn't limited to numbers: for text it gives the code of the first character, 97
  // for 'a'.
  EXPECT_EQ(mxGetScalar(text.get()), 'a');
  EXPECT_FALSE(mxIsLogicalScalarTrue(number.get()));
}

TEST(Arrays, HugeArraysFailInsteadOfAllocating) {
  // Sizes beyond any address space at this width of size_t: 2^40 on 64 bits, 2^20 on 32 bits,
  // whose square overflows; half of the address space for a single block.
  constexpr size_t kHuge = size_t(1) << (sizeof(size_t) * 8 * 5 / 8);
  // The element count wraps to 0 in `size_t` at either width, so an unchecked product would look
  // like an empty array and succeed.
  EXPECT_EQ(mxCreateDoubleMatrix(kHuge, kHuge, mxREAL), nullptr);
  // On 64 bits nothing wraps here: 2^40 elements of 8 bytes are 2^43 bytes, and the request must
  // fail for its size alone.
  EXPECT_EQ(mxCreateDoubleMatrix(size_t(1) << 20, size_t(1) << 20, mxREAL), nullptr);
  EXPECT_EQ(mxMalloc(std::numeric_limits<size_t>::max() / 2 + 1), nullptr);
}

TEST(Arrays, MemoryFunctions) {
  // Count times size, so 8 bytes, all of which must read as zero.
  auto *p = static_cast<char *>(mxCalloc(4, 2));
  ASSERT_NE(p, nullptr);
  for (int i = 0; i < 8; ++i) EXPECT_EQ(p[i], 0);
  p = static_cast<char *>(mxRealloc(p, 100));
  ASSERT_NE(p, nullptr);
  // The last byte of the grown block, written to show that all 100 bytes are usable.
  p[99] = 1;
  mxFree(p);
}

// `EXPECT_DEATH` runs the block in a child process and matches the message on its standard error,
// so the test process itself neither aborts nor keeps the array.
TEST(ArraysDeathTest, DestroyingTwiceIsReported) {
  EXPECT_DEATH(
      {
        mxArray *a = mxCreateDoubleScalar(1);
        mxDestroyArray(a);
        mxDestroyArray(a);
      },
      "mxDestroyArray: not a live array");
}

// A value has one owner. If two cells held it, destroying the cell array would destroy it twice,
// so the second store aborts at once instead of failing later.
TEST(ArraysDeathTest, StoringOneArrayInTwoCellsIsReported) {
  EXPECT_DEATH(
      {
        mxArray *a = mxCreateCellMatrix(1, 2);
        mxArray *x = mxCreateDoubleScalar(1);
        mxSetCell(a, 0, x);
        mxSetCell(a, 1, x);
      },
      "mxSetCell: the value is already stored in a cell or struct");
}

// The call is made on a new thread, and the host aborts the process inside it, before `join()` can
// return.
TEST(ArraysDeathTest, ArraysAreForMatlabsThreadOnly) {
  EXPECT_DEATH(std::thread([] { mxCreateDoubleScalar(1); }).join(),
               "mxCreateDoubleScalar called from a thread other than MATLAB's thread");
}

}  // namespace
