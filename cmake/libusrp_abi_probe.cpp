// Configure's check of the libusrp found (cmake/OrvaneLibusrp.cmake): links against it and runs.
// make() takes its image names as std::string and db_base::name() returns one, so against a
// libusrp built for the other C++ string ABI of libstdc++ this program does not link, as the
// modules (shared objects, which may keep symbols unresolved) would not load. The radio number
// has no radio behind it, so make() only looks and returns an empty handle; no radio is touched.
#include <usrp/db_base.h>
#include <usrp/usrp_standard.h>

#include <cstdio>
#include <string>

int main() {
  const int absentRadio = 1023;
  usrp_standard_rx_sptr radio = usrp_standard_rx::make(absentRadio, 256);
  std::string name;
  if (radio && !radio->db(0).empty()) name = radio->db(0)[0]->db_base::name();
  std::printf("libusrp answered: %s\n", radio ? name.c_str() : "no radio");
  return 0;
}
