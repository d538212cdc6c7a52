// The test process's own standard output and error, kept aside: orvane_console redirects them and
// its teardown closes them, so tests and benchmarks report through the copies and put the streams
// back after each use. Also small probes of the process (descriptors, threads, pipe identity).
#ifndef ORVANE_TESTS_CONSOLE_STANDARD_STREAMS_H
#define ORVANE_TESTS_CONSOLE_STANDARD_STREAMS_H

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#include <windows.h>
// After windows.h, which it needs.
#include <tlhelp32.h>
#else
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <orvane/duplicate_descriptor.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

namespace orvane_test {

#if defined(_WIN32)
// The C runtime's descriptors on Windows: what POSIX spells differently, the same way round.
const char kNullDevice[] = "NUL";
constexpr int kCloseOnExec = _O_NOINHERIT;
inline bool isClosed(int fd) { return _get_osfhandle(fd) == -1; }
#else
const char kNullDevice[] = "/dev/null";
constexpr int kCloseOnExec = O_CLOEXEC;
inline bool isClosed(int fd) { return ::fcntl(fd, F_GETFD) == -1 && errno == EBADF; }
#endif
using orvane::duplicateAboveStandard;

class SavedStreams {
 public:
  SavedStreams() {
    out_ = duplicateAboveStandard(1);
    err_ = duplicateAboveStandard(2);
    if (out_ < 0 || err_ < 0) std::abort();
  }
  SavedStreams(const SavedStreams &) = delete;
  SavedStreams &operator=(const SavedStreams &) = delete;

  int out() const { return out_; }
  int err() const { return err_; }

  // Both C streams open again on descriptors 1 and 2, writing where they wrote at the start.
  void restore() const {
    restoreOne(stdout, 1, out_);
    restoreOne(stderr, 2, err_);
  }

  void write(int fd, const std::string &text) const {
    size_t done = 0;
    while (done < text.size()) {
      long n = ::write(fd, text.data() + done, static_cast<unsigned>(text.size() - done));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return;
      done += static_cast<size_t>(n);
    }
  }

 private:
  static void restoreOne(FILE *stream, int fd, int saved) {
    if (::fileno(stream) == fd && !isClosed(fd)) {
      std::fflush(stream);
    } else {
      // A closed stream gets the lowest free descriptor from freopen: fill the ones below.
      if (!isClosed(fd)) ::close(fd);
      int fillers[3];
      int count = 0;
      for (;;) {
        int next = ::open(kNullDevice, O_RDWR | kCloseOnExec);
        if (next < 0) std::abort();
        if (next < fd) {
          fillers[count++] = next;
          continue;
        }
        ::close(next);
        break;
      }
      if (std::freopen(kNullDevice, "w", stream) == nullptr || ::fileno(stream) != fd) {
        std::abort();
      }
      for (int i = 0; i < count; ++i) ::close(fillers[i]);
    }
    if (::dup2(saved, fd) != fd) std::abort();
  }

  int out_ = -1;
  int err_ = -1;
};

#if defined(_WIN32)
// Open handles of this process (every kind, descriptors' own included), and its threads.
inline size_t openDescriptors() {
  size_t count = 0;
  for (uintptr_t value = 4; value < 0x10000; value += 4) {
    DWORD flags = 0;
    if (GetHandleInformation(reinterpret_cast<HANDLE>(value), &flags)) ++count;
  }
  return count;
}
inline size_t threads() {
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return 0;
  size_t count = 0;
  THREADENTRY32 entry{};
  entry.dwSize = sizeof entry;
  for (BOOL more = Thread32First(snapshot, &entry); more; more = Thread32Next(snapshot, &entry)) {
    if (entry.th32OwnerProcessID == GetCurrentProcessId()) ++count;
  }
  CloseHandle(snapshot);
  return count;
}

// What a descriptor refers to: its handle and the name of what is open there ("" when the
// system gives none); an empty identity when it is closed. Handle values are reused once closed,
// the name tells a named pipe from what was there before.
using FileIdentity = std::string;
inline FileIdentity inodeOf(int fd) {
  intptr_t handle = _get_osfhandle(fd);
  if (handle == -1) return "";
  alignas(FILE_NAME_INFO) char buffer[sizeof(FILE_NAME_INFO) + 2 * MAX_PATH];
  auto *info = reinterpret_cast<FILE_NAME_INFO *>(buffer);
  std::string name;
  if (GetFileInformationByHandleEx(reinterpret_cast<HANDLE>(handle), FileNameInfo, info,
                                   sizeof buffer)) {
    for (DWORD i = 0; i < info->FileNameLength / 2; ++i)
      name += static_cast<char>(info->FileName[i]);
  }
  return std::to_string(handle) + " " + name;
}
inline bool isPipe(int fd) {
  intptr_t handle = _get_osfhandle(fd);
  return handle != -1 && GetFileType(reinterpret_cast<HANDLE>(handle)) == FILE_TYPE_PIPE;
}
#else
// Entries of a /proc directory (open descriptors, threads of this process).
inline size_t countEntries(const char *directory) {
  DIR *dir = ::opendir(directory);
  if (dir == nullptr) return 0;
  size_t count = 0;
  while (dirent *entry = ::readdir(dir)) {
    if (entry->d_name[0] != '.') ++count;
  }
  ::closedir(dir);
  return count;
}
inline size_t openDescriptors() { return countEntries("/proc/self/fd"); }
inline size_t threads() { return countEntries("/proc/self/task"); }

// What a descriptor refers to: 0 when it is closed.
using FileIdentity = ino_t;
inline FileIdentity inodeOf(int fd) {
  struct stat st;
  return ::fstat(fd, &st) == 0 ? st.st_ino : 0;
}
inline bool isPipe(int fd) {
  struct stat st;
  return ::fstat(fd, &st) == 0 && S_ISFIFO(st.st_mode);
}
#endif

// What a file holds from its start, read through its descriptor without moving the stream.
inline std::string contentOf(FILE *file) {
  std::string text;
  char buffer[4096];
#if defined(_WIN32)
  // msvcrt has no pread: the descriptor's offset is put back to the end afterwards.
  int fd = _fileno(file);
  long end = _lseek(fd, 0, SEEK_END);
  _lseek(fd, 0, SEEK_SET);
  for (long n; (n = _read(fd, buffer, sizeof buffer)) > 0;) text.append(buffer, n);
  _lseek(fd, end, SEEK_SET);
#else
  for (ssize_t n;
       (n = ::pread(::fileno(file), buffer, sizeof buffer, static_cast<off_t>(text.size()))) > 0;) {
    text.append(buffer, static_cast<size_t>(n));
  }
#endif
  return text;
}

// The thread count once it is no higher than `expected`, or after a second. A thread that has
// been joined can still be listed for a moment while the system finishes its exit (Linux clears
// the thread's id, which is what a join waits for, before it takes the thread off the list), so
// a count that must drop after a teardown is read again until it does; one that stays high is a
// thread left running.
inline size_t threadsOnceDownTo(size_t expected) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(1);
  size_t count = threads();
  while (count > expected && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    count = threads();
  }
  return count;
}

}  // namespace orvane_test

#endif
