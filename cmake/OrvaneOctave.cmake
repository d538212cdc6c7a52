# GNU Octave as a second, independent host: the four deliverables built against Octave's own
# mex.h (its mx/mex implementation, not ours) into ${CMAKE_BINARY_DIR}/octave/mex/NAME.mex, laid
# out as the toolbox (the radio library beside them, ../firmware and the toolbox's functions such
# as ../orvane_check.m), and the suite tests/octave run by CTest through octave-cli.
#
# The Octave modules are twins of the MEX targets the component folders declare with
# orvane_add_mex: same sources, include folders and definitions, but every library that sees the
# host headers is rebuilt against Octave's (suffix _octave), the emulated MATLAB host is left out,
# and the emulated Simulink contributes only its SimStruct and entry glue (Octave has no Simulink;
# only the MATLAB-mode sizes query reaches an S-function there). The radio library is the same
# shared library as in the native build.

# AUTO (the default): on when mkoctfile and octave-cli are found, decided anew at every
# configure, so that installing Octave later switches it on in an existing build folder.
set(ORVANE_WITH_OCTAVE AUTO CACHE STRING
    "Also build the deliverables as GNU Octave MEX files and test them in octave-cli (AUTO, ON, OFF)")
set_property(CACHE ORVANE_WITH_OCTAVE PROPERTY STRINGS AUTO ON OFF)
if(ORVANE_WITH_OCTAVE STREQUAL "AUTO")
  # An instrumented module cannot be loaded into an uninstrumented octave-cli, and a build for the
  # real platform has no use for it.
  if(WIN32 OR ORVANE_SANITIZE OR ORVANE_WITH_MATLAB OR NOT ORVANE_SIMULATED_RADIO)
    return()
  endif()
  find_program(ORVANE_MKOCTFILE mkoctfile)
  find_program(ORVANE_OCTAVE_CLI octave-cli)
  if(NOT ORVANE_MKOCTFILE OR NOT ORVANE_OCTAVE_CLI)
    message(STATUS "GNU Octave host: not found (install octave and liboctave-dev to test under it)")
    return()
  endif()
elseif(ORVANE_WITH_OCTAVE)
  find_program(ORVANE_MKOCTFILE mkoctfile)
  find_program(ORVANE_OCTAVE_CLI octave-cli)
  if(NOT ORVANE_MKOCTFILE OR NOT ORVANE_OCTAVE_CLI)
    message(FATAL_ERROR "ORVANE_WITH_OCTAVE needs mkoctfile and octave-cli (Debian: octave, liboctave-dev)")
  endif()
else()
  return()
endif()

function(orvane_octave_config variable out)
  execute_process(COMMAND ${ORVANE_MKOCTFILE} -p ${variable} OUTPUT_VARIABLE value
                  OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "mkoctfile -p ${variable} failed")
  endif()
  set(${out} "${value}" PARENT_SCOPE)
endfunction()

orvane_octave_config(OCTINCLUDEDIR ORVANE_OCTAVE_INCLUDE_DIR)
orvane_octave_config(OCTLIBDIR ORVANE_OCTAVE_LIB_DIR)
find_library(ORVANE_OCTINTERP_LIBRARY octinterp PATHS ${ORVANE_OCTAVE_LIB_DIR} NO_DEFAULT_PATH)
find_library(ORVANE_OCTAVE_LIBRARY octave PATHS ${ORVANE_OCTAVE_LIB_DIR} NO_DEFAULT_PATH)
if(NOT ORVANE_OCTINTERP_LIBRARY OR NOT ORVANE_OCTAVE_LIBRARY)
  message(FATAL_ERROR "liboctinterp/liboctave not found in ${ORVANE_OCTAVE_LIB_DIR}")
endif()
message(STATUS "GNU Octave host: ${ORVANE_OCTAVE_INCLUDE_DIR}")

