# 64-bit Windows (MEX modules .mexw64) with Debian's MinGW-w64 cross compiler, tests under Wine:
#   cmake -S . -B build/windows-x86_64 -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/mingw-x86_64.cmake
# after scripts/windows-deps x86_64 (see mingw-common.cmake).
set(ORVANE_MINGW_TRIPLET x86_64-w64-mingw32)
set(ORVANE_MINGW_ARCH x86_64)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-common.cmake)
