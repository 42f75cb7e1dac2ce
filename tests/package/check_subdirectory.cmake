# Configures the parent project in subdirectory/, which embeds gridkit with
# add_subdirectory, where libpng, GoogleTest and Google Benchmark cannot be
# found, so that looking for any of them fails the configure. Checks that the
# build has no program, test, benchmark or fuzzer target, builds it, and runs
# the consumer, which must use the shared library when SHARED is on and hold
# the static one otherwise. A shared gridkit must export its API (the consumer
# links every routine) and none of its internals (namespace gridkit::detail),
# as NM lists its dynamic symbols.
cmake_minimum_required(VERSION 3.25)
file(REMOVE_RECURSE ${WORK_DIR})
file(WRITE ${WORK_DIR}/.cmake/api/v1/query/codemodel-v2 "")
execute_process(COMMAND ${CMAKE_COMMAND} -S ${SOURCE_DIR}/tests/package/subdirectory
  -B ${WORK_DIR} -G ${GENERATOR} -DGRIDKIT_SOURCE_DIR=${SOURCE_DIR}
  -DBUILD_SHARED_LIBS=${SHARED} --no-warn-unused-cli
  -DCMAKE_DISABLE_FIND_PACKAGE_PNG=ON
  -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON
  -DCMAKE_DISABLE_FIND_PACKAGE_benchmark=ON
  -DCMAKE_BUILD_TYPE=${BUILD_TYPE} -DCMAKE_CXX_COMPILER=${CXX_COMPILER}
  "-DCMAKE_CXX_FLAGS=${CXX_FLAGS}" "-DCMAKE_EXE_LINKER_FLAGS=${LINKER_FLAGS}"
  "-DCMAKE_SHARED_LINKER_FLAGS=${SHARED_LINKER_FLAGS}"
  RESULT_VARIABLE rc)
if(rc)
  message(FATAL_ERROR "parent project configure failed")
endif()

# The targets, as CMake's file API lists them for this configure.
file(GLOB index ${WORK_DIR}/.cmake/api/v1/reply/index-*.json)
file(READ "${index}" json)
string(JSON codemodel GET "${json}" reply codemodel-v2 jsonFile)
file(READ ${WORK_DIR}/.cmake/api/v1/reply/${codemodel} json)
string(JSON count LENGTH "${json}" configurations 0 targets)
math(EXPR last "${count} - 1")
set(targets)
foreach(i RANGE ${last})
  string(JSON target GET "${json}" configurations 0 targets ${i} name)
  list(APPEND targets ${target})
endforeach()
if(NOT consumer IN_LIST targets OR NOT gridkit IN_LIST targets)
  message(FATAL_ERROR "target list lacks consumer or gridkit: ${targets}")
endif()
set(unwanted ${targets})
list(FILTER unwanted INCLUDE REGEX "fractal|_test$|gtest|bench|fuzz")
if(unwanted)
  message(FATAL_ERROR "embedded gridkit has targets it should not: ${unwanted}")
endif()

execute_process(COMMAND ${CMAKE_COMMAND} --build ${WORK_DIR} RESULT_VARIABLE rc)
if(rc)
  message(FATAL_ERROR "parent project build failed")
endif()
execute_process(COMMAND ${WORK_DIR}/consumer WORKING_DIRECTORY ${WORK_DIR}
  OUTPUT_VARIABLE out RESULT_VARIABLE rc)
if(rc OR NOT out STREQUAL "consumer ok\n")
  message(FATAL_ERROR "consumer ran wrong: rc=${rc} out='${out}'")
endif()

set(CMAKE_GET_RUNTIME_DEPENDENCIES_PLATFORM linux+elf)
file(GET_RUNTIME_DEPENDENCIES EXECUTABLES ${WORK_DIR}/consumer
  RESOLVED_DEPENDENCIES_VAR resolved UNRESOLVED_DEPENDENCIES_VAR unresolved)
list(FILTER resolved INCLUDE REGEX "/libgridkit\\.so")
if(SHARED AND NOT resolved MATCHES "^${WORK_DIR}/gridkit/src/")
  message(FATAL_ERROR "consumer does not load the shared gridkit built here: '${resolved}'")
elseif(NOT SHARED AND resolved)
  message(FATAL_ERROR "consumer of the static gridkit loads '${resolved}'")
endif()

if(SHARED)
  execute_process(COMMAND ${NM} -D -C --defined-only ${resolved}
    OUTPUT_VARIABLE symbols RESULT_VARIABLE rc)
  if(rc)
    message(FATAL_ERROR "${NM} could not list the symbols of ${resolved}")
  endif()
  foreach(routine gridkit::loadtxt gridkit::OutputFile::OutputFile gridkit::OutputFile::commit)
    string(FIND "${symbols}" "${routine}" at)
    if(at LESS 0)
      message(FATAL_ERROR "the symbol list of ${resolved} lacks ${routine}:\n${symbols}")
    endif()
  endforeach()
  if(symbols MATCHES "gridkit::detail::[^\n]*")
    message(FATAL_ERROR "shared gridkit exports an internal symbol: ${CMAKE_MATCH_0}")
  endif()
endif()
