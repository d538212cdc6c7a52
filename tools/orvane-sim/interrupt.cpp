#include "interrupt.h"

#include <csignal>

namespace orvane::sim {

namespace {

volatile std::sig_atomic_t requested = 0;

extern "C" void onInterrupt(int) {
  requested = 1;
  std::signal(SIGINT, SIG_DFL);
}

}  // namespace

bool interruptRequested() { return requested != 0; }

InterruptGuard::InterruptGuard() {
  requested = 0;
  previous_ = std::signal(SIGINT, onInterrupt);
}

InterruptGuard::~InterruptGuard() {
  std::signal(SIGINT, previous_ == SIG_ERR ? SIG_DFL : previous_);
}

}  // namespace orvane::sim
