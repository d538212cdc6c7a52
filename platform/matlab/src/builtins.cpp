// Built-in functions the emulated MATLAB host registers itself: str2num, error, warning and
// clear. They run at a call boundary like MEX functions and raise MATLAB errors the same way.
#include <cstring>

#include "host_internal.h"

namespace orvane::host::detail {
namespace {

void checkCounts(int nlhs, int maxOut, int nrhs, int minIn, int maxIn) {
  if (nrhs < minIn) raise("Not enough input arguments.", "MATLAB:minrhs");
  if (nrhs > maxIn) raise("Too many input arguments.", "MATLAB:TooManyInputs");
  if (nlhs > maxOut) raise("Too many output arguments.", "MATLAB:TooManyOutputs");
}

std::string text(const mxArray *a) {
  return utf16ToUtf8(static_cast<const char16_t *>(a->re), mxGetNumberOfElements(a));
}

// Rows of a char matrix, each as UTF-8.
std::vector<std::string> rows(const mxArray *a) {
  size_t m = a->dims[0], n = mxGetN(a);
  std::vector<std::string> out;
  const auto *c = static_cast<const char16_t *>(a->re);
  for (size_t r = 0; r < m; ++r) {
    std::u16string row;
    for (size_t k = 0; k < n; ++k) row.push_back(c[k * m + r]);
    out.push_back(utf16ToUtf8(row.data(), row.size()));
  }
  return out;
}

void str2num(int nlhs, mxArray *plhs[], int nrhs, const mxArray *prhs[]) {
  checkCounts(nlhs, 2, nrhs, 1, 1);
  if (!mxIsChar(prhs[0]))
    raise("Input must be a character vector or string scalar.", "MATLAB:str2num:InvalidArgument");
  // A char matrix is evaluated row by row, the rows stacked, as str2num does.
  std::string source;
  for (const std::string &row : rows(prhs[0])) source += row + ";";
  std::optional<NumericMatrix> value;
  try {
    value = evaluateNumeric(source);
  } catch (const EvaluationTooLarge &) {
    raise(kOutOfMemoryMessage, kOutOfMemoryIdentifier);
  }
  mxArray *result;
  if (value && value->logical) {
    result = mxCreateLogicalMatrix(value->rows, value->cols);
    for (size_t k = 0; k < value->re.size(); ++k) mxGetLogicals(result)[k] = value->re[k] != 0;
  } else if (value) {
    result = createDoubleArray(*value);
  } else {
    result = mxCreateDoubleMatrix(0, 0, mxREAL);
  }
  plhs[0] = result;
  if (nlhs >= 2) plhs[1] = mxCreateLogicalScalar(value.has_value());
}

// error(message) or error(identifier, message); an empty message does nothing, as in MATLAB.
void error(int nlhs, mxArray *plhs[], int nrhs, const mxArray *prhs[]) {
  checkCounts(nlhs, 0, nrhs, 1, 2);
  for (int i = 0; i < nrhs; ++i)
    if (!mxIsChar(prhs[i])) raise("Error message must be a character vector.", "MATLAB:error");
  std::string message = text(prhs[nrhs - 1]);
  std::string identifier = nrhs == 2 ? text(prhs[0]) : "";
  if (message.empty()) return;
  raise(message, identifier);
}

void warning(int nlhs, mxArray *plhs[], int nrhs, const mxArray *prhs[]) {
  checkCounts(nlhs, 0, nrhs, 1, 2);
  for (int i = 0; i < nrhs; ++i)
    if (!mxIsChar(prhs[i])) raise("Warning message must be a character vector.", "MATLAB:warning");
  mexWarnMsgTxt(text(prhs[nrhs - 1]).c_str());
}

// clear NAME ..., clear mex / all / functions. Variables do not exist in this host.
void clearCommand(int nlhs, mxArray *plhs[], int nrhs, const mxArray *prhs[]) {
  checkCounts(nlhs, 0, nrhs, 0, kMaxCallArguments);
  for (int i = 0; i < nrhs; ++i)
    if (!mxIsChar(prhs[i])) raise("Argument must contain a character vector.", "MATLAB:clear");
  for (int i = 0; i < nrhs; ++i) {
    std::string name = text(prhs[i]);
    if (name == "mex" || name == "all" || name == "functions" || name == "-all")
      orvane::host::clearAll();
    else
      orvane::host::clear(name);
  }
}

}  // namespace

void registerHostBuiltins() {
  orvane::host::registerBuiltin("str2num", str2num);
  orvane::host::registerBuiltin("error", error);
  orvane::host::registerBuiltin("warning", warning);
  orvane::host::registerBuiltin("clear", clearCommand);
}

}  // namespace orvane::host::detail
