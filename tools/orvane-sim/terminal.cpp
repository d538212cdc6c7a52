// Writing on the startup duplicates of standard output and error, unbuffered, so that our lines
// interleave correctly with the host's echo of the command window (which writes on its own
// duplicate of the same open file).
#include "terminal.h"

#if defined(_WIN32)
#include <io.h>
#else
#include <unistd.h>
#endif

#include <orvane/duplicate_descriptor.h>

#include <cerrno>

namespace orvane::sim {
namespace {

#if defined(_WIN32)
long writeSome(int fd, const char *p, size_t n) {
  return _write(fd, p, static_cast<unsigned>(n > (1u << 30) ? (1u << 30) : n));
}
int isTerminal(int fd) { return _isatty(fd); }
void closeDescriptor(int fd) { _close(fd); }
#else
long writeSome(int fd, const char *p, size_t n) { return ::write(fd, p, n); }
int isTerminal(int fd) { return isatty(fd); }
void closeDescriptor(int fd) { close(fd); }
#endif

void writeAll(int fd, const std::string &text) {
  if (fd < 0) return;
  const char *p = text.data();
  size_t left = text.size();
  while (left > 0) {
    long n = writeSome(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return;  // nothing sensible to do when the terminal is gone
    }
    p += n;
    left -= static_cast<size_t>(n);
  }
}

}  // namespace

// -1 for a stream closed at startup: printing there is then dropped.
Terminal::Terminal() : out_(duplicateAboveStandard(1)), err_(duplicateAboveStandard(2)) {
  errIsTerminal_ = err_ >= 0 && isTerminal(err_) != 0;
  outIsTerminal_ = out_ >= 0 && isTerminal(out_) != 0;
}

Terminal::~Terminal() {
  if (out_ >= 0) closeDescriptor(out_);
  if (err_ >= 0) closeDescriptor(err_);
}

void Terminal::out(const std::string &text) const { writeAll(out_, text); }
void Terminal::err(const std::string &text) const { writeAll(err_, text); }

}  // namespace orvane::sim
