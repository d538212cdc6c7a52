// setFirmwarePath: points USRP_PATH at the firmware folder beside the deliverables' folder, once
// per load of this deliverable. The platform parts sit behind firmware_path_platform.h.
#include "firmware_path.h"

#include <cstring>

#include "firmware_path_platform.h"
#include "host.h"

namespace SimulinkOrvaneSetup {

namespace {

// False when the module is loaded (each deliverable links its own copy of this library), true
// after the first success.
bool firmwarePathDone = false;

constexpr size_t kPathBufferSize = 1024;

const char kNoModuleMessage[] =
    "Could not find the DLL of the current Mex-Function. You probably need to set the environment "
    "variable USRP_PATH by yourself.\n";
const char kNoNameMessage[] =
    "Could not find the name of the current Mex-Function. You probably need to set the "
    "environment variable USRP_PATH by yourself.\n";
const char kNoPathMessage[] =
    "Could not extract the path of the current Mex-Function. You probably need to set the "
    "environment variable USRP_PATH by yourself.\n";

bool report(const char *message) {
  mexPrintf("%s", message);
  return false;
}

}  // namespace

bool setFirmwarePath() {
  namespace platform = firmware_platform;
  if (firmwarePathDone) return true;

  // The deliverables are installed side by side, so whichever is found first gives the folder.
  const void *module = nullptr;
  for (size_t k = 0; k < platform::kModuleNameCount && module == nullptr; ++k) {
    module = platform::findLoadedModule(platform::kModuleNames[k]);
  }
  if (module == nullptr) return report(kNoModuleMessage);

  char path[kPathBufferSize];
  std::memset(path, 0, sizeof path);
  const size_t length = platform::moduleFileName(module, path, sizeof path);
  if (length == 0 || length >= sizeof path) return report(kNoNameMessage);

  char *separator = std::strrchr(path, platform::kSeparator);
  if (separator == nullptr || separator == path) return report(kNoPathMessage);
  *separator = '\0';
  // A folder too long for its firmware path to fit the buffer cannot be used either.
  const size_t folderLength = static_cast<size_t>(separator - path);
  if (folderLength + std::strlen(platform::kFirmwareSuffix) >= sizeof path) {
    return report(kNoPathMessage);
  }
  std::strcat(path, platform::kFirmwareSuffix);

  if (!platform::setUsrpPath(path)) {
    mexPrintf("Could not set the environment variable USRP_PATH to '%s\t'.\n", path);
    return false;
  }
  firmwarePathDone = true;
  return true;
}

}  // namespace SimulinkOrvaneSetup