set(ORVANE_OCTAVE_DIR ${CMAKE_BINARY_DIR}/octave)
set(ORVANE_OCTAVE_MEX_DIR ${ORVANE_OCTAVE_DIR}/mex)
file(MAKE_DIRECTORY ${ORVANE_OCTAVE_MEX_DIR})

# Octave ships mex.h but no tmwtypes.h, which the Simulink interface needs for its scalar types.
# This folder holds only that one name, so that nothing can pick up the emulated host's mex.h or
# matrix.h in an Octave build.
set(orvane_octave_include ${ORVANE_OCTAVE_DIR}/include)
file(WRITE ${orvane_octave_include}/tmwtypes.h.in
     "/* Generated: Simulink's scalar types for builds against GNU Octave's mex.h. */\n"
     "#include \"${PROJECT_SOURCE_DIR}/platform/matlab/include/tmwtypes.h\"\n")
configure_file(${orvane_octave_include}/tmwtypes.h.in ${orvane_octave_include}/tmwtypes.h COPYONLY)

# The host headers of an Octave build: Octave's mex.h, the Simulink interface, common/host.h.
add_library(orvane_octave_host INTERFACE)
target_include_directories(orvane_octave_host INTERFACE
  ${PROJECT_SOURCE_DIR}/common ${ORVANE_OCTAVE_INCLUDE_DIR}/.. ${ORVANE_OCTAVE_INCLUDE_DIR}
  ${orvane_octave_include} ${PROJECT_SOURCE_DIR}/platform/simulink/include)
# ORVANE_MEX_EXPORT is the emulated host's export macro, which the S-function glue uses; here the
# version script below decides what a module exports.
target_compile_definitions(orvane_octave_host INTERFACE MATLAB_MEX_FILE S_FUNCTION_LEVEL=2
                                                        ORVANE_MEX_EXPORT=)
target_link_libraries(orvane_octave_host INTERFACE ${ORVANE_OCTINTERP_LIBRARY}
                                                   ${ORVANE_OCTAVE_LIBRARY})

set(orvane_octave_exports ${ORVANE_OCTAVE_DIR}/mex_exports.map)
file(WRITE ${orvane_octave_exports} "{\n  global: mexFunction;\n  local: *;\n};\n")

# Whether a target sees the host headers, directly or through what it links.
function(orvane_octave_needs_host target out)
  get_property(known GLOBAL PROPERTY ORVANE_OCTAVE_NEEDS_${target} SET)
  if(known)
    get_property(result GLOBAL PROPERTY ORVANE_OCTAVE_NEEDS_${target})
    set(${out} ${result} PARENT_SCOPE)
    return()
  endif()
  set(result OFF)
  if(target MATCHES "^(orvane_matlab_host|orvane_common_host|orvane_simulink)$")
    set(result ON)
  elseif(TARGET ${target})
    get_target_property(imported ${target} IMPORTED)
    get_target_property(type ${target} TYPE)
    if(NOT imported)
      set(links "")
      if(NOT type STREQUAL "INTERFACE_LIBRARY")
        get_target_property(links ${target} LINK_LIBRARIES)
      endif()
      get_target_property(interface_links ${target} INTERFACE_LINK_LIBRARIES)
      foreach(dependency IN LISTS links interface_links)
        string(REGEX REPLACE "^\\$<LINK_ONLY:(.*)>$" "\\1" dependency "${dependency}")
        if(dependency AND TARGET ${dependency})
          orvane_octave_needs_host(${dependency} needed)
          if(needed)
            set(result ON)
          endif()
        endif()
      endforeach()
    endif()
  endif()
  set_property(GLOBAL PROPERTY ORVANE_OCTAVE_NEEDS_${target} ${result})
  set(${out} ${result} PARENT_SCOPE)
endfunction()

