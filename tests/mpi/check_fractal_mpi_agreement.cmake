cmake_minimum_required(VERSION 3.25)
# Ranks given different command lines (mpiexec -n 1 A : -n 1 B): refused on
# every rank with status 2 before anything is made, rank 0 naming the option,
# and never a hang (the test's timeout). Each case: name|rank 0's arguments|
# the other ranks' arguments|what the message must hold. Arguments are
# separated by blanks.
set(cases
  "size|--quiet --size 40|--quiet --size 30|'--size' on rank 1 is not rank 0's"
  "window|--quiet --size 20 --window=-1,1,-1,1|--quiet --size 20 --window=-1,1,-1,2|'--window' on rank 1"
  "window_by_center|--quiet --size 20 --window=-1,1,-1,1|--quiet --size 20 --center 0,0 --width 2.5|'--window' on rank 1"
  "quiet_on_one|--size 20|--size 20 --quiet|'--quiet' on rank 1"
  "quiet_on_rank_0|--size 20 --quiet|--size 20|'--quiet' on rank 1"
  "format|--quiet --size 20 --output p|--quiet --size 20 --output p --format npy|'--format' on rank 1"
  "output|--quiet --size 20|--quiet --size 20 --output other.dat|'--output' on rank 1"
  "help_on_one|--help|--size 20|'--help' on rank 1"
  "bad_on_rank_1|--size 20|--size 20 --bogus|unknown option '--bogus'\nTry 'fractal-mpi --help'")
foreach(case ${cases})
  string(REPLACE "|" ";" parts "${case}")
  list(GET parts 0 name)
  list(GET parts 1 first)
  list(GET parts 2 others)
  list(GET parts 3 want)
  separate_arguments(first UNIX_COMMAND "${first}")
  separate_arguments(others UNIX_COMMAND "${others}")
  set(dir ${WORK_DIR}/${name})
  file(REMOVE_RECURSE ${dir})
  file(MAKE_DIRECTORY ${dir})
  # The ranks' files: 3 ranks, rank 0 told one thing and ranks 1 and 2 another.
  execute_process(
    COMMAND ${MPIEXEC} 1 ${FRACTAL_MPI} ${first} : -n 2 ${FRACTAL_MPI} ${others}
    WORKING_DIRECTORY ${dir} TIMEOUT 60
    RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
  string(REGEX MATCHALL "fractal-mpi: " said "${err}")
  list(LENGTH said count)
  if(NOT status EQUAL 2 OR NOT count EQUAL 1 OR NOT err MATCHES "${want}")
    message(FATAL_ERROR "${name}: status ${status}, ${count} messages, want '${want}':\n${out}${err}")
  endif()
  if(NOT out STREQUAL "")
    message(FATAL_ERROR "${name}: standard output: ${out}")
  endif()
  file(GLOB left RELATIVE ${dir} ${dir}/* ${dir}/.*)
  if(left)
    message(FATAL_ERROR "${name}: files made: ${left}")
  endif()
endforeach()

# Options that agree though written differently run.
set(dir ${WORK_DIR}/same)
file(REMOVE_RECURSE ${dir})
file(MAKE_DIRECTORY ${dir})
execute_process(
  COMMAND ${MPIEXEC} 1 ${FRACTAL_MPI} --quiet --size 20x20 --threads 1
    : -n 1 ${FRACTAL_MPI} --size=20 --qui --threads 2
  WORKING_DIRECTORY ${dir} TIMEOUT 60 RESULT_VARIABLE status ERROR_VARIABLE err)
if(NOT status EQUAL 0 OR NOT EXISTS ${dir}/fractal_ft.dat)
  message(FATAL_ERROR "equal options refused (${status}): ${err}")
endif()
file(REMOVE_RECURSE ${WORK_DIR})
