// Numeric expressions as MATLAB's str2num evaluates them: the text is the body of a matrix
// literal ("1 2 3" is a row), with numbers, Inf, NaN, pi, eps, the imaginary unit, true and
// false, + - * / ^, elementwise operators, ranges, parentheses and nested brackets. Anything else
// is rejected, the way str2num's eval fails and it returns []. What one evaluation may create is
// bounded (kStr2numElementLimit), so that no text costs minutes or gigabytes.
#include <algorithm>
#include <cctype>
#include <cmath>
#include <complex>
#include <cstdlib>
#include <limits>
#include <new>

#include "host_internal.h"

namespace orvane::host::detail {
namespace {

using Complex = std::complex<double>;

// Element (r, c), counted from 0, is data[c * rows + r]. Emptiness goes by the data, so the 1-by-0
// result of an empty range counts as empty just like 0-by-0.
struct Value {
  size_t rows = 0, cols = 0;
  std::vector<Complex> data;  // column-major
  // true and false are logical, and so is a concatenation of logicals only; any arithmetic on
  // them (unary minus and plus included) gives double, as in MATLAB.
  bool logical = false;
  bool scalar() const { return rows == 1 && cols == 1; }
  bool empty() const { return data.empty(); }
  static Value of(Complex c) { return Value{1, 1, {c}}; }
};

// Thrown wherever the text is not an accepted expression; evaluateNumeric turns it into an empty
// optional. EvaluationTooLarge is separate and passes through to its caller.
struct Failure {};

// Counts the elements an evaluation creates and stops it, before the allocation or the work,
// once they would pass the limit.
class Budget {
 public:
  // The count is a double so that a huge range or product can be compared before any conversion to
  // size_t. The negated test also refuses NaN. As used_ never exceeds the limit, the subtraction
  // cannot wrap.
  void charge(double elements) {
    if (!(elements <= static_cast<double>(kStr2numElementLimit - used_)))
      throw EvaluationTooLarge{};
    used_ += static_cast<size_t>(elements);
  }

