// The stderr texts of the simulated libusrp.
#include "messages.h"

#include <cstdio>
#include <cstdlib>

namespace orvane {
namespace usrp_sim {
namespace detail {
namespace messages {

namespace {

// Being set is what counts: an empty value or 0 also turns the messages on. The environment is
// read at each call, so a change takes effect at once.
bool verbose() { return std::getenv("USRP_VERBOSE") != nullptr; }

const char *basicClass(Direction direction) {
  return direction == Direction::rx ? "usrp_basic_rx" : "usrp_basic_tx";
}

// Used for failures while a radio is being made, whereas basicClass names the class in end point
// failures.
const char *standardClass(Direction direction) {
  return direction == Direction::rx ? "usrp_standard_rx" : "usrp_standard_tx";
}

const char *imageType(ImageKind kind) {
  return kind == ImageKind::firmware ? "firmware" : "fpga bitstream";
}

// Includes the method name, since the length message starts with the call that was refused.
const char *transfer(Direction direction) {
  return direction == Direction::rx ? "usrp_basic_rx::read" : "usrp_basic_tx::write";
}

}  // namespace

void noSuchRadio(int which) { std::fprintf(stderr, "usrp: failed to find usrp[%d]\n", which); }

// Success is reported just in verbose mode. The failure messages below do not depend on it.
void imageLoaded(ImageKind kind, const std::string &path, bool alreadyLoaded) {
  if (verbose())
    std::fprintf(stderr, "usrp: %s %s %s.\n", imageType(kind), path.c_str(),
                 alreadyLoaded ? "already loaded" : "loaded successfully");
}

void imageNotFound(ImageKind kind, const std::string &name) {
  std::fprintf(stderr, "Can't find %s: %s\n", imageType(kind), name.c_str());
}

// Prints two lines, the reason first and then the general failure line, which loadFailed can also
// print alone.
void imageNotLoadable(ImageKind kind, const std::string &path, const std::string &reason) {
  std::fprintf(stderr, "%s: %s\n", path.c_str(), reason.c_str());
  loadFailed(kind, path);
}

void loadFailed(ImageKind kind, const std::string &path) {
  std::fprintf(stderr, "usrp: failed to load %s %s.\n", imageType(kind), path.c_str());
}

void commandInterfaceFailed() {
  std::fprintf(stderr, "open_nth_cmd_interface: open_cmd_interface failed\n");
}

// Two lines for one failure, both with the same number. The error text is written out and not
// taken from errno, so it reads the same on every system.
void interfaceBusy(Direction direction) {
  const int number = direction == Direction::rx ? 2 : 1;  // the USRP1's USB interface numbers
  std::fprintf(stderr, "usrp_open_interface:usb_claim_interface: failed interface %d\n", number);
  std::fprintf(stderr, "could not claim interface %d: Device or resource busy\n", number);
}

void makeStepFailed(Direction direction, const char *step) {
  std::fprintf(stderr, "%s: %s failed\n", standardClass(direction), step);
}

// The halfband filter decimates by a further 2, so with it the rate must be even and the upper
// limit doubles from 128 to 256.
void decimationRefused(bool halfband) {
  if (halfband)
    std::fprintf(stderr, "usrp_standard_rx::set_decim_rate: rate must be EVEN and in [4, 256]\n");
  else
    std::fprintf(stderr, "usrp_standard_rx::set_decim_rate: rate must be in [4, 128]\n");
}

void interpolationRefused() {
  std::fprintf(
      stderr, "usrp_standard_tx::set_interp_rate: rate must be in [4, 512] and a multiple of 4.\n");
}

// The \a rings the terminal bell, and the blank lines set the warning apart from other output.
void treatedAsBasic(Direction direction) {
  std::fprintf(stderr,
               "\n\aWarning: Treating daughterboard with invalid EEPROM contents as if it were a "
               "\"%s.\"\nWarning: This is almost certainly wrong...  Use appropriate "
               "burn-*-eeprom utility.\n\n",
               direction == Direction::rx ? "Basic Rx" : "Basic Tx");
}

// The action is a verb that completes the sentence, so it must fit between "failed to" and "end
// point".
void endpointFailed(Direction direction, const char *action) {
  std::fprintf(stderr, "%s: failed to %s end point\n", basicClass(direction), action);
}

// A lost device shows at different points: on receive when a finished transfer is collected, on
// transmit when one is submitted, which gives a second line from the caller.
void transferFailed(Direction direction) {
  if (direction == Direction::rx) {
    std::fprintf(stderr, "fusb::_reap: No such device\n");
  } else {
    std::fprintf(stderr, "fusb::_submit_urb: No such device\n_submit_urb failed\n");
  }
}

void readCompletedWithError() {
  // -EPROTO, what a USB host controller reports for a transfer the device garbled; the text
  // is fixed so that every build prints Linux's.
  std::fprintf(stderr, "fusb: (rd status -71) Protocol error\n");
}

void invalidLength(Direction direction, int len) {
  std::fprintf(stderr, "%s: invalid length = %d\n", transfer(direction), len);
}

// Just prints; the caller ends the process. The TV board passes its class name and the gain range
// of its table entry, and calls abort right afterwards.
void gainAssertionFailed(const char *board, float gain, float lowest, float highest) {
  std::fprintf(stderr,
               "%s::set_gain(%g): Assertion `(gain >= %g) && (gain <= %g)' failed: libusrp "
               "aborts the process here\n",
               board, static_cast<double>(gain), static_cast<double>(lowest),
               static_cast<double>(highest));
  // abort need not flush streams, so the text could be lost if stderr had been given a buffer.
  std::fflush(stderr);
}

// Prints the three arguments in the order of the call it names. An infinite target shows why the
// folding would not end: it stays infinite however often the rate is subtracted.
void foldWouldNotReturn(double target, double baseband, double fs) {
  std::fprintf(stderr,
               "usrp_standard_common::calc_dxc_freq(%g, %g, %g): libusrp folds the offset by "
               "repeated subtraction of the converter rate and would not return here; the "
               "simulated libusrp ends the process instead\n",
               target, baseband, fs);
  // Flushed for the same reason as the gain assertion: the process is about to end.
  std::fflush(stderr);
}

}  // namespace messages
}  // namespace detail
}  // namespace usrp_sim
}  // namespace orvane
