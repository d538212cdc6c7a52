// orvane_console: points the process's standard output and standard error into pipes, reads them
// on a listener thread per stream and carries every byte into the MATLAB command window. The
// listeners never call the host: they queue what they read, and MATLAB's thread prints the queue
// at every call of the command and at teardown. Operating system calls live behind
// console_platform.h.
#include <mex.h>

#include <algorithm>
#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>
#include <string>

#include "console_platform.h"

namespace OrvaneConsole {
namespace {

constexpr unsigned kStreamCount = 2;
constexpr size_t kPipeNameSize = 256;
constexpr size_t kMessageSize = 512;
constexpr size_t kReadSize = 64 * 1024;
// Largest piece handed to one mexPrintf, well inside the int of "%.*s".
constexpr size_t kPrintPiece = 1 << 20;
// A drained queue keeps its allocation for the next burst unless it grew beyond this.
constexpr size_t kKeptQueueCapacity = 1 << 20;

const char *const kStreamNames[kStreamCount] = {"stdout", "stderr"};

// Bytes and messages on their way to the command window, in the order they were produced. One
// queue for both streams keeps each stream's order; nothing orders the streams against each other.
//
// A dying process's last words read the queue from a signal handler, which may not take the mutex.
// Every user of the queue marks it busy inside the mutex and then checks whether the last words
// have begun; the last words mark them begun and then wait until the queue is not busy. Whichever
// comes first, the other sees it: after that the queue is the last words' alone, and what the
// listeners read goes straight to the original standard error, once the queue's contents are
// written there.
class HandOverQueue {
 public:
  void append(const char *bytes, size_t count) {
    std::lock_guard<std::mutex> lock(mutex_);
    {
      Use use(*this);
      if (use.granted) {
        try {
          pending_.append(bytes, count);
        } catch (const std::bad_alloc &) {
          // Out of memory: these bytes cannot be kept; the listener goes on with the next ones.
        }
        return;
      }
    }
    // The last words have the queue: these bytes go after what it held, not into the middle.
    for (int wait = 0; !written_.load() && wait < kSpillWaits; ++wait) platform::restBriefly();
    platform::writeToOriginalError(bytes, count);
  }

  // Moves what is queued into `out`, leaving the queue empty. The two buffers trade places, so
  // both keep their allocation for the next burst.
  void takeInto(std::string &out) {
    out.clear();
    std::lock_guard<std::mutex> lock(mutex_);
    Use use(*this);
    if (use.granted) pending_.swap(out);
  }

  // MATLAB's thread, after last words that the process survived (a host's crash handler that
  // carries on): the queue takes the listeners' bytes again.
  void resume() {
    spilled_.store(false);
    written_.store(false);
  }

  // Async-signal-safe. The wait is bounded: the thread that holds the queue may be the one that
  // is dying, and then its bytes are given up rather than read half-changed.
  void spill() {
    spilled_.store(true);
    for (int wait = 0; busy_.load(); ++wait) {
      if (wait == kSpillWaits) {
        written_.store(true);
        return;
      }
      platform::restBriefly();
    }
    platform::writeToOriginalError(pending_.data(), pending_.size());
    written_.store(true);
  }

 private:
  static constexpr int kSpillWaits = 200;

  struct Use {
    explicit Use(HandOverQueue &queue) : queue(queue) {
      queue.busy_.store(true);
      granted = !queue.spilled_.load();
    }
    ~Use() { queue.busy_.store(false); }
    HandOverQueue &queue;
    bool granted;
  };

