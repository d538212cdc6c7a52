# What the binary archive holds beside the toolbox (install component "archive", never part of a
# plain `cmake --install`): in a build for the emulated host with the simulated radio, whose
# modules MATLAB cannot load, the archive is for running models without MATLAB, so it carries
# what runs them:
#
#   orvane/bin/        orvane-sim and the emulated host's libraries; on Windows beside them the
#                      simulated radio library (the modules in mex/ then use the one loaded) and
#                      the MinGW runtime DLLs they import
#   orvane/lib/        Linux: the emulated host's libraries and every shared library that
#                      orvane-sim, they, the modules and PLplot's cairo driver need beyond the
#                      base system (glibc's libraries, libstdc++, libgcc_s), copied from the build
#                      machine; PLplot's cairo driver in lib/plplot/drivers
#   orvane/share/plplot/  Linux: PLplot's fonts and colour maps
#   orvane/share/doc/  Linux: the copyright files of the Debian packages those come from
#   orvane/examples/   the example models
#   orvane/README.md   the toolbox README with what the archive is for in front
#
# Linux: orvane-sim's search path is $ORIGIN/../lib and $ORIGIN/../mex as DT_RPATH, which the
# dynamic linker also applies to the libraries those load (none of them has a search path of its
# own), so that nothing is taken from the system but the base.

set(ORVANE_PACKAGE_BASE_LIBRARIES
    "^ld-linux" "^linux-vdso" "^lib(c|m|dl|pthread|rt|resolv|util|gcc_s|stdc\\+\\+)\\.so")

