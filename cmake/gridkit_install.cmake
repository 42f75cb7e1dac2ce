# Install rules: the library, its headers (the generated export header among
# them) and the CMake package that find_package(gridkit) reads; the programs
# with GRIDKIT_INSTALL_APPS (on when gridkit is the top-level project).
include(CMakePackageConfigHelpers)

install(TARGETS gridkit EXPORT gridkitTargets
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
  INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
if(GRIDKIT_WITH_MPI)
  install(TARGETS gridkit_mpi EXPORT gridkitTargets
    ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
    LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
    RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  install(DIRECTORY include/gridkit DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
else()
  # The MPI component's headers only with the component.
  install(DIRECTORY include/gridkit DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}
    PATTERN mpi EXCLUDE)
endif()
install(FILES ${GRIDKIT_GENERATED_INCLUDE_DIR}/gridkit/export.hpp
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/gridkit)

if(GRIDKIT_INSTALL_APPS)
  if(NOT GRIDKIT_BUILD_APPS)
    message(FATAL_ERROR "GRIDKIT_INSTALL_APPS needs GRIDKIT_BUILD_APPS: configure with "
      "-DGRIDKIT_INSTALL_APPS=OFF to install the library alone")
  endif()
  # Programs linked with a shared gridkit find it beside them, unless the
  # library directory is one the dynamic linker searches anyway, where a
  # RUNPATH would only shadow the system's choice.
  get_target_property(gridkit_library_type gridkit TYPE)
  if(gridkit_library_type STREQUAL "SHARED_LIBRARY"
     AND NOT CMAKE_INSTALL_FULL_LIBDIR IN_LIST CMAKE_PLATFORM_IMPLICIT_LINK_DIRECTORIES
     AND NOT CMAKE_INSTALL_FULL_LIBDIR IN_LIST CMAKE_CXX_IMPLICIT_LINK_DIRECTORIES)
    file(RELATIVE_PATH gridkit_bin_to_lib ${CMAKE_INSTALL_FULL_BINDIR} ${CMAKE_INSTALL_FULL_LIBDIR})
    set_target_properties(fractal fractal-png PROPERTIES INSTALL_RPATH "$ORIGIN/${gridkit_bin_to_lib}")
  endif()
  install(TARGETS fractal fractal-png RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  if(GRIDKIT_SERVE)
    if(gridkit_library_type STREQUAL "SHARED_LIBRARY" AND gridkit_bin_to_lib)
      set_target_properties(fractal-serve PROPERTIES INSTALL_RPATH "$ORIGIN/${gridkit_bin_to_lib}")
    endif()
    install(TARGETS fractal-serve RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  endif()
  if(GRIDKIT_WITH_MPI)
    install(TARGETS fractal-mpi RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  endif()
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
