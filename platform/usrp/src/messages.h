// The lines the simulated libusrp prints on stderr in libusrp's place, one function each, so that
// its texts stand in one place. Where libusrp 3.3.0's own text is known, the stand-in prints it;
// the comment of each function says whose text it is (docs/usrp1.md lists what is known). The
// simulator's own reports (a bad configuration file, a handle used after its radio) are in
// registry.cpp.
#ifndef ORVANE_USRP_SRC_MESSAGES_H
#define ORVANE_USRP_SRC_MESSAGES_H

#include <string>

#include "orvane/usrp_sim.h"

namespace orvane {
namespace usrp_sim {
namespace detail {
namespace messages {

enum class ImageKind { firmware, fpga };

// libusrp's "usrp: failed to find usrp[N]", on every open of a number with no radio behind it.
void noSuchRadio(int which);
// Only with USRP_VERBOSE set: libusrp's "usrp: firmware PATH loaded successfully." and
// "usrp: fpga bitstream PATH already loaded." (and the other two).
void imageLoaded(ImageKind kind, const std::string &path, bool alreadyLoaded);

// libusrp's "Can't find firmware: NAME" / "Can't find fpga bitstream: NAME".
void imageNotFound(ImageKind kind, const std::string &name);
// The file was found but is not an image for this radio: "PATH: REASON" in the loader's place
// (the stand-in's wording), then loadFailed's line.
void imageNotLoadable(ImageKind kind, const std::string &path, const std::string &reason);
// libusrp's "usrp: failed to load firmware PATH." / "... fpga bitstream PATH.", no reason.
void loadFailed(ImageKind kind, const std::string &path);
// libusrp's line when the board of an earlier scan of the USB is no longer there.
void commandInterfaceFailed();
// The interface of that direction is claimed already (close to libusb-0.1's lines).
void interfaceBusy(Direction direction);
// A configuration step of make() failed: "set_format", "set_nchannels", ... as libusrp's
// constructors name it: "usrp_standard_rx: STEP failed" (usrp_standard_tx likewise).
void makeStepFailed(Direction direction, const char *step);
// libusrp's texts of the rate setters.
void decimationRefused(bool halfband);
void interpolationRefused();
// A board id without a class of its direction, taken as a Basic board: libusrp's warning, bell
// included, the same for every such id.
void treatedAsBasic(Direction direction);

// "start" or "stop" of the endpoint failed (libusrp's text).
void endpointFailed(Direction direction, const char *action);
// A bulk transfer of a radio that has left the USB: what libusrp's Linux libusb-0.1 layer prints
// as the kernel refuses the request with ENODEV, perror of the failed reap on receive and of the
// failed submit on transmit, which libusrp follows with "_submit_urb failed" (unconfirmed
// texts: docs/usrp1.md).
void transferFailed(Direction direction);
// A read whose bulk transfer completed with an error: libusrp's "fusb: (rd status N) TEXT".
void readCompletedWithError();
// libusrp's text for a length that is negative or not made of 512-byte packets.
void invalidLength(Direction direction, int len);

// Where libusrp itself would end or hang the process, the stand-in ends it with a line that
// says so (the caller aborts). A TV tuner's gain outside its range trips libusrp's assert:
// `board` is the class ("db_tv_rx", "db_dtt754", ...).
void gainAssertionFailed(const char *board, float gain, float lowest, float highest);
// calc_dxc_freq folds by repeated subtraction, which does not return for these numbers.
void foldWouldNotReturn(double target, double baseband, double fs);

}  // namespace messages
}  // namespace detail
}  // namespace usrp_sim
}  // namespace orvane

#endif
