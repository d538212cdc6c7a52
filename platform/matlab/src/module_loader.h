// Loading MEX modules as MATLAB does on each system: dlopen on POSIX, LoadLibraryEx on Windows
// (the module's own folder searched for the DLLs it imports, long paths in their extended form).
#ifndef ORVANE_MATLAB_SRC_MODULE_LOADER_H
#define ORVANE_MATLAB_SRC_MODULE_LOADER_H

#include <string>

namespace orvane::host::detail {

// Whether `path` names a regular file (not a folder).
bool isRegularFile(const std::string &path);
// The loaded module, or nullptr with the system's reason in `why`.
void *openModule(const std::string &path, std::string *why);
// The address of an exported symbol, or nullptr.
void *moduleSymbol(void *handle, const char *name);
void closeModule(void *handle);

}  // namespace orvane::host::detail

#endif
