// What the halves of the POSIX console share beyond console_platform.h.
#ifndef ORVANE_CONSOLE_POSIX_H
#define ORVANE_CONSOLE_POSIX_H

namespace OrvaneConsole {
namespace platform {

// Keeps this module mapped after the host unloads it: for a drain that outlives the teardown, and
// for a signal handler that other code may still call on its way to the next one.
void keepModuleLoaded();

}  // namespace platform
}  // namespace OrvaneConsole

#endif
