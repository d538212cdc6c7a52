# Warnings and sanitizers for every target of the project.
if(CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
  add_compile_options(-Wall -Wextra -Wno-unused-parameter)
endif()

if(ORVANE_SANITIZE)
  # Any report ends the process with a failure, so that CTest sees it. GCC's "undefined" leaves
  # out the conversion of a floating-point value that does not fit its integer type, which
  # Clang's includes: added for both. Float division by zero stays out (not undefined in IEEE
  # arithmetic, and str2num's 1/0 is Inf on purpose).
  set(orvane_sanitizers address,undefined,float-cast-overflow)
  add_compile_options(-fsanitize=${orvane_sanitizers} -fno-sanitize-recover=all
                      -fno-omit-frame-pointer)
  add_link_options(-fsanitize=${orvane_sanitizers} -fno-sanitize-recover=all)
endif()

if(ORVANE_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    message(FATAL_ERROR "ORVANE_FUZZ needs Clang (libFuzzer): configure with CC=clang CXX=clang++")
  endif()
  # Coverage for libFuzzer in every target, MEX modules included; only the harnesses link it.
  add_compile_options(-fsanitize=fuzzer-no-link)
endif()
