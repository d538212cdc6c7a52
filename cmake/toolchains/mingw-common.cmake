# Shared part of the MinGW-w64 toolchains (mingw-x86_64.cmake, mingw-i686.cmake): a Windows build
# with Debian's cross compilers, run under Wine. The including file sets ORVANE_MINGW_TRIPLET.
#
# Every module of the build uses the one shared C runtime (msvcrt.dll) and the shared libstdc++
# and libgcc DLLs, as the deliverables need for USRP_PATH and the standard streams: MinGW links
# those dynamically by default, and nothing here asks for -static. The "posix" compilers are used
# because the code needs std::thread and std::mutex (winpthreads).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_C_COMPILER ${ORVANE_MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${ORVANE_MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${ORVANE_MINGW_TRIPLET}-windres)
# M_PI and friends, which glibc shows by default and msvcrt's math.h only on request.
set(CMAKE_C_FLAGS_INIT "-D_USE_MATH_DEFINES")
set(CMAKE_CXX_FLAGS_INIT "-D_USE_MATH_DEFINES")

# Libraries built for this target by scripts/windows-deps (GoogleTest, yaml-cpp), unless given.
get_filename_component(_orvane_source_root ${CMAKE_CURRENT_LIST_DIR}/../.. ABSOLUTE)
if(NOT ORVANE_WINDOWS_DEPS)
  if(DEFINED ENV{ORVANE_WINDOWS_DEPS})
    set(ORVANE_WINDOWS_DEPS $ENV{ORVANE_WINDOWS_DEPS})
  else()
    set(ORVANE_WINDOWS_DEPS ${_orvane_source_root}/build/windows-${ORVANE_MINGW_ARCH}/deps)
  endif()
endif()
set(ORVANE_WINDOWS_DEPS ${ORVANE_WINDOWS_DEPS} CACHE PATH "Prefix of the Windows builds of the dependencies")

set(CMAKE_FIND_ROOT_PATH /usr/${ORVANE_MINGW_TRIPLET} ${ORVANE_WINDOWS_DEPS})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# pkg-config must not hand out the build machine's Linux libraries.
set(ENV{PKG_CONFIG_LIBDIR} ${ORVANE_WINDOWS_DEPS}/lib/pkgconfig)
set(ENV{PKG_CONFIG_PATH} "")

# Boost is header-only here: Debian's headers serve any target, but /usr/include must not be on
# the cross compiler's path (its Linux C headers would shadow MinGW's). A folder holding only a
# link to /usr/include/boost stands in.
if(CMAKE_BINARY_DIR AND NOT CMAKE_BINARY_DIR MATCHES "/CMakeFiles/CMakeScratch/|/CMakeFiles/CMakeTmp")
  set(_orvane_boost_dir ${CMAKE_BINARY_DIR}/boost-include)
  if(NOT EXISTS ${_orvane_boost_dir}/boost AND EXISTS /usr/include/boost)
    file(MAKE_DIRECTORY ${_orvane_boost_dir})
    file(CREATE_LINK /usr/include/boost ${_orvane_boost_dir}/boost SYMBOLIC)
  endif()
  set(Boost_INCLUDE_DIR ${_orvane_boost_dir} CACHE PATH "Boost headers for the Windows build")
endif()
set(Boost_NO_BOOST_CMAKE ON)
set(Boost_NO_SYSTEM_PATHS ON)

# Executables and DLLs in one folder, as a Windows program is installed, so that the loader finds
# the project's DLLs beside the programs (the MEX modules keep their own folder).
if(NOT CMAKE_RUNTIME_OUTPUT_DIRECTORY)
  set(CMAKE_RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin)
endif()

# Programs of the build (the tests, gtest discovery, orvane-sim in tests) run under Wine. Tests
# are listed when ctest runs, so that building needs no Wine; run
# `cmake/toolchains/wine-run --arch ARCH --build BUILD --init` once before the first ctest, so
# that no test waits for the Wine prefix to be made.
set(CMAKE_GTEST_DISCOVER_TESTS_DISCOVERY_MODE PRE_TEST)
set(CMAKE_CROSSCOMPILING_EMULATOR
    ${CMAKE_CURRENT_LIST_DIR}/wine-run;--arch;${ORVANE_MINGW_ARCH};--build;${CMAKE_BINARY_DIR})
