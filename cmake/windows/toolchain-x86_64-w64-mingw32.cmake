# 64-bit Windows with mingw-w64. The C and C++ runtimes are linked statically,
# so qbxl2.dll, qbx.exe and the test programs need no runtime DLLs beside them.
set(QBX_MINGW_TRIPLE x86_64-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-common.cmake)
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static")
