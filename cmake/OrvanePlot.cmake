# FFTW (the spectra of recordings) and PLplot with its cairo PNG driver (the pictures of
# `orvane-sim plot`). Debian has no MinGW builds of either: a Windows build goes without, and
# orvane-sim then refuses to plot and leaves the strongest component out of its summary.
find_package(PkgConfig REQUIRED)
if(WIN32)
  set(ORVANE_WITH_PLOT OFF)
else()
  pkg_check_modules(FFTW3 REQUIRED IMPORTED_TARGET fftw3)
  pkg_check_modules(PLPLOT REQUIRED IMPORTED_TARGET plplot)
  set(ORVANE_WITH_PLOT ON)
endif()

# orvane_use_plot(TARGET): links FFTW and PLplot where the build has them, else ORVANE_NO_PLOT.
function(orvane_use_plot target)
  if(ORVANE_WITH_PLOT)
    target_link_libraries(${target} PRIVATE PkgConfig::FFTW3 PkgConfig::PLPLOT)
  else()
    target_compile_definitions(${target} PRIVATE ORVANE_NO_PLOT)
  endif()
endfunction()
