// str2num as the host provides it: the numeric texts that dialogs hold, evaluated like MATLAB's
// str2num (a matrix literal body), and [] for what it cannot evaluate.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "test_support.h"

namespace {

using namespace hosttest;
namespace host = orvane::host;

// Sends texts through the host's str2num and compares class, shape and elements with what the
// tables expect. A call ends in one of three ways: an evaluated text gives its array and true as
// second output; a text that cannot be evaluated still succeeds, with a 0-by-0 double and false;
// wrong arguments or too many elements make the call itself fail with an error text. The first two
// tables feed the evaluation and rejection tests, while the later tests carry their own data for
// logical results, nesting depth and the element limit.
struct Case {
  const char *text;
  size_t rows, cols;
  // In column order, as MATLAB stores arrays: [1 2;3 4] is listed as 1, 3, 2, 4.
  std::vector<double> re;
  std::vector<double> im;  // empty: real
};

const double kInf = std::numeric_limits<double>::infinity();

// Some rows pin down grammar that is easy to break. Powers group from the left, so 2^3^2 is 8^2 =
// 64, and bind tighter than a sign, so -2^2 is -4. Inside brackets a space before a sign but none
// after it starts a new element: [1 -2] has two elements, [1 - 2] has one. A range stops at the
// last step inside its end, so 0:2:5 ends at 4. Blank text counts as evaluated and gives [].
const Case kCases[] = {
    {"1", 1, 1, {1}, {}},
    {"  42  ", 1, 1, {42}, {}},
    {"-1", 1, 1, {-1}, {}},
    {".5", 1, 1, {0.5}, {}},
    {"1e6", 1, 1, {1e6}, {}},
    {"2.5E-3", 1, 1, {2.5e-3}, {}},
    {"1.", 1, 1, {1}, {}},
    {"Inf", 1, 1, {kInf}, {}},
    {"inf", 1, 1, {kInf}, {}},
    {"-Inf", 1, 1, {-kInf}, {}},
    {"1/0", 1, 1, {kInf}, {}},
    {"[]", 0, 0, {}, {}},
    {"", 0, 0, {}, {}},
    {"   ", 0, 0, {}, {}},
    {"[1 2 3]", 1, 3, {1, 2, 3}, {}},
    {"[1,2,3]", 1, 3, {1, 2, 3}, {}},
    {"1 2 3", 1, 3, {1, 2, 3}, {}},
    {"[1;2]", 2, 1, {1, 2}, {}},
    {"[1 2;3 4]", 2, 2, {1, 3, 2, 4}, {}},
    {"1+2*3", 1, 1, {7}, {}},
    {"(1+2)*3", 1, 1, {9}, {}},
    {"8/2/2", 1, 1, {2}, {}},
    {"2^3^2", 1, 1, {64}, {}},
    {"-2^2", 1, 1, {-4}, {}},
    {"2^-1", 1, 1, {0.5}, {}},
    {"--3", 1, 1, {3}, {}},
    {"[1 -2]", 1, 2, {1, -2}, {}},
    {"[1 - 2]", 1, 1, {-1}, {}},
    {"[1-2]", 1, 1, {-1}, {}},
    {"1:3", 1, 3, {1, 2, 3}, {}},
    {"0:2:5", 1, 3, {0, 2, 4}, {}},
    {"[1 2]*2", 1, 2, {2, 4}, {}},
    {"[1 2].*[3 4]", 1, 2, {3, 8}, {}},
    {"[[1 2] 3]", 1, 3, {1, 2, 3}, {}},
    {"[1 2 % comment\n 3 4]", 2, 2, {1, 3, 2, 4}, {}},
    {"pi", 1, 1, {M_PI}, {}},
    {"1+2i", 1, 1, {1}, {2}},
    {"3j", 1, 1, {0}, {3}},
    {"-i", 1, 1, {0}, {-1}},
    {"2*j", 1, 1, {0}, {2}},
    {"[1 2i]", 1, 2, {1, 0}, {0, 2}},
    {"i*i", 1, 1, {-1}, {}},  // an all-zero imaginary part is dropped
    {"1e3 + 1", 1, 1, {1001}, {}},
};

// Besides broken syntax, this holds well-formed MATLAB that is refused: strings, assignments,
// function calls, rows of unequal length, and a product of two 1-by-2 arrays, whose inner sizes
// differ.
const char *const kRejected[] = {"abc",    "1 +",  "(1",          "1)",   "[1 2",   "1 2]",
                                 "2x",     "1e",   "[1 2;3]",     "1,,2", "'text'", "x = 1",
                                 "sin(1)", "1..2", "[1 2]*[3 4]", "#"};

double value(const std::vector<double> &v, size_t k) { return v.empty() ? 0 : v[k]; }

TEST(Str2num, EvaluatesLikeMatlab) {
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.text);
    // The temporary array lives until the end of this statement, so the borrowed pointer is valid
    // for the whole call.
    auto r = host::call("str2num", 2, {str(c.text).get()});
    ASSERT_TRUE(r.ok) << r.error;
    const mxArray *x = r.outputs[0].get();
    EXPECT_TRUE(mxIsDouble(x));
    EXPECT_TRUE(mxIsLogicalScalarTrue(r.outputs[1].get()));
    // The sizes are asserted, not just expected, because the loop below indexes by the expected
    // element count and would read past a smaller array.
    ASSERT_EQ(mxGetM(x), c.rows);
    ASSERT_EQ(mxGetN(x), c.cols);
    EXPECT_EQ(mxIsComplex(x), !c.im.empty());
    for (size_t k = 0; k < c.re.size(); ++k) {
      EXPECT_DOUBLE_EQ(mxGetPr(x)[k], c.re[k]) << k;
      if (!c.im.empty()) {
        EXPECT_DOUBLE_EQ(mxGetPi(x)[k], value(c.im, k)) << k;
      }
    }
  }
}

