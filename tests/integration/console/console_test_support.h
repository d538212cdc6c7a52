// What the console tests share: the copies of the process's original standard streams, taken by
// main before any test redirects them.
#ifndef ORVANE_TESTS_CONSOLE_CONSOLE_TEST_SUPPORT_H
#define ORVANE_TESTS_CONSOLE_CONSOLE_TEST_SUPPORT_H

#include "standard_streams.h"

namespace orvane_test {
const SavedStreams &savedStreams();
}

#endif