# What an Octave twin links instead of `dependency` ("" for nothing).
function(orvane_octave_dependency dependency out)
  string(REGEX REPLACE "^\\$<LINK_ONLY:(.*)>$" "\\1" dependency "${dependency}")
  if(dependency STREQUAL "orvane_matlab_host")
    set(${out} "" PARENT_SCOPE)
  elseif(dependency STREQUAL "orvane_common_host")
    set(${out} orvane_octave_host PARENT_SCOPE)
  elseif(dependency STREQUAL "orvane_simulink")
    set(${out} orvane_simulink_octave PARENT_SCOPE)
  elseif(TARGET ${dependency})
    orvane_octave_needs_host(${dependency} needed)
    if(needed)
      orvane_octave_twin(${dependency})
      set(${out} ${dependency}_octave PARENT_SCOPE)
    else()
      set(${out} ${dependency} PARENT_SCOPE)
    endif()
  else()
    set(${out} ${dependency} PARENT_SCOPE)
  endif()
endfunction()

function(orvane_octave_mapped_links list out)
  set(mapped "")
  foreach(dependency IN LISTS list)
    if(dependency)
      orvane_octave_dependency("${dependency}" twin)
      if(twin)
        list(APPEND mapped ${twin})
      endif()
    endif()
  endforeach()
  set(${out} ${mapped} PARENT_SCOPE)
endfunction()

# Sources of a target as absolute paths, with the per-file compile options of their folder.
function(orvane_octave_sources target out)
  get_target_property(sources ${target} SOURCES)
  get_target_property(folder ${target} SOURCE_DIR)
  set(result "")
  foreach(source IN LISTS sources)
    if(NOT IS_ABSOLUTE ${source})
      set(source ${folder}/${source})
    endif()
    foreach(property COMPILE_OPTIONS COMPILE_DEFINITIONS)
      get_source_file_property(value ${source} DIRECTORY ${folder} ${property})
      if(value)
        set_source_files_properties(${source} DIRECTORY ${PROJECT_SOURCE_DIR}
                                    PROPERTIES ${property} "${value}")
      endif()
    endforeach()
    list(APPEND result ${source})
  endforeach()
  set(${out} ${result} PARENT_SCOPE)
endfunction()

function(orvane_octave_copy_build_settings target twin)
  foreach(property INCLUDE_DIRECTORIES COMPILE_DEFINITIONS COMPILE_OPTIONS
                   INTERFACE_INCLUDE_DIRECTORIES INTERFACE_COMPILE_DEFINITIONS)
    get_target_property(value ${target} ${property})
    if(value)
      set_property(TARGET ${twin} PROPERTY ${property} "${value}")
    endif()
  endforeach()
endfunction()

# The Octave twin NAME_octave of a static or interface library of the system.
function(orvane_octave_twin target)
  if(TARGET ${target}_octave)
    return()
  endif()
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "INTERFACE_LIBRARY")
    add_library(${target}_octave INTERFACE)
    get_target_property(links ${target} INTERFACE_LINK_LIBRARIES)
    orvane_octave_mapped_links("${links}" mapped)
    target_link_libraries(${target}_octave INTERFACE ${mapped})
    foreach(property INTERFACE_INCLUDE_DIRECTORIES INTERFACE_COMPILE_DEFINITIONS)
      get_target_property(value ${target} ${property})
      if(value)
        set_property(TARGET ${target}_octave PROPERTY ${property} "${value}")
      endif()
    endforeach()
  elseif(type STREQUAL "STATIC_LIBRARY" OR type STREQUAL "OBJECT_LIBRARY")
    orvane_octave_sources(${target} sources)
    add_library(${target}_octave STATIC ${sources})
    orvane_octave_copy_build_settings(${target} ${target}_octave)
    set_target_properties(${target}_octave PROPERTIES POSITION_INDEPENDENT_CODE ON)
    get_target_property(links ${target} LINK_LIBRARIES)
    orvane_octave_mapped_links("${links}" mapped)
    target_link_libraries(${target}_octave PUBLIC ${mapped})
  else()
    message(FATAL_ERROR "Octave build: cannot rebuild ${target} (${type}) against Octave")
  endif()
endfunction()