function(orvane_package_contents)
  set(ORVANE_PACKAGE_ARCHIVE_COMPONENT OFF PARENT_SCOPE)
  if(ORVANE_WITH_MATLAB OR NOT ORVANE_SIMULATED_RADIO OR NOT TARGET orvane-sim
     OR NOT TARGET orvane_usrp)
    return()
  endif()
  set(top ${ORVANE_INSTALL_TOOLBOX})
  set(component archive)
  if(WIN32)
    set(host_dest ${top}/bin)
  else()
    set(host_dest ${top}/lib)
  endif()

  if(NOT WIN32)
    # DT_RPATH rather than DT_RUNPATH: it reaches the libraries loaded through those found there.
    target_link_options(orvane-sim PRIVATE "LINKER:--disable-new-dtags")
    set_target_properties(orvane-sim PROPERTIES INSTALL_RPATH "$ORIGIN/../lib:$ORIGIN/../mex")
    set_target_properties(orvane_simulink orvane_matlab_host PROPERTIES INSTALL_RPATH "$ORIGIN")
  endif()
  install(TARGETS orvane-sim RUNTIME DESTINATION ${top}/bin COMPONENT ${component}
          EXCLUDE_FROM_ALL)
  install(TARGETS orvane_simulink orvane_matlab_host
          RUNTIME DESTINATION ${host_dest} COMPONENT ${component} EXCLUDE_FROM_ALL
          LIBRARY DESTINATION ${host_dest} COMPONENT ${component} EXCLUDE_FROM_ALL
          ARCHIVE DESTINATION lib COMPONENT orvane_development EXCLUDE_FROM_ALL)

  if(WIN32)
    # The program imports the radio library by name from its own folder; the modules in mex/ then
    # use the one already loaded, so that program and blocks see the same radios.
    install(FILES $<TARGET_FILE:orvane_usrp> DESTINATION ${top}/bin COMPONENT ${component}
            EXCLUDE_FROM_ALL)
    orvane_install_runtime_dlls(${top}/bin ${component} EXCLUDE_FROM_ALL)
  else()
    orvane_package_shared_libraries(${top} ${component})
  endif()

  if(MATIO_FOUND)
    install(DIRECTORY ${PROJECT_SOURCE_DIR}/examples/ DESTINATION ${top}/examples
            COMPONENT ${component} EXCLUDE_FROM_ALL FILES_MATCHING PATTERN "*.yaml")
  else()
    # A build without libmatio writes no .mat files: its examples' sinks write SigMF instead.
    install(CODE "
      set(examples \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${top}/examples\")
      file(GLOB models \"${PROJECT_SOURCE_DIR}/examples/*.yaml\")
      foreach(model IN LISTS models)
        get_filename_component(name \"\${model}\" NAME)
        file(READ \"\${model}\" text)
        string(REGEX REPLACE \"(file: *)([A-Za-z0-9_]+)\\\\.mat\" \"\\\\1\\\\2.sigmf-data\" sigmf \"\${text}\")
        if(NOT sigmf STREQUAL text)
          set(sigmf \"# This copy's sinks write SigMF recordings: this build writes no .mat files.\\n\${sigmf}\")
        endif()
        message(STATUS \"Installing: \${examples}/\${name}\")
        file(WRITE \"\${examples}/\${name}\" \"\${sigmf}\")
      endforeach()"
            COMPONENT ${component} EXCLUDE_FROM_ALL)
  endif()

  # The README: what the archive is for, then the toolbox's (configured by the toolbox install).
  set(ORVANE_VERSION ${PROJECT_VERSION})
  set(ORVANE_PACKAGE_BUILD_SYSTEM "${CMAKE_SYSTEM_NAME} ${CMAKE_SYSTEM_PROCESSOR}")
  if(EXISTS /etc/os-release)
    file(STRINGS /etc/os-release pretty REGEX "^PRETTY_NAME=")
    string(REGEX REPLACE "^PRETTY_NAME=\"?([^\"]*)\"?$" "\\1" pretty "${pretty}")
    if(pretty)
      set(ORVANE_PACKAGE_BUILD_SYSTEM "${pretty}, ${CMAKE_SYSTEM_PROCESSOR}")
    endif()
  endif()
  set(ORVANE_PACKAGE_PLATFORM ${orvane_platform})
  if(WIN32)
    set(ORVANE_PACKAGE_FIRST_RUN "Unpack the archive anywhere and, from the folder it was \
unpacked into, run the tone example:

    orvane\\bin\\orvane-sim.exe run orvane\\examples\\rx_tone.yaml

It runs the model (a receiver hears a tone in the air) and prints the command window, a summary \
line and what the sink wrote to the SigMF recording `rx_tone.sigmf-data` (with its metadata \
`rx_tone.sigmf-meta`) in the current folder. `orvane-sim --help` lists the commands; `examples\\` \
holds more models, each saying at its top what it shows. The examples' sinks of this archive \
write SigMF recordings where the sources' write `.mat` files.")
    set(ORVANE_PACKAGE_SYSTEM_TEXT "The Windows build of `orvane-sim` writes no `.mat` files and \
draws no pictures (the libraries for them, libmatio, FFTW and PLplot, are not built for Windows): \
its sinks write `.cfile` and SigMF recordings (`file: rx_tone.sigmf-data`), and `orvane-sim plot` \
is the Linux archive's. Everything it needs lies in `bin\\`.")
    set(ORVANE_PACKAGE_FOLDERS "| `bin\\` | `orvane-sim.exe`, the emulated host's DLLs, the simulated \
radio library and the MinGW runtime DLLs they import |")
  else()
    set(ORVANE_PACKAGE_FIRST_RUN "Unpack the archive anywhere and, from the folder it was \
unpacked into, run the tone example and draw what it recorded:

    orvane/bin/orvane-sim run orvane/examples/rx_tone.yaml
    orvane/bin/orvane-sim plot rx_tone.mat --rate 1e6 --frequency 100e6

The first command runs the model (a receiver hears a tone in the air) and prints the command \
window, a summary line and what the sink wrote to `rx_tone.mat` in the current folder; the \
second draws its spectrum and I and Q into `rx_tone.png`. `orvane-sim --help` lists the \
commands; `examples/` holds more models, each saying at its top what it shows.")
    set(ORVANE_PACKAGE_SYSTEM_TEXT "Built on ${ORVANE_PACKAGE_BUILD_SYSTEM}; it needs of the \
system only the C library (glibc) and the C++ runtime (libstdc++, libgcc_s) of that release or a \
newer one: every other library it loads lies in `lib/`. The labels of the pictures are drawn in \
the system's fonts (fontconfig); on a system without fonts the pictures are drawn all the same, \
their labels may be missing.")
    set(ORVANE_PACKAGE_FOLDERS "| `bin/` | `orvane-sim` |
| `lib/` | what `orvane-sim` loads: the emulated host's libraries and the shared libraries it \
needs beyond the base system, PLplot's cairo driver (`lib/plplot/`) |
| `share/plplot/` | PLplot's fonts and colour maps |
| `share/doc/` | the copyright file of each Debian package that a file of `lib/` or \
`share/plplot/` comes from |")
  endif()
  configure_file(${PROJECT_SOURCE_DIR}/docs/archive-README.md
                 ${CMAKE_BINARY_DIR}/package/README-archive.md @ONLY)
  install(CODE "
    set(toolbox_readme \"${ORVANE_TOOLBOX_DIR}/README.md\")
    file(READ \"${CMAKE_BINARY_DIR}/package/README-archive.md\" archive_text)
    file(READ \"\${toolbox_readme}\" toolbox_text)
    set(readme \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${top}/README.md\")
    message(STATUS \"Installing: \${readme}\")
    file(WRITE \"\${readme}\" \"\${archive_text}\n\${toolbox_text}\")"
          COMPONENT ${component} EXCLUDE_FROM_ALL)
  set(ORVANE_PACKAGE_ARCHIVE_COMPONENT ON PARENT_SCOPE)

  # The archive unpacked into an empty folder runs the tone example (tests/install/README.md).
  # Not in a sanitizer build, whose programs need the sanitizers' runtime and options.
  if(ORVANE_BUILD_TESTS AND NOT ORVANE_SANITIZE)
    set(arguments --build ${CMAKE_BINARY_DIR})
    if(WIN32)
      list(APPEND arguments --wine ${ORVANE_MINGW_ARCH} --objdump ${CMAKE_OBJDUMP})
    else()
      foreach(expression IN LISTS ORVANE_PACKAGE_BASE_LIBRARIES)
        list(APPEND arguments --base-library "${expression}")
      endforeach()
    endif()
    add_test(NAME binary_archive
             COMMAND ${PROJECT_SOURCE_DIR}/tests/install/run-archive-test ${arguments})
    set_tests_properties(binary_archive PROPERTIES TIMEOUT 600 LABELS install)
  endif()
endfunction()

# Linux: PLplot's cairo driver with its data, and at install time the shared libraries beyond the
# base system that the archive's programs, modules and that driver load, copied from where the
# build machine has them, with the copyright files of their Debian packages
# (cmake/OrvanePackageLibraries.cmake).
function(orvane_package_shared_libraries top component)
  set(modules "")
  foreach(module IN LISTS ORVANE_DELIVERABLES)
    list(APPEND modules "$<TARGET_FILE:${module}>")
  endforeach()
  set(driver_dir "")
  set(data_dir "")
  if(ORVANE_WITH_PLOT)
    # Where PLplot looks for its drivers and data unless PLPLOT_DRV_DIR and PLPLOT_LIB say
    # otherwise (orvane-sim sets both from its own folder).
    pkg_get_variable(driver_dir plplot drvdir)
    find_path(ORVANE_PLPLOT_DATA_DIR plstnd5.fnt
              HINTS "${PLPLOT_LIBDIR}/../../share" "${PLPLOT_LIBDIR}/../share"
              PATH_SUFFIXES plplot${PLPLOT_VERSION} NO_CMAKE_FIND_ROOT_PATH)
    set(data_dir "${ORVANE_PLPLOT_DATA_DIR}")
    if(NOT EXISTS "${driver_dir}/cairo.so" OR NOT EXISTS "${data_dir}/plstnd5.fnt")
      message(FATAL_ERROR "Package: PLplot's cairo driver or its data was not found (drivers: "
                          "'${driver_dir}', data: '${data_dir}')")
    endif()
    install(FILES ${driver_dir}/cairo.so ${driver_dir}/cairo.driver_info
            DESTINATION ${top}/lib/plplot/drivers COMPONENT ${component} EXCLUDE_FROM_ALL)
    file(GLOB data "${data_dir}/*.fnt" "${data_dir}/*.pal")
    install(FILES ${data} DESTINATION ${top}/share/plplot COMPONENT ${component}
            EXCLUDE_FROM_ALL)
  endif()
  set(driver "")
  if(driver_dir)
    set(driver "${driver_dir}/cairo.so")
  endif()
  set(excluded "^liborvane_" ${ORVANE_PACKAGE_BASE_LIBRARIES})
  # Bracket arguments, so that paths and expressions reach the install script as written.
  install(CODE "
    set(orvane_package_root \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${top}\")
    set(orvane_package_executables [==[$<TARGET_FILE:orvane-sim>]==])
    set(orvane_package_libraries [==[$<TARGET_FILE:orvane_simulink>;$<TARGET_FILE:orvane_matlab_host>;$<TARGET_FILE:orvane_usrp>]==])
    set(orvane_package_modules [==[${modules};${driver}]==])
    set(orvane_package_excluded [==[${excluded}]==])
    set(orvane_package_also_from_system [==[${driver};${data_dir}/plstnd5.fnt]==])
    include([==[${PROJECT_SOURCE_DIR}/cmake/OrvanePackageLibraries.cmake]==])"
          COMPONENT ${component} EXCLUDE_FROM_ALL)
endfunction()

orvane_package_contents()
