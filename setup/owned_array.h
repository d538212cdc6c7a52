// Holder for an array this deliverable created or received from mexCallMATLAB: it destroys the
// array when it goes out of scope, unless the array has been released to MATLAB (plhs) first, or
// unless a MATLAB error is unwinding the call. MATLAB frees a failed call's arrays itself after
// the error (MathWorks, "Memory Considerations for Class Destructors"); destroying them here as
// well would free them twice. So a holder that an unwind destroys hands its array over to MATLAB
// instead.
#ifndef ORVANE_SETUP_OWNED_ARRAY_H
#define ORVANE_SETUP_OWNED_ARRAY_H

#include <exception>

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
  ~OwnedArray() {
    // More exceptions in flight than when this holder was made: an error is ending the call.
    if (std::uncaught_exceptions() > unwinding_) return;
    reset();
  }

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
  int unwinding_ = std::uncaught_exceptions();
};

}  // namespace SimulinkOrvaneSetup

#endif
