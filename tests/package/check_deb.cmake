# Makes the Debian package of the build in BUILD_DIR with cpack, unpacks it
# into a scratch tree with dpkg-deb -x, checks that the library, headers,
# CMake package, pkg-config file, licence, copyright file, Debian changelog
# and, with INSTALL_APPS, the
# programs, man pages (compressed, where GZIP is given) and completion are in
# it, runs the programs from there, and builds and runs the consumer with the
# unpacked tree's pkg-config file. Where PYTHON is given, the package
# python3-gridkit is made too and its module, in Debian's
# /usr/lib/python3/dist-packages, imported from its own unpacked tree.
cmake_minimum_required(VERSION 3.25)
file(REMOVE_RECURSE ${WORK_DIR})
execute_process(COMMAND ${CPACK} -G DEB --config ${BUILD_DIR}/CPackConfig.cmake -B ${WORK_DIR}
  OUTPUT_VARIABLE out ERROR_VARIABLE out RESULT_VARIABLE rc)
file(GLOB deb ${WORK_DIR}/gridkit_*.deb)
if(rc OR NOT deb)
  message(FATAL_ERROR "cpack -G DEB made no package:\n${out}")
endif()
execute_process(COMMAND ${DPKG_DEB} -x ${deb} ${WORK_DIR}/root RESULT_VARIABLE rc)
if(rc)
  message(FATAL_ERROR "dpkg-deb -x ${deb} failed")
endif()
set(root ${WORK_DIR}/root/usr)

file(GLOB library ${root}/lib/libgridkit.*)
set(files include/gridkit/export.hpp include/gridkit/mesh.hpp lib/cmake/gridkit/gridkitConfig.cmake
  lib/cmake/gridkit/gridkitTargets.cmake share/doc/gridkit/LICENSE share/doc/gridkit/copyright)
if(GZIP)
  list(APPEND files share/doc/gridkit/changelog.gz)
endif()
if(INSTALL_APPS)
  list(APPEND files bin/fractal bin/fractal-png share/bash-completion/completions/fractal
    share/bash-completion/completions/fractal-png)
endif()
foreach(file ${files})
  if(NOT EXISTS ${root}/${file})
    message(FATAL_ERROR "the package lacks /usr/${file}")
  endif()
endforeach()
if(NOT library)
  message(FATAL_ERROR "the package lacks /usr/lib/libgridkit")
endif()
# The pkg-config file: in the multiarch directory where the platform has one.
file(GLOB pc_dir ${root}/lib/*/pkgconfig ${root}/lib/pkgconfig)
if(NOT EXISTS "${pc_dir}/gridkit.pc")
  message(FATAL_ERROR "the package lacks one /usr/lib/[<triplet>/]pkgconfig/gridkit.pc: ${pc_dir}")
endif()

if(INSTALL_APPS)
  include(${CMAKE_CURRENT_LIST_DIR}/man_pages.cmake)
  check_man_pages(${root}/share/man/man1 ${WORK_DIR}/man)
  execute_process(COMMAND ${DPKG_DEB} -f ${deb} Depends OUTPUT_VARIABLE depends)
  if(NOT depends MATCHES "zlib1g")
    message(FATAL_ERROR "the package's programs need zlib, which it does not depend on: ${depends}")
  endif()
  if(WITH_MPI AND NOT depends MATCHES "libopenmpi3")
    message(FATAL_ERROR "fractal-mpi needs Open MPI, which the package does not depend on: ${depends}")
  endif()
  foreach(program fractal fractal-png)
    execute_process(COMMAND ${root}/bin/${program} --version OUTPUT_VARIABLE out RESULT_VARIABLE rc)
    if(rc OR NOT out STREQUAL "${program} (gridkit) ${VERSION}\n")
      message(FATAL_ERROR "/usr/bin/${program} --version from the package: rc=${rc} '${out}'")
    endif()
    # Installed under /usr, a program needs no search path of its own.
    if(READELF)
      execute_process(COMMAND ${READELF} -d ${root}/bin/${program} OUTPUT_VARIABLE dynamic)
      if(dynamic MATCHES "R(UN)?PATH[^\n]*")
        message(FATAL_ERROR "/usr/bin/${program} carries ${CMAKE_MATCH_0}")
      endif()
    endif()
  endforeach()
endif()

if(PYTHON)
  file(GLOB python_deb ${WORK_DIR}/python3-gridkit_*.deb)
  if(NOT python_deb)
    message(FATAL_ERROR "cpack -G DEB made no python3-gridkit package:\n${out}")
  endif()
  execute_process(COMMAND ${DPKG_DEB} -x ${python_deb} ${WORK_DIR}/python_root RESULT_VARIABLE rc)
  execute_process(COMMAND ${DPKG_DEB} -f ${python_deb} Depends OUTPUT_VARIABLE depends)
  if(rc OR NOT depends MATCHES "python3-numpy")
    message(FATAL_ERROR "python3-gridkit: dpkg-deb -x failed, or Depends lacks numpy: ${depends}")
  endif()
  file(GLOB_RECURSE stray ${root}/lib/python3*)
  if(stray)
    message(FATAL_ERROR "the gridkit package holds the Python module: ${stray}")
  endif()
  include(${CMAKE_CURRENT_LIST_DIR}/python_module.cmake)
  check_python_module(${WORK_DIR}/python_root/usr/lib/python3/dist-packages)
endif()

set(LIBRARY_PATH_DIR ${root}/lib)
include(${CMAKE_CURRENT_LIST_DIR}/pkg_config_consumer.cmake)
pkg_config_consumer(${pc_dir} ${WORK_DIR}/consumer)
