/* The few POSIX calls the tests use that the Windows C runtime (msvcrt) spells differently,
 * mapped onto its own functions. Included into every test source of a Windows build (see
 * tests/CMakeLists.txt); never part of a deliverable. The environment functions work on the
 * shared C runtime's environment, which the deliverables and the radio library read. */
#ifndef ORVANE_TESTS_WINDOWS_POSIX_COMPAT_H
#define ORVANE_TESTS_WINDOWS_POSIX_COMPAT_H
#if defined(_WIN32)

#include <direct.h>
#include <errno.h>
#include <fcntl.h>
#include <io.h>
#include <process.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

static inline int setenv(const char *name, const char *value, int overwrite) {
  if (!overwrite && getenv(name) != NULL) return 0;
  /* msvcrt cannot hold an empty value: _putenv_s with "" removes the variable. */
  return _putenv_s(name, value) == 0 ? 0 : -1;
}

static inline int unsetenv(const char *name) { return _putenv_s(name, "") == 0 ? 0 : -1; }

static inline char *mkdtemp(char *templ) {
  if (_mktemp_s(templ, strlen(templ) + 1) != 0 || _mkdir(templ) != 0) return NULL;
  return templ;
}

/* msvcrt's dup2 returns 0 on success, POSIX's the new descriptor. */
static inline int orvane_posix_dup2(int fd, int fd2) { return _dup2(fd, fd2) == 0 ? fd2 : -1; }
#define dup2 orvane_posix_dup2

static inline int pipe(int fds[2]) { return _pipe(fds, 65536, _O_BINARY); }

#ifdef __cplusplus
/* POSIX mkdir takes the permission bits, which Windows has no use for. */
inline int mkdir(const char *path, unsigned /*mode*/) { return _mkdir(path); }
#endif

#endif
#endif
