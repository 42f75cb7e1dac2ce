include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

install(TARGETS gridkit EXPORT gridkitTargets
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
  INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(DIRECTORY include/gridkit DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(TARGETS fractal RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

set(GRIDKIT_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/gridkit)
install(EXPORT gridkitTargets NAMESPACE gridkit:: DESTINATION ${GRIDKIT_CMAKE_DIR})
configure_package_config_file(cmake/gridkitConfig.cmake.in
  ${CMAKE_CURRENT_BINARY_DIR}/gridkitConfig.cmake
  INSTALL_DESTINATION ${GRIDKIT_CMAKE_DIR})
write_basic_package_version_file(
  ${CMAKE_CURRENT_BINARY_DIR}/gridkitConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES
  ${CMAKE_CURRENT_BINARY_DIR}/gridkitConfig.cmake
  ${CMAKE_CURRENT_BINARY_DIR}/gridkitConfigVersion.cmake
  DESTINATION ${GRIDKIT_CMAKE_DIR})