  std::mutex mutex_;
  std::atomic<bool> busy_{false};
  std::atomic<bool> spilled_{false};
  std::atomic<bool> written_{false};  // the spill has written what the queue held
  std::string pending_;
};

struct ListenerSlot {
  platform::Thread *thread = nullptr;
  platform::Pipe *pipe = nullptr;
};

// The record a new listener starts from; the listener copies it and frees it.
struct PipeListenerStart {
  platform::Pipe *pipe;
  char pipeName[kPipeNameSize];
  bool verbose;
};

// Module state: lives from the first call until the teardown, which runs before MATLAB unloads
// the module.
platform::Mutex *slotMutex = nullptr;
bool redirectionAttempted = false;
ListenerSlot slots[kStreamCount];
HandOverQueue queue;
std::string printing;  // MATLAB's thread only

// Queues a message. Messages of MATLAB's thread take the same road as the listeners' bytes, so
// that they stay in order with what was queued before and reach a host whose command window
// writes to the standard streams through the hand-over too.
#if defined(__GNUC__)
__attribute__((format(printf, 1, 2)))
#endif
void report(const char *format, ...) {
  char message[kMessageSize];
  va_list args;
  va_start(args, format);
  int n = std::vsnprintf(message, sizeof message, format, args);
  va_end(args);
  if (n < 0) return;
  queue.append(message, std::min(static_cast<size_t>(n), sizeof message - 1));
}

// The function name and source line that end every failure message.
#define HERE __func__, static_cast<unsigned>(__LINE__)

// Writes bytes into the command window exactly: "%.*s" would stop at a NUL, so NULs go one by one.
void printExactly(const char *bytes, size_t count) {
  size_t pos = 0;
  while (pos < count) {
    const void *nul = std::memchr(bytes + pos, '\0', count - pos);
    size_t end =
        nul != nullptr ? static_cast<size_t>(static_cast<const char *>(nul) - bytes) : count;
    while (pos < end) {
      size_t piece = std::min(end - pos, kPrintPiece);
      mexPrintf("%.*s", static_cast<int>(piece), bytes + pos);
      pos += piece;
    }
    if (nul != nullptr) {
      mexPrintf("%c", '\0');
      ++pos;
    }
  }
}

// MATLAB's thread: prints everything queued so far.
void deliverQueuedOutput() {
  queue.takeInto(printing);
  if (printing.empty()) return;
  platform::Pipe *pipes[kStreamCount] = {slots[0].pipe, slots[1].pipe};
  platform::handOver(pipes, printing.data(), printing.size(), printExactly);
  printing.clear();
  if (printing.capacity() > kKeptQueueCapacity) std::string().swap(printing);
}

// Runs in the handler of a fatal signal or an abort, on whichever thread is dying: what is queued
// and what the pipes still hold reach the original standard error, and so does everything written
// to the standard streams after it.
void speakLastWords() {
  platform::holdListenerReads();
  queue.spill();
  platform::spillPipes();
  platform::pointStreamsAtOriginals();
}

unsigned listenOnNamedPipe(PipeListenerStart *start) {
  platform::Pipe *pipe = start->pipe;
  char pipeName[kPipeNameSize];
  std::memcpy(pipeName, start->pipeName, sizeof pipeName);
  bool verbose = start->verbose;
  delete start;

  unsigned handle = platform::pipeHandleValue(pipe);
  if (!platform::waitForWriter(pipe)) {
    report(
        "ConnectNamedPipe on pipe %s (%u) failed. Last error code: %u. In function %s, line "
        "%u.\n",
        pipeName, handle, platform::lastErrorCode(), HERE);
  } else {
    if (verbose) report("Received connection on named pipe %s (%u).\n", pipeName, handle);
    // Whatever one read returns is queued at once, so partial lines travel without waiting for
    // the rest of the line.
    char buffer[kReadSize];
    long n;
    while ((n = platform::readPipe(pipe, buffer, sizeof buffer)) > 0) {
      queue.append(buffer, static_cast<size_t>(n));
      platform::readQueued();
    }
    if (n < 0) {
      report("Reading from pipe %s (%u) failed. Last error code: %u. In function %s, line %u.\n",
             pipeName, handle, platform::lastErrorCode(), HERE);
    } else if (platform::writersRemain(pipe)) {
      // Asked to end while other code still holds a writing end: closing the read end would kill
      // that writer at its next write. The pipe is drained instead until the last one is closed.
      platform::drainToOriginal(pipe);
      return 0;
    }
  }
  if (!platform::closeReadEnd(pipe)) {
    report("CloseHandle on pipe %s (%u) failed. Last error code: %u. In function %s, line %u.\n",
           pipeName, handle, platform::lastErrorCode(), HERE);
  } else if (verbose) {
    report("Closed named pipe %s (%u).\n", pipeName, handle);
  }
  return 0;
}

unsigned listenerThreadBody(void *argument) {
  return listenOnNamedPipe(static_cast<PipeListenerStart *>(argument));
}

// Ends the slot's listener and frees what belonged to it; the pipe is destroyed only once its
// listener is known to have ended, and never when the listener stays on as the pipe's drain.
void endListener(ListenerSlot &slot, const char *function, unsigned line) {
  platform::finishReading(slot.pipe);
  switch (platform::joinThread(slot.thread)) {
    case platform::Joined::ended:
      platform::destroyPipe(slot.pipe);
      break;
    case platform::Joined::draining:  // the pipe is its drain's now
      break;
    case platform::Joined::failed:
      report("WaitForSingleObject (thread) failed. In function %s, line %u.\n", function, line);
      break;
  }
  slot = ListenerSlot();
}

bool createNamedPipeAndListenerThread(unsigned index, bool verbose) {
  ListenerSlot &slot = slots[index];
  if (slot.thread != nullptr) {
    // The stream may have been closed or pointed elsewhere by any code in the process; then its
    // listener is ended here instead of trusting it to notice, and the stream starts over.
    if (!platform::threadEnded(slot.thread) && platform::streamWritesInto(slot.pipe)) return true;
    endListener(slot, HERE);
  }

  char pipeName[kPipeNameSize];
  std::snprintf(pipeName, sizeof pipeName, platform::kPipeNameFormat, index, platform::processId());
  platform::Pipe *pipe = platform::createPipe(index, pipeName);
  if (pipe == nullptr) {
    report("CreateNamedPipe() failed. pipeName = %s. In function %s, line %u.\n", pipeName, HERE);
    return false;
  }

  PipeListenerStart *start = new (std::nothrow) PipeListenerStart;
  platform::Thread *thread = nullptr;
  if (start != nullptr) {
    start->pipe = pipe;
    std::memcpy(start->pipeName, pipeName, sizeof pipeName);
    start->verbose = verbose;
    thread = platform::startThread(listenerThreadBody, start);
  }
  if (thread == nullptr) {
    report("CreateThread() failed. In function %s, line %u.\n", HERE);
    delete start;
    platform::destroyPipe(pipe);
    return false;
  }
  slot.thread = thread;
  slot.pipe = pipe;

  if (!platform::reopenStream(pipe)) {
    report("Redirecting %s into named pipe %s failed. In function %s, line %u.\n",
           kStreamNames[index], pipeName, HERE);
    // Nothing will ever write into this pipe: end its listener now, so that neither a later call
    // nor the teardown waits for it, and a later call tries the stream again.
    endListener(slot, HERE);
    return false;
  }
  if (!platform::unbufferStream(index)) {
    report("Deactivating buffer for named pipe %s failed. In function %s, line %u.\n", pipeName,
           HERE);
  }
  return true;
}

void deleteStdoutAndStderrRedirection();

bool redirectStdoutAndStderr(bool verbose) {
  mexAtExit(deleteStdoutAndStderrRedirection);
  redirectionAttempted = true;
  // The slots are empty at load and after every teardown. They are not cleared here: after a
  // failed creation they may already hold running listeners.
  if (slotMutex == nullptr) slotMutex = platform::createMutex();
  if (!platform::waitMutex(slotMutex)) {
    report("WaitForSingleObject (MUTEX) failed. In function %s, line %u.\n", HERE);
  }
  bool a = createNamedPipeAndListenerThread(0, verbose);
  bool b = createNamedPipeAndListenerThread(1, verbose);
  if (a || b) platform::armLastWords(speakLastWords);
  if (!platform::releaseMutex(slotMutex)) {
    report("ReleaseMutex() failed. In function %s, line %u.\n", HERE);
  }
  return a && b;
}

// Runs when MATLAB clears the module or ends; returns only after both listeners have ended,
// since their code is unloaded next.
void deleteStdoutAndStderrRedirection() {
  // Without a mutex the slots may still hold listeners (creating it can fail), so the test is
  // whether a redirection was ever attempted.
  if (!redirectionAttempted) return;
  deliverQueuedOutput();

  // Ending a stream's redirection ends its pipe for the listener; a stream that was closed or
  // pointed elsewhere by other code is no longer ours to end.
  for (unsigned index = 0; index < kStreamCount; ++index) {
    if (slots[index].pipe != nullptr && platform::streamWritesInto(slots[index].pipe)) {
      platform::endRedirection(index);
    }
  }
  if (!platform::waitMutex(slotMutex)) {
    report("WaitForSingleObject (MUTEX) failed. In function %s, line %u.\n", HERE);
  }
  for (ListenerSlot &slot : slots) {
    if (slot.thread != nullptr) endListener(slot, HERE);
  }
  if (!platform::releaseMutex(slotMutex)) {
    report("ReleaseMutex() failed. In function %s, line %u.\n", HERE);
  }
  platform::destroyMutex(slotMutex);
  slotMutex = nullptr;
  redirectionAttempted = false;
  platform::disarmLastWords();
  platform::releaseOriginalStreams();
  // What the listeners read last, and the teardown's own messages.
  deliverQueuedOutput();
  std::string().swap(printing);
}

#if !defined(_WIN32)
// At process exit the module's static objects are destroyed before the host's exit hook runs
// the teardown: the host registered that hook before it loaded the module, and exit runs hooks
// and destructors newest first. So whatever stands of the redirection is torn down here, first
// of this file's objects to go: the queued text reaches the command window while the queue still
// exists, and descriptors 1 and 2 are back on the originals before anything else writes there
// (other destructors, exit hooks registered earlier, LeakSanitizer's report, which is the last).
// When the module is cleared, the host has run the teardown already and this finds nothing to do.
// (On Windows the host runs the exit functions before any module's destructors.)
struct TeardownBeforeTheModuleEnds {
  ~TeardownBeforeTheModuleEnds() { deleteStdoutAndStderrRedirection(); }
} teardownBeforeTheModuleEnds;
#endif

}  // namespace
}  // namespace OrvaneConsole

