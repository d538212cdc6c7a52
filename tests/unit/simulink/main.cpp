// Entry of the Simulink tests: points the host at the shared MEX folder with the probe modules.
#include <gtest/gtest.h>

#include "orvane/matlab_host.h"

int main(int argc, char **argv) {
  ::testing::InitGoogleTest(&argc, argv);
  orvane::host::setMexFolder(ORVANE_MEX_DIR);
  return RUN_ALL_TESTS();
}
