// A duplicate of a C runtime file descriptor numbered 3 or more, so that it never occupies a
// standard descriptor that a redirection replaces: close-on-exec on POSIX (F_DUPFD_CLOEXEC), the
// same numbering from msvcrt's _dup on Windows. -1 when `fd` is not open. For the host's echo and
// diagnostics, orvane-sim's own output and the tests; never for system code.
#ifndef ORVANE_DUPLICATE_DESCRIPTOR_H
#define ORVANE_DUPLICATE_DESCRIPTOR_H

#if defined(_WIN32)
#include <io.h>
#else
#include <fcntl.h>
#endif

namespace orvane {

inline int duplicateAboveStandard(int fd) {
#if defined(_WIN32)
  if (_get_osfhandle(fd) == -1) return -1;
  // _dup gives the lowest free number: the standard ones that are free are taken and given back.
  int low[3];
  int lowCount = 0;
  int copy = _dup(fd);
  while (copy >= 0 && copy < 3 && lowCount < 3) {
    low[lowCount++] = copy;
    copy = _dup(fd);
  }
  for (int i = 0; i < lowCount; ++i) _close(low[i]);
  return copy;
#else
  return ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
#endif
}

}  // namespace orvane

#endif
