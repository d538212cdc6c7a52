# Read by cpack as it packages (CPACK_PROJECT_CONFIG_FILE): the toolbox archive holds the folder
# orvane/ at its top, the source archive a folder of its own name.
if(CPACK_PACKAGE_FILE_NAME STREQUAL CPACK_SOURCE_PACKAGE_FILE_NAME)
  set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
endif()
