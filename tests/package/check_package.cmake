# Installs the built gridkit into a scratch prefix, then configures, builds and
# runs a tiny project that finds it through find_package, built with the same
# compiler and flags (a sanitized library needs a sanitized consumer), and the
# same program built with pkg-config's flags alone. The programs, their man
# pages (compressed, where GZIP is given) and completion are installed only
# when INSTALL_APPS says so; the Python module when PYTHON names the
# interpreter it was built for.
cmake_minimum_required(VERSION 3.25)
file(REMOVE_RECURSE ${WORK_DIR})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${WORK_DIR}/prefix
  RESULT_VARIABLE rc)
if(rc)
  message(FATAL_ERROR "install failed")
endif()
file(GLOB programs ${WORK_DIR}/prefix/bin/*)
if(INSTALL_APPS AND NOT programs)
  message(FATAL_ERROR "GRIDKIT_INSTALL_APPS is on but no program was installed")
elseif(NOT INSTALL_APPS AND programs)
  message(FATAL_ERROR "the library's install put programs in bin/: ${programs}")
endif()
foreach(file include/gridkit/export.hpp share/doc/gridkit/LICENSE)
  if(NOT EXISTS ${WORK_DIR}/prefix/${file})
    message(FATAL_ERROR "${file} was not installed")
  endif()
endforeach()
if(INSTALL_APPS)
  set(programs fractal fractal-png)
  if(SERVE)
    list(APPEND programs fractal-serve)
  endif()
  list(TRANSFORM programs PREPEND share/bash-completion/completions/ OUTPUT_VARIABLE completions)
  foreach(file ${completions})
    if(NOT EXISTS ${WORK_DIR}/prefix/${file})
      message(FATAL_ERROR "${file} was not installed")
    endif()
  endforeach()
  include(${CMAKE_CURRENT_LIST_DIR}/man_pages.cmake)
  check_man_pages(${WORK_DIR}/prefix/share/man/man1 ${WORK_DIR}/man)
endif()

include(${CMAKE_CURRENT_LIST_DIR}/python_module.cmake)
check_python_module("${WORK_DIR}/prefix/lib/python3*/*-packages")

execute_process(COMMAND ${CMAKE_COMMAND} -S ${SOURCE_DIR}/tests/package/consumer
  -B ${WORK_DIR}/build -G ${GENERATOR} -DCMAKE_PREFIX_PATH=${WORK_DIR}/prefix
  -DCMAKE_BUILD_TYPE=${BUILD_TYPE} -DCMAKE_CXX_COMPILER=${CXX_COMPILER}
  "-DCMAKE_CXX_FLAGS=${CXX_FLAGS}" "-DCMAKE_EXE_LINKER_FLAGS=${LINKER_FLAGS}"
  RESULT_VARIABLE rc)
if(rc)
  message(FATAL_ERROR "consumer configure failed")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} --build ${WORK_DIR}/build RESULT_VARIABLE rc)
if(rc)
  message(FATAL_ERROR "consumer build failed")
endif()
execute_process(COMMAND ${WORK_DIR}/build/consumer WORKING_DIRECTORY ${WORK_DIR}
  OUTPUT_VARIABLE out RESULT_VARIABLE rc)
if(rc OR NOT out STREQUAL "consumer ok\n")
  message(FATAL_ERROR "consumer ran wrong: rc=${rc} out='${out}'")
endif()

file(GLOB pc_dir ${WORK_DIR}/prefix/lib*/pkgconfig)
include(${CMAKE_CURRENT_LIST_DIR}/pkg_config_consumer.cmake)
pkg_config_consumer("${pc_dir}" ${WORK_DIR}/pkg_config)