 private:
  size_t used_ = 0;
};

enum class Kind { Number, Name, Op, LParen, RParen, LBracket, RBracket, Comma, RowEnd, End };

// text is filled for names and operators, number for numbers. The two space flags let the parser
// tell "1 -2" from "1 - 2".
struct Token {
  Kind kind = Kind::End;
  std::string text;
  Complex number;
  bool spaceBefore = false;
  bool spaceAfter = false;
};

bool isNameChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

// The list ends with an End token, so the parser can look at the current token without checking
// the length. Characters outside the grammar throw Failure.
std::vector<Token> tokenize(const std::string &s) {
  std::vector<Token> tokens;
  size_t i = 0, n = s.size();
  bool space = false;
  // One run of blanks is recorded on both neighbours: in "1 -2" the minus gets spaceBefore, the 1
  // gets spaceAfter, and the minus has no spaceAfter.
  auto push = [&](Token t) {
    t.spaceBefore = space;
    if (!tokens.empty()) tokens.back().spaceAfter = space;
    space = false;
    tokens.push_back(std::move(t));
  };
  while (i < n) {
    char c = s[i];
    if (c == ' ' || c == '\t' || c == '\r') {
      space = true;
      ++i;
      continue;
    }
    // The newline is left in place, so it still ends the row after a comment.
    if (c == '%') {  // comment to the end of the line
      while (i < n && s[i] != '\n') ++i;
      continue;
    }
    if (c == '.' && s.compare(i, 3, "...") == 0) {  // continuation: the rest of the line is ignored
      while (i < n && s[i] != '\n') ++i;
      // Here the newline is consumed too, which keeps the next line in the same row; the break
      // counts as a blank between elements.
      if (i < n) ++i;
      space = true;
      continue;
    }
    Token t;
    if (std::isdigit(static_cast<unsigned char>(c)) ||
        (c == '.' && i + 1 < n && std::isdigit(static_cast<unsigned char>(s[i + 1])))) {
      size_t start = i;
      while (i < n && std::isdigit(static_cast<unsigned char>(s[i]))) ++i;
      // "1.*2" is 1 .* 2: a dot that starts an elementwise operator is not part of the number.
      if (i < n && s[i] == '.' &&
          !(i + 1 < n && (s[i + 1] == '*' || s[i + 1] == '/' || s[i + 1] == '\\' ||
                          s[i + 1] == '^' || s[i + 1] == '\''))) {
        ++i;
        while (i < n && std::isdigit(static_cast<unsigned char>(s[i]))) ++i;
      }
      if (i < n && (s[i] == 'e' || s[i] == 'E' || s[i] == 'd' || s[i] == 'D')) {
        size_t j = i + 1;
        if (j < n && (s[j] == '+' || s[j] == '-')) ++j;
        // An exponent letter needs digits after it, so "1e" and "1e+" are rejected.
        if (j >= n || !std::isdigit(static_cast<unsigned char>(s[j]))) throw Failure{};
        while (j < n && std::isdigit(static_cast<unsigned char>(s[j]))) ++j;
        i = j;
      }
      std::string digits = s.substr(start, i - start);
      // strtod does not know the d exponent, so "1d3" is rewritten to "1e3" and gives 1000.
      for (char &d : digits)
        if (d == 'd' || d == 'D') d = 'e';
      double v = std::strtod(digits.c_str(), nullptr);
      bool imaginary = false;
      if (i < n && (s[i] == 'i' || s[i] == 'j' || s[i] == 'I' || s[i] == 'J')) {
        imaginary = true;
        ++i;
      }
      if (i < n && isNameChar(s[i])) throw Failure{};  // "2x", "1e5q"
      t.kind = Kind::Number;
      t.number = imaginary ? Complex(0, v) : Complex(v, 0);
    } else if (std::isalpha(static_cast<unsigned char>(c))) {
      size_t start = i;
      while (i < n && isNameChar(s[i])) ++i;
      t.kind = Kind::Name;
      t.text = s.substr(start, i - start);
    } else {
      ++i;
      switch (c) {
        case '(':
          t.kind = Kind::LParen;
          break;
        case ')':
          t.kind = Kind::RParen;
          break;
        case '[':
          t.kind = Kind::LBracket;
          break;
        case ']':
          t.kind = Kind::RBracket;
          break;
        case ',':
          t.kind = Kind::Comma;
          break;
        case ';':
        case '\n':
          t.kind = Kind::RowEnd;
          break;
        case '+':
        case '-':
        case '*':
        case '/':
        case '\\':
        case '^':
        case ':':
          t.kind = Kind::Op;
          t.text = std::string(1, c);
          break;
        case '.':
          // i is already past the dot, so s[i] is the operator character that has to follow it.
          if (i < n && (s[i] == '*' || s[i] == '/' || s[i] == '^' || s[i] == '\\')) {
            t.kind = Kind::Op;
            t.text = std::string(".") + s[i++];
            break;
          }
          throw Failure{};
        default:
          throw Failure{};
      }
    }
    push(std::move(t));
  }
  Token end;
  end.kind = Kind::End;
  // End goes through push as well, so that blanks at the end of the text are noted on the last
  // real token.
  push(end);
  return tokens;
}

// The real branch keeps results exact where they are real: (-2)^3 is -8 with no imaginary residue.
// A negative base with a fractional exponent, as in (-8)^0.5, needs the complex form.
Complex power(Complex a, Complex b) {
  if (a.imag() == 0 && b.imag() == 0 && (a.real() >= 0 || std::floor(b.real()) == b.real()))
    return std::pow(a.real(), b.real());
  return std::pow(a, b);
}

Complex apply(const std::string &op, Complex a, Complex b) {
  if (op == "+") return a + b;
  if (op == "-") return a - b;
  if (op == "*" || op == ".*") return a * b;
  if (op == "/" || op == "./") {
    if (b.imag() == 0 && a.imag() == 0) return a.real() / b.real();  // keeps 1/0 = Inf
    return a / b;
  }
  // Left division swaps the operands: 2\6 is 6/2 = 3.
  if (op == "\\" || op == ".\\") return apply("/", b, a);
  return power(a, b);  // "^", ".^"
}

// A scalar is paired with each element of the other operand, otherwise both sizes must match: a
// 1-by-3 plus a 3-by-1 fails. A scalar with an empty array gives an empty array. The result is not
// logical, as r starts with that flag false.
Value elementwise(Budget &budget, const std::string &op, const Value &a, const Value &b) {
  if (a.scalar() || b.scalar() || (a.rows == b.rows && a.cols == b.cols)) {
    const Value &shape = a.scalar() ? b : a;
    budget.charge(static_cast<double>(shape.data.size()));
    Value r{shape.rows, shape.cols, {}};
    r.data.resize(shape.data.size());
    for (size_t k = 0; k < r.data.size(); ++k)
      r.data[k] = apply(op, a.scalar() ? a.data[0] : a.data[k], b.scalar() ? b.data[0] : b.data[k]);
    return r;
  }
  throw Failure{};
}

Value binary(Budget &budget, const std::string &op, const Value &a, const Value &b) {
  if (op == "+" || op == "-" || op == ".*" || op == "./" || op == ".\\" || op == ".^")
    return elementwise(budget, op, a, b);
  // With a scalar involved, these operators reduce to the elementwise ones, except where they
  // would mean real matrix algebra: [2 4]/2 and 2\[2 4] work, while 2/[2 4] and [1 2]^2 fail.
  if (a.scalar() || b.scalar()) {
    if (op == "^" && !(a.scalar() && b.scalar())) throw Failure{};
    if (op == "/" && !b.scalar()) throw Failure{};
    if (op == "\\" && !a.scalar()) throw Failure{};
    return elementwise(budget, op, a, b);
  }
  if (op == "*" && a.cols == b.rows) {
    // One per multiply-add: the work of a product grows faster than its result.
    const double size = static_cast<double>(a.rows) * static_cast<double>(b.cols);
    // A 2-by-3 times a 3-by-4 is charged 2 * 4 * 3 = 24 for a result of 8 elements. The maximum
    // keeps the result itself charged if the inner dimension is 0.
    budget.charge(size * std::max<double>(1, static_cast<double>(a.cols)));
    Value r{a.rows, b.cols, std::vector<Complex>(a.rows * b.cols)};
    for (size_t i = 0; i < a.rows; ++i)
      for (size_t j = 0; j < b.cols; ++j) {
        Complex sum = 0;
        for (size_t k = 0; k < a.cols; ++k) sum += a.data[k * a.rows + i] * b.data[j * b.rows + k];
        r.data[j * r.rows + i] = sum;
      }
    return r;
  }
  throw Failure{};
}

// A concatenation of two or more arrays creates one; [x] is x.
void chargeConcatenation(Budget &budget, const std::vector<Value> &parts) {
  // Empty parts are left out, as the joining functions skip them. In "1 2 3" the numbers cost 3
  // and joining them 3 more, 6 in all.
  size_t nonEmpty = 0;
  double total = 0;
  for (const Value &p : parts) {
    if (p.empty()) continue;
    ++nonEmpty;
    total += static_cast<double>(p.data.size());
  }
  if (nonEmpty > 1) budget.charge(total);
}

// Storage by columns means that appending the data of p adds its columns on the right. Empty parts
// are dropped whatever their shape, and with nothing left the result is 0-by-0.
Value horizontal(Budget &budget, const std::vector<Value> &parts) {
  chargeConcatenation(budget, parts);
  Value r;
  for (const Value &p : parts) {
    if (p.empty()) continue;
    if (r.empty()) {
      r = p;
      continue;
    }
    if (p.rows != r.rows) throw Failure{};
    r.logical = r.logical && p.logical;
    r.data.insert(r.data.end(), p.data.begin(), p.data.end());
    r.cols += p.cols;
  }
  return r;
}

Value vertical(Budget &budget, const std::vector<Value> &rows) {
  chargeConcatenation(budget, rows);
  // The total height must be known before elements can be placed by column, so the parts are
  // gathered first. The pointers refer into rows, which outlives them.
  std::vector<const Value *> parts;
  size_t cols = 0, total = 0;
  for (const Value &p : rows) {
    if (p.empty()) continue;
    if (!parts.empty() && p.cols != cols) throw Failure{};
    cols = p.cols;
    total += p.rows;
    parts.push_back(&p);
  }
  Value r{total, cols, std::vector<Complex>(total * cols)};
  r.logical = !parts.empty();
  for (const Value *p : parts) r.logical = r.logical && p->logical;
  // row0 is the first result row of the current part. For "1 2; 3 4" the second part starts at row
  // 1, and the data becomes 1, 3, 2, 4.
  size_t row0 = 0;
  for (const Value *p : parts) {
    for (size_t j = 0; j < cols; ++j)
      for (size_t i = 0; i < p->rows; ++i) r.data[j * total + row0 + i] = p->data[j * p->rows + i];
    row0 += p->rows;
  }
  if (parts.empty()) r.rows = r.cols = 0;
  return r;
}

Value range(Budget &budget, const Value &from, const Value &step, const Value &to) {
  if (!from.scalar() || !step.scalar() || !to.scalar()) throw Failure{};
  // Imaginary parts of the three values are ignored.
  double a = from.data[0].real(), d = step.data[0].real(), b = to.data[0].real();
  if (std::isnan(a) || std::isnan(d) || std::isnan(b) || std::isinf(a) || std::isinf(b))
    throw Failure{};
  Value r{1, 0, {}};
  // A zero step, or one pointing away from the end, gives an empty 1-by-0 row rather than a
  // failure.
  if (d == 0 || (d > 0 && a > b) || (d < 0 && a < b)) return r;
  // The small addition absorbs rounding: in 0:0.1:0.3 the quotient comes out just below 3, and
  // without it the last element would be lost. The count is 3 + 1 = 4.
  double count = std::floor((b - a) / d + 1e-10) + 1;
  budget.charge(count);
  r.data.reserve(static_cast<size_t>(count));
  // Each element is computed from the start, so rounding errors do not build up along the range.
  for (size_t k = 0; k < static_cast<size_t>(count); ++k) r.data.emplace_back(a + k * d);
  r.cols = r.data.size();
  return r;
}

// Recursive descent that computes values while it parses, without building a tree. From loosest to
// tightest the levels are range, sum, product, sign and power. A parser serves one text: after a
// throw its counters are not restored.
class Parser {
 public:
  explicit Parser(std::vector<Token> tokens) : t_(std::move(tokens)) {}

