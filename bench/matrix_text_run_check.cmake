# matrix_text_run's own checks: a matrix is the same for every thread count,
# reads back from its file with the checksum it was made with, and bad
# arguments give exit status 2. The size is large enough for three threads to
# make a piece each (at least 64 Ki values).
#   cmake -DRUN=path/to/matrix_text_run -DDIR=scratch/dir -P matrix_text_run_check.cmake
file(REMOVE_RECURSE "${DIR}")
file(MAKE_DIRECTORY "${DIR}")

function(run_ok out)
  execute_process(COMMAND "${RUN}" ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE text ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "matrix_text_run ${ARGN}: exit ${rc}: ${err}")
  endif()
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

set(previous "")
foreach(kind random-bits uniform fractal)
  run_ok(one gen ${kind} 450 --threads 1)
  run_ok(three gen ${kind} 450 --threads 3)
  if(NOT one STREQUAL three)
    message(FATAL_ERROR "${kind}: one thread makes ${one}, three make ${three}")
  endif()
  if(one STREQUAL previous)
    message(FATAL_ERROR "${kind} has the checksum of the kind before it: ${one}")
  endif()
  set(previous "${one}")
  run_ok(ignored save "${DIR}/${kind}.dat" ${kind} 450 --threads 3)
  run_ok(back load "${DIR}/${kind}.dat" --threads 2)
  if(NOT back STREQUAL one)
    message(FATAL_ERROR "${kind}: made ${one}, read back ${back}")
  endif()
  # The options overloads: the defaults give the same file and matrix; CSV
  # and shortest files read back to the same matrix.
  run_ok(ignored save "${DIR}/${kind}.opt" ${kind} 450 --threads 3 --options)
  file(SHA256 "${DIR}/${kind}.dat" classic)
  file(SHA256 "${DIR}/${kind}.opt" with_options)
  if(NOT classic STREQUAL with_options)
    message(FATAL_ERROR "${kind}: savetxt with default options writes another file")
  endif()
  run_ok(back load "${DIR}/${kind}.dat" --threads 2 --options)
  if(NOT back STREQUAL one)
    message(FATAL_ERROR "${kind}: made ${one}, read back with default options ${back}")
  endif()
  run_ok(ignored save "${DIR}/${kind}.csv" ${kind} 450 --threads 3 --csv --shortest)
  run_ok(back load "${DIR}/${kind}.csv" --threads 2 --csv)
  if(NOT back STREQUAL one)
    message(FATAL_ERROR "${kind}: made ${one}, read back from CSV ${back}")
  endif()
endforeach()

foreach(args "" "gen;bogus;3" "gen;uniform;0" "gen;uniform;3;--threads;-1" "load" "save;f;uniform"
    "gen;uniform;3;--frob" "load;f;--options;--csv" "load;f;--shortest")
  execute_process(COMMAND "${RUN}" ${args} RESULT_VARIABLE rc OUTPUT_QUIET ERROR_VARIABLE err)
  if(NOT rc EQUAL 2 OR NOT err MATCHES "usage: matrix_text_run")
    message(FATAL_ERROR "matrix_text_run ${args}: exit ${rc}, want 2 and the usage text: ${err}")
  endif()
endforeach()
file(REMOVE_RECURSE "${DIR}")
