# Run at install time (cmake/OrvanePackageContents.cmake): the shared libraries that the binary
# archive's programs and modules need beyond the base system, copied into lib/ from where the
# build machine has them; each keeps its name and its links (libyaml-cpp.so.0.7 ->
# libyaml-cpp.so.0.7.0). Where the machine is Debian (dpkg-query), the copyright file of each
# package a copied file comes from goes into share/doc/PACKAGE/copyright, as Debian lays it out.
#
# Set before including: orvane_package_root (the installed orvane/), orvane_package_executables,
# orvane_package_libraries, orvane_package_modules (the files whose needs are followed),
# orvane_package_excluded (expressions on library names: ours, which are installed as targets,
# and the base system's), orvane_package_also_from_system (other files copied from the system,
# whose packages' copyright files go in too).

list(REMOVE_ITEM orvane_package_modules "")
file(GET_RUNTIME_DEPENDENCIES
     EXECUTABLES ${orvane_package_executables}
     LIBRARIES ${orvane_package_libraries}
     MODULES ${orvane_package_modules}
     RESOLVED_DEPENDENCIES_VAR orvane_resolved
     UNRESOLVED_DEPENDENCIES_VAR orvane_unresolved
     CONFLICTING_DEPENDENCIES_PREFIX orvane_conflicting
     PRE_EXCLUDE_REGEXES ${orvane_package_excluded})
# The same name found in two folders (/lib and /usr/lib of a merged /usr): the first.
foreach(name IN LISTS orvane_conflicting_FILENAMES)
  list(GET orvane_conflicting_${name} 0 first)
  list(APPEND orvane_resolved "${first}")
endforeach()
if(orvane_unresolved)
  message(FATAL_ERROR "Package: libraries not found: ${orvane_unresolved}")
endif()
file(INSTALL DESTINATION "${orvane_package_root}/lib" TYPE SHARED_LIBRARY FOLLOW_SYMLINK_CHAIN
     FILES ${orvane_resolved})

find_program(orvane_dpkg_query dpkg-query)
if(NOT orvane_dpkg_query)
  message(STATUS "Package: no dpkg-query: the copied libraries' copyright files are left out")
  return()
endif()
set(orvane_packages "")
foreach(file IN LISTS orvane_resolved orvane_package_also_from_system)
  if(NOT EXISTS "${file}")
    continue()
  endif()
  get_filename_component(real "${file}" REALPATH)
  # dpkg knows a file by the path its package installed, with or without /usr on a merged /usr.
  set(candidates "${file}" "${real}")
  foreach(path "${file}" "${real}")
    if(path MATCHES "^/usr(/.*)$")
      list(APPEND candidates "${CMAKE_MATCH_1}")
    else()
      list(APPEND candidates "/usr${path}")
    endif()
  endforeach()
  set(owner "")
  foreach(path IN LISTS candidates)
    execute_process(COMMAND ${orvane_dpkg_query} -S "${path}" OUTPUT_VARIABLE out
                    ERROR_QUIET RESULT_VARIABLE rc)
    if(rc EQUAL 0 AND out MATCHES "^([^:, ]+)")
      set(owner "${CMAKE_MATCH_1}")
      break()
    endif()
  endforeach()
  if(owner)
    list(APPEND orvane_packages "${owner}")
  else()
    message(WARNING "Package: no Debian package owns ${file}; its copyright file is left out")
  endif()
endforeach()
list(REMOVE_DUPLICATES orvane_packages)
foreach(package IN LISTS orvane_packages)
  set(copyright "/usr/share/doc/${package}/copyright")
  if(EXISTS "${copyright}")
    file(INSTALL DESTINATION "${orvane_package_root}/share/doc/${package}" TYPE FILE
         FILES "${copyright}")
  else()
    message(WARNING "Package: ${package} has no ${copyright}")
  endif()
endforeach()
