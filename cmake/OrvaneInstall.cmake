# `cmake --install`: the toolbox folder a MATLAB user puts on the path, <prefix>/orvane/ (install
# component "toolbox"):
#
#   orvane/mex/        the four deliverables, and what they load at run time that is neither the
#                      host's nor the system's: the simulated radio library in builds that use
#                      it, the MinGW runtime DLLs in Windows builds (read from the import tables)
#   orvane/firmware/   rev2/ and rev4/ images for the radio library in use (one folder per
#                      hardware revision): the simulator's, or in a build against the real
#                      libusrp every rev folder of libusrp's data folder
#                      (ORVANE_LIBUSRP_DATA_DIR), never the simulator's
#   orvane/library/    the block library: every .m file of library/ and its README, and the
#                      emulated Simulink's library file orvane_lib.yaml (made from the description)
#   orvane/*.m         the toolbox's own functions (toolbox/: orvane_check,
#                      orvane_read_recording)
#   orvane/README.md   for the MATLAB user (docs/toolbox-README.md)
#
# Run-time search paths are relative to the module ($ORIGIN), so the folder can be moved. The
# same README is laid into the build's own toolbox folder.

set(ORVANE_INSTALL_TOOLBOX orvane)
set(ORVANE_INSTALL_MEX ${ORVANE_INSTALL_TOOLBOX}/mex)
set(ORVANE_DELIVERABLES orvane_rx orvane_tx orvane_setup orvane_console)

# A build against libusrp takes its images from ORVANE_LIBUSRP_DATA_DIR: libusrp's data folder,
# <prefix>/share/usrp of its pkg-config module, holding rev4/ with the real firmware and FPGA
# images, as cmake/OrvaneLibusrp.cmake finds it.

if(APPLE)
  set(ORVANE_INSTALL_ORIGIN "@loader_path")
else()
  set(ORVANE_INSTALL_ORIGIN "$ORIGIN")
endif()

# What the toolbox README says about this build.
function(orvane_toolbox_build_text out)
  if(ORVANE_WITH_MATLAB)
    set(host "The modules were built with CMake against MATLAB's own MEX and Simulink libraries.")
  else()
    set(host "The modules were built with CMake for the project's emulated MATLAB host (the tests \
and orvane-sim load them); they do not load into MATLAB. For MATLAB, build them with \
`build_orvane` (or CMake with `-DORVANE_WITH_MATLAB=ON`).")
  endif()
  if(ORVANE_WITH_LIBUSRP)
    set(data "${ORVANE_LIBUSRP_DATA_DIR}")
    if(data AND EXISTS "${data}/rev4")
      set(radio "Radio library: the libusrp installed on the build machine (not in this folder); \
`firmware/` holds the images of its data folder.")
    else()
      set(radio "Radio library: the libusrp installed on the build machine (not in this folder). \
Its images were not found, so `firmware/` is empty: copy libusrp's `rev4/` folder (from \
`<prefix>/share/usrp`) into it, or set `USRP_PATH` after the blocks have.")
    endif()
  elseif(ORVANE_RADIO STREQUAL "uhd")
    set(radio "Radio library: the layer over UHD in `mex/` (libusrp's API over the radios UHD \
drives), linked against the UHD ${UHD_VERSION} installed on the build machine (not in this \
folder). UHD loads its own images (`UHD_IMAGES_DIR`), so `firmware/` is empty; \
`ORVANE_UHD_DEVICES` names the radios (UHD device arguments, `;` between radios).")
  else()
    set(radio "Radio library: the simulated USRP1 in `mex/` (libusrp's API over radios that \
exist only in the process; see `ORVANE_USRP_CONFIG` below). No radio hardware is used.")
  endif()
  set(${out} "${host}\n\n${radio}" PARENT_SCOPE)
endfunction()