  Value top() {
    Value v = matrix();
    // matrix() also stops at "]", so an unmatched one is caught here.
    if (peek().kind != Kind::End) throw Failure{};
    return v;
  }

 private:
  const Token &peek() const { return t_[pos_]; }
  // The End token is consumed just where Failure follows at once, so peek() does not run off the
  // list.
  const Token &next() { return t_[pos_++]; }
  bool isOp(const char *op) const { return peek().kind == Kind::Op && peek().text == op; }

  // Rows of a matrix body, up to "]" or the end of the text.
  Value matrix() {
    std::vector<Value> rows;
    std::vector<Value> row;
    for (;;) {
      Kind k = peek().kind;
      if (k == Kind::RBracket || k == Kind::End) break;
      if (k == Kind::RowEnd) {
        next();
        // A blank row yields an empty value that vertical() skips, so a trailing semicolon or
        // newline does no harm.
        rows.push_back(horizontal(budget_, row));
        row.clear();
        lastWasComma_ = false;
        continue;
      }
      if (k == Kind::Comma) {
        // A comma needs an element before it: ",1" and "1,,2" fail, while a comma at the end of a
        // row is accepted.
        if (row.empty() || lastWasComma_) throw Failure{};
        next();
        lastWasComma_ = true;
        continue;
      }
      // A new element needs a separator before it, unless it is the row's first.
      if (!row.empty() && !lastWasComma_ && !peek().spaceBefore && k != Kind::LBracket)
        throw Failure{};
      lastWasComma_ = false;
      row.push_back(element());
    }
    rows.push_back(horizontal(budget_, row));
    return vertical(budget_, rows);
  }

