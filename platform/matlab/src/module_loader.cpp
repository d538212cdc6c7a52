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
#include <cctype>
#include <cstdint>
#include <vector>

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

// The bytes of a file, or none when it cannot be read.
std::vector<unsigned char> fileBytes(const std::wstring &path) {
  std::vector<unsigned char> bytes;
  HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return bytes;
  LARGE_INTEGER size;
  if (GetFileSizeEx(file, &size) && size.QuadPart > 0 && size.QuadPart < (1LL << 30)) {
    bytes.resize(static_cast<size_t>(size.QuadPart));
    DWORD read = 0;
    if (!ReadFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &read, nullptr) ||
        read != bytes.size())
      bytes.clear();
  }
  CloseHandle(file);
  return bytes;
}

uint32_t readLittle(const std::vector<unsigned char> &b, size_t at, size_t width) {
  uint32_t value = 0;
  if (at + width > b.size()) return 0;
  for (size_t k = width; k-- > 0;) value = (value << 8) | b[at + k];
  return value;
}

// The DLL names of a PE file's import directory; none for a file that is not one.
std::vector<std::string> importedDlls(const std::vector<unsigned char> &b) {
  std::vector<std::string> names;
  if (b.size() < 64 || b[0] != 'M' || b[1] != 'Z') return names;
  const size_t pe = readLittle(b, 0x3c, 4);
  if (readLittle(b, pe, 4) != 0x00004550) return names;  // "PE\0\0"
  const size_t sections = readLittle(b, pe + 6, 2);
  const size_t optionalSize = readLittle(b, pe + 20, 2);
  const size_t optional = pe + 24;
  const bool plus = readLittle(b, optional, 2) == 0x20b;
  const size_t directories = optional + (plus ? 112 : 96);
  if (readLittle(b, directories - 4, 4) < 2) return names;
  const uint32_t importRva = readLittle(b, directories + 8, 4);
  if (importRva == 0) return names;
  const size_t table = optional + optionalSize;
  auto offsetOf = [&](uint32_t rva, size_t *offset) {
    for (size_t k = 0; k < sections; ++k) {
      const size_t entry = table + k * 40;
      const uint32_t size = std::max(readLittle(b, entry + 8, 4), readLittle(b, entry + 16, 4));
      const uint32_t start = readLittle(b, entry + 12, 4);
      if (rva >= start && rva < start + size) {
        *offset = rva - start + readLittle(b, entry + 20, 4);
        return true;
      }
    }
    return false;
  };
  size_t at = 0;
  if (!offsetOf(importRva, &at)) return names;
  for (; at + 20 <= b.size(); at += 20) {
    const uint32_t nameRva = readLittle(b, at + 12, 4);
    if (nameRva == 0) break;
    size_t offset = 0;
    if (!offsetOf(nameRva, &offset)) break;
    std::string name;
    while (offset < b.size() && b[offset] != 0) name += static_cast<char>(b[offset++]);
    names.push_back(name);
  }
  return names;
}

std::string lowerCase(std::string text) {
  for (char &c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// Where Windows would find DLL `name` for a module of `folder`: "" when it is loaded already or
// is one of Windows' API sets, the file beside the module or on the search path, or nothing.
bool locateDll(const std::string &folder, const std::string &name, std::string *where) {
  where->clear();
  const std::string lower = lowerCase(name);
  if (lower.rfind("api-ms-", 0) == 0 || lower.rfind("ext-ms-", 0) == 0) return true;
  if (GetModuleHandleA(name.c_str()) != nullptr) return true;
  const std::string beside = folder + "\\" + name;
  const DWORD attributes = GetFileAttributesA(beside.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
    *where = beside;
    return true;
  }
  char found[MAX_PATH];
  const DWORD n = SearchPathA(nullptr, name.c_str(), nullptr, MAX_PATH, found, nullptr);
  if (n > 0 && n < MAX_PATH) {
    *where = found;
    return true;
  }
  return false;
}

// The DLLs that `file` needs, directly or through the DLLs it finds, that are nowhere to be
// found, each with the file that imports it.
void findMissingDlls(const std::string &folder, const std::string &file, int depth,
                     std::vector<std::string> *visited, std::string *missing) {
  const std::string::size_type slash = file.find_last_of("\\/");
  const std::string fileName = slash == std::string::npos ? file : file.substr(slash + 1);
  for (const std::string &name : importedDlls(fileBytes(widePath(file)))) {
    const std::string lower = lowerCase(name);
    if (std::find(visited->begin(), visited->end(), lower) != visited->end()) continue;
    visited->push_back(lower);
    std::string where;
    if (!locateDll(folder, name, &where)) {
      *missing += (missing->empty() ? "" : ", ") + name + " (imported by " + fileName + ")";
    } else if (!where.empty() && depth < 8) {
      findMissingDlls(folder, where, depth + 1, visited, missing);
    }
  }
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
  if (module == nullptr) {
    const DWORD code = GetLastError();
    *why = systemMessage(code);
    // Windows does not say which module it could not find: the import tables do.
    if (code == ERROR_MOD_NOT_FOUND) {
      std::string windowsPath = path;
      std::replace(windowsPath.begin(), windowsPath.end(), '/', '\\');
      const std::string::size_type slash = windowsPath.find_last_of('\\');
      const std::string folder =
          slash == std::string::npos ? std::string(".") : windowsPath.substr(0, slash);
      std::vector<std::string> visited;
      std::string missing;
      findMissingDlls(folder, windowsPath, 0, &visited, &missing);
      if (!missing.empty()) *why += " Missing: " + missing + ".";
    }
  }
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
