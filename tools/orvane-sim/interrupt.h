// Stopping a run from outside: Ctrl-C (SIGINT), SIGTERM (kill, timeout, service managers) and
// SIGHUP (the terminal closed) stop the run after the step under way, cleanly. A second signal
// ends the process at once (the default actions are back in place after the first).
#ifndef ORVANE_SIM_INTERRUPT_H
#define ORVANE_SIM_INTERRUPT_H

#include <string>

namespace orvane::sim {

// Thrown out of a step to end the run.
struct Interrupted {};

// A stop asked for since the guard was made.
bool interruptRequested();
// The signal that asked for it (0 for none), and its name ("SIGTERM").
int interruptSignal();
std::string signalName(int signal);

// Catches the stopping signals for its lifetime, the previous handlers restored after.
class InterruptGuard {
 public:
  InterruptGuard();
  ~InterruptGuard();
  InterruptGuard(const InterruptGuard &) = delete;
  InterruptGuard &operator=(const InterruptGuard &) = delete;

 private:
  using Handler = void (*)(int);
  Handler previous_[4] = {};
};

}  // namespace orvane::sim

#endif
