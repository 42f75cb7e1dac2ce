cmake_minimum_required(VERSION 3.25)
# fractal-mpi on RANKS ranks against fractal, with the same arguments (ARGS,
# separated by blanks): the same standard output and the same bytes in both
# files.
separate_arguments(ARGS UNIX_COMMAND "${ARGS}")
file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR}/one ${WORK_DIR}/many)
# An earlier, longer file is replaced whole.
file(WRITE ${WORK_DIR}/many/fractal_ft.dat "an earlier file, longer than some pictures ....................")

execute_process(COMMAND ${FRACTAL} ${ARGS} WORKING_DIRECTORY ${WORK_DIR}/one
  RESULT_VARIABLE one_status OUTPUT_VARIABLE one_out ERROR_VARIABLE one_err)
if(NOT one_status EQUAL 0)
  message(FATAL_ERROR "fractal failed (${one_status}): ${one_err}")
endif()
execute_process(COMMAND ${MPIEXEC} ${RANKS} ${FRACTAL_MPI} ${ARGS} WORKING_DIRECTORY ${WORK_DIR}/many
  RESULT_VARIABLE many_status OUTPUT_VARIABLE many_out ERROR_VARIABLE many_err)
if(NOT many_status EQUAL 0)
  message(FATAL_ERROR "fractal-mpi on ${RANKS} ranks failed (${many_status}): ${many_err}")
endif()
if(NOT one_out STREQUAL many_out)
  message(FATAL_ERROR "standard output differs:\n--- fractal\n${one_out}\n--- fractal-mpi\n${many_out}")
endif()
if("--progress" IN_LIST ARGS AND NOT many_err MATCHES "done in ")
  message(FATAL_ERROR "no progress bar: ${many_err}")
endif()
foreach(name fractal_ft.dat coord_ft.dat)
  file(SHA256 ${WORK_DIR}/one/${name} want)
  file(SHA256 ${WORK_DIR}/many/${name} got)
  if(NOT want STREQUAL got)
    message(FATAL_ERROR "${name} differs on ${RANKS} ranks")
  endif()
endforeach()
file(GLOB left RELATIVE ${WORK_DIR}/many ${WORK_DIR}/many/*)
list(SORT left)
if(NOT left STREQUAL "coord_ft.dat;fractal_ft.dat")
  message(FATAL_ERROR "files left: ${left}")
endif()
file(REMOVE_RECURSE ${WORK_DIR})
