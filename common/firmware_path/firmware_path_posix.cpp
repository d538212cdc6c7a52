// The platform part of setFirmwarePath on Linux and macOS: the deliverables are found among the
// shared objects the process has loaded, by file name, and USRP_PATH goes through setenv.
#if !defined(_GNU_SOURCE)
#define _GNU_SOURCE 1
#endif

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

#if defined(__APPLE__)
#include <mach-o/dyld.h>
#else
#include <link.h>
#endif

#include "firmware_path_platform.h"

namespace SimulinkOrvaneSetup {
namespace firmware_platform {

// Three names per deliverable, as on Windows: this platform's MEX extensions, then GNU Octave's
// ".mex", which it uses on every platform.
#if defined(__APPLE__)
const char *const kModuleNames[] = {
    "orvane_setup.mexmaci64", "orvane_setup.mexmaca64", "orvane_setup.mex",
    "orvane_tx.mexmaci64",    "orvane_tx.mexmaca64",    "orvane_tx.mex",
    "orvane_rx.mexmaci64",    "orvane_rx.mexmaca64",    "orvane_rx.mex"};
#else
const char *const kModuleNames[] = {
    "orvane_setup.mexa64", "orvane_setup.mexglx", "orvane_setup.mex",
    "orvane_tx.mexa64",    "orvane_tx.mexglx",    "orvane_tx.mex",
    "orvane_rx.mexa64",    "orvane_rx.mexglx",    "orvane_rx.mex"};
#endif
const size_t kModuleNameCount = sizeof kModuleNames / sizeof kModuleNames[0];
const char kSeparator = '/';
const char kFirmwareSuffix[] = "/../firmware";

namespace {

bool hasFileName(const char *path, const char *fileName) {
  if (path == nullptr || path[0] == '\0') return false;
  const char *slash = std::strrchr(path, '/');
  return std::strcmp(slash != nullptr ? slash + 1 : path, fileName) == 0;
}

#if !defined(__APPLE__)
struct Search {
  const char *fileName;
  const char *found;
};

int visitLoadedObject(struct dl_phdr_info *info, size_t, void *data) {
  Search *search = static_cast<Search *>(data);
  if (!hasFileName(info->dlpi_name, search->fileName)) return 0;
  search->found = info->dlpi_name;
  return 1;
}
#endif

}  // namespace

// The handle is the loader's own record of the path the module was loaded from; it stays valid
// while the module is loaded, which covers the call that asked for it.
const void *findLoadedModule(const char *fileName) {
#if defined(__APPLE__)
  const uint32_t count = _dyld_image_count();
  for (uint32_t k = 0; k < count; ++k) {
    const char *path = _dyld_get_image_name(k);
    if (hasFileName(path, fileName)) return path;
  }
  return nullptr;
#else
  Search search{fileName, nullptr};
  dl_iterate_phdr(visitLoadedObject, &search);
  return search.found;
#endif
}

size_t moduleFileName(const void *module, char *buffer, size_t size) {
  if (module == nullptr || size == 0) return 0;
  std::string name(static_cast<const char *>(module));
  if (name[0] != '/') {
    // Loaded by a relative path: the full name is relative to the working directory.
    char *cwd = getcwd(nullptr, 0);
    if (cwd == nullptr) return 0;
    name = std::string(cwd) + "/" + name;
    std::free(cwd);
  }
  if (name.size() >= size) {
    std::memcpy(buffer, name.data(), size - 1);
    buffer[size - 1] = '\0';
    return size;
  }
  std::memcpy(buffer, name.c_str(), name.size() + 1);
  return name.size();
}

bool setUsrpPath(const char *value) { return setenv("USRP_PATH", value, 1) == 0; }

}  // namespace firmware_platform
}  // namespace SimulinkOrvaneSetup
