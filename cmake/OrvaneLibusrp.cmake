# The real libusrp (GNU Radio 3.2 or 3.3) as orvane_usrp, for -DORVANE_WITH_LIBUSRP=ON.
#
# Found with pkg-config's module "usrp", through PKG_CONFIG_PATH or, for a libusrp that
# pkg-config does not know, the prefix it is installed in: -DORVANE_LIBUSRP_PREFIX=<prefix>.
# libusrp's headers include libusb's (usrp_basic.h through usrp/libusb_types.h), and its module
# requires libusb's: libusb-0.1 (pkg-config module libusb; Debian libusb-dev) or, for a libusrp
# configured for it, libusb-1.0 (Debian libusb-1.0-0-dev).
#
# Both header layouts: libusrp 3.3 installs <includedir>/usrp/usrp_standard.h, which the
# deliverables' #include <usrp/usrp_standard.h> finds as it stands; the 3.2 series installed the
# same headers flat in <includedir>, for which a generated folder of forwarding headers,
# <build>/libusrp/include/usrp/, keeps those includes working.
#
# For the rest of the build (cache, so every folder sees them):
#   ORVANE_LIBUSRP_VERSION        the module's version
#   ORVANE_LIBUSRP_HEADER_LAYOUT  "usrp-folder" (3.3) or "flat" (3.2)
#   ORVANE_LIBUSRP_DATA_DIR       libusrp's own data folder, <prefix>/share/usrp
#   ORVANE_LIBUSRP_FIRMWARE_DIR   <data folder>/rev4 when it holds libusrp's default images
#                                 (std.ihx, std_2rxhb_2tx.rbf), else empty

set(ORVANE_LIBUSRP_PREFIX "" CACHE PATH
    "Prefix of an installed libusrp that pkg-config does not find by itself")
find_package(PkgConfig REQUIRED)

if(ORVANE_LIBUSRP_PREFIX)
  if(CMAKE_HOST_WIN32)
    set(separator "\\;")
  else()
    set(separator ":")
  endif()
  set(folders "")
  foreach(folder lib/pkgconfig lib64/pkgconfig lib/${CMAKE_LIBRARY_ARCHITECTURE}/pkgconfig
                 share/pkgconfig)
    string(APPEND folders "${ORVANE_LIBUSRP_PREFIX}/${folder}${separator}")
  endforeach()
  set(ENV{PKG_CONFIG_PATH} "${folders}$ENV{PKG_CONFIG_PATH}")
endif()

pkg_check_modules(LIBUSRP QUIET IMPORTED_TARGET usrp)
if(NOT LIBUSRP_FOUND)
  execute_process(COMMAND ${PKG_CONFIG_EXECUTABLE} --print-errors --exists usrp
                  ERROR_VARIABLE reason OUTPUT_QUIET)
  string(STRIP "${reason}" reason)
  message(FATAL_ERROR
    "ORVANE_WITH_LIBUSRP: pkg-config has no usable module 'usrp': ${reason}\n"
    "Install libusrp (GNU Radio 3.2 or 3.3) with libusb's development files (Debian: "
    "libusb-dev), and point the build at it: PKG_CONFIG_PATH=<prefix>/lib/pkgconfig, or "
    "-DORVANE_LIBUSRP_PREFIX=<prefix>.")
endif()

pkg_get_variable(libusrp_includedir usrp includedir)
pkg_get_variable(libusrp_prefix usrp prefix)
set(layout "")
foreach(folder IN LISTS libusrp_includedir LIBUSRP_INCLUDE_DIRS)
  if(EXISTS ${folder}/usrp/usrp_standard.h)
    set(layout usrp-folder)
  elseif(EXISTS ${folder}/usrp_standard.h)
    set(layout flat)
    set(flat_folder ${folder})
  endif()
  if(layout)
    break()
  endif()
endforeach()
if(NOT layout)
  message(FATAL_ERROR "ORVANE_WITH_LIBUSRP: libusrp ${LIBUSRP_VERSION} has no usrp_standard.h in "
                      "${libusrp_includedir} (neither in usrp/ nor flat)")
endif()

find_package(Boost REQUIRED)
add_library(orvane_usrp INTERFACE)
target_link_libraries(orvane_usrp INTERFACE PkgConfig::LIBUSRP Boost::headers)

if(layout STREQUAL "flat")
  # <usrp/NAME> for each public header of libusrp the folder holds, as the 3.3 layout has it.
  set(forwarding ${CMAKE_BINARY_DIR}/libusrp/include)
  file(REMOVE_RECURSE ${forwarding})
  foreach(name usrp_standard.h usrp_basic.h db_base.h usrp_subdev_spec.h usrp_tune_result.h
               usrp_prims.h usrp_dbid.h usrp_slots.h)
    if(EXISTS ${flat_folder}/${name})
      file(WRITE ${forwarding}/usrp/${name}
           "// Generated: libusrp's ${name}, installed flat as the 3.2 series did.\n"
           "#include \"${flat_folder}/${name}\"\n")
    endif()
  endforeach()
  target_include_directories(orvane_usrp SYSTEM INTERFACE ${forwarding})
endif()

set(data_dir ${libusrp_prefix}/share/usrp)
set(firmware_dir "")
if(EXISTS ${data_dir}/rev4/std.ihx AND EXISTS ${data_dir}/rev4/std_2rxhb_2tx.rbf)
  set(firmware_dir ${data_dir}/rev4)
endif()
set(ORVANE_LIBUSRP_VERSION "${LIBUSRP_VERSION}" CACHE INTERNAL "libusrp's version")
set(ORVANE_LIBUSRP_HEADER_LAYOUT ${layout} CACHE INTERNAL "how libusrp's headers are installed")
set(ORVANE_LIBUSRP_DATA_DIR ${data_dir} CACHE INTERNAL "libusrp's data folder")
set(ORVANE_LIBUSRP_FIRMWARE_DIR "${firmware_dir}" CACHE INTERNAL
    "libusrp's folder of firmware and FPGA images, empty when it has none")
if(firmware_dir)
  set(images "images in ${firmware_dir}")
else()
  set(images "no images in ${data_dir}/rev4")
endif()
message(STATUS "libusrp ${LIBUSRP_VERSION}: headers ${layout} in ${libusrp_includedir}, ${images}")