# The emulated Simulink's SimStruct and entry glue, which sit on the public mx/mex names only.
function(orvane_octave_simulink)
  set(folder ${PROJECT_SOURCE_DIR}/platform/simulink)
  add_library(orvane_simulink_octave STATIC ${folder}/src/simstruct.cpp ${folder}/src/entry.cpp)
  target_include_directories(orvane_simulink_octave PRIVATE ${folder}/src)
  target_compile_definitions(orvane_simulink_octave PRIVATE ORVANE_BUILDING_SIMULINK)
  target_link_libraries(orvane_simulink_octave PUBLIC orvane_octave_host)
  set_target_properties(orvane_simulink_octave PROPERTIES POSITION_INDEPENDENT_CODE ON)
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    target_compile_options(orvane_simulink_octave PRIVATE -fno-gnu-unique)
  endif()
endfunction()

function(orvane_octave_module target)
  orvane_octave_sources(${target} sources)
  add_library(${target}_octave MODULE ${sources})
  orvane_octave_copy_build_settings(${target} ${target}_octave)
  get_target_property(links ${target} LINK_LIBRARIES)
  orvane_octave_mapped_links("${links}" mapped)
  target_link_libraries(${target}_octave PRIVATE orvane_octave_host ${mapped})
  # As mkoctfile links: symbols bound inside the module; beyond that only mexFunction is seen,
  # so two modules carrying the same static code never meet. Every name must resolve against
  # Octave and the radio library, which proves that nothing of the emulated host is needed.
  target_link_options(${target}_octave PRIVATE -Wl,-Bsymbolic -Wl,--no-undefined
                      -Wl,--version-script=${orvane_octave_exports})
  # As in an installed toolbox, the modules find the radio library beside them (see
  # orvane_octave_radio_library below), so that a copy of the folder loads alike.
  set_target_properties(${target}_octave PROPERTIES
    OUTPUT_NAME ${target} PREFIX "" SUFFIX ".mex"
    LIBRARY_OUTPUT_DIRECTORY ${ORVANE_OCTAVE_MEX_DIR}
    BUILD_WITH_INSTALL_RPATH ON
    INSTALL_RPATH "$ORIGIN;${ORVANE_OCTAVE_LIB_DIR}"
    LINK_DEPENDS ${orvane_octave_exports})
  if(TARGET orvane_octave_radio_library)
    add_dependencies(${target}_octave orvane_octave_radio_library)
  endif()
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    target_compile_options(${target}_octave PRIVATE -fno-gnu-unique)
  endif()
  if(TARGET orvane_octave_firmware)
    add_dependencies(${target}_octave orvane_octave_firmware)
  endif()
  set_property(GLOBAL APPEND PROPERTY ORVANE_OCTAVE_MODULES ${target}_octave)
endfunction()

