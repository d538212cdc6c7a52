// Image names through libusrp's environment variables, and what is said after a failed open.
#include "image_environment.h"

#include <sys/stat.h>
#if defined(_WIN32)
#include <io.h>
#else
#include <unistd.h>
#endif

#include <cstdio>
#include <cstdlib>

namespace {

// An empty value: an empty variable, or on Windows, which cannot hold one, no variable.
bool setVariable(const char *name, const std::string &value) {
#if defined(_WIN32)
  return _putenv_s(name, value.c_str()) == 0;
#else
  return setenv(name, value.c_str(), 1) == 0;
#endif
}

void unsetVariable(const char *name) {
#if defined(_WIN32)
  _putenv_s(name, "");
#else
  unsetenv(name);
#endif
}

}  // namespace

ImageNamesInEnvironment::ImageNamesInEnvironment(const std::string &fpgaFileName,
                                                 const std::string &firmwareFileName) {
  fpga_.name = "USRP_FPGA";
  firmware_.name = "USRP_FIRMWARE";
  hand(fpga_, fpgaFileName);
  hand(firmware_, firmwareFileName);
}

ImageNamesInEnvironment::~ImageNamesInEnvironment() {
  restore(firmware_);
  restore(fpga_);
}

void ImageNamesInEnvironment::hand(Variable &variable, const std::string &fileName) {
  if (fileName.empty()) return;
  if (const char *value = std::getenv(variable.name)) {
    variable.wasSet = true;
    variable.previous = value;
  }
  if (setVariable(variable.name, fileName)) {
    variable.changed = true;
  } else {
    variable.argument = fileName;
  }
}

void ImageNamesInEnvironment::restore(const Variable &variable) {
  if (!variable.changed) return;
  // An empty variable counts as unset for libusrp, so where Windows cannot put one back it still
  // goes back to what libusrp saw before.
  if (variable.wasSet) {
    setVariable(variable.name, variable.previous);
  } else {
    unsetVariable(variable.name);
  }
}

std::string noRadioHint(int radioNumber) {
#if defined(ORVANE_RADIO_UHD)
  return "If USRP " + std::to_string(radioNumber) +
         " is plugged in: check that ORVANE_UHD_DEVICES names it (UHD device arguments, ';' "
         "between radios), or that uhd_find_devices lists it.\n";
#else
  return "If USRP " + std::to_string(radioNumber) +
         " is plugged in, check its USB cable: libusrp looks for radios once, when the first "
         "block or dialog opens one, so a radio plugged in after that is found only after clear "
         "orvane_rx orvane_tx orvane_setup.\n";
#endif
}

// libusrp's data folder, where its install put the images: that of the library the modules are
// built against, in a header the build writes; without one, that of a libusrp installed in /usr.
#if defined(__has_include)
#if __has_include("orvane_libusrp_data_dir.h")
#include "orvane_libusrp_data_dir.h"
#endif
#endif
#if !defined(ORVANE_LIBUSRP_DATA_DIR)
#define ORVANE_LIBUSRP_DATA_DIR "/usr/share/usrp"
#endif

std::vector<ImageFolder> imageFolders(int revision) {
  std::vector<ImageFolder> folders;
#if !defined(ORVANE_RADIO_UHD)
  const std::string rev = "/rev" + std::to_string(revision) + "/";
  if (const char *path = std::getenv("USRP_PATH")) folders.push_back({path + rev, "USRP_PATH"});
  folders.push_back({ORVANE_LIBUSRP_DATA_DIR + rev, "libusrp's data folder"});
  folders.push_back({"/usr/local/share/usrp" + rev, "libusrp's last folder"});
#else
  (void)revision;
#endif
  return folders;
}

namespace {

std::string imageName(const std::string &given, const char *variable, const char *standard) {
  if (!given.empty()) return given;
  const char *value = std::getenv(variable);
  return value != nullptr && *value != '\0' ? value : standard;
}

bool isFolder(const std::string &path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && (st.st_mode & S_IFMT) == S_IFDIR;
}

// The highest revision the low byte of bcdDevice can give.
constexpr int kLastRevision = 255;
// Production boards.
constexpr int kUsualRevision = 4;

}  // namespace

std::string fpgaImageName(const std::string &fpgaFileName) {
  return imageName(fpgaFileName, "USRP_FPGA", "std_2rxhb_2tx.rbf");
}
std::string firmwareImageName(const std::string &firmwareFileName) {
  return imageName(firmwareFileName, "USRP_FIRMWARE", "std.ihx");
}

bool imageIsThere(const std::string &path) {
#if defined(_WIN32)
  return ::_access(path.c_str(), 4) == 0;
#else
  return ::access(path.c_str(), R_OK) == 0;
#endif
}

std::string openFailureReport(int radioNumber, const std::string &fpgaFileName,
                              const std::string &firmwareFileName) {
#if defined(ORVANE_RADIO_UHD)
  // UHD finds its own images: no folder of libusrp's has a say.
  return noRadioHint(radioNumber);
#endif
  const std::string names[] = {firmwareImageName(firmwareFileName), fpgaImageName(fpgaFileName)};
  std::string lines;
  for (int revision = 0; revision <= kLastRevision; ++revision) {
    const std::vector<ImageFolder> folders = imageFolders(revision);
    bool looked = revision == kUsualRevision;
    for (const ImageFolder &folder : folders) looked = looked || isFolder(folder.path);
    if (!looked) continue;
    // A revision whose every image is found somewhere is not why the radio did not open.
    bool missing = false;
    for (const std::string &name : names) {
      bool found = false;
      for (const ImageFolder &folder : folders) found = found || imageIsThere(folder.path + name);
      missing = missing || !found;
    }
    if (!missing) continue;
    for (const ImageFolder &folder : folders) {
      std::string line = "libusrp looks for the images of a revision " + std::to_string(revision) +
                         " board in " + folder.path + " (" + folder.role + "):";
      const char *separator = " ";
      for (const std::string &name : names) {
        line += separator + name + (imageIsThere(folder.path + name) ? " is there" : " is missing");
        separator = ", ";
      }
      if (!isFolder(folder.path)) line += " (no such folder)";
      lines += line + ".\n";
    }
  }
  return lines.empty() ? noRadioHint(radioNumber) : lines;
}

void printOpenFailureReport(int radioNumber, const std::string &fpgaFileName,
                            const std::string &firmwareFileName) {
  std::fputs(openFailureReport(radioNumber, fpgaFileName, firmwareFileName).c_str(), stderr);
  std::fflush(stderr);
}
