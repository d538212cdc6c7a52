# Packages (cpack in a build folder, or scripts/package for every build): the installed toolbox
# folder of this build in one archive, orvane-<version>-<platform>.tar.gz (.zip for Windows),
# holding orvane/ as `cmake --install` lays it out, and in a build for the emulated host with the
# simulated radio what runs models from it without MATLAB (orvane-sim, what it loads, the
# examples: cmake/OrvanePackageContents.cmake); and `cpack --config CPackSourceConfig.cmake`:
# the sources as build_orvane.m builds from them, orvane-<version>-source.tar.gz.

set(CPACK_PACKAGE_NAME orvane)
set(CPACK_PACKAGE_VENDOR orvane)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Simulink blocks for USRP1 software radios")

if(WIN32)
  if(CMAKE_SIZEOF_VOID_P EQUAL 8)
    set(orvane_platform windows-x86_64)
  else()
    set(orvane_platform windows-i686)
  endif()
  set(CPACK_GENERATOR ZIP)
else()
  string(TOLOWER ${CMAKE_SYSTEM_NAME}-${CMAKE_SYSTEM_PROCESSOR} orvane_platform)
  set(CPACK_GENERATOR TGZ)
endif()
# The builds for the real platform are told apart from the simulated ones by name.
if(ORVANE_WITH_MATLAB)
  string(APPEND orvane_platform -matlab)
endif()
if(NOT ORVANE_SIMULATED_RADIO)
  string(APPEND orvane_platform -${ORVANE_RADIO})
endif()
set(CPACK_PACKAGE_FILE_NAME orvane-${PROJECT_VERSION}-${orvane_platform})
include(${PROJECT_SOURCE_DIR}/cmake/OrvanePackageContents.cmake)
# The toolbox, then what the archive adds: the archive's top level is the folder orvane/.
set(CPACK_INSTALL_CMAKE_PROJECTS "${CMAKE_BINARY_DIR};${PROJECT_NAME};toolbox;/")
if(ORVANE_PACKAGE_ARCHIVE_COMPONENT)
  list(APPEND CPACK_INSTALL_CMAKE_PROJECTS "${CMAKE_BINARY_DIR};${PROJECT_NAME};archive;/")
endif()
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY OFF)

set(CPACK_SOURCE_GENERATOR TGZ)
set(CPACK_SOURCE_PACKAGE_FILE_NAME orvane-${PROJECT_VERSION}-source)
# What .gitignore keeps out of the repository, and the repository itself.
set(CPACK_SOURCE_IGNORE_FILES "/\\\\.git/" "/\\\\.git$" "${PROJECT_SOURCE_DIR}/build[^/]*/"
    "\\\\.mat$" "\\\\.cfile$")

set(CPACK_PROJECT_CONFIG_FILE ${PROJECT_SOURCE_DIR}/cmake/OrvaneCPackOptions.cmake)

include(CPack)
