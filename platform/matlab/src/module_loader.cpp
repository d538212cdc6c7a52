// The module loader of the emulated host: the POSIX half over dlopen, the Windows half over
// LoadLibraryExW.
#include "module_loader.h"

#include <sys/stat.h>
#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif

#include <algorithm>

namespace orvane::host::detail {

#if defined(_WIN32)
namespace {

std::string systemMessage(DWORD code) {
  char *text = nullptr;
  DWORD n = FormatMessageA(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<char *>(&text), 0, nullptr);
  std::string message = n > 0 ? std::string(text, n) : "error " + std::to_string(code);
  if (text != nullptr) LocalFree(text);
  while (!message.empty() && (message.back() == '\n' || message.back() == '\r')) message.pop_back();
  return message;
}

// The path in Windows' spelling; one of MAX_PATH characters or more is reached only in its
// extended form ("\\?\" before a full path), through the wide functions (the ANSI ones stop at
// MAX_PATH).
std::wstring widePath(const std::string &path) {
  std::string windowsPath = path;
  std::replace(windowsPath.begin(), windowsPath.end(), '/', '\\');
  const bool full = windowsPath.size() > 2 && windowsPath[1] == ':' && windowsPath[2] == '\\';
  if (windowsPath.size() >= MAX_PATH && full) windowsPath = "\\\\?\\" + windowsPath;
  const int n = MultiByteToWideChar(CP_ACP, 0, windowsPath.c_str(), -1, nullptr, 0);
  if (n <= 0) return std::wstring();
  std::wstring wide(static_cast<size_t>(n), L'\0');
  if (MultiByteToWideChar(CP_ACP, 0, windowsPath.c_str(), -1, &wide[0], n) != n)
    return std::wstring();
  wide.resize(static_cast<size_t>(n - 1));
  return wide;
}

}  // namespace

bool isRegularFile(const std::string &path) {
  const std::wstring wide = widePath(path);
  if (wide.empty()) return false;
  const DWORD attributes = GetFileAttributesW(wide.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

void *openModule(const std::string &path, std::string *why) {
  // The module's own folder is searched for the DLLs it imports, as MATLAB loads MEX files.
  const std::wstring wide = widePath(path);
  HMODULE module =
      wide.empty() ? nullptr : LoadLibraryExW(wide.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
  if (module == nullptr) *why = systemMessage(GetLastError());
  return reinterpret_cast<void *>(module);
}

void *moduleSymbol(void *handle, const char *name) {
  return reinterpret_cast<void *>(GetProcAddress(static_cast<HMODULE>(handle), name));
}

void closeModule(void *handle) { FreeLibrary(static_cast<HMODULE>(handle)); }
#else
bool isRegularFile(const std::string &path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

void *openModule(const std::string &path, std::string *why) {
  void *handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    const char *text = ::dlerror();
    *why = text != nullptr ? text : "cannot be loaded";
  }
  return handle;
}

void *moduleSymbol(void *handle, const char *name) { return ::dlsym(handle, name); }

void closeModule(void *handle) { ::dlclose(handle); }
#endif

}  // namespace orvane::host::detail
