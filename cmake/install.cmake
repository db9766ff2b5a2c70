include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

install(TARGETS qbxl2 EXPORT qbxl2Targets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
  INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(DIRECTORY ${PROJECT_SOURCE_DIR}/include/qbxl2 DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(EXPORT qbxl2Targets NAMESPACE qbxl2:: DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/qbxl2)

configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/qbxl2Config.cmake.in
  ${PROJECT_BINARY_DIR}/qbxl2Config.cmake
  INSTALL_DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/qbxl2)
write_basic_package_version_file(${PROJECT_BINARY_DIR}/qbxl2ConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/qbxl2Config.cmake ${PROJECT_BINARY_DIR}/qbxl2ConfigVersion.cmake
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/qbxl2)

# The .pc file finds its prefix relative to its own folder, so the installed
# tree can be moved.
file(RELATIVE_PATH QBX_PC_TO_PREFIX /root/${CMAKE_INSTALL_LIBDIR}/pkgconfig /root)
string(REGEX REPLACE "/$" "" QBX_PC_TO_PREFIX "${QBX_PC_TO_PREFIX}")
configure_file(${PROJECT_SOURCE_DIR}/cmake/qbxl2.pc.in ${PROJECT_BINARY_DIR}/qbxl2.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/qbxl2.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

# The USB driver library goes beside libqbxl2, where the library loads it from.
if(TARGET qbxusb)
  install(TARGETS qbxusb EXPORT qbxl2Targets
    LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})
  install(DIRECTORY ${PROJECT_SOURCE_DIR}/usb/include/qbxusb DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
endif()
# So does the emulation library, loaded when emulated boards are declared.
if(TARGET qbxemu)
  install(TARGETS qbxemu LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()
# The runtime DLLs a 32-bit Windows build needs beside the programs.
if(QBX_RUNTIME_DLL_FILES)
  install(FILES ${QBX_RUNTIME_DLL_FILES} DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()
