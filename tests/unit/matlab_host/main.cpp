// Entry of the host tests: points the host at the shared MEX folder. Death tests re-execute the
// program, so that the host in the child starts on the child's main thread with its own stderr.
#include <gtest/gtest.h>

#include "orvane/matlab_host.h"

int main(int argc, char **argv) {
  ::testing::InitGoogleTest(&argc, argv);
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  orvane::host::setMexFolder(ORVANE_MEX_DIR);
  return RUN_ALL_TESTS();
}
