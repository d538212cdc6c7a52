#include "interrupt.h"

#if defined(_WIN32)
#include <windows.h>
#endif

#include <csignal>

namespace orvane::sim {

namespace {

// The signals that stop a run, as far as the platform has them (Windows raises SIGINT for
// Ctrl-C and SIGBREAK for Ctrl-Break).
constexpr int kStopSignals[] = {
    SIGINT,
    SIGTERM,
#if defined(SIGHUP)
    SIGHUP,
#endif
#if defined(SIGBREAK)
    SIGBREAK,
#endif
};
constexpr int kCount = static_cast<int>(sizeof kStopSignals / sizeof kStopSignals[0]);
static_assert(kCount <= 4, "room for every previous handler");

volatile std::sig_atomic_t requested = 0;
// Which of them the guard catches: a SIGHUP the process was started with ignored (nohup) stays
// ignored. SIGINT and SIGTERM are always caught, as SIGINT always was (a shell script's
// background job starts with SIGINT ignored, yet `kill -INT` of it is meant to stop the run).
volatile std::sig_atomic_t caught[kCount] = {};

extern "C" void onInterrupt(int signal) {
  if (requested == 0) requested = signal;
  for (int i = 0; i < kCount; ++i)
    if (caught[i]) std::signal(kStopSignals[i], SIG_DFL);
}

#if defined(_WIN32)
// Closing the console window, logging off or shutting down raise no signal: Windows calls this
// handler on a thread of its own and ends the process once it returns (or after about five
// seconds). It asks the run to stop as SIGTERM does and waits until the run has completed its
// files (the guard's end), within that time.
HANDLE runEnded = nullptr;

BOOL WINAPI onConsoleEvent(DWORD event) {
  if (event != CTRL_CLOSE_EVENT && event != CTRL_LOGOFF_EVENT && event != CTRL_SHUTDOWN_EVENT)
    return FALSE;  // Ctrl-C and Ctrl-Break arrive as SIGINT and SIGBREAK
  if (requested == 0) requested = SIGTERM;
  if (runEnded != nullptr) WaitForSingleObject(runEnded, 4500);
  return TRUE;
}
#endif

}  // namespace

bool interruptRequested() { return requested != 0; }

int interruptSignal() { return requested; }

std::string signalName(int signal) {
  switch (signal) {
    case SIGINT:
      return "SIGINT";
    case SIGTERM:
      return "SIGTERM";
#if defined(SIGHUP)
    case SIGHUP:
      return "SIGHUP";
#endif
#if defined(SIGBREAK)
    case SIGBREAK:
      return "SIGBREAK";
#endif
    default:
      return "signal " + std::to_string(signal);
  }
}

InterruptGuard::InterruptGuard() {
  requested = 0;
  for (int i = 0; i < kCount; ++i) {
    previous_[i] = std::signal(kStopSignals[i], onInterrupt);
    caught[i] = previous_[i] != SIG_IGN || kStopSignals[i] == SIGINT || kStopSignals[i] == SIGTERM;
    if (!caught[i]) std::signal(kStopSignals[i], SIG_IGN);
  }
#if defined(_WIN32)
  if (runEnded == nullptr) runEnded = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  if (runEnded != nullptr) ResetEvent(runEnded);
  SetConsoleCtrlHandler(onConsoleEvent, TRUE);
#endif
}

InterruptGuard::~InterruptGuard() {
#if defined(_WIN32)
  if (runEnded != nullptr) SetEvent(runEnded);  // a console event's wait ends: files complete
  SetConsoleCtrlHandler(onConsoleEvent, FALSE);
#endif
  for (int i = 0; i < kCount; ++i)
    std::signal(kStopSignals[i], previous_[i] == SIG_ERR ? SIG_DFL : previous_[i]);
}

}  // namespace orvane::sim
