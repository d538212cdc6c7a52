// Helpers shared by the host tests: owned arrays from literals and text of results.
#ifndef ORVANE_TESTS_MATLAB_HOST_SUPPORT_H
#define ORVANE_TESTS_MATLAB_HOST_SUPPORT_H

#include <string>
#include <vector>

#include "orvane/matlab_host.h"

namespace hosttest {

using orvane::host::ArrayPtr;

inline ArrayPtr str(const char *s) { return ArrayPtr(mxCreateString(s)); }
inline ArrayPtr num(double v) { return ArrayPtr(mxCreateDoubleScalar(v)); }

inline std::string text(const mxArray *a) {
  char *s = mxArrayToString(a);
  std::string out = s != nullptr ? s : "<not char>";
  mxFree(s);
  return out;
}

// Arguments as borrowed pointers for call().
inline std::vector<const mxArray *> args(const std::vector<const ArrayPtr *> &owned) {
  std::vector<const mxArray *> out;
  for (const ArrayPtr *a : owned) out.push_back(a->get());
  return out;
}

// Runs hostprobe_probe with a command and text/number arguments at the top level.
struct Probe {
  std::vector<ArrayPtr> owned;
  Probe &s(const char *t) {
    owned.push_back(str(t));
    return *this;
  }
  Probe &n(double v) {
    owned.push_back(num(v));
    return *this;
  }
  orvane::host::CallResult run(int nlhs = 0, const std::string &module = "hostprobe_probe") {
    std::vector<const mxArray *> a;
    for (const ArrayPtr &p : owned) a.push_back(p.get());
    return orvane::host::call(module, nlhs, a);
  }
};

inline Probe probe(const char *command) {
  Probe p;
  p.s(command);
  return p;
}

}  // namespace hosttest

#endif
