// The console redirection on Linux and macOS: an anonymous pipe per stream, put under the
// stream's descriptor with dup2. Unlike a pipe with a name in the file system, nothing outside the
// process can open it, so no other local process can read or inject the output.
#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#if defined(__linux__)
#include <sys/mman.h>
#endif
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <mutex>
#include <new>
#include <string>

#include "console_platform.h"
#include "console_posix.h"

namespace OrvaneConsole {
namespace platform {

const char kPipeNameFormat[] = "matlab_%u_%u";

unsigned lastErrorCode() { return static_cast<unsigned>(errno); }
unsigned processId() { return static_cast<unsigned>(::getpid()); }

// Keeps this module mapped after the host unloads it: for a drain that outlives the teardown, and
// for a signal handler that other code may still call on its way to the next one.
void keepModuleLoaded() {
  static std::atomic<bool> kept{false};
  if (kept.exchange(true)) return;
  Dl_info info;
  if (::dladdr(reinterpret_cast<void *>(&keepModuleLoaded), &info) != 0 &&
      info.dli_fname != nullptr) {
    ::dlopen(info.dli_fname, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
  }
}

namespace {

// Descriptors of our own never take 0 to 2: after a teardown the standard ones are closed, and a
// pipe created then would otherwise land on them.
constexpr int kFirstOwnDescriptor = 3;
constexpr unsigned kStreamCount = 2;

FILE *streamOf(unsigned index) { return index == 0 ? stdout : stderr; }
int descriptorOf(unsigned index) { return index == 0 ? STDOUT_FILENO : STDERR_FILENO; }

// Each stream's descriptor as it was before its first redirection (or /dev/null when it was
// closed): where the host's echo goes during a hand-over, where a drain forwards to, and where the
// last words go. Atomic because a signal handler on any thread reads them.
std::atomic<int> originals[kStreamCount] = {{-1}, {-1}};

// Whether the host's command window writes to the process's standard streams, as far as the
// hand-overs have seen. Reset at teardown.
enum class HostEcho { unknown, writes, never };
HostEcho hostEcho = HostEcho::unknown;

// What the last words need of each redirected stream, kept apart from the Pipe (which the
// listener may free while a handler runs): the read end, and the pipe's identity to recognise it
// under the stream's descriptor. The identity is written before the read end is published.
std::atomic<int> spillReadEnds[kStreamCount] = {{-1}, {-1}};
dev_t spillDevices[kStreamCount] = {0, 0};
ino_t spillInodes[kStreamCount] = {0, 0};

void forgetSpill(unsigned index, int readEnd) {
  if (readEnd < 0) return;
  spillReadEnds[index].compare_exchange_strong(readEnd, -1);
}

// Async-signal-safe: every byte or the first failure.
bool writeFully(int fd, const char *bytes, size_t count) {
  while (count > 0) {
    ssize_t n = ::write(fd, bytes, count);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes += n;
    count -= static_cast<size_t>(n);
  }
  return true;
}

void closeKeepingErrno(int fd) {
  int saved = errno;
  ::close(fd);
  errno = saved;
}

// Moves a descriptor of ours above the standard ones; -1 (and the descriptor closed) on failure.
int moveAboveStandard(int fd) {
  if (fd < 0 || fd >= kFirstOwnDescriptor) return fd;
  int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, kFirstOwnDescriptor);
  closeKeepingErrno(fd);
  return moved;
}

bool makePipe(int ends[2]) {
#if defined(__linux__)
  if (::pipe2(ends, O_CLOEXEC) != 0) return false;
#else
  if (::pipe(ends) != 0) return false;
  ::fcntl(ends[0], F_SETFD, FD_CLOEXEC);
  ::fcntl(ends[1], F_SETFD, FD_CLOEXEC);
#endif
  ends[0] = moveAboveStandard(ends[0]);
  ends[1] = moveAboveStandard(ends[1]);
  if (ends[0] >= 0 && ends[1] >= 0) return true;
  if (ends[0] >= 0) closeKeepingErrno(ends[0]);
  if (ends[1] >= 0) closeKeepingErrno(ends[1]);
  return false;
}

bool keepOriginal(unsigned index) {
  if (originals[index] >= 0) return true;
  int copy = ::fcntl(descriptorOf(index), F_DUPFD_CLOEXEC, kFirstOwnDescriptor);
  if (copy < 0 && errno == EBADF) {
    copy = moveAboveStandard(::open("/dev/null", O_WRONLY | O_CLOEXEC));
  }
  originals[index] = copy;
  return copy >= 0;
}

// freopen gives a closed stream the lowest free descriptor. The free ones below the stream's own
// number are occupied for the moment, so that standard output comes back as 1 and standard
// error as 2. A descriptor that other code took after the stream was closed is left alone.
bool reopenClosedStream(FILE *stream, int fd) {
  if (::fcntl(fd, F_GETFD) != -1) return false;
  int fillers[kFirstOwnDescriptor];
  int fillerCount = 0;
  bool fdIsNext = false;
  for (;;) {
    int next = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    if (next < 0) break;
    if (next < fd) {
      fillers[fillerCount++] = next;
      continue;
    }
    ::close(next);
    fdIsNext = next == fd;
    break;
  }
  bool reopened = fdIsNext && std::freopen("/dev/null", "wb", stream) != nullptr;
  for (int i = 0; i < fillerCount; ++i) ::close(fillers[i]);
  return reopened && ::fileno(stream) == fd;
}

}  // namespace

// ---- mutex

struct Mutex {
  pthread_mutex_t mutex;
};

Mutex *createMutex() {
  Mutex *m = new (std::nothrow) Mutex;
  if (m == nullptr) return nullptr;
  int rc = ::pthread_mutex_init(&m->mutex, nullptr);
  if (rc != 0) {
    delete m;
    errno = rc;
    return nullptr;
  }
  return m;
}

bool waitMutex(Mutex *m) {
  if (m == nullptr) {
    errno = EINVAL;
    return false;
  }
  int rc = ::pthread_mutex_lock(&m->mutex);
  if (rc != 0) errno = rc;
  return rc == 0;
}

bool releaseMutex(Mutex *m) {
  if (m == nullptr) {
    errno = EINVAL;
    return false;
  }
  int rc = ::pthread_mutex_unlock(&m->mutex);
  if (rc != 0) errno = rc;
  return rc == 0;
}

void destroyMutex(Mutex *m) {
  if (m == nullptr) return;
  ::pthread_mutex_destroy(&m->mutex);
  delete m;
}

// ---- threads

struct Thread {
  pthread_t id;
  ThreadBody body;
  void *argument;
  // Running until the body returns (ended) or the listener becomes its pipe's drain (draining);
  // a drain is detached, and then frees this record itself when it ends.
  enum class State { running, draining, ended };
  std::mutex mutex;
  std::condition_variable changed;
  State state = State::running;
  bool becameDrain = false;  // stays true once the thread has ended
  bool detached = false;
};

namespace {
// Each listener's own record, for becomeDrain. A pthread key rather than thread_local: a module's
// thread_local lives in dynamically allocated TLS, which a process's exit-time leak check walks
// in every thread still running (the listeners of a module that is never cleared) and has been
// seen to crash on.
pthread_key_t currentThreadKey;
pthread_once_t currentThreadKeyOnce = PTHREAD_ONCE_INIT;
void makeCurrentThreadKey() { ::pthread_key_create(&currentThreadKey, nullptr); }

void *threadEntry(void *raw) {
  Thread *thread = static_cast<Thread *>(raw);
  ::pthread_setspecific(currentThreadKey, thread);
  thread->body(thread->argument);
  bool detached;
  {
    std::lock_guard<std::mutex> lock(thread->mutex);
    detached = thread->detached;
    if (!detached) thread->state = Thread::State::ended;
    thread->changed.notify_all();
  }
  if (detached) delete thread;
  return nullptr;
}

void becomeDrain() {
  Thread *thread = static_cast<Thread *>(::pthread_getspecific(currentThreadKey));
  std::lock_guard<std::mutex> lock(thread->mutex);
  thread->state = Thread::State::draining;
  thread->becameDrain = true;
  thread->changed.notify_all();
}
}  // namespace

Thread *startThread(ThreadBody body, void *argument) {
  Thread *thread = new (std::nothrow) Thread;
  if (thread == nullptr) {
    errno = ENOMEM;
    return nullptr;
  }
  thread->body = body;
  thread->argument = argument;
  ::pthread_once(&currentThreadKeyOnce, makeCurrentThreadKey);
  // The listener inherits the signal mask of its creator: block everything, so that signals
  // meant for the process are handled by the host's threads and never interrupt a listener, and a
  // drain whose original descriptor is a pipe without reader gets EPIPE instead of SIGPIPE.
  sigset_t all, previous;
  sigfillset(&all);
  ::pthread_sigmask(SIG_SETMASK, &all, &previous);
  int rc = ::pthread_create(&thread->id, nullptr, threadEntry, thread);
  ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  if (rc != 0) {
    delete thread;
    errno = rc;
    return nullptr;
  }
  return thread;
}

bool threadEnded(const Thread *thread) {
  Thread *t = const_cast<Thread *>(thread);
  std::lock_guard<std::mutex> lock(t->mutex);
  return t->state != Thread::State::running;
}

Joined joinThread(Thread *thread) {
  pthread_t id = thread->id;
  {
    std::unique_lock<std::mutex> lock(thread->mutex);
    thread->changed.wait(lock, [thread] { return thread->state != Thread::State::running; });
    if (thread->state == Thread::State::draining) {
      thread->detached = true;
      lock.unlock();
      // The drain may end and free its record at any moment from here on.
      ::pthread_detach(id);
      return Joined::draining;
    }
  }
  int rc = ::pthread_join(id, nullptr);
  if (rc != 0) {
    errno = rc;
    return Joined::failed;
  }
  // A drain that ended before this wait began has freed its pipe all the same.
  bool drained = thread->becameDrain;
  delete thread;
  return drained ? Joined::draining : Joined::ended;
}

// ---- pipes

struct Pipe {
  unsigned index = 0;
  int readEnd = -1;
  int writeEnd = -1;  // ours until reopenStream has put it under the stream's descriptor
  int wakeRead = -1;  // finishReading's signal to the listener
  int wakeWrite = -1;
  dev_t device = 0;  // identity of the pipe, to recognise it under the stream's descriptor
  ino_t inode = 0;
  bool finishing = false;      // listener thread only
  bool writersRemain = false;  // listener thread only: the last read ended with writers left
};

Pipe *createPipe(unsigned index, const char * /*name: anonymous pipes have none*/) {
  Pipe *pipe = new (std::nothrow) Pipe;
  if (pipe == nullptr) {
    errno = ENOMEM;
    return nullptr;
  }
  pipe->index = index;
  int data[2], wake[2];
  if (!makePipe(data)) {
    delete pipe;
    return nullptr;
  }
  pipe->readEnd = data[0];
  pipe->writeEnd = data[1];
  struct stat identity;
  // The listener waits on both pipes with poll, so its reads never block.
  if (!makePipe(wake) || ::fcntl(pipe->readEnd, F_SETFL, O_NONBLOCK) != 0 ||
      ::fstat(pipe->writeEnd, &identity) != 0) {
    destroyPipe(pipe);
    return nullptr;
  }
  pipe->wakeRead = wake[0];
  pipe->wakeWrite = wake[1];
  pipe->device = identity.st_dev;
  pipe->inode = identity.st_ino;
  return pipe;
}

unsigned pipeHandleValue(const Pipe *pipe) { return static_cast<unsigned>(pipe->readEnd); }

bool waitForWriter(Pipe *) { return true; }  // an anonymous pipe is born connected

namespace {
// The listeners' reads against the last words: a listener counts itself in before it takes bytes
// out of its pipe and out once they are queued (readQueued); it takes none once reads are held,
// so that holdListenerReads, having held them, waits only for what is already on its way.
std::atomic<int> readsInFlight{0};
std::atomic<bool> readsHeld{false};
constexpr int kHeldReadWaits = 200;
}  // namespace

long readPipe(Pipe *pipe, char *buffer, size_t size) {
  for (;;) {
    readsInFlight.fetch_add(1);
    // Held by the last words: the pipe is theirs now. A finish request still ends the listener
    // (a teardown after last words that the process lived on).
    if (readsHeld.load() && !pipe->finishing) {
      readsInFlight.fetch_sub(1);
      struct pollfd wake = {pipe->wakeRead, POLLIN, 0};
      if (::poll(&wake, 1, 10) > 0) pipe->finishing = true;
      continue;
    }
    ssize_t n = ::read(pipe->readEnd, buffer, size);
    if (n > 0) return static_cast<long>(n);  // counted in until readQueued
    readsInFlight.fetch_sub(1);
    if (n == 0) pipe->writersRemain = false;  // every writing end is closed
    if (n >= 0) return static_cast<long>(n);
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return -1;
    // The pipe is empty and some writing end is open. Once asked to finish, that is the end;
    // everything written before the request was already in the pipe.
    if (pipe->finishing) {
      pipe->writersRemain = true;
      return 0;
    }
    struct pollfd waits[2] = {{pipe->readEnd, POLLIN, 0}, {pipe->wakeRead, POLLIN, 0}};
    if (::poll(waits, 2, -1) < 0 && errno != EINTR) return -1;
    if (waits[1].revents != 0) pipe->finishing = true;
  }
}

void readQueued() { readsInFlight.fetch_sub(1); }

bool closeReadEnd(Pipe *pipe) {
  int fd = pipe->readEnd;
  forgetSpill(pipe->index, fd);
  pipe->readEnd = -1;
  return ::close(fd) == 0;
}

bool writersRemain(const Pipe *pipe) { return pipe->writersRemain; }

void drainToOriginal(Pipe *pipe) {
  keepModuleLoaded();
  forgetSpill(pipe->index, pipe->readEnd);
  // The teardown, which waits for this thread meanwhile, closes the originals next.
  int original = ::fcntl(originals[pipe->index].load(), F_DUPFD_CLOEXEC, kFirstOwnDescriptor);
  becomeDrain();

  char buffer[16 * 1024];
  for (;;) {
    ssize_t n = ::read(pipe->readEnd, buffer, sizeof buffer);
    if (n == 0) break;  // the last writing end is closed
    if (n > 0) {
      // A failing original (a pipe whose reader is gone) does not stop the draining: the writers
      // must never block on a pipe that nobody reads.
      if (original >= 0 && !writeFully(original, buffer, static_cast<size_t>(n))) {
        ::close(original);
        original = -1;
      }
      continue;
    }
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) break;
    struct pollfd wait = {pipe->readEnd, POLLIN, 0};
    ::poll(&wait, 1, -1);
  }
  if (original >= 0) ::close(original);
  destroyPipe(pipe);
}

bool reopenStream(Pipe *pipe) {
  FILE *stream = streamOf(pipe->index);
  int fd = descriptorOf(pipe->index);
  // Holding the stream keeps other threads' writes through it wholly before or wholly after the
  // switch.
  ::flockfile(stream);
  bool ok;
  if (::fileno(stream) == fd) {
    std::fflush(stream);  // what is buffered still belongs where it was written
    ok = keepOriginal(pipe->index);
  } else {
    // A closed stream is reopened only onto its own, free descriptor.
    ok = ::fileno(stream) < 0 && ::fcntl(fd, F_GETFD) == -1 && keepOriginal(pipe->index) &&
         reopenClosedStream(stream, fd);
  }
  ok = ok && ::dup2(pipe->writeEnd, fd) == fd;
  ::funlockfile(stream);
  if (!ok) return false;
  spillDevices[pipe->index] = pipe->device;
  spillInodes[pipe->index] = pipe->inode;
  spillReadEnds[pipe->index].store(pipe->readEnd);
  // From now on the stream's descriptor is the only writing end of ours, so closing the stream
  // ends the pipe for its listener.
  ::close(pipe->writeEnd);
  pipe->writeEnd = -1;
  return true;
}

bool unbufferStream(unsigned index) {
  return std::setvbuf(streamOf(index), nullptr, _IONBF, 0) == 0;
}

bool streamWritesInto(const Pipe *pipe) {
  int fd = descriptorOf(pipe->index);
  if (::fileno(streamOf(pipe->index)) != fd) return false;
  struct stat now;
  if (::fstat(fd, &now) != 0) return false;
  return S_ISFIFO(now.st_mode) && now.st_dev == pipe->device && now.st_ino == pipe->inode;
}

void finishReading(Pipe *pipe) {
  // A write end still ours (the stream was never pointed into the pipe) is no writer to wait for.
  if (pipe->writeEnd >= 0) {
    ::close(pipe->writeEnd);
    pipe->writeEnd = -1;
  }
  char wake = 1;
  while (::write(pipe->wakeWrite, &wake, 1) < 0 && errno == EINTR) {
  }
}

void destroyPipe(Pipe *pipe) {
  if (pipe == nullptr) return;
  forgetSpill(pipe->index, pipe->readEnd);
  for (int fd : {pipe->readEnd, pipe->writeEnd, pipe->wakeRead, pipe->wakeWrite}) {
    if (fd >= 0) ::close(fd);
  }
  delete pipe;
}

// dup2 replaces the pipe's writing end under the descriptor in one step: a write of another
// thread meanwhile goes into the pipe or to the original, and never meets a closed descriptor.
bool endRedirection(unsigned index) {
  FILE *stream = streamOf(index);
  int original = originals[index].load();
  ::flockfile(stream);
  std::fflush(stream);
  bool ok = original >= 0 && ::dup2(original, descriptorOf(index)) == descriptorOf(index);
  ::funlockfile(stream);
  return ok || std::fclose(stream) == 0;
}

void releaseOriginalStreams() {
  hostEcho = HostEcho::unknown;
  for (std::atomic<int> &original : originals) {
    int fd = original.exchange(-1);
    if (fd >= 0) ::close(fd);
  }
}

// ---- hand-over

namespace {

constexpr size_t kProbeSize = 256;

// For its lifetime, points each redirected descriptor of `pipes` at its target (a descriptor of
// ours) and holds the C streams: a thread writing through them meanwhile waits and then writes
// into its pipe as before, so none of its bytes leave the pipe's order. A raw write() to the
// descriptor meanwhile bypasses the lock and reaches the target.
class Redirect {
 public:
  Redirect(Pipe *const pipes[2], const int targets[2]) : held_{-1, -1} {
    ::flockfile(stdout);
    ::flockfile(stderr);
    for (unsigned index = 0; index < kStreamCount; ++index) {
      if (pipes[index] == nullptr || targets[index] < 0 || !streamWritesInto(pipes[index])) {
        continue;
      }
      int fd = descriptorOf(index);
      held_[index] = ::fcntl(fd, F_DUPFD_CLOEXEC, kFirstOwnDescriptor);
      if (held_[index] >= 0 && ::dup2(targets[index], fd) != fd) {
        ::close(held_[index]);
        held_[index] = -1;
      }
    }
  }
  ~Redirect() {
    for (unsigned index = 0; index < kStreamCount; ++index) {
      if (held_[index] < 0) continue;
      // Whatever the host left in the stream's buffer goes to the target as well.
      std::fflush(streamOf(index));
      ::dup2(held_[index], descriptorOf(index));
      ::close(held_[index]);
    }
    ::funlockfile(stderr);
    ::funlockfile(stdout);
  }
  Redirect(const Redirect &) = delete;
  Redirect &operator=(const Redirect &) = delete;

