// Fuzzes str2num, called by name as the masks call it. The first byte chooses the call: bit 0 asks
// for the second result (the state), bit 1 passes the rest as a char matrix of one byte per
// character, its rows split at line ends (str2num stacks them), instead of a UTF-8 text.
#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "orvane/matlab_host.h"

namespace {

namespace host = orvane::host;
using orvane::fuzz::fail;

host::ArrayPtr charMatrix(const std::string &text) {
  const std::vector<std::string> rows = orvane::fuzz::lines(text);
  size_t width = 0;
  for (const std::string &r : rows) width = std::max(width, r.size());
  const mwSize dims[2] = {rows.size(), width};
  host::ArrayPtr a(mxCreateCharArray(2, dims));
  mxChar *units = mxGetChars(a.get());
  for (size_t r = 0; r < rows.size(); ++r)
    for (size_t k = 0; k < width; ++k)
      units[k * rows.size() + r] =
          k < rows[r].size() ? static_cast<unsigned char>(rows[r][k]) : static_cast<mxChar>(' ');
  return a;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  orvane::fuzz::initialize();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size == 0) return 0;
  const int nlhs = (data[0] & 1) != 0 ? 2 : 1;
  const std::string source = orvane::fuzz::text(data + 1, size - 1);
  {
    host::ArrayPtr argument =
        (data[0] & 2) != 0 ? charMatrix(source) : host::ArrayPtr(mxCreateString(source.c_str()));
    host::CallResult r = host::call("str2num", nlhs, {argument.get()});
    if (!r.ok) {
      if (r.errorIdentifier != "MATLAB:nomem") fail("str2num raised '" + r.error + "'");
    } else {
      if (r.outputs.size() != static_cast<size_t>(nlhs) || !r.outputs[0])
        fail("str2num returned " + std::to_string(r.outputs.size()) + " results");
      const mxArray *x = r.outputs[0].get();
      if (!mxIsDouble(x) && !mxIsLogical(x)) fail("str2num returned a non-numeric array");
      if (nlhs == 2) {
        const mxArray *state = r.outputs[1].get();
        if (!mxIsLogicalScalar(state)) fail("str2num's state is not a logical scalar");
        if (!mxIsLogicalScalarTrue(state) && !(mxIsDouble(x) && mxIsEmpty(x)))
          fail("str2num failed but returned a value");
      }
    }
  }
  orvane::fuzz::checkClean("str2num");
  return 0;
}
