// Holder for an array this deliverable created or received from mexCallMATLAB: it destroys the
// array when it goes out of scope, also when a MATLAB error unwinds the call, unless the array has
// been released to MATLAB (plhs) first.
#ifndef ORVANE_SETUP_OWNED_ARRAY_H
#define ORVANE_SETUP_OWNED_ARRAY_H

#include "host.h"

namespace SimulinkOrvaneSetup {

class OwnedArray {
 public:
  OwnedArray() = default;
  explicit OwnedArray(mxArray *array) : array_(array) {}
  OwnedArray(OwnedArray &&other) noexcept : array_(other.release()) {}
  OwnedArray &operator=(OwnedArray &&other) noexcept {
    reset(other.release());
    return *this;
  }
  OwnedArray(const OwnedArray &) = delete;
  OwnedArray &operator=(const OwnedArray &) = delete;
  ~OwnedArray() { reset(); }

  mxArray *get() const { return array_; }
  mxArray *release() {
    mxArray *array = array_;
    array_ = nullptr;
    return array;
  }
  void reset(mxArray *array = nullptr) {
    if (array_ != nullptr) mxDestroyArray(array_);
    array_ = array;
  }
  explicit operator bool() const { return array_ != nullptr; }

 private:
  mxArray *array_ = nullptr;
};

}  // namespace SimulinkOrvaneSetup

#endif
