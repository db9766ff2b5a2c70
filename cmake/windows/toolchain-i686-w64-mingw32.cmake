# 32-bit Windows with mingw-w64. Its exceptions unwind with DWARF tables, which
# must be those of one libgcc across qbxl2.dll and the program: libgcc stays a
# DLL (libgcc_s_dw2-1.dll, with libwinpthread-1.dll), libstdc++ is static. The
# build copies both DLLs beside the programs (windows_build.cmake).
set(QBX_MINGW_TRIPLE i686-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-common.cmake)
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static-libstdc++ -shared-libgcc")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static-libstdc++ -shared-libgcc")
set(QBX_RUNTIME_DLLS libgcc_s_dw2-1.dll libwinpthread-1.dll)
