# Install rules: the library, its headers (the generated export header among
# them) and the CMake package that find_package(gridkit) reads. The programs
# only when asked for with GRIDKIT_INSTALL_APPS.
include(CMakePackageConfigHelpers)

install(TARGETS gridkit EXPORT gridkitTargets
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
  INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(DIRECTORY include/gridkit DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(FILES ${GRIDKIT_GENERATED_INCLUDE_DIR}/gridkit/export.hpp
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/gridkit)

if(GRIDKIT_INSTALL_APPS)
  if(NOT GRIDKIT_BUILD_APPS)
    message(FATAL_ERROR "GRIDKIT_INSTALL_APPS needs GRIDKIT_BUILD_APPS")
  endif()
  if(BUILD_SHARED_LIBS)
    set_target_properties(fractal fractal-png PROPERTIES
      INSTALL_RPATH "$ORIGIN/../${CMAKE_INSTALL_LIBDIR}")
  endif()
  install(TARGETS fractal fractal-png RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()

set(GRIDKIT_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/gridkit)
install(EXPORT gridkitTargets NAMESPACE gridkit:: DESTINATION ${GRIDKIT_CMAKE_DIR})
configure_package_config_file(cmake/gridkitConfig.cmake.in
  ${PROJECT_BINARY_DIR}/gridkitConfig.cmake
  INSTALL_DESTINATION ${GRIDKIT_CMAKE_DIR})
write_basic_package_version_file(
  ${PROJECT_BINARY_DIR}/gridkitConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES
  ${PROJECT_BINARY_DIR}/gridkitConfig.cmake
  ${PROJECT_BINARY_DIR}/gridkitConfigVersion.cmake
  DESTINATION ${GRIDKIT_CMAKE_DIR})