void mexFunction(int nlhs, mxArray *plhs[], int nrhs, const mxArray *prhs[]) {
  using namespace OrvaneConsole;
  queue.resume();
  platform::resumeListenerReads();
  // Earlier output first, so that it precedes anything this call prints or raises.
  deliverQueuedOutput();
  if (nrhs > 1) mexErrMsgTxt("Wrong number of arguments.\n");
  bool verbose = false;
  if (nrhs == 1) {
    const mxArray *argument = prhs[0];
    if (mxIsDouble(argument)) {
      // An empty array has no first element and leaves the switch off; NaN is not 0.
      verbose = mxGetNumberOfElements(argument) > 0 && mxGetPr(argument)[0] != 0.0;
    } else if (mxIsLogicalScalar(argument)) {
      verbose = mxIsLogicalScalarTrue(argument);
    } else {
      mexErrMsgTxt("Param 1 must be of type 'double' or 'logical'.\n");
    }
  }
  bool ok = redirectStdoutAndStderr(verbose);
  if (!ok) {
    report(
        "stdout and stderr could NOT be redirected into Matlab. You may not see every output of "
        "included 3rd party code.\n");
  }
  deliverQueuedOutput();
  if (nlhs >= 1) plhs[0] = mxCreateLogicalScalar(ok);
}
