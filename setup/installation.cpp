// What orvane_check asks of the modules: the radio library they were built against, the images a
// block may ask for, and the radios attached. None of these reads or writes the model.
#include <string>
#include <vector>

#include "board_inventory.h"
#include "dialog_functions.h"
#include "usrp1.h"

#if defined(ORVANE_RADIO_UHD)
#include <uhd/version.hpp>
#endif

using SimulinkOrvaneSetup::OwnedArray;

// A definition's value as text: the build passes versions as bare words (3.3.0).
#define ORVANE_SETUP_TEXT_OF(x) #x
#define ORVANE_SETUP_TEXT(x) ORVANE_SETUP_TEXT_OF(x)

namespace OrvaneSetupMexFcn {

namespace {

// The names of the definitions the build gives (setup/CMakeLists.txt, build_orvane's radio steps).
#if defined(ORVANE_LIBUSRP_VERSION)
const char kLibusrpVersion[] = ORVANE_SETUP_TEXT(ORVANE_LIBUSRP_VERSION);
#else
const char kLibusrpVersion[] = "";
#endif
#if defined(ORVANE_UHD_VERSION)
const char kUhdVersion[] = ORVANE_SETUP_TEXT(ORVANE_UHD_VERSION);
#else
const char kUhdVersion[] = "";
#endif
#if defined(ORVANE_VERSION)
const char kOrvaneVersion[] = ORVANE_SETUP_TEXT(ORVANE_VERSION);
#else
const char kOrvaneVersion[] = "";
#endif

std::string radioLibraryText() {
#if defined(ORVANE_RADIO_UHD)
  std::string text = "UHD " + uhd::get_version_string() + " (through orvane's layer over UHD";
  if (kUhdVersion[0] != '\0') text += std::string(", built against UHD ") + kUhdVersion;
  return text + ")";
#elif defined(ORVANE_RADIO_LIBUSRP)
  if (kLibusrpVersion[0] == '\0') return "libusrp (version unknown to the build)";
  return std::string("libusrp ") + kLibusrpVersion;
#elif defined(ORVANE_RADIO_SIMULATED)
  std::string text = "the simulated USRP1";
  if (kOrvaneVersion[0] != '\0') text += std::string(" of orvane ") + kOrvaneVersion;
  return text + " (no radio hardware)";
#else
  return "unknown (the build named no radio library)";
#endif
}

std::vector<std::string> imageNames() {
#if defined(ORVANE_RADIO_UHD)
  // UHD loads the images of its own radios (UHD_IMAGES_DIR); the folder beside mex/ is not used.
  return {};
#else
  // libusrp's default firmware and FPGA image, and the FPGA image of four receive channels that
  // a configuration block names for them.
  return {"std.ihx", "std_2rxhb_2tx.rbf", "std_4rx_0tx.rbf"};
#endif
}

}  // namespace

void RadioLibrary(int nlhs, mxArray *plhs[], int nrhs, const mxArray *prhs[]) {
  plhs[0] = mxCreateString(radioLibraryText().c_str());
}

void ImageNames(int nlhs, mxArray *plhs[], int nrhs, const mxArray *prhs[]) {
  const std::vector<std::string> names = imageNames();
  OwnedArray cell(mxCreateCellMatrix(1, names.size()));
  for (size_t k = 0; k < names.size(); ++k)
    mxSetCell(cell.get(), k, mxCreateString(names[k].c_str()));
  plhs[0] = cell.release();
}

void AttachedRadios(int nlhs, mxArray *plhs[], int nrhs, const mxArray *prhs[]) {
  // libusrp numbers the radios it finds from 0 without gaps: the first that does not open ends
  // the list.
  struct Radio {
    int number;
    std::string serial;
    DaughterboardTexts daughterboards;
  };
  std::vector<Radio> radios;
  for (int radio = usrp1::kLowestRadioNumber; radio <= usrp1::kHighestRadioNumber; ++radio) {
    std::string serial;
    if (!readSerialNumber(radio, serial)) break;
    radios.push_back({radio, serial, describeDaughterboards(radio)});
  }
  const char *fields[] = {"number", "serial_number", "daughterboards_rx", "daughterboards_tx"};
  OwnedArray list(mxCreateStructMatrix(radios.size(), 1, 4, fields));
  for (size_t k = 0; k < radios.size(); ++k) {
    mxSetField(list.get(), k, "number", mxCreateDoubleScalar(radios[k].number));
    mxSetField(list.get(), k, "serial_number", mxCreateString(radios[k].serial.c_str()));
    mxSetField(list.get(), k, "daughterboards_rx",
               mxCreateString(radios[k].daughterboards.receive.c_str()));
    mxSetField(list.get(), k, "daughterboards_tx",
               mxCreateString(radios[k].daughterboards.transmit.c_str()));
  }
  plhs[0] = list.release();
}

}  // namespace OrvaneSetupMexFcn
