// The lines the simulated libusrp prints on stderr in libusrp's place, one function each, so that
// its texts stand in one place. "Can't find firmware: NAME" and "Can't find fpga bitstream: NAME"
// are libusrp's own texts; the others are close to what libusrp prints, and where they are known
// to differ from libusrp 3.3.0 the comment gives the real text (docs/usrp1.md lists these
// differences). The simulator's own reports (a bad configuration file, a handle used after its
// radio) are in registry.cpp.
#ifndef ORVANE_USRP_SRC_MESSAGES_H
#define ORVANE_USRP_SRC_MESSAGES_H

#include <string>

#include "orvane/usrp_sim.h"

namespace orvane {
namespace usrp_sim {
namespace detail {
namespace messages {

enum class ImageKind { firmware, fpga };

// Only with USRP_VERBOSE set. libusrp prints "usrp: failed to find usrp[N]" on every attempt.
void noSuchRadio(int which);
// Only with USRP_VERBOSE set.
void imageLoaded(ImageKind kind, const std::string &path, bool alreadyLoaded);

void imageNotFound(ImageKind kind, const std::string &name);
// The file exists but is not an image for this radio.
void imageNotLoadable(ImageKind kind, const std::string &path, const std::string &reason);
// The interface of that direction is claimed already.
void interfaceBusy(Direction direction);
// A configuration step of make() failed: "set_format", "set_nchannels", ... libusrp prints
// "usrp_standard_rx: STEP failed" (usrp_standard_tx likewise).
void makeStepFailed(Direction direction, const char *step);
void decimationRefused(bool halfband);
void interpolationRefused();
// A board id without a class of its direction, taken as a Basic board. libusrp words its warning
// differently and rings the bell.
void treatedAsBasic(int dbid, int side, Direction direction);

// "start" or "stop" of the endpoint failed.
void endpointFailed(Direction direction, const char *action);
void invalidLength(Direction direction, int len);
// A read or write before start(). libusrp prints nothing: its endpoint just fails.
void notStarted(Direction direction);

}  // namespace messages
}  // namespace detail
}  // namespace usrp_sim
}  // namespace orvane

#endif