  Value element() {
    // While this is above zero and no parenthesis is open, blanks around a sign can separate
    // elements.
    ++matrixDepth_;
    Value v = rangeExpression();
    --matrixDepth_;
    return v;
  }

  // With two colons the middle value is the step: 1:2:7 gives 1 3 5 7. Operands are whole sums, so
  // 1:2+3 runs from 1 to 5.
  Value rangeExpression() {
    Value a = expression();
    if (!isOp(":")) return a;
    next();
    Value b = expression();
    if (!isOp(":")) return range(budget_, a, Value::of(1.0), b);
    next();
    Value c = expression();
    return range(budget_, a, b, c);
  }

  // Inside brackets "1 -2" is two elements while "1 - 2" and "1-2" are differences.
  bool startsNewElement() const { return inMatrix() && peek().spaceBefore && !peek().spaceAfter; }

  // Parentheses switch the blank rule off: "1 -2" is a row of two, but "(1 -2)" is -1.
  bool inMatrix() const { return matrixDepth_ > 0 && parenDepth_ == 0; }

  Value expression() {
    Value v = term();
    // A sign that starts a new element is left unread, so that matrix() finds it as the next
    // element.
    while ((isOp("+") || isOp("-")) && !startsNewElement()) {
      std::string op = next().text;
      v = binary(budget_, op, v, term());
    }
    return v;
  }

