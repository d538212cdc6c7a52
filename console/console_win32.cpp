// The console redirection on Windows: a named pipe per stream, \\.\pipe\matlab_<index>_<pid>, whose
// server end a listener thread reads and whose client end the C runtime's stream is reopened onto
// (freopen_s, "wb"). Every module of the process shares the one msvcrt instance, so the radio
// library's writes through stdout and stderr reach the pipes.
//
// Nobody else may speak through these pipes: each is created as the first and only instance of its
// name (FILE_FLAG_FIRST_PIPE_INSTANCE: creation fails when the name exists, so no other process can
// hold it first), refuses clients from the network (PIPE_REJECT_REMOTE_CLIENTS), and the listener
// turns away a client of another process before it reads a byte (GetNamedPipeClientProcessId).
// The server end is opened for overlapped I/O only so that the teardown can stop a listener that
// waits for a client or for bytes.
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <new>
#include <string>

#include "console_platform.h"

namespace OrvaneConsole {
namespace platform {

const char kPipeNameFormat[] = "\\\\.\\pipe\\matlab_%u_%u";

unsigned lastErrorCode() { return static_cast<unsigned>(GetLastError()); }
unsigned processId() { return static_cast<unsigned>(GetCurrentProcessId()); }

namespace {

constexpr unsigned kStreamCount = 2;
constexpr DWORD kInputBufferSize = 1024;
// When another process got to the pipe before our own stream, the listener disconnects it; the
// stream then waits for the pipe to be free again, a bounded number of times.
constexpr int kOpenAttempts = 20;
constexpr DWORD kBusyWaitMilliseconds = 500;

FILE *streamOf(unsigned index) { return index == 0 ? stdout : stderr; }

// The stream locks of msvcrt.dll itself, the ones its fwrite takes. The import library's
// _lock_file is a stand-in of its own that need not take the same lock.
using StreamLock = void(__cdecl *)(FILE *);
StreamLock crtFunction(const char *name, StreamLock fallback) {
  HMODULE crt = GetModuleHandleA("msvcrt.dll");
  FARPROC function = crt != nullptr ? GetProcAddress(crt, name) : nullptr;
  return function != nullptr ? reinterpret_cast<StreamLock>(reinterpret_cast<void *>(function))
                             : fallback;
}
void lockStream(FILE *stream) {
  static const StreamLock lock = crtFunction("_lock_file", _lock_file);
  lock(stream);
}
void unlockStream(FILE *stream) {
  static const StreamLock unlock = crtFunction("_unlock_file", _unlock_file);
  unlock(stream);
}
int descriptorOf(unsigned index) { return index == 0 ? 1 : 2; }

// Each stream's descriptor as it was before its first redirection (or NUL when the stream was
// closed), swapped back in while the queue is printed, when a reopening fails, and for the last
// words of an abort (atomic: the abort may come on any thread).
std::atomic<int> originals[kStreamCount] = {{-1}, {-1}};

// What the last words need of each redirected stream: the pipe's server end and the stream's
// descriptor, published once the stream writes into the pipe.
std::atomic<HANDLE> spillServers[kStreamCount] = {{nullptr}, {nullptr}};
std::atomic<int> spillDescriptors[kStreamCount] = {{-1}, {-1}};

// Our own descriptors never take 0 to 2: after a teardown the standard ones are closed, and
// freopen_s must find them free to give the streams their own numbers back.
int aboveStandard(int fd) {
  int low[3];
  int count = 0;
  while (fd >= 0 && fd < 3 && count < 3) {
    low[count++] = fd;
    fd = _dup(fd);
  }
  for (int i = 0; i < count; ++i) _close(low[i]);
  return fd;
}

bool keepOriginal(unsigned index) {
  if (originals[index] >= 0) return true;
  int copy = -1;
  if (_get_osfhandle(descriptorOf(index)) != -1) copy = aboveStandard(_dup(descriptorOf(index)));
  if (copy < 0) copy = aboveStandard(_open("NUL", _O_WRONLY | _O_BINARY | _O_NOINHERIT));
  originals[index] = copy;
  return copy >= 0;
}

}  // namespace

// ---- mutex

struct Mutex {
  HANDLE handle;
};

Mutex *createMutex() {
  HANDLE handle = CreateMutexA(nullptr, FALSE, nullptr);
  if (handle == nullptr) return nullptr;
  Mutex *m = new (std::nothrow) Mutex{handle};
  if (m == nullptr) {
    CloseHandle(handle);
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
  }
  return m;
}

bool waitMutex(Mutex *m) {
  if (m == nullptr) {
    SetLastError(ERROR_INVALID_HANDLE);
    return false;
  }
  // Abandoned still means owned now; only this module's thread ever takes the mutex.
  DWORD result = WaitForSingleObject(m->handle, INFINITE);
  return result == WAIT_OBJECT_0 || result == WAIT_ABANDONED;
}

bool releaseMutex(Mutex *m) {
  if (m == nullptr) {
    SetLastError(ERROR_INVALID_HANDLE);
    return false;
  }
  return ReleaseMutex(m->handle) != 0;
}

void destroyMutex(Mutex *m) {
  if (m == nullptr) return;
  CloseHandle(m->handle);
  delete m;
}

// ---- threads

struct Thread {
  HANDLE handle = nullptr;
  ThreadBody body = nullptr;
  void *argument = nullptr;
};

namespace {
DWORD WINAPI threadEntry(LPVOID raw) {
  Thread *thread = static_cast<Thread *>(raw);
  return static_cast<DWORD>(thread->body(thread->argument));
}
}  // namespace

Thread *startThread(ThreadBody body, void *argument) {
  Thread *thread = new (std::nothrow) Thread;
  if (thread == nullptr) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  thread->body = body;
  thread->argument = argument;
  thread->handle = CreateThread(nullptr, 0, threadEntry, thread, 0, nullptr);
  if (thread->handle == nullptr) {
    DWORD error = GetLastError();
    delete thread;
    SetLastError(error);
    return nullptr;
  }
  return thread;
}

bool threadEnded(const Thread *thread) {
  return WaitForSingleObject(thread->handle, 0) == WAIT_OBJECT_0;
}

Joined joinThread(Thread *thread) {
  if (WaitForSingleObject(thread->handle, INFINITE) != WAIT_OBJECT_0) return Joined::failed;
  CloseHandle(thread->handle);
  delete thread;
  return Joined::ended;
}

// ---- pipes

struct Pipe {
  unsigned index = 0;
  std::string name;
  HANDLE server = INVALID_HANDLE_VALUE;
  HANDLE ioDone = nullptr;  // completion of the listener's connect and reads
  HANDLE wake = nullptr;    // finishReading's signal to the listener
  // The stream's end, once reopenStream has pointed the stream at the pipe (MATLAB's thread).
  int descriptor = -1;
  HANDLE client = nullptr;
  // Listener thread only.
  bool connected = false;
  bool finishing = false;
};

namespace {

void closeIfOpen(HANDLE &handle) {
  if (handle != nullptr && handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
  handle = nullptr;
}

// Waits for an overlapped operation of the listener, or for the request to finish. Returns true
// with the operation's outcome in *ok (and GetLastError) once it has completed or been cancelled.
void awaitOverlapped(Pipe *pipe, OVERLAPPED *overlapped, DWORD *transferred, BOOL *ok) {
  HANDLE waits[2] = {pipe->ioDone, pipe->wake};
  DWORD which = WaitForMultipleObjects(2, waits, FALSE, INFINITE);
  if (which != WAIT_OBJECT_0) {
    pipe->finishing = true;
    CancelIo(pipe->server);
  }
  // Completed or cancelled: in both cases the operation no longer uses *overlapped afterwards.
  *ok = GetOverlappedResult(pipe->server, overlapped, transferred, TRUE);
}

// Whether the connected client is a handle of this process; unknown counts as ours, since our
// own stream must not be turned away where the system cannot tell.
bool clientIsThisProcess(HANDLE server) {
  ULONG client = 0;
  if (!GetNamedPipeClientProcessId(server, &client)) return true;
  return client == GetCurrentProcessId();
}

DWORD bytesWaiting(HANDLE server) {
  DWORD available = 0;
  if (!PeekNamedPipe(server, nullptr, 0, nullptr, &available, nullptr)) return 0;
  return available;
}

}  // namespace

Pipe *createPipe(unsigned index, const char *name) {
  Pipe *pipe = new (std::nothrow) Pipe;
  if (pipe == nullptr) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  pipe->index = index;
  pipe->name = name;
  // Inbound, bytes, blocking, one instance, no output buffer, 1024 bytes of input buffer, the
  // default time-out and security.
  pipe->server = CreateNamedPipeA(
      name, PIPE_ACCESS_INBOUND | FILE_FLAG_FIRST_PIPE_INSTANCE | FILE_FLAG_OVERLAPPED,
      PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 1, 0,
      kInputBufferSize, 0, nullptr);
  if (pipe->server == INVALID_HANDLE_VALUE) {
    DWORD error = GetLastError();
    delete pipe;
    SetLastError(error);
    return nullptr;
  }
  pipe->ioDone = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  pipe->wake = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  if (pipe->ioDone == nullptr || pipe->wake == nullptr) {
    DWORD error = GetLastError();
    destroyPipe(pipe);
    SetLastError(error);
    return nullptr;
  }
  return pipe;
}

unsigned pipeHandleValue(const Pipe *pipe) {
  return static_cast<unsigned>(reinterpret_cast<uintptr_t>(pipe->server));
}

bool waitForWriter(Pipe *pipe) {
  for (;;) {
    OVERLAPPED overlapped{};
    overlapped.hEvent = pipe->ioDone;
    ResetEvent(pipe->ioDone);
    BOOL ok = ConnectNamedPipe(pipe->server, &overlapped);
    DWORD error = ok ? ERROR_SUCCESS : GetLastError();
    if (!ok && error == ERROR_IO_PENDING) {
      DWORD unused = 0;
      awaitOverlapped(pipe, &overlapped, &unused, &ok);
      error = ok ? ERROR_SUCCESS : GetLastError();
      if (!ok && pipe->finishing) return true;  // no writer came; readPipe reports the end
    }
    // ERROR_PIPE_CONNECTED: the client came before the wait. ERROR_NO_DATA: it came and has
    // closed its end already; what it wrote can still be read.
    if (!ok && error != ERROR_PIPE_CONNECTED && error != ERROR_NO_DATA) {
      SetLastError(error);
      return false;
    }
    if (clientIsThisProcess(pipe->server)) {
      pipe->connected = true;
      return true;
    }
    // Another process took the pipe: drop it and everything it wrote, and wait for ours.
    DisconnectNamedPipe(pipe->server);
    if (WaitForSingleObject(pipe->wake, 0) == WAIT_OBJECT_0) {
      pipe->finishing = true;
      return true;
    }
  }
}

long readPipe(Pipe *pipe, char *buffer, size_t size) {
  if (!pipe->connected || size == 0) return 0;
  // A one-byte read waits for the next byte; the bytes waiting behind it are taken at once, so
  // that output travels as soon as it is written without a call per byte.
  DWORD wanted = 1;
  if (pipe->finishing) {
    // Once asked to finish, an empty pipe is the end.
    wanted = static_cast<DWORD>(std::min<size_t>(bytesWaiting(pipe->server), size));
    if (wanted == 0) return 0;
  }
  size_t count = 0;
  while (count < size) {
    OVERLAPPED overlapped{};
    overlapped.hEvent = pipe->ioDone;
    ResetEvent(pipe->ioDone);
    DWORD got = 0;
    BOOL ok = ReadFile(pipe->server, buffer + count, wanted, &got, &overlapped);
    if (!ok && GetLastError() == ERROR_IO_PENDING) awaitOverlapped(pipe, &overlapped, &got, &ok);
    if (!ok) {
      DWORD error = GetLastError();
      if (count > 0) break;  // the failure comes back at the next read
      if (error == ERROR_OPERATION_ABORTED && pipe->finishing) return readPipe(pipe, buffer, size);
      if (error == ERROR_BROKEN_PIPE) return 0;
      SetLastError(error);
      return -1;
    }
    count += got;
    wanted = static_cast<DWORD>(std::min<size_t>(bytesWaiting(pipe->server), size - count));
    if (wanted == 0) break;
  }
  return static_cast<long>(count);
}

// The listeners go on reading through the last words (see spillPipes): nothing to hold.
void readQueued() {}

bool closeReadEnd(Pipe *pipe) {
  HANDLE server = pipe->server;
  HANDLE expected = server;
  spillServers[pipe->index].compare_exchange_strong(expected, nullptr);
  pipe->server = INVALID_HANDLE_VALUE;
  return CloseHandle(server) != 0;
}

// A client's write into a pipe whose server end is closed fails with ERROR_NO_DATA: no writer is
// ever killed by closing it, so the listener always closes.
bool writersRemain(const Pipe *) { return false; }

void drainToOriginal(Pipe *pipe) {
  closeReadEnd(pipe);
  destroyPipe(pipe);
}

namespace {

// After a failed reopening the stream is closed: give it back its original descriptor.
void restoreStream(unsigned index) {
  FILE *stream = streamOf(index);
  FILE *reopened = nullptr;
  if (originals[index] < 0 || freopen_s(&reopened, "NUL", "wb", stream) != 0) return;
  _dup2(originals[index], _fileno(stream));
}

}  // namespace

bool reopenStream(Pipe *pipe) {
  FILE *stream = streamOf(pipe->index);
  // Holding the stream keeps other threads' writes through it wholly before or wholly after the
  // switch; what is buffered still belongs where it was written.
  lockStream(stream);
  std::fflush(stream);
  bool ok = keepOriginal(pipe->index);
  FILE *reopened = nullptr;
  for (int attempt = 0; ok && attempt < kOpenAttempts; ++attempt) {
    if (freopen_s(&reopened, pipe->name.c_str(), "wb", stream) == 0 && reopened != nullptr) break;
    reopened = nullptr;
    if (GetLastError() != ERROR_PIPE_BUSY) break;
    WaitNamedPipeA(pipe->name.c_str(), kBusyWaitMilliseconds);
  }
  if (reopened != nullptr) {
    pipe->descriptor = _fileno(stream);
    pipe->client = reinterpret_cast<HANDLE>(_get_osfhandle(pipe->descriptor));
    spillDescriptors[pipe->index].store(pipe->descriptor);
    spillServers[pipe->index].store(pipe->server);
    // The stream must have reached our own pipe, not an instance another process made under the
    // same name (where the system does not enforce FILE_FLAG_FIRST_PIPE_INSTANCE, as Wine).
    ULONG server = 0;
    if (GetNamedPipeServerProcessId(pipe->client, &server) && server != GetCurrentProcessId()) {
      spillServers[pipe->index].store(nullptr);
      reopened = nullptr;
      pipe->descriptor = -1;
      pipe->client = nullptr;
      restoreStream(pipe->index);
      SetLastError(ERROR_ACCESS_DENIED);
    }
  } else if (ok) {
    DWORD error = GetLastError();
    restoreStream(pipe->index);
    SetLastError(error);
  }
  unlockStream(stream);
  return reopened != nullptr;
}

bool unbufferStream(unsigned index) {
  return std::setvbuf(streamOf(index), nullptr, _IONBF, 0) == 0;
}

bool streamWritesInto(const Pipe *pipe) {
  if (pipe->descriptor < 0 || _fileno(streamOf(pipe->index)) != pipe->descriptor) return false;
  intptr_t handle = _get_osfhandle(pipe->descriptor);
  return handle != -1 && reinterpret_cast<HANDLE>(handle) == pipe->client;
}

void finishReading(Pipe *pipe) { SetEvent(pipe->wake); }

void destroyPipe(Pipe *pipe) {
  if (pipe == nullptr) return;
  HANDLE expected = pipe->server;
  spillServers[pipe->index].compare_exchange_strong(expected, nullptr);
  closeIfOpen(pipe->server);
  closeIfOpen(pipe->ioDone);
  closeIfOpen(pipe->wake);
  delete pipe;
}

bool endRedirection(unsigned index) { return std::fclose(streamOf(index)) == 0; }

void releaseOriginalStreams() {
  for (std::atomic<int> &original : originals) {
    int fd = original.exchange(-1);
    if (fd >= 0) _close(fd);
  }
}

// ---- hand-over

namespace {

// While the queue is printed, the redirected descriptors point at the originals, so that a host
// that prints its command window onto them does not feed its own output back into the pipes. A
// second handle keeps each pipe's client end open meanwhile. The C streams stay locked: a thread
// writing through them waits and then writes into the pipe as before.
class Redirect {
 public:
  explicit Redirect(Pipe *const pipes[2]) : held_{-1, -1}, pipes_{nullptr, nullptr} {
    lockStream(stdout);
    lockStream(stderr);
    for (unsigned index = 0; index < kStreamCount; ++index) {
      Pipe *pipe = pipes[index];
      if (pipe == nullptr || originals[index] < 0 || !streamWritesInto(pipe)) continue;
      held_[index] = aboveStandard(_dup(pipe->descriptor));
      if (held_[index] >= 0 && _dup2(originals[index], pipe->descriptor) != 0) {
        _close(held_[index]);
        held_[index] = -1;
      }
      if (held_[index] >= 0) pipes_[index] = pipe;
    }
  }
  ~Redirect() {
    for (unsigned index = 0; index < kStreamCount; ++index) {
      Pipe *pipe = pipes_[index];
      if (held_[index] < 0 || pipe == nullptr) continue;
      std::fflush(streamOf(index));
      _dup2(held_[index], pipe->descriptor);
      _close(held_[index]);
      // The descriptor now holds a new handle of the same client end.
      pipe->client = reinterpret_cast<HANDLE>(_get_osfhandle(pipe->descriptor));
    }
    unlockStream(stderr);
    unlockStream(stdout);
  }
  Redirect(const Redirect &) = delete;
  Redirect &operator=(const Redirect &) = delete;

