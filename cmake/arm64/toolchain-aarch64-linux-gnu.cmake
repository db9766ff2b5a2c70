# 64-bit ARM Linux with Debian's cross compiler (g++-aarch64-linux-gnu). The
# programs run on this machine under qemu-user with the target's libraries of
# /usr/aarch64-linux-gnu (ctest and custom commands: CMAKE_CROSSCOMPILING_EMULATOR).
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(QBX_CROSS_TRIPLE aarch64-linux-gnu)
set(CMAKE_C_COMPILER ${QBX_CROSS_TRIPLE}-gcc)
set(CMAKE_CXX_COMPILER ${QBX_CROSS_TRIPLE}-g++)
set(CMAKE_FIND_ROOT_PATH /usr/${QBX_CROSS_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

find_program(QBX_QEMU_AARCH64 qemu-aarch64)
if(QBX_QEMU_AARCH64)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${QBX_QEMU_AARCH64} -L /usr/${QBX_CROSS_TRIPLE})
endif()

# GoogleTest is built from Debian's sources for the target (package googletest).
set(QBX_GTEST_SOURCE_DIR /usr/src/googletest CACHE PATH "GoogleTest sources built for the target")