# Copies the toolbox's own functions (toolbox/*.m: orvane_check, orvane_read_recording) into
# FOLDER, beside its mex/, and sets OUT to their source files. The Octave layout uses it too.
function(orvane_lay_out_toolbox_functions folder out)
  file(GLOB functions CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/toolbox/*.m)
  foreach(function IN LISTS functions)
    get_filename_component(name ${function} NAME)
    configure_file(${function} ${folder}/${name} COPYONLY)
  endforeach()
  set(${out} ${functions} PARENT_SCOPE)
endfunction()

function(orvane_install_toolbox)
  foreach(target IN LISTS ORVANE_DELIVERABLES)
    if(NOT TARGET ${target})
      message(STATUS "Install: ${target} is not part of this build; nothing is installed")
      return()
    endif()
  endforeach()

  set(runtime_files "")
  foreach(target IN LISTS ORVANE_DELIVERABLES)
    set_target_properties(${target} PROPERTIES INSTALL_RPATH "${ORVANE_INSTALL_ORIGIN}")
    if(ORVANE_WITH_LIBUSRP)
      # A libusrp outside the system's folders stays reachable where it was linked from.
      set_target_properties(${target} PROPERTIES INSTALL_RPATH_USE_LINK_PATH ON)
    endif()
    install(TARGETS ${target}
            LIBRARY DESTINATION ${ORVANE_INSTALL_MEX} COMPONENT toolbox
            RUNTIME DESTINATION ${ORVANE_INSTALL_MEX} COMPONENT toolbox)
  endforeach()
  if(TARGET orvane_usrp)
    get_target_property(type orvane_usrp TYPE)
    if(type STREQUAL "SHARED_LIBRARY")
      set_target_properties(orvane_usrp PROPERTIES INSTALL_RPATH "${ORVANE_INSTALL_ORIGIN}")
      # The import library is for linking, not for MATLAB: it goes nowhere by default.
      install(TARGETS orvane_usrp
              LIBRARY DESTINATION ${ORVANE_INSTALL_MEX} COMPONENT toolbox
              RUNTIME DESTINATION ${ORVANE_INSTALL_MEX} COMPONENT toolbox
              ARCHIVE DESTINATION lib COMPONENT orvane_development EXCLUDE_FROM_ALL)
    endif()
  endif()
  if(WIN32)
    orvane_install_runtime_dlls(${ORVANE_INSTALL_MEX} toolbox)
  endif()

  if(ORVANE_WITH_LIBUSRP)
    set(data "${ORVANE_LIBUSRP_DATA_DIR}")
    get_filename_component(ours ${PROJECT_SOURCE_DIR}/firmware REALPATH)
    if(data)
      get_filename_component(data_real "${data}" REALPATH)
    endif()
    if(data AND data_real STREQUAL ours)
      message(FATAL_ERROR "ORVANE_LIBUSRP_DATA_DIR names the simulator's images (${data}); a "
                          "build against libusrp installs libusrp's own")
    elseif(data AND EXISTS "${data}/rev4")
      # Every revision folder libusrp has (rev2 and rev4), so that each board finds its images.
      file(GLOB revisions LIST_DIRECTORIES true "${data}/rev*")
      foreach(revision IN LISTS revisions)
        if(IS_DIRECTORY "${revision}")
          message(STATUS "Install: firmware images from ${revision}")
          install(DIRECTORY "${revision}" DESTINATION ${ORVANE_INSTALL_TOOLBOX}/firmware
                  COMPONENT toolbox)
        endif()
      endforeach()
    else()
      message(WARNING "libusrp's firmware images were not found (ORVANE_LIBUSRP_DATA_DIR: "
                      "'${data}'): the installed firmware/ folder stays empty")
      install(DIRECTORY DESTINATION ${ORVANE_INSTALL_TOOLBOX}/firmware COMPONENT toolbox)
    endif()
  elseif(ORVANE_RADIO STREQUAL "uhd")
    install(DIRECTORY DESTINATION ${ORVANE_INSTALL_TOOLBOX}/firmware COMPONENT toolbox)
  else()
    file(GLOB revisions LIST_DIRECTORIES true ${PROJECT_SOURCE_DIR}/firmware/rev*)
    foreach(revision IN LISTS revisions)
      install(DIRECTORY ${revision} DESTINATION ${ORVANE_INSTALL_TOOLBOX}/firmware
              COMPONENT toolbox)
    endforeach()
  endif()

  if(EXISTS ${PROJECT_SOURCE_DIR}/library)
    install(DIRECTORY ${PROJECT_SOURCE_DIR}/library/ DESTINATION ${ORVANE_INSTALL_TOOLBOX}/library
            COMPONENT toolbox FILES_MATCHING PATTERN "*.m" PATTERN "README.md")
  endif()
  # The emulated Simulink's library file of the blocks, which orvane-sim and the tests of an
  # installed toolbox load from library/ beside mex/ (library/CMakeLists.txt).
  if(ORVANE_BLOCK_LIBRARY_FILE)
    install(FILES ${ORVANE_BLOCK_LIBRARY_FILE} DESTINATION ${ORVANE_INSTALL_TOOLBOX}/library
            COMPONENT toolbox)
  endif()

  # The toolbox's own functions beside mex/, in the build's toolbox folder too.
  orvane_lay_out_toolbox_functions(${ORVANE_TOOLBOX_DIR} functions)
  install(FILES ${functions} DESTINATION ${ORVANE_INSTALL_TOOLBOX} COMPONENT toolbox)

  orvane_toolbox_build_text(ORVANE_BUILD_TEXT)
  set(ORVANE_VERSION ${PROJECT_VERSION})
  configure_file(${PROJECT_SOURCE_DIR}/docs/toolbox-README.md ${ORVANE_TOOLBOX_DIR}/README.md @ONLY)
  install(FILES ${ORVANE_TOOLBOX_DIR}/README.md DESTINATION ${ORVANE_INSTALL_TOOLBOX}
          COMPONENT toolbox)
endfunction()

# Where the MinGW toolchain keeps its runtime DLLs (libstdc++, libgcc, winpthreads).
function(orvane_mingw_runtime_dirs out)
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=libstdc++-6.dll
                  OUTPUT_VARIABLE stdcxx OUTPUT_STRIP_TRAILING_WHITESPACE)
  set(dirs "")
  if(IS_ABSOLUTE "${stdcxx}")
    get_filename_component(runtime ${stdcxx} DIRECTORY)
    list(APPEND dirs ${runtime})
  endif()
  foreach(root IN LISTS CMAKE_FIND_ROOT_PATH)
    list(APPEND dirs ${root}/lib ${root}/bin)
  endforeach()
  set(${out} ${dirs} PARENT_SCOPE)
endfunction()

# orvane_install_runtime_dlls(DESTINATION COMPONENT [EXCLUDE_FROM_ALL])
# Windows: copies into DESTINATION the MinGW runtime DLLs that the executables and DLLs installed
# there import, directly or through one another, as their import tables (objdump -p) name them.
# A name not found among the toolchain's runtime DLLs is the host's or the system's.
function(orvane_install_runtime_dlls destination component)
  cmake_parse_arguments(ARG "EXCLUDE_FROM_ALL" "" "" ${ARGN})
  set(exclude "")
  if(ARG_EXCLUDE_FROM_ALL)
    set(exclude EXCLUDE_FROM_ALL)
  endif()
  if(NOT CMAKE_OBJDUMP)
    message(FATAL_ERROR "Install: the Windows build needs objdump to read the import tables")
  endif()
  orvane_mingw_runtime_dirs(dirs)
  install(CODE "
    include(\"${PROJECT_SOURCE_DIR}/cmake/OrvaneRuntimeDlls.cmake\")
    orvane_copy_runtime_dlls(\"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${destination}\"
                             \"${CMAKE_OBJDUMP}\" \"${dirs}\")"
          COMPONENT ${component} ${exclude})
endfunction()

cmake_language(DEFER DIRECTORY ${PROJECT_SOURCE_DIR} CALL orvane_install_toolbox)
