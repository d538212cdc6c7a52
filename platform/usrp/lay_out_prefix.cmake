# cmake -DPREFIX=<dir> -DLAYOUT=3.3|3.2 -DHEADERS=<include/usrp> -DIMAGES=<firmware>
#       -DLIBRARY=<file name> -P lay_out_prefix.cmake
# Completes a prefix in which the stand-in's library, lib/LIBRARY (libusrp-3.3.0.so.0.0.0 or
# libusrp.so.0.0.0, with its soname link), has been built: lib/libusrp.so pointing at it, as
# libtool installs it, libusrp's headers (3.3: in include/usrp/, including each other as
# <usrp/...>; 3.2: flat in include/, including each other by name), lib/pkgconfig/usrp.pc as
# libusrp installs it, and the images in libusrp's data folder share/usrp/rev<r>/ (rev2 and rev4,
# as libusrp has them): the simulator's, each under a first line of its own, so that they are
# libusrp's copies (the simulated radio still loads them; an install beside libusrp can tell them
# from the placeholders it must never lay out).
foreach(variable PREFIX LAYOUT HEADERS IMAGES LIBRARY)
  if(NOT DEFINED ${variable})
    message(FATAL_ERROR "lay_out_prefix.cmake: ${variable} is not given")
  endif()
endforeach()

if(LAYOUT STREQUAL "3.3")
  set(version 3.3.0)
  set(header_dir ${PREFIX}/include/usrp)
else()
  set(version 3.2.2)
  set(header_dir ${PREFIX}/include)
endif()

file(REMOVE_RECURSE ${PREFIX}/include ${PREFIX}/lib/pkgconfig ${PREFIX}/share)
if(NOT LIBRARY STREQUAL "libusrp.so")
  file(REMOVE ${PREFIX}/lib/libusrp.so)
  file(CREATE_LINK ${LIBRARY} ${PREFIX}/lib/libusrp.so SYMBOLIC)
endif()
file(GLOB headers RELATIVE ${HEADERS} ${HEADERS}/*.h)
foreach(header IN LISTS headers)
  file(READ ${HEADERS}/${header} text)
  if(NOT LAYOUT STREQUAL "3.3")
    string(REGEX REPLACE "#include <usrp/([^>]+)>" "#include <\\1>" text "${text}")
  endif()
  file(WRITE ${header_dir}/${header} "${text}")
endforeach()

file(WRITE ${PREFIX}/lib/pkgconfig/usrp.pc
"prefix=${PREFIX}
exec_prefix=\${prefix}
libdir=\${exec_prefix}/lib
includedir=\${prefix}/include

Name: usrp
Description: USRP1 host library (the orvane project's stand-in over simulated radios)
Requires: libusb
Version: ${version}
Libs: -L\${libdir} -lusrp
Cflags: -I\${includedir}
")

foreach(revision rev2 rev4)
  file(GLOB images RELATIVE ${IMAGES}/${revision} ${IMAGES}/${revision}/*)
  foreach(image IN LISTS images)
    file(READ ${IMAGES}/${revision}/${image} text)
    file(WRITE ${PREFIX}/share/usrp/${revision}/${image}
         "USRP1 image ${image} of the installed libusrp (the stand-in's)\n${text}")
  endforeach()
endforeach()
