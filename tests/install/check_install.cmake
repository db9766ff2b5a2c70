# Installs the built project into a scratch prefix, then configures and builds a
# small consumer with find_package(qbxl2) and with pkg-config, and runs it.
# A Windows build passes its toolchain file and wine (QBX_TOOLCHAIN_FILE,
# QBX_EMULATOR): the consumer is then built with mingw against the installed
# import library and runs under wine with the installed DLLs on its path.
file(REMOVE_RECURSE ${QBX_WORK_DIR})
set(prefix ${QBX_WORK_DIR}/prefix)
execute_process(COMMAND ${CMAKE_COMMAND} --install ${QBX_BINARY_DIR} --prefix ${prefix}
  RESULT_VARIABLE rc)
if(rc)
  message(FATAL_ERROR "install failed: ${rc}")
endif()
# qbx's manual page and bash completion, where the system has them.
if(QBX_TOOL_PAGES)
  foreach(file share/man/man1/qbx.1 share/bash-completion/completions/qbx)
    if(NOT EXISTS ${prefix}/${file})
      message(FATAL_ERROR "the install has no ${file}")
    endif()
  endforeach()
endif()
# The library under its SONAME (libqbxl2.so.2 on Linux), and the package
# versions that name it.
if(QBX_SONAME)
  file(GLOB installed_soname ${prefix}/lib/${QBX_SONAME} ${prefix}/lib64/${QBX_SONAME})
  if(NOT QBX_SONAME STREQUAL "libqbxl2.so.2" OR NOT installed_soname)
    message(FATAL_ERROR "the install has no ${QBX_SONAME} (libqbxl2.so.2 expected)")
  endif()
endif()
file(GLOB pc_files ${prefix}/lib/pkgconfig/qbxl2.pc ${prefix}/lib64/pkgconfig/qbxl2.pc)
if(pc_files)
  list(GET pc_files 0 pc_file)
  file(STRINGS ${pc_file} pc_version REGEX "^Version:")
  if(NOT pc_version STREQUAL "Version: ${QBX_VERSION}")
    message(FATAL_ERROR "qbxl2.pc says '${pc_version}', not version ${QBX_VERSION}")
  endif()
endif()
set(toolchain_arguments "")
if(QBX_TOOLCHAIN_FILE)
  # The toolchain confines searches to the mingw root: name the package's folder.
  set(toolchain_arguments -DCMAKE_TOOLCHAIN_FILE=${QBX_TOOLCHAIN_FILE} -Dqbxl2_DIR=${prefix}/lib/cmake/qbxl2)
endif()
execute_process(COMMAND ${CMAKE_COMMAND} -S ${QBX_CONSUMER_DIR} -B ${QBX_WORK_DIR}/build
  -DCMAKE_PREFIX_PATH=${prefix} ${toolchain_arguments} RESULT_VARIABLE rc)
if(rc)
  message(FATAL_ERROR "consumer configure failed: ${rc}")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} --build ${QBX_WORK_DIR}/build RESULT_VARIABLE rc)
if(rc)
  message(FATAL_ERROR "consumer build failed: ${rc}")
endif()
if(QBX_EMULATOR AND EXISTS ${QBX_WORK_DIR}/build/consumer.exe)
  execute_process(COMMAND ${CMAKE_COMMAND} -E env WINEPATH=${prefix}/bin
    ${QBX_EMULATOR} ${QBX_WORK_DIR}/build/consumer.exe RESULT_VARIABLE rc OUTPUT_VARIABLE out)
elseif(QBX_EMULATOR)
  # A cross build for Linux (qemu-user): the consumer finds the installed
  # library through its run path.
  execute_process(COMMAND ${QBX_EMULATOR} ${QBX_WORK_DIR}/build/consumer
    RESULT_VARIABLE rc OUTPUT_VARIABLE out)
else()
  execute_process(COMMAND ${QBX_WORK_DIR}/build/consumer RESULT_VARIABLE rc OUTPUT_VARIABLE out)
endif()
if(rc)
  message(FATAL_ERROR "consumer run failed: ${rc} ${out}")
endif()
if(NOT out MATCHES "Zelmor CAN framework: 1.3.905")
  message(FATAL_ERROR "consumer printed: ${out}")
endif()
# pkg-config view of the same installation, built with the compiler directly
# (the host's: not for a Windows build).
find_program(PKG_CONFIG pkg-config)
if(PKG_CONFIG AND NOT QBX_TOOLCHAIN_FILE)
  set(ENV{PKG_CONFIG_PATH} ${prefix}/lib/pkgconfig:${prefix}/lib64/pkgconfig)
  execute_process(COMMAND ${PKG_CONFIG} --cflags --libs qbxl2 OUTPUT_VARIABLE flags
    RESULT_VARIABLE rc OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(rc)
    message(FATAL_ERROR "pkg-config does not know qbxl2")
  endif()
  separate_arguments(flags)
  execute_process(COMMAND c++ -std=c++11 ${QBX_CONSUMER_DIR}/consumer.cpp ${flags}
    -o ${QBX_WORK_DIR}/consumer_pc RESULT_VARIABLE rc)
  if(rc)
    message(FATAL_ERROR "pkg-config consumer build failed")
  endif()
endif()