  // Operands come from unary(), which lets 2*-3 work without parentheses.
  Value term() {
    Value v = unary();
    while (isOp("*") || isOp("/") || isOp("\\") || isOp(".*") || isOp("./") || isOp(".\\")) {
      std::string op = next().text;
      v = binary(budget_, op, v, unary());
    }
    return v;
  }

  // Bounds the recursion, so that "((((..." or "----...1" cannot exhaust the stack.
  struct Nesting {
    explicit Nesting(int &depth) : depth_(depth) {
      // Each plain parenthesis level takes two steps, one in unary() and one in primary(). A
      // number inside 99 levels reaches 200 and passes; inside 100 it fails.
      if (++depth_ > 200) throw Failure{};
    }
    ~Nesting() { --depth_; }
    int &depth_;
  };

  // A unary + or - creates a new array: a number, never a logical.
  Value withSign(bool minus, Value v) {
    budget_.charge(static_cast<double>(v.data.size()));
    if (minus)
      for (Complex &c : v.data) c = -c;
    v.logical = false;
    return v;
  }

  // The sign is applied after the power has been read, so -2^2 is -4.
  Value unary() {
    Nesting nesting(nesting_);
    if (isOp("-") || isOp("+")) {
      bool minus = next().text == "-";
      return withSign(minus, unary());
    }
    return powerExpression();
  }

  // Powers group from the left: 2^3^2 is 8^2 = 64.
  Value powerExpression() {
    Value v = primary();
    while (isOp("^") || isOp(".^")) {
      std::string op = next().text;
      v = binary(budget_, op, v, exponent());
    }
    return v;
  }

  // The signed exponent ends before any further power: 2^-1^2 is (2^-1)^2 = 0.25.
  Value exponent() {  // 2^-1 is allowed
    Nesting nesting(nesting_);
    if (isOp("-") || isOp("+")) {
      bool minus = next().text == "-";
      return withSign(minus, exponent());
    }
    return primary();
  }