# Runs once every component folder has declared its targets.
function(orvane_octave_build)
  set(deliverables orvane_setup orvane_console orvane_rx orvane_tx)
  foreach(target IN LISTS deliverables)
    if(NOT TARGET ${target})
      message(STATUS "Octave build: ${target} is not part of this build; the Octave suite is off")
      return()
    endif()
  endforeach()

  # The simulator's images, beside the Octave MEX folder as beside the native one; never beside
  # modules built for the real libusrp.
  set(images ${PROJECT_SOURCE_DIR}/firmware)
  if(EXISTS ${images}/rev4 AND ORVANE_SIMULATED_RADIO)
    file(GLOB_RECURSE image_files CONFIGURE_DEPENDS ${images}/rev*/*)
    file(GLOB revisions LIST_DIRECTORIES true RELATIVE ${images} CONFIGURE_DEPENDS ${images}/rev*)
    set(copies "")
    foreach(revision IN LISTS revisions)
      list(APPEND copies COMMAND ${CMAKE_COMMAND} -E copy_directory ${images}/${revision}
           ${ORVANE_OCTAVE_DIR}/firmware/${revision})
    endforeach()
    set(stamp ${ORVANE_OCTAVE_DIR}/firmware.stamp)
    add_custom_command(
      OUTPUT ${stamp}
      COMMAND ${CMAKE_COMMAND} -E remove_directory ${ORVANE_OCTAVE_DIR}/firmware
      ${copies}
      COMMAND ${CMAKE_COMMAND} -E touch ${stamp}
      DEPENDS ${image_files}
      COMMENT "Copying the simulated USRP1 images beside the Octave MEX folder")
    add_custom_target(orvane_octave_firmware ALL DEPENDS ${stamp})
  endif()

  # The radio library beside the modules, as cmake --install and build_orvane lay it out.
  if(TARGET orvane_usrp)
    get_target_property(type orvane_usrp TYPE)
    if(type STREQUAL "SHARED_LIBRARY")
      add_custom_target(orvane_octave_radio_library ALL
        COMMAND ${CMAKE_COMMAND} -E copy_if_different $<TARGET_FILE:orvane_usrp>
                ${ORVANE_OCTAVE_MEX_DIR}/$<TARGET_FILE_NAME:orvane_usrp>
        DEPENDS orvane_usrp
        COMMENT "Copying the radio library beside the Octave MEX folder")
    endif()
  endif()
  # The toolbox's own functions beside the MEX folder, as in the toolbox (OrvaneInstall.cmake).
  orvane_lay_out_toolbox_functions(${ORVANE_OCTAVE_DIR} functions)

  orvane_octave_simulink()
  foreach(target IN LISTS deliverables)
    orvane_octave_module(${target})
  endforeach()
  get_property(modules GLOBAL PROPERTY ORVANE_OCTAVE_MODULES)
  add_custom_target(orvane_octave ALL DEPENDS ${modules})

  # The suite runs its blocks on the simulated radios of tests/octave/radios.yaml.
  orvane_test_fits(suite_fits SIMULATED_RADIO)
  if(ORVANE_BUILD_TESTS AND suite_fits AND EXISTS ${PROJECT_SOURCE_DIR}/tests/octave/run-suite)
    add_test(NAME octave_suite
             COMMAND ${PROJECT_SOURCE_DIR}/tests/octave/run-suite ${ORVANE_OCTAVE_CLI}
                     ${ORVANE_OCTAVE_MEX_DIR})
    set_tests_properties(octave_suite PROPERTIES TIMEOUT 600 LABELS octave)
    # The block library's cases hold its dialogs against the emulated Simulink: orvane-sim runs
    # the dialog calls, and the probe shows the masks' parameters and the blocks' defaults.
    if(TARGET orvane-sim AND TARGET orvane_simulink AND TARGET orvane_setup)
      find_package(yaml-cpp REQUIRED)
      # orvane-sim's text forms, so that both print JSON alike.
      add_executable(orvane_mask_probe ${PROJECT_SOURCE_DIR}/tests/octave/mask_probe.cpp
                                       ${PROJECT_SOURCE_DIR}/tools/orvane-sim/format.cpp)
      target_include_directories(orvane_mask_probe PRIVATE ${PROJECT_SOURCE_DIR}/tools/orvane-sim)
      target_link_libraries(orvane_mask_probe PRIVATE orvane_simulink orvane_matlab_host yaml-cpp)
      target_compile_definitions(orvane_mask_probe PRIVATE
                                 ORVANE_DEFAULT_MEX_DIR="${ORVANE_MEX_DIR}")
      set_target_properties(orvane_mask_probe PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${ORVANE_OCTAVE_DIR})
      add_dependencies(orvane_mask_probe orvane_setup orvane-sim)
      set_property(TEST octave_suite PROPERTY ENVIRONMENT
                   "ORVANE_SIM_BINARY=$<TARGET_FILE:orvane-sim>"
                   "ORVANE_MASK_PROBE=$<TARGET_FILE:orvane_mask_probe>")
    endif()
  endif()
endfunction()

cmake_language(DEFER DIRECTORY ${PROJECT_SOURCE_DIR} CALL orvane_octave_build)
