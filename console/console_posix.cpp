// The console redirection on Linux and macOS: an anonymous pipe per stream, put under the
// stream's descriptor with dup2. Unlike a pipe with a name in the file system, nothing outside the
// process can open it, so no other local process can read or inject the output.
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <initializer_list>
#include <new>

#include "console_platform.h"

namespace OrvaneConsole {
namespace platform {

const char kPipeNameFormat[] = "matlab_%u_%u";

unsigned lastErrorCode() { return static_cast<unsigned>(errno); }
unsigned processId() { return static_cast<unsigned>(::getpid()); }

namespace {

// Descriptors of our own never take 0 to 2: after a teardown the standard ones are closed, and a
// pipe created then would otherwise land on them.
constexpr int kFirstOwnDescriptor = 3;
constexpr unsigned kStreamCount = 2;

FILE *streamOf(unsigned index) { return index == 0 ? stdout : stderr; }
int descriptorOf(unsigned index) { return index == 0 ? STDOUT_FILENO : STDERR_FILENO; }

// Each stream's descriptor as it was before its first redirection (or /dev/null when it was
// closed), swapped back in while the queue is printed.
int originals[kStreamCount] = {-1, -1};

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
  std::atomic<bool> ended{false};
};

namespace {
void *threadEntry(void *raw) {
  Thread *thread = static_cast<Thread *>(raw);
  thread->body(thread->argument);
  thread->ended.store(true, std::memory_order_release);
  return nullptr;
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
  // The listener inherits the signal mask of its creator: block everything, so that signals
  // meant for the process are handled by the host's threads and never interrupt a listener.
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

bool threadEnded(const Thread *thread) { return thread->ended.load(std::memory_order_acquire); }

bool joinThread(Thread *thread) {
  int rc = ::pthread_join(thread->id, nullptr);
  if (rc != 0) {
    errno = rc;
    return false;
  }
  delete thread;
  return true;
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
  bool finishing = false;  // listener thread only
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

long readPipe(Pipe *pipe, char *buffer, size_t size) {
  for (;;) {
    ssize_t n = ::read(pipe->readEnd, buffer, size);
    if (n >= 0) return static_cast<long>(n);  // 0: every writing end is closed
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return -1;
    // The pipe is empty. Once asked to finish, that is the end; everything written before the
    // request was already in the pipe.
    if (pipe->finishing) return 0;
    struct pollfd waits[2] = {{pipe->readEnd, POLLIN, 0}, {pipe->wakeRead, POLLIN, 0}};
    if (::poll(waits, 2, -1) < 0 && errno != EINTR) return -1;
    if (waits[1].revents != 0) pipe->finishing = true;
  }
}

bool closeReadEnd(Pipe *pipe) {
  int fd = pipe->readEnd;
  pipe->readEnd = -1;
  return ::close(fd) == 0;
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
  char wake = 1;
  while (::write(pipe->wakeWrite, &wake, 1) < 0 && errno == EINTR) {
  }
}

void destroyPipe(Pipe *pipe) {
  if (pipe == nullptr) return;
  for (int fd : {pipe->readEnd, pipe->writeEnd, pipe->wakeRead, pipe->wakeWrite}) {
    if (fd >= 0) ::close(fd);
  }
  delete pipe;
}

bool closeStream(unsigned index) { return std::fclose(streamOf(index)) == 0; }

void releaseOriginalStreams() {
  for (int &fd : originals) {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
}

// ---- hand-over

// While the queue is printed, the redirected descriptors point at the originals, so that a host
// that prints its command window onto them (a terminal session) does not feed its own output
// back into the pipes. The C streams stay locked meanwhile: a thread writing through them waits
// and then writes into the pipe as before, so none of its bytes leave the pipe's order. A raw
// write() to the descriptor during the window bypasses that lock and reaches the original.
HandOver::HandOver(Pipe *const pipes[2]) : held_{-1, -1} {
  ::flockfile(stdout);
  ::flockfile(stderr);
  for (unsigned index = 0; index < kStreamCount; ++index) {
    if (pipes[index] == nullptr || originals[index] < 0 || !streamWritesInto(pipes[index])) {
      continue;
    }
    int fd = descriptorOf(index);
    held_[index] = ::fcntl(fd, F_DUPFD_CLOEXEC, kFirstOwnDescriptor);
    if (held_[index] >= 0 && ::dup2(originals[index], fd) != fd) {
      ::close(held_[index]);
      held_[index] = -1;
    }
  }
}

HandOver::~HandOver() {
  for (unsigned index = 0; index < kStreamCount; ++index) {
    if (held_[index] < 0) continue;
    // Whatever the host left in the stream's buffer goes to the original as well.
    std::fflush(streamOf(index));
    ::dup2(held_[index], descriptorOf(index));
    ::close(held_[index]);
  }
  ::funlockfile(stderr);
  ::funlockfile(stdout);
}

}  // namespace platform
}  // namespace OrvaneConsole
