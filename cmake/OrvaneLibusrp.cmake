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
# Before anything is built against it, a small program (libusrp_abi_probe.cpp) is linked against
# the library found and run: make() for a radio number with no radio behind it, and
# db_base::name(). It does not link when libusrp was built for the other std::string ABI of
# libstdc++ (a libusrp built with GCC before 5, or with -D_GLIBCXX_USE_CXX11_ABI=0): the modules,
# shared objects, would link all the same and then fail to load. Configure then stops and says
# which ABI the library has and what to do (tests/install/run-libusrp-abi-test).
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

# Whether a program links against the found libusrp with this build's compiler and flags
# (plus `extra`) and runs: its std::string symbols must be of the ABI this build compiles for,
# or every module links and then fails to load. The result goes to `result` (TRUE or FALSE) and
# the compiler's or the program's words to `output`.
function(orvane_try_libusrp result output extra)
  set(include_flags "")
  if(forwarding)
    set(include_flags "-DINCLUDE_DIRECTORIES=${forwarding}")
  endif()
  set(bin ${CMAKE_BINARY_DIR}/CMakeFiles/libusrp_abi_probe)
  file(REMOVE_RECURSE ${bin})
  if(CMAKE_CROSSCOMPILING)
    try_compile(linked ${bin} ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/libusrp_abi_probe.cpp
                CMAKE_FLAGS ${include_flags} COMPILE_DEFINITIONS ${extra}
                LINK_LIBRARIES PkgConfig::LIBUSRP Boost::headers
                CXX_STANDARD 17 OUTPUT_VARIABLE words)
    set(ran 0)
  else()
    try_run(ran linked ${bin} ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/libusrp_abi_probe.cpp
            CMAKE_FLAGS ${include_flags} COMPILE_DEFINITIONS ${extra}
            LINK_LIBRARIES PkgConfig::LIBUSRP Boost::headers
            CXX_STANDARD 17 COMPILE_OUTPUT_VARIABLE words RUN_OUTPUT_VARIABLE run_words)
    if(linked)
      set(words "${run_words}")
    endif()
  endif()
  if(NOT linked)
    # The compiler's and linker's complaints, without the make tool's chatter.
    string(REGEX MATCHALL "[^\n]*(error|undefined reference|cannot find)[^\n]*" words "${words}")
    list(JOIN words "\n" words)
  endif()
  if(linked AND ran EQUAL 0)
    set(${result} TRUE PARENT_SCOPE)
  else()
    set(${result} FALSE PARENT_SCOPE)
  endif()
  set(${output} "${words}" PARENT_SCOPE)
  set(orvane_libusrp_probe_linked ${linked} PARENT_SCOPE)
endfunction()

# Stops configuring when libusrp was built for the other std::string ABI of libstdc++ (the old
# one, -D_GLIBCXX_USE_CXX11_ABI=0, is what every libusrp built with GCC before 5 has), or when a
# program cannot link against it or run at all. The check is repeated only when the library,
# the compiler or the flags change.
function(orvane_check_libusrp_abi)
  set(files "")
  foreach(library IN LISTS LIBUSRP_LINK_LIBRARIES)
    if(EXISTS "${library}")
      file(TIMESTAMP "${library}" stamp)
      list(APPEND files "${library}@${stamp}")
    endif()
  endforeach()
  set(signature "${files};${CMAKE_CXX_COMPILER};${CMAKE_CXX_FLAGS};${forwarding}")
  if(ORVANE_LIBUSRP_CHECKED STREQUAL signature)
    return()
  endif()
  unset(ORVANE_LIBUSRP_CHECKED CACHE)
  orvane_try_libusrp(ok output "")
  if(ok)
    set(ORVANE_LIBUSRP_CHECKED "${signature}" CACHE INTERNAL "the libusrp that passed the ABI check")
    message(STATUS "libusrp ${LIBUSRP_VERSION}: a program links against it and runs (same C++ ABI)")
    return()
  endif()
  set(library ${LIBUSRP_LINK_LIBRARIES})
  list(FILTER library INCLUDE REGEX "usrp[^/]*$")
  list(JOIN library ", " library)
  set(where "libusrp ${LIBUSRP_VERSION} (${library})")
  if(NOT orvane_libusrp_probe_linked)
    orvane_try_libusrp(old_links unused "-D_GLIBCXX_USE_CXX11_ABI=0")
    orvane_try_libusrp(new_links unused "-D_GLIBCXX_USE_CXX11_ABI=1")
    if(old_links OR new_links)
      if(old_links)
        string(CONCAT its "the old C++ string ABI of libstdc++ (_GLIBCXX_USE_CXX11_ABI=0, as "
                          "GCC before 5 built every library)")
        set(ours "the C++11 ABI (_GLIBCXX_USE_CXX11_ABI=1, GCC's default since 5)")
      else()
        string(CONCAT its "the C++11 string ABI of libstdc++ (_GLIBCXX_USE_CXX11_ABI=1, GCC's "
                          "default since 5)")
        set(ours "the old ABI (_GLIBCXX_USE_CXX11_ABI=0)")
      endif()
      message(FATAL_ERROR
        "ORVANE_WITH_LIBUSRP: ${where} was built with ${its}, while this build compiles for "
        "${ours}. The modules would build and then fail to load in MATLAB with an undefined "
        "symbol such as _ZN7db_base4nameB5cxx11Ev (db_base::name). Rebuild libusrp with this "
        "compiler (${CMAKE_CXX_COMPILER}) and its default ABI, that is without "
        "-D_GLIBCXX_USE_CXX11_ABI in CXXFLAGS, install it and configure again; or point the "
        "build at a libusrp built so (PKG_CONFIG_PATH, -DORVANE_LIBUSRP_PREFIX).")
    endif()
    message(FATAL_ERROR
      "ORVANE_WITH_LIBUSRP: a program does not link against ${where} with ${CMAKE_CXX_COMPILER} "
      "(make() for an absent radio, db_base::name()), so the modules would not load either. "
      "Build libusrp with this compiler, or point the build at one that is:
${output}")
  endif()
  message(FATAL_ERROR
    "ORVANE_WITH_LIBUSRP: a program linked against ${where} does not run (make() for an absent "
    "radio), so the modules would not load either:
${output}")
endfunction()

find_package(Boost REQUIRED)
set(forwarding "")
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

orvane_check_libusrp_abi()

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