// MATLAB's str2num evaluates its text, so true and false give logical arrays while any
// arithmetic on them gives double (GNU Octave answers the same).
TEST(Str2num, TrueAndFalseAreLogicalUntilComputedWith) {
  const struct {
    const char *text;
    bool logical;
    size_t rows, cols;
    std::vector<double> values;
  } cases[] = {
      {"true", true, 1, 1, {1}},
      {"false", true, 1, 1, {0}},
      {"[true false]", true, 1, 2, {1, 0}},
      {"true false", true, 1, 2, {1, 0}},
      {"[true; false]", true, 2, 1, {1, 0}},
      {"(true)", true, 1, 1, {1}},
      {"[true 2]", false, 1, 2, {1, 2}},
      {"true+1", false, 1, 1, {2}},
      {"-true", false, 1, 1, {-1}},
      {"+true", false, 1, 1, {1}},
      {"true:2", false, 1, 2, {1, 2}},
      {"[false]*3", false, 1, 1, {0}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.text);
    auto r = host::call("str2num", 1, {str(c.text).get()});
    ASSERT_TRUE(r.ok) << r.error;
    const mxArray *x = r.outputs[0].get();
    EXPECT_STREQ(mxGetClassName(x), c.logical ? "logical" : "double");
    ASSERT_EQ(mxGetM(x), c.rows);
    ASSERT_EQ(mxGetN(x), c.cols);
    for (size_t k = 0; k < c.values.size(); ++k) {
      // Logical and double arrays store their elements differently, so each is read through its
      // own accessor and widened to double for the comparison.
      const double v = c.logical ? mxGetLogicals(x)[k] : mxGetPr(x)[k];
      EXPECT_EQ(v, c.values[k]) << k;
    }
  }
  // With a capital letter this is an unknown name, so it takes the path of text that cannot be
  // evaluated.
  auto r = host::call("str2num", 1, {str("True").get()});
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_TRUE(mxIsDouble(r.outputs[0].get()) && mxIsEmpty(r.outputs[0].get()))
      << "names match exactly";
}

TEST(Str2num, NaNInBothSpellings) {
  // NaN equals nothing, itself included, so it cannot be a row of kCases and needs isnan.
  for (const char *t : {"NaN", "nan"}) {
    auto r = host::call("str2num", 1, {str(t).get()});
    ASSERT_TRUE(r.ok);
    EXPECT_TRUE(std::isnan(mxGetScalar(r.outputs[0].get())));
  }
}

TEST(Str2num, TextItCannotEvaluateGivesEmpty) {
  for (const char *t : kRejected) {
    SCOPED_TRACE(t);
    auto r = host::call("str2num", 2, {str(t).get()});
    ASSERT_TRUE(r.ok) << r.error;
    const mxArray *x = r.outputs[0].get();
    EXPECT_TRUE(mxIsDouble(x));
    EXPECT_EQ(mxGetM(x), 0u);
    EXPECT_EQ(mxGetN(x), 0u);
    // mxIsLogicalScalarTrue is also false for an array of another kind, so the flag is first shown
    // to be a logical scalar.
    EXPECT_TRUE(mxIsLogicalScalar(r.outputs[1].get()));
    EXPECT_FALSE(mxIsLogicalScalarTrue(r.outputs[1].get()));
  }
}

TEST(Str2num, DeepNestingIsRejectedNotFatal) {
  // Parentheses, signs and brackets each nest 5000 deep. The answer must be [] for all three,
  // while the four levels tried afterwards still evaluate.
  for (const std::string &t :
       {std::string(5000, '(') + "1" + std::string(5000, ')'), std::string(5000, '-') + "1",
        std::string(5000, '[') + "1" + std::string(5000, ']')}) {
    auto r = host::call("str2num", 1, {str(t.c_str()).get()});
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_TRUE(mxIsEmpty(r.outputs[0].get()));
  }
  auto r = host::call("str2num", 1, {str("((((1))))").get()});
  EXPECT_EQ(mxGetScalar(r.outputs[0].get()), 1);
}

