// Image names through libusrp's environment variables, and the hint after a failed open.
#include "image_environment.h"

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
         " is plugged in: libusrp looks for radios once, when the first block or dialog opens "
         "one, so plug the radio in before that, or type clear orvane_rx orvane_tx orvane_setup "
         "and try again.\n";
#endif
}

void printNoRadioHint(int radioNumber) {
  std::fputs(noRadioHint(radioNumber).c_str(), stderr);
  std::fflush(stderr);
}
