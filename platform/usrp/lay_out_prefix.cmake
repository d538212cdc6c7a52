# cmake -DPREFIX=<dir> -DLAYOUT=3.3|3.2 -DHEADERS=<include/usrp> -DIMAGES=<firmware/rev4>
#       -P lay_out_prefix.cmake
# Completes a prefix in which the stand-in's library, lib/libusrp.so, has been built: libusrp's
# headers (3.3: in include/usrp/, including each other as <usrp/...>; 3.2: flat in include/,
# including each other by name), lib/pkgconfig/usrp.pc as libusrp installs it, and the images in
# libusrp's data folder share/usrp/rev4/.
foreach(variable PREFIX LAYOUT HEADERS IMAGES)
  if(NOT DEFINED ${variable})
    message(FATAL_ERROR "lay_out_prefix.cmake: ${variable} is not given")
  endif()
endforeach()

file(REMOVE_RECURSE ${PREFIX}/include ${PREFIX}/lib/pkgconfig ${PREFIX}/share)
file(GLOB headers RELATIVE ${HEADERS} ${HEADERS}/*.h)
foreach(header IN LISTS headers)
  file(READ ${HEADERS}/${header} text)
  if(LAYOUT STREQUAL "3.3")
    file(WRITE ${PREFIX}/include/usrp/${header} "${text}")
    set(version 3.3.0)
  else()
    string(REGEX REPLACE "#include <usrp/([^>]+)>" "#include <\\1>" text "${text}")
    file(WRITE ${PREFIX}/include/${header} "${text}")
    set(version 3.2.2)
  endif()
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

file(GLOB images ${IMAGES}/*)
file(COPY ${images} DESTINATION ${PREFIX}/share/usrp/rev4)
