// The console's fatal-signal handlers on Linux and macOS: once a stream is redirected, an abort or
// a fault first speaks the last words (what the redirection holds goes to the original standard
// error), then the signal goes on to what handled it before, as if the console were not there.
#include <signal.h>

#include <atomic>
#include <cerrno>
#include <cstring>

#include "console_platform.h"
#include "console_posix.h"

namespace OrvaneConsole {
namespace platform {

namespace {

constexpr int kFatalSignals[] = {SIGABRT, SIGSEGV, SIGBUS, SIGILL, SIGFPE};
constexpr size_t kFatalSignalCount = sizeof kFatalSignals / sizeof kFatalSignals[0];

std::atomic<LastWords> lastWords{nullptr};
std::atomic<bool> spoken{false};
struct sigaction previousActions[kFatalSignalCount];
// Our handler is installed for the signal (it may have other handlers above it).
bool installed[kFatalSignalCount] = {};

// Hands the signal to what handled it before the console, as if the console were not there.
void passOn(size_t slot, int signal, siginfo_t *info, void *context) {
  const struct sigaction &previous = previousActions[slot];
  if ((previous.sa_flags & SA_SIGINFO) != 0) {
    if (previous.sa_sigaction != nullptr) previous.sa_sigaction(signal, info, context);
  } else if (previous.sa_handler == SIG_DFL) {
    // Dies of it as it would have: the default action, raised again for when this handler
    // returns (a fault would also repeat by itself).
    struct sigaction fallback;
    std::memset(&fallback, 0, sizeof fallback);
    fallback.sa_handler = SIG_DFL;
    sigemptyset(&fallback.sa_mask);
    ::sigaction(signal, &fallback, nullptr);
    ::raise(signal);
  } else if (previous.sa_handler != SIG_IGN) {
    previous.sa_handler(signal);
  }
}

void onFatalSignal(int signal, siginfo_t *info, void *context) {
  int savedErrno = errno;
  LastWords words = lastWords.load();
  if (words != nullptr && !spoken.exchange(true)) words();
  for (size_t slot = 0; slot < kFatalSignalCount; ++slot) {
    if (kFatalSignals[slot] == signal) passOn(slot, signal, info, context);
  }
  errno = savedErrno;
}

}  // namespace

// The handlers chain to the ones they replace, so the host's own crash handling runs as before,
// after the console's. They stay the same signal dispositions for the host: what killed, kills.
void armLastWords(LastWords words) {
  for (size_t slot = 0; slot < kFatalSignalCount; ++slot) {
    if (installed[slot]) continue;
    struct sigaction ours;
    std::memset(&ours, 0, sizeof ours);
    ours.sa_sigaction = onFatalSignal;
    // On the host's alternate stack where it has one (a stack overflow leaves no other).
    ours.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&ours.sa_mask);
    for (int other : kFatalSignals) sigaddset(&ours.sa_mask, other);
    installed[slot] = ::sigaction(kFatalSignals[slot], &ours, &previousActions[slot]) == 0;
  }
  spoken.store(false);
  lastWords.store(words);
}

void disarmLastWords() {
  lastWords.store(nullptr);
  for (size_t slot = 0; slot < kFatalSignalCount; ++slot) {
    if (!installed[slot]) continue;
    struct sigaction current;
    if (::sigaction(kFatalSignals[slot], nullptr, &current) != 0) continue;
    if ((current.sa_flags & SA_SIGINFO) != 0 && current.sa_sigaction == onFatalSignal) {
      installed[slot] = ::sigaction(kFatalSignals[slot], &previousActions[slot], nullptr) != 0;
    } else {
      // Other code installed a handler over ours and may pass signals on to it: ours stays, and
      // so does the module, only passing signals on from now on.
      keepModuleLoaded();
    }
  }
}

}  // namespace platform
}  // namespace OrvaneConsole
