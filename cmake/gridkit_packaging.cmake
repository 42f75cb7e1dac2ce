# What a distribution expects beside the library and its CMake package: the
# licence, a pkg-config file, the programs' man pages and bash completion, and
# CPack's settings for a Debian package (cpack -G DEB in a build directory).

install(FILES ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION ${CMAKE_INSTALL_DOCDIR})

# gridkit.pc finds the prefix from its own place (${pcfiledir}), so that an
# installed tree can be moved, as a package unpacked elsewhere is. Consumers
# compile as C++20. A static gridkit needs the thread library at link time, a
# shared one only for static linking.
set(GRIDKIT_PC_DIR ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
if(IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}" OR IS_ABSOLUTE "${CMAKE_INSTALL_INCLUDEDIR}")
  set(GRIDKIT_PC_PREFIX ${CMAKE_INSTALL_PREFIX})
  set(GRIDKIT_PC_INCLUDEDIR ${CMAKE_INSTALL_FULL_INCLUDEDIR})
  set(GRIDKIT_PC_LIBDIR ${CMAKE_INSTALL_FULL_LIBDIR})
else()
  file(RELATIVE_PATH gridkit_pc_up /prefix/${GRIDKIT_PC_DIR} /prefix)
  string(REGEX REPLACE "/$" "" gridkit_pc_up "${gridkit_pc_up}")
  set(GRIDKIT_PC_PREFIX "\${pcfiledir}/${gridkit_pc_up}")
  set(GRIDKIT_PC_INCLUDEDIR "\${prefix}/${CMAKE_INSTALL_INCLUDEDIR}")
  set(GRIDKIT_PC_LIBDIR "\${prefix}/${CMAKE_INSTALL_LIBDIR}")
endif()
get_target_property(gridkit_library_type gridkit TYPE)
if(gridkit_library_type STREQUAL "SHARED_LIBRARY")
  set(GRIDKIT_PC_CFLAGS "")
  set(GRIDKIT_PC_LIBS "")
  set(GRIDKIT_PC_LIBS_PRIVATE "\nLibs.private: -pthread")
else()
  set(GRIDKIT_PC_CFLAGS " -DGRIDKIT_STATIC_DEFINE")
  set(GRIDKIT_PC_LIBS " -pthread")
  set(GRIDKIT_PC_LIBS_PRIVATE "")
endif()
configure_file(${CMAKE_CURRENT_LIST_DIR}/gridkit.pc.in ${PROJECT_BINARY_DIR}/gridkit.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/gridkit.pc DESTINATION ${GRIDKIT_PC_DIR})

if(GRIDKIT_INSTALL_APPS)
  # The pages are made from the programs' --help by tools/make_man.sh; a test
  # checks that they still agree. They are installed compressed by gzip -9n at
  # build time, as Debian policy asks of a package (man reads them so from any
  # prefix), or as they stand where there is no gzip.
  find_program(GRIDKIT_GZIP gzip)
  set(gridkit_man_pages "")
  foreach(program fractal fractal-png)
    set(page ${PROJECT_SOURCE_DIR}/docs/man/${program}.1)
    if(GRIDKIT_GZIP)
      set(compressed ${PROJECT_BINARY_DIR}/man/${program}.1.gz)
      add_custom_command(OUTPUT ${compressed}
        COMMAND ${CMAKE_COMMAND} -DGZIP=${GRIDKIT_GZIP} -DPAGE=${page} -DOUTPUT=${compressed}
          -P ${PROJECT_SOURCE_DIR}/cmake/gzip_man_page.cmake
        DEPENDS ${page} ${PROJECT_SOURCE_DIR}/cmake/gzip_man_page.cmake
        COMMENT "Compressing the man page ${program}.1" VERBATIM)
      list(APPEND gridkit_man_pages ${compressed})
    else()
      list(APPEND gridkit_man_pages ${page})
    endif()
  endforeach()
  if(GRIDKIT_GZIP)
    file(MAKE_DIRECTORY ${PROJECT_BINARY_DIR}/man)
    add_custom_target(man_pages ALL DEPENDS ${gridkit_man_pages})
  else()
    message(STATUS "gridkit: gzip not found: the man pages are installed uncompressed")
  endif()
  install(FILES ${gridkit_man_pages} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  install(FILES ${PROJECT_SOURCE_DIR}/app/completions/fractal
    ${PROJECT_SOURCE_DIR}/app/completions/fractal-png
    DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions)
endif()

# The Debian package installs under /usr. Its dependencies are named here
# rather than found by dpkg-shlibdeps, which a plain build machine may lack.
set(CPACK_PACKAGE_NAME gridkit)
set(CPACK_PACKAGE_VENDOR "the gridkit authors")
set(CPACK_PACKAGE_CONTACT "the gridkit authors")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
  "Meshes, coordinate grids and matrix text files for C++20, and the fractal programs")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6, libstdc++6, libgcc-s1")
if(GRIDKIT_INSTALL_APPS)
  string(APPEND CPACK_DEBIAN_PACKAGE_DEPENDS ", zlib1g")
endif()
# With the Python module, its install component (python) is a package of its
# own, python3-gridkit, for the interpreter it was built for; everything else
# stays in gridkit.
if(GRIDKIT_WITH_PYTHON)
  set(CPACK_DEB_COMPONENT_INSTALL ON)
  set(CPACK_COMPONENTS_ALL Unspecified python)
  set(CPACK_DEBIAN_UNSPECIFIED_PACKAGE_NAME gridkit)
  set(CPACK_DEBIAN_PYTHON_PACKAGE_NAME python3-gridkit)
  set(CPACK_DEBIAN_PYTHON_PACKAGE_SECTION python)
  set(CPACK_COMPONENT_PYTHON_DESCRIPTION
    "gridkit for numpy: loadtxt, savetxt and .npy files, exact and many times faster")
  math(EXPR gridkit_next_minor "${Python3_VERSION_MINOR} + 1")
  set(CPACK_DEBIAN_PYTHON_PACKAGE_DEPENDS "python3 (>= ${Python3_VERSION_MAJOR}.${Python3_VERSION_MINOR}), python3 (<< ${Python3_VERSION_MAJOR}.${gridkit_next_minor}), python3-numpy, libc6, libstdc++6, libgcc-s1")
endif()
include(CPack)
