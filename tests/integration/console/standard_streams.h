// The test process's own standard output and error, kept aside: orvane_console redirects them and
// its teardown closes them, so tests and benchmarks report through the copies and put the streams
// back after each use. Also small probes of the process (descriptors, threads, pipe identity).
#ifndef ORVANE_TESTS_CONSOLE_STANDARD_STREAMS_H
#define ORVANE_TESTS_CONSOLE_STANDARD_STREAMS_H

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace orvane_test {

class SavedStreams {
 public:
  SavedStreams() {
    out_ = ::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
    err_ = ::fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3);
    if (out_ < 0 || err_ < 0) std::abort();
  }
  SavedStreams(const SavedStreams &) = delete;
  SavedStreams &operator=(const SavedStreams &) = delete;

  int out() const { return out_; }
  int err() const { return err_; }

  // Both C streams open again on descriptors 1 and 2, writing where they wrote at the start.
  void restore() const {
    restoreOne(stdout, STDOUT_FILENO, out_);
    restoreOne(stderr, STDERR_FILENO, err_);
  }

  void write(int fd, const std::string &text) const {
    size_t done = 0;
    while (done < text.size()) {
      ssize_t n = ::write(fd, text.data() + done, text.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return;
      done += static_cast<size_t>(n);
    }
  }

 private:
  static void restoreOne(FILE *stream, int fd, int saved) {
    if (::fileno(stream) == fd) {
      std::fflush(stream);
    } else {
      // A closed stream gets the lowest free descriptor from freopen: fill the ones below.
      if (::fcntl(fd, F_GETFD) != -1) ::close(fd);
      int fillers[3];
      int count = 0;
      for (;;) {
        int next = ::open("/dev/null", O_RDWR | O_CLOEXEC);
        if (next < 0) std::abort();
        if (next < fd) {
          fillers[count++] = next;
          continue;
        }
        ::close(next);
        break;
      }
      if (std::freopen("/dev/null", "w", stream) == nullptr || ::fileno(stream) != fd) {
        std::abort();
      }
      for (int i = 0; i < count; ++i) ::close(fillers[i]);
    }
    if (::dup2(saved, fd) != fd) std::abort();
  }

  int out_ = -1;
  int err_ = -1;
};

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
inline ino_t inodeOf(int fd) {
  struct stat st;
  return ::fstat(fd, &st) == 0 ? st.st_ino : 0;
}
inline bool isPipe(int fd) {
  struct stat st;
  return ::fstat(fd, &st) == 0 && S_ISFIFO(st.st_mode);
}
inline bool isClosed(int fd) { return ::fcntl(fd, F_GETFD) == -1 && errno == EBADF; }

}  // namespace orvane_test

#endif
