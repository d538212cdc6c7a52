# Which tests a build can have: one rule for every test, declared where the test is made.
#
#   SIMULATED_RADIO  the test drives the simulated USRP1 (orvane/usrp_sim.h, its YAML keys, its
#                    records and faults, its firmware placeholders); a build against the real
#                    libusrp or UHD (-DORVANE_RADIO=libusrp|uhd) has no simulator, so it leaves
#                    such a test out
#   REAL_LIBUSRP     the test checks what only a build against an installed libusrp shows; the
#                    default build leaves it out
#
# A test that declares neither is in every build: it runs on whatever radio library the build
# links, with no radio attached as far as it cares.

# orvane_test_fits(<var> [SIMULATED_RADIO] [REAL_LIBUSRP]): whether this build has such a test.
function(orvane_test_fits out)
  cmake_parse_arguments(ARG "SIMULATED_RADIO;REAL_LIBUSRP" "" "" ${ARGN})
  set(fits ON)
  if(ARG_SIMULATED_RADIO AND NOT ORVANE_SIMULATED_RADIO)
    set(fits OFF)
  endif()
  if(ARG_REAL_LIBUSRP AND NOT ORVANE_WITH_LIBUSRP)
    set(fits OFF)
  endif()
  set(${out} ${fits} PARENT_SCOPE)
endfunction()

# orvane_add_test_executable(NAME [SIMULATED_RADIO] [REAL_LIBUSRP] SOURCES src...): the test
# program NAME, when this build has such a test; otherwise no target NAME exists, and the caller's
# later commands on it are skipped with if(NOT TARGET NAME).
function(orvane_add_test_executable name)
  cmake_parse_arguments(ARG "SIMULATED_RADIO;REAL_LIBUSRP" "" "SOURCES" ${ARGN})
  set(needs "")
  foreach(need SIMULATED_RADIO REAL_LIBUSRP)
    if(ARG_${need})
      list(APPEND needs ${need})
    endif()
  endforeach()
  orvane_test_fits(fits ${needs})
  if(NOT fits)
    message(STATUS "${name}: needs ${needs}, not part of this build")
    return()
  endif()
  add_executable(${name} ${ARG_SOURCES})
endfunction()
