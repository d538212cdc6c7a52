# Run at install time (cmake/OrvaneInstall.cmake): the MinGW runtime DLLs that the Windows modules
# and DLLs in a folder import, copied beside them.

# orvane_copy_runtime_dlls(FOLDER OBJDUMP "DIR;DIR...")
# Reads the import table of every executable, DLL and MEX module in FOLDER (objdump -p), and
# copies each imported DLL that one of the DIRs holds into FOLDER, then looks at its imports in
# turn. Names found in no DIR (KERNEL32.dll, msvcrt.dll, the host's DLLs) are left alone, as are
# DLLs FOLDER already holds.
function(orvane_copy_runtime_dlls folder objdump dirs)
  file(GLOB queue "${folder}/*.dll" "${folder}/*.exe" "${folder}/*.mexw64" "${folder}/*.mexw32")
  set(seen "")
  while(queue)
    list(POP_FRONT queue file)
    execute_process(COMMAND ${objdump} -p ${file} OUTPUT_VARIABLE dump RESULT_VARIABLE rc)
    if(NOT rc EQUAL 0)
      message(FATAL_ERROR "${objdump} -p ${file} failed")
    endif()
    string(REGEX MATCHALL "DLL Name: [^\r\n]+" entries "${dump}")
    foreach(entry IN LISTS entries)
      string(REPLACE "DLL Name: " "" name "${entry}")
      string(STRIP "${name}" name)
      string(TOLOWER "${name}" key)
      list(FIND seen "${key}" known)  # no IN_LIST: install scripts run under old policies
      if(NOT known EQUAL -1)
        continue()
      endif()
      list(APPEND seen ${key})
      if(EXISTS "${folder}/${name}")
        continue()
      endif()
      foreach(dir IN LISTS dirs)
        if(EXISTS "${dir}/${name}")
          message(STATUS "Installing: ${folder}/${name} (imported by ${file})")
          file(COPY "${dir}/${name}" DESTINATION "${folder}")
          list(APPEND queue "${folder}/${name}")
          break()
        endif()
      endforeach()
    endforeach()
  endwhile()
endfunction()