  bool moved(unsigned index) const { return held_[index] >= 0; }

 private:
  int held_[kStreamCount];
};

// A file without a name that takes what a descriptor receives during a probe; writing to a file
// never blocks, as a full pipe would.
int probeFile() {
#if defined(__linux__)
  int memory = ::memfd_create("orvane_console_probe", MFD_CLOEXEC);
  if (memory >= 0) return moveAboveStandard(memory);
#endif
  char path[] = "/tmp/orvane_console_XXXXXX";
  int fd = ::mkstemp(path);
  if (fd < 0) return -1;
  ::unlink(path);
  ::fcntl(fd, F_SETFD, FD_CLOEXEC);
  return moveAboveStandard(fd);
}

std::string contentOf(int fd) {
  std::string text;
  char buffer[4096];
  for (ssize_t n; (n = ::pread(fd, buffer, sizeof buffer, static_cast<off_t>(text.size()))) > 0;) {
    text.append(buffer, static_cast<size_t>(n));
  }
  return text;
}

// Prints `bytes` with the redirected descriptors on files of their own and reads what reached
// them: the bytes themselves mean that the host writes its command window there (a terminal
// session); nothing at all, with both streams redirected, means that it does not; anything else
// is other threads' output and decides nothing. What reached the files goes on to the originals,
// where the guard would have sent it. False when the probe could not be made.
bool probe(Pipe *const pipes[2], const char *bytes, size_t count, Printer print) {
  int files[kStreamCount] = {-1, -1};
  bool made = true;
  for (unsigned index = 0; index < kStreamCount; ++index) {
    if (pipes[index] != nullptr && streamWritesInto(pipes[index])) {
      files[index] = probeFile();
      made = made && files[index] >= 0;
    }
  }
  bool bothMoved = false;
  if (made) {
    Redirect redirect(pipes, files);
    print(bytes, count);
    bothMoved = redirect.moved(0) && redirect.moved(1);
  }
  bool echoed = false, quiet = true;
  for (unsigned index = 0; index < kStreamCount; ++index) {
    if (files[index] < 0) continue;
    std::string seen = contentOf(files[index]);
    ::close(files[index]);
    if (seen.empty()) continue;
    quiet = false;
    echoed = echoed || seen.find(std::string(bytes, count)) != std::string::npos;
    if (originals[index] >= 0) writeFully(originals[index], seen.data(), seen.size());
  }
  if (!made) return false;
  if (echoed) {
    hostEcho = HostEcho::writes;
  } else if (quiet && bothMoved) {
    hostEcho = HostEcho::never;
  }
  return true;
}

}  // namespace

// A host whose command window writes to the process's standard streams (a terminal session of
// MATLAB or Octave) must not feed its own output back into the pipes: while it prints, the
// redirected descriptors point at the originals. MATLAB's desktop writes nowhere there, and
// moving the descriptors would only send other threads' raw writes past the command window; so
// the first hand-over prints a short piece as a probe, and once the host is seen not to write to
// the streams, later hand-overs leave them alone.
void handOver(Pipe *const pipes[2], const char *bytes, size_t count, Printer print) {
  if (hostEcho == HostEcho::unknown) {
    // The piece stops before a NUL, which some hosts (Octave) do not print.
    const void *nul = std::memchr(bytes, '\0', std::min(count, kProbeSize));
    size_t piece = nul != nullptr ? static_cast<size_t>(static_cast<const char *>(nul) - bytes)
                                  : std::min(count, kProbeSize);
    if (piece > 0 && probe(pipes, bytes, piece, print)) {
      bytes += piece;
      count -= piece;
    }
  }
  if (count == 0) return;
  if (hostEcho == HostEcho::never) {
    print(bytes, count);
    return;
  }
  const int targets[kStreamCount] = {originals[0].load(), originals[1].load()};
  Redirect redirect(pipes, targets);
  print(bytes, count);
}

// ---- last words (the fatal-signal handlers that speak them are in console_signals_posix.cpp)

void writeToOriginalError(const char *bytes, size_t count) {
  int fd = originals[1].load();
  writeFully(fd >= 0 ? fd : STDERR_FILENO, bytes, count);
}

void restBriefly() { ::poll(nullptr, 0, 1); }

void holdListenerReads() {
  readsHeld.store(true);
  for (int wait = 0; readsInFlight.load() > 0 && wait < kHeldReadWaits; ++wait) restBriefly();
}

void resumeListenerReads() { readsHeld.store(false); }

void spillPipes() {
  char buffer[1024];  // small: the handler may run on a small alternate stack
  // A thread that goes on writing meanwhile cannot keep the dying one here for ever.
  constexpr size_t kMostSpilled = size_t(4) << 20;
  for (std::atomic<int> &readEnd : spillReadEnds) {
    int fd = readEnd.load();
    if (fd < 0) continue;
    // The read end is non-blocking: this ends when the pipe is empty.
    size_t spilled = 0;
    for (ssize_t n; spilled < kMostSpilled &&
                    ((n = ::read(fd, buffer, sizeof buffer)) > 0 || (n < 0 && errno == EINTR));) {
      if (n <= 0) continue;
      writeToOriginalError(buffer, static_cast<size_t>(n));
      spilled += static_cast<size_t>(n);
    }
  }
}

void pointStreamsAtOriginals() {
  for (unsigned index = 0; index < kStreamCount; ++index) {
    int original = originals[index].load();
    if (spillReadEnds[index].load() < 0 || original < 0) continue;
    struct stat now;
    int fd = descriptorOf(index);
    if (::fstat(fd, &now) == 0 && now.st_dev == spillDevices[index] &&
        now.st_ino == spillInodes[index]) {
      ::dup2(original, fd);
    }
  }
}

}  // namespace platform
}  // namespace OrvaneConsole