  Value primary() {
    Nesting nesting(nesting_);
    const Token &tok = next();
    switch (tok.kind) {
      case Kind::Number:
        budget_.charge(1);
        return Value::of(tok.number);
      case Kind::Name:
        budget_.charge(1);
        return constant(tok.text);
      case Kind::LParen: {
        ++parenDepth_;
        Value v = rangeExpression();
        --parenDepth_;
        if (next().kind != Kind::RParen) throw Failure{};
        return v;
      }
      case Kind::LBracket: {
        // A bracket starts its own context, so the blank rule applies again in "([1 -2])". The
        // outer state has to come back afterwards, or the rest of the parenthesis would be read by
        // the wrong rule.
        int savedParens = parenDepth_, savedMatrix = matrixDepth_;
        bool savedComma = lastWasComma_;
        parenDepth_ = 0;
        matrixDepth_ = 0;
        lastWasComma_ = false;
        Value v = matrix();
        parenDepth_ = savedParens;
        matrixDepth_ = savedMatrix;
        lastWasComma_ = savedComma;
        if (next().kind != Kind::RBracket) throw Failure{};
        return v;
      }
      default:
        throw Failure{};
    }
  }

  // Names match exactly, so "PI" fails, as does any function name or variable.
  static Value constant(const std::string &name) {
    const double inf = std::numeric_limits<double>::infinity();
    if (name == "Inf" || name == "inf") return Value::of(inf);
    if (name == "NaN" || name == "nan") return Value::of(std::numeric_limits<double>::quiet_NaN());
    if (name == "pi") return Value::of(M_PI);
    if (name == "eps") return Value::of(std::numeric_limits<double>::epsilon());
    if (name == "i" || name == "j" || name == "I" || name == "J") return Value::of(Complex(0, 1));
    if (name == "true" || name == "false") {
      Value v = Value::of(name == "true" ? 1.0 : 0.0);
      v.logical = true;
      return v;
    }
    throw Failure{};
  }

  std::vector<Token> t_;
  size_t pos_ = 0;
  // Parentheses open since the innermost bracket, not in the whole text.
  int parenDepth_ = 0;
  int matrixDepth_ = 0;
  bool lastWasComma_ = false;
  int nesting_ = 0;
  // One budget covers the whole text, nested brackets included.
  Budget budget_;
};

}  // namespace

// Blank text is a valid empty matrix and gives a 0-by-0 result, not an empty optional. The outer
// handler covers tokenizing, evaluation and the copy into the result.
std::optional<NumericMatrix> evaluateNumeric(const std::string &text) try {
  Value v;
  try {
    v = Parser(tokenize(text)).top();
  } catch (const Failure &) {
    return std::nullopt;
  }
  NumericMatrix result;
  result.rows = v.rows;
  result.cols = v.cols;
  result.logical = v.logical;
  bool complex = false;
  for (const Complex &c : v.data) {
    result.re.push_back(c.real());
    // A negative zero, as left by negating a real number, compares equal to 0 and does not make
    // the result complex.
    if (c.imag() != 0) complex = true;
  }
  // MATLAB drops an all-zero imaginary part from the result of arithmetic.
  if (complex)
    for (const Complex &c : v.data) result.im.push_back(c.imag());
  return result;
} catch (const std::bad_alloc &) {
  throw EvaluationTooLarge{};  // within the limit, but the machine has not the memory
}

// An empty im is the sign of a real value. The logical flag is not read, so true arrives as the
// double 1. For an empty matrix the loop does not run and the element pointers are not touched.
mxArray *createDoubleArray(const NumericMatrix &value) {
  mxArray *a = mxCreateDoubleMatrix(value.rows, value.cols, value.im.empty() ? mxREAL : mxCOMPLEX);
  for (size_t k = 0; k < value.re.size(); ++k) {
    mxGetPr(a)[k] = value.re[k];
    if (!value.im.empty()) mxGetPi(a)[k] = value.im[k];
  }
  return a;
}

}  // namespace orvane::host::detail
