# The MEX file extension of the target platform, without the dot.
if(WIN32)
  if(CMAKE_SIZEOF_VOID_P EQUAL 8)
    set(ORVANE_MEX_EXTENSION mexw64)
  else()
    set(ORVANE_MEX_EXTENSION mexw32)
  endif()
elseif(APPLE)
  set(ORVANE_MEX_EXTENSION mexmaci64)
else()
  set(ORVANE_MEX_EXTENSION mexa64)
endif()

# orvane_add_mex(NAME SOURCES src... [LIBRARIES lib...] [SFUNCTION] [RADIO])
# Builds a MEX module as users install it: ${ORVANE_MEX_DIR}/NAME.<mexext>, exporting only
# mexFunction. SFUNCTION links the emulated Simulink's entry glue and SimStruct. RADIO: the module
# opens radios, which needs the firmware images laid out beside the MEX folder (firmware/, added
# before any module).
function(orvane_add_mex name)
  cmake_parse_arguments(ARG "SFUNCTION;RADIO" "" "SOURCES;LIBRARIES" ${ARGN})
  add_library(${name} MODULE ${ARG_SOURCES})
  set_target_properties(${name} PROPERTIES
    PREFIX "" SUFFIX ".${ORVANE_MEX_EXTENSION}"
    LIBRARY_OUTPUT_DIRECTORY ${ORVANE_MEX_DIR}
    RUNTIME_OUTPUT_DIRECTORY ${ORVANE_MEX_DIR}
    CXX_VISIBILITY_PRESET hidden C_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
  # The definitions and options of every deliverable's sources (common/compile_options.txt).
  orvane_apply_compile_options(${name} "")
  target_link_libraries(${name} PRIVATE orvane_matlab_host ${ARG_LIBRARIES})
  if(ARG_SFUNCTION)
    target_link_libraries(${name} PRIVATE orvane_simulink)
  endif()
  if(ARG_RADIO AND ORVANE_COMPONENT_FIRMWARE)
    if(NOT TARGET orvane_firmware)
      message(FATAL_ERROR "orvane_add_mex(${name} RADIO): firmware/ must be added before ${name}")
    endif()
    add_dependencies(${name} orvane_firmware)
  endif()
  set_property(GLOBAL APPEND PROPERTY ORVANE_MEX_MODULES ${name})
endfunction()
