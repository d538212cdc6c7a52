# libmatio, which reads and writes .mat files: for the emulated Simulink's file sources and sinks,
# orvane-sim and the tests that look at what they wrote. Looked up once for the whole build, so
# that every target that uses it agrees on whether it is there.
#
# A native build needs it. Debian has no MinGW build of libmatio, so a Windows build goes without:
# its targets are compiled with ORVANE_NO_MATIO and refuse .mat files clearly.
find_package(PkgConfig REQUIRED)
if(WIN32)
  pkg_check_modules(MATIO IMPORTED_TARGET matio)
else()
  pkg_check_modules(MATIO REQUIRED IMPORTED_TARGET matio)
endif()

# orvane_use_matio(TARGET): links libmatio where the build has it, else defines ORVANE_NO_MATIO.
function(orvane_use_matio target)
  if(MATIO_FOUND)
    target_link_libraries(${target} PRIVATE PkgConfig::MATIO)
  else()
    target_compile_definitions(${target} PRIVATE ORVANE_NO_MATIO)
  endif()
endfunction()
