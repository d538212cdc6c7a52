// A libusrp of the functions configure's check calls, built by run-libusrp-abi-test with the C++
// string ABI it asks for (-D_GLIBCXX_USE_CXX11_ABI=0 or 1): make() of a receiver, which finds no
// radio (and says so as libusrp does), a radio's subdevices and db_base::name().
#include <usrp/db_base.h>
#include <usrp/usrp_standard.h>

#include <cstdio>

usrp_standard_rx_sptr usrp_standard_rx::make(int which_board, unsigned int, int, int, int, int, int,
                                             const std::string, const std::string) {
  std::fprintf(stderr, "usrp: failed to find usrp[%d]\n", which_board);
  return usrp_standard_rx_sptr();
}

std::vector<db_base_sptr> usrp_basic::db(int) { return {}; }

std::string db_base::name() { return "Basic Rx"; }
