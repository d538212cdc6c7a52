// Ctrl-C during a run: the run stops after the step under way, cleanly. A second Ctrl-C ends the
// process at once (the default action is back in place after the first).
#ifndef ORVANE_SIM_INTERRUPT_H
#define ORVANE_SIM_INTERRUPT_H

namespace orvane::sim {

// Thrown out of a step to end the run.
struct Interrupted {};

// Ctrl-C asked for since the guard was made.
bool interruptRequested();

// Catches SIGINT for its lifetime, the previous handler restored after.
class InterruptGuard {
 public:
  InterruptGuard();
  ~InterruptGuard();
  InterruptGuard(const InterruptGuard &) = delete;
  InterruptGuard &operator=(const InterruptGuard &) = delete;

 private:
  void (*previous_)(int);
};

}  // namespace orvane::sim

#endif
