# What a distribution expects beside the library and its CMake package: the
# licence, a pkg-config file, the programs' man pages and bash completion, and
# CPack's settings for a Debian package (cpack -G DEB in a build directory).

install(FILES ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION ${CMAKE_INSTALL_DOCDIR})

# The package's maintainer, also the author of its Debian changelog entry (a
# distributor sets its own).
set(GRIDKIT_DEB_MAINTAINER "gridkit authors <authors@gridkit.example>"
  CACHE STRING "The maintainer of gridkit's Debian package: name <address>")

# Debian's copyright file, in its machine-readable format, made from LICENSE:
# its text after the copyright line up to the end of the MIT terms, each line
# indented, blank ones as " ."; the colour tables that LICENSE names after
# them have their own paragraph.
file(READ ${PROJECT_SOURCE_DIR}/LICENSE gridkit_license)
string(REGEX MATCH "Copyright \\(c\\) ([^\n]*)" gridkit_license_holder "${gridkit_license}")
set(gridkit_license_holder ${CMAKE_MATCH_1})
string(REGEX REPLACE "^.*Copyright \\(c\\) [^\n]*\n\n" "" gridkit_license_text "${gridkit_license}")
string(REGEX REPLACE "(OTHER DEALINGS IN THE\nSOFTWARE\.).*$" "\\1" gridkit_license_text
  "${gridkit_license_text}")
