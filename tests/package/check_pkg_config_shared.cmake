# Builds gridkit's library alone as a shared library, installs it into a
# scratch prefix, and builds and runs the consumer with pkg-config's flags; the
# consumer must load the installed library.
cmake_minimum_required(VERSION 3.25)
file(REMOVE_RECURSE ${WORK_DIR})
execute_process(COMMAND ${CMAKE_COMMAND} -S ${SOURCE_DIR} -B ${WORK_DIR}/build -G ${GENERATOR}
  -DBUILD_SHARED_LIBS=ON -DGRIDKIT_BUILD_APPS=OFF -DGRIDKIT_BUILD_TESTS=OFF
  -DGRIDKIT_BUILD_BENCHMARKS=OFF -DGRIDKIT_BUILD_FUZZ=OFF -DGRIDKIT_INSTALL_APPS=OFF
  -DCMAKE_BUILD_TYPE=${BUILD_TYPE} -DCMAKE_CXX_COMPILER=${CXX_COMPILER}
  "-DCMAKE_CXX_FLAGS=${CXX_FLAGS}" "-DCMAKE_EXE_LINKER_FLAGS=${LINKER_FLAGS}"
  "-DCMAKE_SHARED_LINKER_FLAGS=${SHARED_LINKER_FLAGS}"
  RESULT_VARIABLE rc)
if(rc)
  message(FATAL_ERROR "shared gridkit configure failed")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} --build ${WORK_DIR}/build RESULT_VARIABLE rc)
if(rc)
  message(FATAL_ERROR "shared gridkit build failed")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} --install ${WORK_DIR}/build --prefix ${WORK_DIR}/prefix
  RESULT_VARIABLE rc)
if(rc)
  message(FATAL_ERROR "shared gridkit install failed")
endif()

file(GLOB lib_dir LIST_DIRECTORIES true ${WORK_DIR}/prefix/lib*)
set(LIBRARY_PATH_DIR ${lib_dir})
include(${CMAKE_CURRENT_LIST_DIR}/pkg_config_consumer.cmake)
pkg_config_consumer(${lib_dir}/pkgconfig ${WORK_DIR}/consumer)

set(CMAKE_GET_RUNTIME_DEPENDENCIES_PLATFORM linux+elf)
file(GET_RUNTIME_DEPENDENCIES EXECUTABLES ${PKG_CONFIG_CONSUMER} DIRECTORIES ${lib_dir}
  RESOLVED_DEPENDENCIES_VAR resolved UNRESOLVED_DEPENDENCIES_VAR unresolved)
list(FILTER resolved INCLUDE REGEX "/libgridkit\\.so")
if(NOT resolved MATCHES "^${lib_dir}/")
  message(FATAL_ERROR "the consumer does not use the installed shared gridkit: '${resolved}'")
endif()
