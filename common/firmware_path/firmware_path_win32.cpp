// The platform part of setFirmwarePath on Windows: the deliverables are found with
// GetModuleHandleA by their DLL names, and USRP_PATH goes into the shared C runtime's environment
// with _putenv_s, where libusrp reads it.
#include <stdlib.h>
#include <windows.h>

#include "firmware_path_platform.h"

namespace SimulinkOrvaneSetup {
namespace firmware_platform {

const char *const kModuleNames[] = {
    "orvane_setup.mexw32", "orvane_setup.mexw64", "orvane_setup.mexw",
    "orvane_tx.mexw32",    "orvane_tx.mexw64",    "orvane_tx.mexw",
    "orvane_rx.mexw32",    "orvane_rx.mexw64",    "orvane_rx.mexw"};
const size_t kModuleNameCount = sizeof kModuleNames / sizeof kModuleNames[0];
const char kSeparator = '\\';
const char kFirmwareSuffix[] = "\\..\\firmware";

const void *findLoadedModule(const char *fileName) {
  return reinterpret_cast<const void *>(GetModuleHandleA(fileName));
}

size_t moduleFileName(const void *module, char *buffer, size_t size) {
  // GetModuleFileNameA returns the buffer size when it had to cut the name.
  const DWORD length = GetModuleFileNameA(reinterpret_cast<HMODULE>(const_cast<void *>(module)),
                                          buffer, static_cast<DWORD>(size));
  return static_cast<size_t>(length);
}

bool setUsrpPath(const char *value) { return _putenv_s("USRP_PATH", value) == 0; }

}  // namespace firmware_platform
}  // namespace SimulinkOrvaneSetup
