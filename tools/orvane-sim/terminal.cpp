// Writing on the startup duplicates of standard output and error, unbuffered, so that our lines
// interleave correctly with the host's echo of the command window (which writes on its own
// duplicate of the same open file).
#include "terminal.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace orvane::sim {
namespace {

int duplicate(int fd) {
  int copy = fcntl(fd, F_DUPFD_CLOEXEC, 3);
  return copy;  // -1 when fd was closed at startup: printing there is then dropped
}

void writeAll(int fd, const std::string &text) {
  if (fd < 0) return;
  const char *p = text.data();
  size_t left = text.size();
  while (left > 0) {
    ssize_t n = ::write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return;  // nothing sensible to do when the terminal is gone
    }
    p += n;
    left -= static_cast<size_t>(n);
  }
}

}  // namespace

Terminal::Terminal() : out_(duplicate(1)), err_(duplicate(2)) {
  errIsTerminal_ = err_ >= 0 && isatty(err_) == 1;
}

Terminal::~Terminal() {
  if (out_ >= 0) close(out_);
  if (err_ >= 0) close(err_);
}

void Terminal::out(const std::string &text) const { writeAll(out_, text); }
void Terminal::err(const std::string &text) const { writeAll(err_, text); }

}  // namespace orvane::sim
