// Entry of the Simulink tests: points the host at the shared MEX folder with the probe modules, and
// loads the orvane blocks' library file from beside it now, since some tests point the host at
// folders of their own.
#include <gtest/gtest.h>

#include "orvane/matlab_host.h"
#include "orvane/simulink.h"

int main(int argc, char **argv) {
  ::testing::InitGoogleTest(&argc, argv);
  orvane::host::setMexFolder(ORVANE_MEX_DIR);
  orvane::simulink::loadBlockLibrary(ORVANE_MEX_DIR "/../library/orvane_lib.yaml");
  return RUN_ALL_TESTS();
}
