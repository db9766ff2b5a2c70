# What both mingw-w64 toolchains share. The toolchain file that includes this
# sets QBX_MINGW_TRIPLE (x86_64-w64-mingw32 or i686-w64-mingw32) first.
# The -posix compiler variants are used: their C++ runtime has std::thread and
# std::mutex (on winpthreads).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_C_COMPILER ${QBX_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${QBX_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${QBX_MINGW_TRIPLE}-windres)
set(CMAKE_FIND_ROOT_PATH /usr/${QBX_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Test programs and the tool run under wine (ctest, custom commands).
find_program(QBX_WINE wine)
if(QBX_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${QBX_WINE})
endif()

# GoogleTest is built from Debian's sources for the target (package googletest).
set(QBX_GTEST_SOURCE_DIR /usr/src/googletest CACHE PATH "GoogleTest sources built for the target")
