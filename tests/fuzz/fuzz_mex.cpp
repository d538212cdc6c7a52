// Fuzzes the mexFunction of one deliverable (ORVANE_FUZZ_MODULE) with arrays made from the input,
// called by name at the host's top level as MATLAB would call it. The input is lines of text:
//   nlhs N              results asked for (default 1)
//   @PATH               the current block while the call runs: m/RX, m/TX, m/Setup or nothing
//   K CLASS VALUES      argument K (from 0): CLASS is double, column, complex (re im pairs),
//                       single, int8 ... uint64 (saturated), logical, char (the rest of the line),
//                       empty, cell (the values as double scalars) or struct (no fields)
//   drop K              keeps the first K arguments
// The arguments start as the model's own: for orvane_rx and orvane_tx a MATLAB-mode sizes call
// (t, x, u, 0, then the parameters the default block's mask gives), for the others none. The
// model m (a receiver, a transmitter, a configuration block) is made afresh for every input.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "orvane/matlab_host.h"
#include "orvane/simulink.h"
#include "orvane/usrp_sim.h"

namespace {

namespace host = orvane::host;
namespace sl = orvane::simulink;
using orvane::fuzz::fail;

const std::string kModule = ORVANE_FUZZ_MODULE;
constexpr size_t kMostArguments = 48;  // below the host's limit of 50
std::vector<host::ArrayPtr> g_base;

std::shared_ptr<sl::Model> makeModel() {
  auto model = std::make_shared<sl::Model>("m");
  model->addBlock("RX", "orvane_rx");
  model->addBlock("TX", "orvane_tx");
  model->addBlock("Setup", "orvane_setup");
  return model;
}

std::vector<double> numbers(const std::string &text) {
  std::vector<double> out;
  const char *p = text.c_str();
  for (;;) {
    char *end = nullptr;
    const double v = std::strtod(p, &end);
    if (end == p) break;
    out.push_back(v);
    p = end;
  }
  return out;
}

template <typename T>
T saturated(double v) {
  if (std::isnan(v)) return 0;
  if (v <= static_cast<double>(std::numeric_limits<T>::lowest()))
    return std::numeric_limits<T>::lowest();
  if (v >= static_cast<double>(std::numeric_limits<T>::max())) return std::numeric_limits<T>::max();
  return static_cast<T>(v);
}

template <typename T>
mxArray *integers(mxClassID id, const std::vector<double> &v) {
  mxArray *a = mxCreateNumericMatrix(1, v.size(), id, mxREAL);
  if (!v.empty()) {
    T *data = static_cast<T *>(mxGetData(a));
    for (size_t k = 0; k < v.size(); ++k) data[k] = saturated<T>(v[k]);
  }
  return a;
}

mxArray *makeArray(const std::string &cls, const std::string &payload) {
  if (cls == "char") return mxCreateString(payload.c_str());
  if (cls == "struct") return mxCreateStructMatrix(1, 1, 0, nullptr);
  const std::vector<double> v = numbers(payload);
  if (cls == "empty") return mxCreateDoubleMatrix(0, 0, mxREAL);
  if (cls == "double" || cls == "column") {
    mxArray *a = cls == "double" ? mxCreateDoubleMatrix(1, v.size(), mxREAL)
                                 : mxCreateDoubleMatrix(v.size(), 1, mxREAL);
    for (size_t k = 0; k < v.size(); ++k) mxGetPr(a)[k] = v[k];
    return a;
  }
  if (cls == "complex") {
    mxArray *a = mxCreateDoubleMatrix(1, (v.size() + 1) / 2, mxCOMPLEX);
    for (size_t k = 0; k < v.size(); ++k) (k % 2 == 0 ? mxGetPr(a) : mxGetPi(a))[k / 2] = v[k];
    return a;
  }
  if (cls == "single") {
    mxArray *a = mxCreateNumericMatrix(1, v.size(), mxSINGLE_CLASS, mxREAL);
    for (size_t k = 0; k < v.size(); ++k) {
      // Beyond the float range the conversion is undefined; MATLAB's single() saturates to Inf.
      const double x = v[k];
      static_cast<float *>(mxGetData(a))[k] =
          std::isfinite(x) && std::fabs(x) > std::numeric_limits<float>::max()
              ? (x > 0 ? std::numeric_limits<float>::infinity()
                       : -std::numeric_limits<float>::infinity())
              : static_cast<float>(x);
    }
    return a;
  }
  if (cls == "logical") {
    mxArray *a = mxCreateLogicalMatrix(1, v.size());
    for (size_t k = 0; k < v.size(); ++k) mxGetLogicals(a)[k] = v[k] != 0;
    return a;
  }
  if (cls == "cell") {
    mxArray *a = mxCreateCellMatrix(1, v.size());
    for (size_t k = 0; k < v.size(); ++k) mxSetCell(a, k, mxCreateDoubleScalar(v[k]));
    return a;
  }
  if (cls == "int8") return integers<int8_t>(mxINT8_CLASS, v);
  if (cls == "uint8") return integers<uint8_t>(mxUINT8_CLASS, v);
  if (cls == "int16") return integers<int16_t>(mxINT16_CLASS, v);
  if (cls == "uint16") return integers<uint16_t>(mxUINT16_CLASS, v);
  if (cls == "int32") return integers<int32_t>(mxINT32_CLASS, v);
  if (cls == "uint32") return integers<uint32_t>(mxUINT32_CLASS, v);
  if (cls == "int64") return integers<int64_t>(mxINT64_CLASS, v);
  if (cls == "uint64") return integers<uint64_t>(mxUINT64_CLASS, v);
  return nullptr;
}

// The default block's parameters, made at the first input rather than at start-up: the mask
// loads the deliverables, which redirect standard output and error, and libFuzzer must have taken
// its own copy of standard error before that.
void makeBaseArguments() {
  if (kModule != "orvane_rx" && kModule != "orvane_tx") return;
  auto model = makeModel();
  sl::openModel(model);
  std::vector<host::ArrayPtr> parameters;
  const sl::Outcome mask =
      sl::evaluateMask(*model, kModule == "orvane_rx" ? "m/RX" : "m/TX", &parameters);
  sl::closeModel("m");
  if (!mask.ok) fail("the default block's mask failed: " + mask.error);
  g_base.emplace_back(mxCreateDoubleScalar(0));
  g_base.emplace_back(mxCreateDoubleMatrix(0, 0, mxREAL));
  g_base.emplace_back(mxCreateDoubleMatrix(0, 0, mxREAL));
  g_base.emplace_back(mxCreateDoubleScalar(0));
  for (host::ArrayPtr &p : parameters) g_base.push_back(std::move(p));
  orvane::fuzz::takeBaseline();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  orvane::fuzz::initialize();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static const bool prepared = (makeBaseArguments(), true);
  (void)prepared;
  const std::string input = orvane::fuzz::text(data, size);
  {
    int nlhs = 1;
    std::string current;
    std::vector<host::ArrayPtr> args;
    for (const host::ArrayPtr &a : g_base) args.emplace_back(mxDuplicateArray(a.get()));
    for (const std::string &line : orvane::fuzz::lines(input)) {
      if (line.rfind("nlhs ", 0) == 0) {
        const long n = std::strtol(line.c_str() + 5, nullptr, 10);
        nlhs = n >= 0 && n <= 4 ? static_cast<int>(n) : 1;
      } else if (line.rfind("@", 0) == 0) {
        current = line.substr(1);
      } else if (line.rfind("drop ", 0) == 0) {
        const long keep = std::strtol(line.c_str() + 5, nullptr, 10);
        if (keep >= 0 && static_cast<size_t>(keep) < args.size()) args.resize(keep);
      } else {
        char *rest = nullptr;
        const long index = std::strtol(line.c_str(), &rest, 10);
        if (rest == line.c_str() || index < 0 || static_cast<size_t>(index) >= kMostArguments)
          continue;
        std::string cls = rest;
        while (!cls.empty() && cls[0] == ' ') cls.erase(0, 1);
        const size_t space = cls.find(' ');
        const std::string payload = space == std::string::npos ? "" : cls.substr(space + 1);
        cls = cls.substr(0, space);
        mxArray *value = makeArray(cls, payload);
        if (value == nullptr) continue;
        while (args.size() <= static_cast<size_t>(index))
          args.emplace_back(mxCreateDoubleMatrix(0, 0, mxREAL));
        args[index].reset(value);
      }
    }
    orvane::usrp_sim::reset();
    auto model = makeModel();
    sl::openModel(model);
    sl::setCurrentBlock(current == "m/RX" || current == "m/TX" || current == "m/Setup" ? current
                                                                                       : "");
    std::vector<const mxArray *> borrowed;
    for (const host::ArrayPtr &a : args) borrowed.push_back(a.get());
    const host::CallResult r = host::call(kModule, nlhs, borrowed);
    if (!r.ok && r.error.empty() && r.errorIdentifier.empty())
      fail(kModule + " failed without a message");
    if (r.ok && r.outputs.size() != static_cast<size_t>(nlhs == 0 ? r.outputs.size() : nlhs))
      fail(kModule + " returned " + std::to_string(r.outputs.size()) + " results for " +
           std::to_string(nlhs));
    sl::setCurrentBlock("");
    sl::closeModel("m");
  }
  orvane::fuzz::checkClean(kModule.c_str());
  return 0;
}
