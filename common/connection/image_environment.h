// How the connections hand image names to libusrp, and what they add when it opens no radio.
//
// libusrp's make copies a firmware or FPGA image name argument into a temporary string and reads
// it after that string is gone (3.2 and 3.3 alike): a name of more than 15 bytes, such as the
// standard bitstream std_2rxhb_2tx.rbf, reaches the lookup as freed memory and the radio does not
// open. An empty argument makes libusrp read USRP_FIRMWARE / USRP_FPGA with getenv instead, and
// that text stays valid, so the names go through those variables.
#ifndef ORVANE_COMMON_CONNECTION_IMAGE_ENVIRONMENT_H
#define ORVANE_COMMON_CONNECTION_IMAGE_ENVIRONMENT_H

#include <string>
#include <vector>

// While it lives, USRP_FPGA and USRP_FIRMWARE hold the names given; an empty name leaves its
// variable as it is (libusrp's default, or the user's variable, as with an empty argument). The
// destructor puts back what was there, an unset variable included. fpga() and firmware() are
// what to pass to make: "" for a name now in the environment, the name itself in the unlikely
// case that the variable could not be set.
class ImageNamesInEnvironment {
 public:
  ImageNamesInEnvironment(const std::string &fpgaFileName, const std::string &firmwareFileName);
  ~ImageNamesInEnvironment();
  ImageNamesInEnvironment(const ImageNamesInEnvironment &) = delete;
  ImageNamesInEnvironment &operator=(const ImageNamesInEnvironment &) = delete;

  const std::string &fpga() const { return fpga_.argument; }
  const std::string &firmware() const { return firmware_.argument; }

 private:
  struct Variable {
    const char *name;
    std::string argument;
    bool changed = false;  // set here: restore in the destructor
    bool wasSet = false;   // what was there before
    std::string previous;
  };
  static void hand(Variable &variable, const std::string &fileName);
  static void restore(const Variable &variable);

  Variable fpga_, firmware_;
};

// A folder libusrp looks in for an image of a board of hardware revision r, in its order:
// $USRP_PATH/rev<r>/ (when USRP_PATH is set, even empty), libusrp's own data folder
// (<prefix>/share/usrp/rev<r>/), then /usr/local/share/usrp/rev<r>/. `path` ends in '/' and is
// written as libusrp writes it, so that path + name is what it tries; `role` says which of the
// three it is. Over UHD, which has images of its own, the list is empty.
struct ImageFolder {
  std::string path;
  const char *role;
};
std::vector<ImageFolder> imageFolders(int revision);
// The image names libusrp looks up for these arguments of a block (empty: USRP_FPGA /
// USRP_FIRMWARE when set and not empty, else std_2rxhb_2tx.rbf / std.ihx).
std::string fpgaImageName(const std::string &fpgaFileName);
std::string firmwareImageName(const std::string &firmwareFileName);
// Whether libusrp takes path as an image: readable, as its lookup tests it.
bool imageIsThere(const std::string &path);

// What is printed on stderr (which the console carries to the command window) after libusrp's
// own lines when a radio does not open. The radio's hardware revision is not known then, so
// each revision with a rev<r>/ folder in one of libusrp's folders (and revision 4, that of
// production boards) is looked at:
// - when an image is found in none of the folders of a revision, one line per folder of that
//   revision, in libusrp's order, saying which images are there;
// - otherwise the failure was not an image's, most likely no radio at all: one line, the hint
//   of noRadioHint. libusrp built with libusb-0.1 (Linux's default, and the only choice on
//   Windows and in the 3.2 series) looks at the USB once per process, so a radio plugged in
//   after the first open stays unseen until the radio modules are cleared.
std::string noRadioHint(int radioNumber);
std::string openFailureReport(int radioNumber, const std::string &fpgaFileName,
                              const std::string &firmwareFileName);
void printOpenFailureReport(int radioNumber, const std::string &fpgaFileName,
                            const std::string &firmwareFileName);

#endif