 private:
  int held_[kStreamCount];
  Pipe *pipes_[kStreamCount];
};

}  // namespace

void handOver(Pipe *const pipes[2], const char *bytes, size_t count, Printer print) {
  Redirect redirect(pipes);
  print(bytes, count);
}

// ---- last words

// Windows has no fatal signals to catch here; an abort (assert, std::terminate) raises SIGABRT
// through the C runtime, which calls the handler on the aborting thread with the handler reset.
namespace {

using SignalHandler = void(__cdecl *)(int);
std::atomic<LastWords> lastWords{nullptr};
std::atomic<bool> spoken{false};
SignalHandler previousAbort = SIG_DFL;
bool installed = false;
constexpr int kQuietChecks = 3;
constexpr int kSpillChecks = 2000;

void __cdecl onAbort(int signal) {
  LastWords words = lastWords.load();
  if (words != nullptr && !spoken.exchange(true)) words();
  // On to what handled the abort before, as if the console were not there.
  std::signal(SIGABRT, previousAbort);
  if (previousAbort != SIG_DFL && previousAbort != SIG_IGN) previousAbort(signal);
}

void keepModuleLoaded() {
  HMODULE self = nullptr;
  GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_PIN,
                     reinterpret_cast<LPCSTR>(&keepModuleLoaded), &self);
}

}  // namespace

void armLastWords(LastWords words) {
  if (!installed) {
    SignalHandler previous = std::signal(SIGABRT, onAbort);
    installed = previous != SIG_ERR;
    if (installed) previousAbort = previous;
  }
  spoken.store(false);
  lastWords.store(words);
}

void disarmLastWords() {
  lastWords.store(nullptr);
  if (!installed) return;
  SignalHandler current = std::signal(SIGABRT, previousAbort);
  if (current != onAbort) {
    // Other code installed a handler over ours and may pass the abort on to it: that one stays,
    // and so does the module, whose handler only passes the abort on from now on.
    std::signal(SIGABRT, current);
    keepModuleLoaded();
    return;
  }
  installed = false;
}

void writeToOriginalError(const char *bytes, size_t count) {
  int fd = originals[1].load();
  if (fd < 0) fd = 2;
  while (count > 0) {
    unsigned piece = static_cast<unsigned>(std::min<size_t>(count, 1 << 16));
    int n = _write(fd, bytes, piece);
    if (n <= 0) return;
    bytes += n;
    count -= static_cast<size_t>(n);
  }
}

void restBriefly() { Sleep(1); }

void holdListenerReads() {}
void resumeListenerReads() {}

// The listeners own the reads of their pipes (overlapped, pending at any moment): the dying thread
// waits, within a bound, until both pipes have stayed empty for a few checks; what the listeners
// read meanwhile goes straight to the original standard error, since the queue has been spilled.
void spillPipes() {
  int quiet = 0;
  for (int check = 0; check < kSpillChecks && quiet < kQuietChecks; ++check) {
    bool empty = true;
    for (std::atomic<HANDLE> &server : spillServers) {
      HANDLE handle = server.load();
      DWORD available = 0;
      if (handle != nullptr && PeekNamedPipe(handle, nullptr, 0, nullptr, &available, nullptr) &&
          available > 0) {
        empty = false;
      }
    }
    quiet = empty ? quiet + 1 : 0;
    restBriefly();
  }
}

void pointStreamsAtOriginals() {
  for (unsigned index = 0; index < kStreamCount; ++index) {
    int original = originals[index].load();
    int descriptor = spillDescriptors[index].load();
    if (original < 0 || descriptor < 0 || spillServers[index].load() == nullptr) continue;
    _dup2(original, descriptor);
  }
}

}  // namespace platform
}  // namespace OrvaneConsole