// Puts the separator between copies only: 20 copies get 19 separators, and a count of 0 gives
// empty text.
std::string repeated(const std::string &text, size_t count, const std::string &separator) {
  std::string out;
  for (size_t i = 0; i < count; ++i) out += (i > 0 ? separator : "") + text;
  return out;
}

// [1;2;...;n]*(1:n): an n-by-n outer product.
std::string outerProduct(int n) {
  // For n = 3 the text is ([1;2;3]*(1:3)). The outer parentheses keep it a single factor when two
  // such texts are joined by a *.
  std::string column = "[";
  for (int k = 1; k <= n; ++k) column += (k > 1 ? ";" : "") + std::to_string(k);
  return "(" + column + "]*(1:" + std::to_string(n) + "))";
}

// One evaluation creates at most 4194304 elements in all: every number, every intermediate result
// and every concatenation of two or more arrays counts its elements, a matrix product one per
// multiply-add. Beyond that it is MATLAB's out-of-memory error, before the work or allocation.
TEST(Str2num, AnEvaluationCreatesAtMostTheElementLimit) {
  // The rows sit close to the limit of 4194304. (1:2097150)+1 takes 3 numbers, 2097150 for the
  // range and as many for the sum, 4194303 in all; one element more in the range makes it 4194305.
  // In outerProduct(2048) the product alone needs 2048 * 2048 = 4194304, and its operands have
  // already used some.
  const struct {
    std::string text;
    size_t cols;  // of the result; 0: out of memory
  } cases[] = {
      {"1:4194302", 4194302},  // the two numbers and the range
      {"1:4194303", 0},
      {"1:1e15", 0},
      {"(1:2097150)+1", 2097150},  // three numbers, the range and the sum
      {"(1:2097151)+1", 0},
      {"-(1:2097152)", 0},
      {"[1:2097150 1:1]", 0},  // the concatenation creates a third array
      {"[1:1398100 1:1398100 1:1398100]", 0},
      {"[" + repeated("1:1e7", 20, " ") + "]", 0},
      {outerProduct(2000), 2000},
      {outerProduct(2000) + "*" + outerProduct(2000), 0},  // 8e9 multiply-adds
      {outerProduct(2048), 0},
  };
  const size_t live = host::liveArrays();
  for (const auto &c : cases) {
    // Some texts run to thousands of characters, so the trace shows only their start.
    SCOPED_TRACE(c.text.substr(0, 60));
    size_t mark = host::transcriptSize();
    auto r = host::call("str2num", 1, {str(c.text.c_str()).get()});
    if (c.cols > 0) {
      ASSERT_TRUE(r.ok) << r.error;
      EXPECT_EQ(mxGetN(r.outputs[0].get()), c.cols);
      continue;
    }
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error, "Out of memory. Type HELP MEMORY for your options.");
    EXPECT_EQ(r.errorIdentifier, "MATLAB:nomem");
    EXPECT_EQ(host::transcriptSince(mark),
              "Error using str2num\nOut of memory. Type HELP MEMORY for your options.\n");
  }
  // Each result is destroyed at the end of its round, so a higher count would mean that a refused
  // evaluation left intermediate arrays behind.
  EXPECT_EQ(host::liveArrays(), live);
}

TEST(Str2num, AnArgumentOfMexEvalStringHasTheSameLimit) {
  size_t mark = host::transcriptSize();
  // The range fails while the argument is being evaluated, so error never runs. The text printed
  // has no "Error using" line, unlike that of a failed str2num call.
  EXPECT_NE(mexEvalString("error(1:1e15)"), 0);
  EXPECT_EQ(host::transcriptSince(mark), "Out of memory. Type HELP MEMORY for your options.\n");
}

TEST(Str2num, CharMatrixRowsAreStacked) {
  const char *rows[] = {"1 2", "3 4"};
  ArrayPtr text(mxCreateCharMatrixFromStrings(2, rows));
  auto r = host::call("str2num", 1, {text.get()});
  ASSERT_TRUE(r.ok);
  ASSERT_EQ(mxGetM(r.outputs[0].get()), 2u);
  // Element 1 in column order is row 2, column 1, which is the 3 of the second text row.
  EXPECT_EQ(mxGetPr(r.outputs[0].get())[1], 3);
}

TEST(Str2num, WrongArgumentsAreErrors) {
  size_t mark = host::transcriptSize();
  auto r = host::call("str2num", 1, {num(5).get()});
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.error, "Input must be a character vector or string scalar.");
  EXPECT_EQ(host::transcriptSince(mark),
            "Error using str2num\nInput must be a character vector or string scalar.\n");
  r = host::call("str2num", 1, {});
  EXPECT_EQ(r.error, "Not enough input arguments.");
  r = host::call("str2num", 1, {str("1").get(), str("2").get()});
  EXPECT_EQ(r.error, "Too many input arguments.");
  // The second output is the success flag, so a third is one too many.
  r = host::call("str2num", 3, {str("1").get()});
  EXPECT_EQ(r.error, "Too many output arguments.");
}

}  // namespace
