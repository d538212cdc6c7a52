// Loads every file of a folder (the installed toolbox's mex/: the modules and the libraries
// beside them) with all its symbols bound at once, as MATLAB loads a MEX file (RTLD_NOW), and
// says which file does not load and why, as the dynamic loader puts it (for instance
// "undefined symbol: _ZN7db_base4nameB5cxx11Ev" for a module linked against a libusrp of the
// other C++ string ABI, which links but never loads). The libraries the modules take from MATLAB
// (the emulated host's) must be on LD_LIBRARY_PATH.
//
//   bind_all_symbols FOLDER
// Exit status: 0 when every file loaded, 1 when one did not, 2 for a bad call.
#include <dlfcn.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

int main(int argc, char **argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: bind_all_symbols FOLDER\n");
    return 2;
  }
  std::error_code error;
  std::vector<std::string> files;
  for (const auto &entry : std::filesystem::directory_iterator(argv[1], error))
    if (entry.is_regular_file()) files.push_back(entry.path().string());
  if (error) {
    std::fprintf(stderr, "bind_all_symbols: %s: %s\n", argv[1], error.message().c_str());
    return 2;
  }
  std::sort(files.begin(), files.end());
  int failures = 0;
  for (const std::string &file : files) {
    if (dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL) == nullptr) {
      std::printf("%s does not load with every symbol bound: %s\n", file.c_str(), dlerror());
      ++failures;
    }
  }
  std::printf("bind_all_symbols: %zu files, %d do not load\n", files.size(), failures);
  return failures > 0 ? 1 : 0;
}
