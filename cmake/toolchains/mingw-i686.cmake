# 32-bit Windows (MEX modules .mexw32, the generation of the 32-bit MATLAB the deliverables are
# made for) with Debian's MinGW-w64 cross compiler, tests under Wine where it runs 32-bit programs:
#   cmake -S . -B build/windows-i686 -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/mingw-i686.cmake
# after scripts/windows-deps i686 (see mingw-common.cmake).
set(ORVANE_MINGW_TRIPLET i686-w64-mingw32)
set(ORVANE_MINGW_ARCH i686)
set(CMAKE_SYSTEM_PROCESSOR x86)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-common.cmake)