string(REGEX REPLACE "\n\n" "\n.\n" gridkit_license_text "${gridkit_license_text}")
string(REPLACE "\n" "\n " gridkit_license_text "${gridkit_license_text}")
# fractal-serve holds a copy of Leaflet (its script, style sheet and images):
# its own paragraph, the holders and version read from leaflet.js's header.
set(gridkit_serve_copyright "")
set(gridkit_serve_license "")
if(GRIDKIT_SERVE)
  file(READ ${GRIDKIT_LEAFLET_DIR}/leaflet.js gridkit_leaflet LIMIT 400)
  set(gridkit_leaflet_version "Leaflet")
  if(gridkit_leaflet MATCHES "\\* (Leaflet [0-9][^,\n]*)")
    set(gridkit_leaflet_version "${CMAKE_MATCH_1}")
  endif()
  set(gridkit_leaflet_holders " the holders named in leaflet.js (Leaflet)")
  if(gridkit_leaflet MATCHES "\\* (\\(c\\) [^\n]*)\n")
    string(REPLACE ", (c) " ";" gridkit_leaflet_list "${CMAKE_MATCH_1}")
    string(REPLACE "(c) " "" gridkit_leaflet_list "${gridkit_leaflet_list}")
    list(TRANSFORM gridkit_leaflet_list APPEND " (Leaflet)")
    list(JOIN gridkit_leaflet_list "\n " gridkit_leaflet_holders)
    set(gridkit_leaflet_holders " ${gridkit_leaflet_holders}")
  endif()
  set(gridkit_serve_copyright "
Files: app/fractal-serve/*
Copyright: ${gridkit_license_holder}
${gridkit_leaflet_holders}
License: Expat and BSD-2-clause
Comment: fractal-serve holds a copy of ${gridkit_leaflet_version} (leaflet.js,
 leaflet.css and its images), taken from ${GRIDKIT_LEAFLET_DIR} when it is built.
")
  set(gridkit_serve_license "
License: BSD-2-clause
 Redistribution and use in source and binary forms, with or without
 modification, are permitted provided that the following conditions are
 met:
 .
  1. Redistributions of source code must retain the above copyright
     notice, this list of conditions and the following disclaimer.
 .
  2. Redistributions in binary form must reproduce the above copyright
     notice, this list of conditions and the following disclaimer in the
     documentation and/or other materials provided with the
     distribution.
 .
 THIS SOFTWARE IS PROVIDED BY THE COPYRIGHT HOLDERS AND CONTRIBUTORS \"AS
 IS\" AND ANY EXPRESS OR IMPLIED WARRANTIES, INCLUDING, BUT NOT LIMITED
 TO, THE IMPLIED WARRANTIES OF MERCHANTABILITY AND FITNESS FOR A
 PARTICULAR PURPOSE ARE DISCLAIMED. IN NO EVENT SHALL THE COPYRIGHT
 HOLDER OR CONTRIBUTORS BE LIABLE FOR ANY DIRECT, INDIRECT, INCIDENTAL,
 SPECIAL, EXEMPLARY, OR CONSEQUENTIAL DAMAGES (INCLUDING, BUT NOT
 LIMITED TO, PROCUREMENT OF SUBSTITUTE GOODS OR SERVICES; LOSS OF USE,
 DATA, OR PROFITS; OR BUSINESS INTERRUPTION) HOWEVER CAUSED AND ON ANY
 THEORY OF LIABILITY, WHETHER IN CONTRACT, STRICT LIABILITY, OR TORT
 (INCLUDING NEGLIGENCE OR OTHERWISE) ARISING IN ANY WAY OUT OF THE USE
 OF THIS SOFTWARE, EVEN IF ADVISED OF THE POSSIBILITY OF SUCH DAMAGE.
")
endif()
file(WRITE ${PROJECT_BINARY_DIR}/deb/copyright
"Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/
Upstream-Name: gridkit

Files: *
Copyright: ${gridkit_license_holder}
License: Expat

Files: app/fractal-png/colormap_tables.hpp
Copyright: Nathaniel J. Smith, Stefan van der Walt and Eric Firing
License: CC0-1.0
Comment: The viridis and magma colour tables, from the BIDS colormap project.
${gridkit_serve_copyright}
License: Expat
 ${gridkit_license_text}

License: CC0-1.0
 On Debian systems, the complete text of the CC0 1.0 Universal licence is in
 /usr/share/common-licenses/CC0-1.0.
${gridkit_serve_license}")
install(FILES ${PROJECT_BINARY_DIR}/deb/copyright DESTINATION ${CMAKE_INSTALL_DOCDIR})

# The Debian changelog of a native package, compressed as Debian ships it.
configure_file(${CMAKE_CURRENT_LIST_DIR}/deb/changelog.in ${PROJECT_BINARY_DIR}/deb/changelog
  @ONLY)
find_program(GRIDKIT_GZIP gzip)
if(GRIDKIT_GZIP)
  set(gridkit_changelog ${PROJECT_BINARY_DIR}/deb/changelog.gz)
  add_custom_command(OUTPUT ${gridkit_changelog}
    COMMAND ${CMAKE_COMMAND} -DGZIP=${GRIDKIT_GZIP} -DPAGE=${PROJECT_BINARY_DIR}/deb/changelog
      -DOUTPUT=${gridkit_changelog} -P ${PROJECT_SOURCE_DIR}/cmake/gzip_man_page.cmake
    DEPENDS ${PROJECT_BINARY_DIR}/deb/changelog ${PROJECT_SOURCE_DIR}/cmake/gzip_man_page.cmake
    COMMENT "Compressing the Debian changelog" VERBATIM)
  add_custom_target(deb_changelog ALL DEPENDS ${gridkit_changelog})
  install(FILES ${gridkit_changelog} DESTINATION ${CMAKE_INSTALL_DOCDIR})
endif()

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
  set(gridkit_man_pages "")
  set(gridkit_man_programs fractal fractal-png)
  if(GRIDKIT_WITH_MPI)
    list(APPEND gridkit_man_programs fractal-mpi)
  endif()
  if(GRIDKIT_SERVE)
    list(APPEND gridkit_man_programs fractal-serve)
  endif()
  foreach(program ${gridkit_man_programs})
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
  set(gridkit_completions fractal fractal-png)
  if(GRIDKIT_SERVE)
    list(APPEND gridkit_completions fractal-serve)
  endif()
  list(TRANSFORM gridkit_completions PREPEND ${PROJECT_SOURCE_DIR}/app/completions/)
  install(FILES ${gridkit_completions}
    DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions)
endif()

# The Debian package installs under /usr. Its dependencies are named here
# rather than found by dpkg-shlibdeps, which a plain build machine may lack.
set(CPACK_PACKAGE_NAME gridkit)
set(CPACK_PACKAGE_VENDOR "the gridkit authors")
set(CPACK_PACKAGE_CONTACT "${GRIDKIT_DEB_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${GRIDKIT_DEB_MAINTAINER}")
# Each package's description is its synopsis, a line-feed and its extended
# description. CPack would put CPACK_PACKAGE_DESCRIPTION_SUMMARY before every
# package's, so that is left unset and each is given whole.
set(gridkit_deb_description "C++20 meshes, grids and matrix text files; fractal programs
gridkit is a small numerical toolkit for C++20: evenly and
geometrically spaced meshes with their derivatives, coordinate grids, and
matrix text files written and read exactly (the shortest round-trip form or
fixed fields, NumPy-style table options, .npy files), on many threads.
This package holds the static library, its headers and its CMake and
pkg-config packages, and the programs: fractal computes an escape-time
picture of the Mandelbrot set as a matrix of values, and fractal-png draws
such a matrix as a PNG picture.")
if(GRIDKIT_SERVE)
  string(APPEND gridkit_deb_description
    "\nfractal-serve serves an explorer of the picture to a web browser.")
endif()
if(GRIDKIT_WITH_MPI)
  string(APPEND gridkit_deb_description
    "\nfractal-mpi computes fractal's picture on the ranks of an MPI job.")
endif()
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "${gridkit_deb_description}")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6, libstdc++6, libgcc-s1")
if(GRIDKIT_INSTALL_APPS)
  string(APPEND CPACK_DEBIAN_PACKAGE_DEPENDS ", zlib1g")
  if(GRIDKIT_SERVE)
    # fractal-serve's HTTP library (its page and Leaflet are built in).
    string(APPEND CPACK_DEBIAN_PACKAGE_DEPENDS ", libcpp-httplib0.11")
  endif()
  if(GRIDKIT_WITH_MPI)
    # fractal-mpi links Open MPI's libraries; mpiexec starts it.
    string(APPEND CPACK_DEBIAN_PACKAGE_DEPENDS ", libopenmpi3")
    set(CPACK_DEBIAN_PACKAGE_RECOMMENDS openmpi-bin)
  endif()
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
  set(CPACK_COMPONENT_UNSPECIFIED_DESCRIPTION "${gridkit_deb_description}")
  set(CPACK_COMPONENT_PYTHON_DESCRIPTION "gridkit for NumPy: matrix text and .npy files, fractals
The Python 3 module gridkit reads and writes NumPy arrays as matrix text
files (loadtxt and savetxt, with NumPy-style table options) and .npy files,
exactly and on many threads, and computes gridkit's meshes and the fractal
pictures of the fractal program as arrays (fractal, colorize).")
  # Its own copy of the copyright file and the Debian changelog.
  install(FILES ${PROJECT_BINARY_DIR}/deb/copyright ${gridkit_changelog}
    DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/python3-gridkit COMPONENT python)
  math(EXPR gridkit_next_minor "${Python3_VERSION_MINOR} + 1")
  set(CPACK_DEBIAN_PYTHON_PACKAGE_DEPENDS "python3 (>= ${Python3_VERSION_MAJOR}.${Python3_VERSION_MINOR}), python3 (<< ${Python3_VERSION_MAJOR}.${gridkit_next_minor}), python3-numpy, libc6, libstdc++6, libgcc-s1")
endif()
# Stripped programs, the pkg-config file where cross builds find it
# (cmake/deb/stage.cmake).
set(CPACK_GRIDKIT_STRIP ${CMAKE_STRIP})
set(CPACK_GRIDKIT_MULTIARCH ${CMAKE_LIBRARY_ARCHITECTURE})
set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/deb/stage.cmake)
include(CPack)
