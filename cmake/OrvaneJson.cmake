# nlohmann/json, with which sinks write SigMF metadata. Header-only: a native build takes
# Debian's package; a Windows build uses the same headers through a folder that holds only a link
# to them (the cross compiler must not see the rest of /usr/include). Without them the targets are
# compiled with ORVANE_NO_JSON and refuse SigMF files clearly.
if(WIN32)
  set(_orvane_json_dir ${CMAKE_BINARY_DIR}/json-include)
  if(NOT EXISTS ${_orvane_json_dir}/nlohmann AND EXISTS /usr/include/nlohmann/json.hpp)
    file(MAKE_DIRECTORY ${_orvane_json_dir})
    file(CREATE_LINK /usr/include/nlohmann ${_orvane_json_dir}/nlohmann SYMBOLIC)
  endif()
  if(EXISTS ${_orvane_json_dir}/nlohmann/json.hpp)
    add_library(orvane_json INTERFACE)
    target_include_directories(orvane_json SYSTEM INTERFACE ${_orvane_json_dir})
  endif()
else()
  find_package(nlohmann_json 3 REQUIRED)
  add_library(orvane_json INTERFACE)
  target_link_libraries(orvane_json INTERFACE nlohmann_json::nlohmann_json)
endif()

# orvane_use_json(TARGET): the JSON headers where the build has them, else ORVANE_NO_JSON.
function(orvane_use_json target)
  if(TARGET orvane_json)
    target_link_libraries(${target} PRIVATE orvane_json)
  else()
    target_compile_definitions(${target} PRIVATE ORVANE_NO_JSON)
  endif()
endfunction()
