// What setFirmwarePath needs from the operating system: finding a loaded module by file name,
// its full file name, and the C runtime's environment. One implementation per platform
// (firmware_path_posix.cpp, firmware_path_win32.cpp); the steps and messages live in
// firmware_path.cpp.
#ifndef ORVANE_COMMON_FIRMWARE_PATH_PLATFORM_H
#define ORVANE_COMMON_FIRMWARE_PATH_PLATFORM_H

#include <cstddef>

namespace SimulinkOrvaneSetup {
namespace firmware_platform {

// File names of the deliverables, in the order they are searched.
extern const char *const kModuleNames[];
extern const size_t kModuleNameCount;
// Directory separator of full file names, and what is appended to the directory.
extern const char kSeparator;
extern const char kFirmwareSuffix[];

// An opaque handle of the loaded module with this file name, or nullptr when none is loaded.
const void *findLoadedModule(const char *fileName);
// Writes the module's full file name into buffer (size bytes, terminated when it fits) and
// returns its length; 0 on failure and size when the name had to be cut, as GetModuleFileNameA.
size_t moduleFileName(const void *module, char *buffer, size_t size);
// Sets USRP_PATH in the environment of the process's C runtime; false on failure.
bool setUsrpPath(const char *value);

}  // namespace firmware_platform
}  // namespace SimulinkOrvaneSetup

#endif
