# What a Windows build (mingw-w64, cmake/windows/toolchain-*.cmake) sets up
# before the targets: every program and DLL in one folder, so that the
# programs find qbxl2.dll (and on 32-bit Windows the runtime DLLs) beside them,
# under wine as on Windows.
set(CMAKE_RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/bin)
set(QBX_RUNTIME_DLL_FILES "")
foreach(dll ${QBX_RUNTIME_DLLS})
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=${dll}
    OUTPUT_VARIABLE found OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(NOT IS_ABSOLUTE "${found}" OR NOT EXISTS "${found}")
    find_file(found_${dll} ${dll} PATHS /usr/${QBX_MINGW_TRIPLE}/lib NO_DEFAULT_PATH)
    set(found ${found_${dll}})
  endif()
  if(NOT EXISTS "${found}")
    message(FATAL_ERROR "runtime DLL ${dll} not found for ${QBX_MINGW_TRIPLE}")
  endif()
  file(COPY ${found} DESTINATION ${CMAKE_RUNTIME_OUTPUT_DIRECTORY})
  list(APPEND QBX_RUNTIME_DLL_FILES ${found})
endforeach()
