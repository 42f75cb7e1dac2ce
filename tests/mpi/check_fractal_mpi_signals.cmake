cmake_minimum_required(VERSION 3.25)
# A job ended by a signal leaves no temporary and keeps the earlier pair.
# strace delivers the signal to one rank at its first write into the shared
# temporary (every rank has it open then, and nothing is renamed yet): a
# SIGKILL of rank 1 (Open MPI then ends rank 0 with SIGTERM, whose handler
# removes the temporary it made), a SIGKILL of rank 0 (rank 1's handler
# removes rank 0's temporary) and a SIGTERM of rank 1 (as mpiexec sends its
# ranks on SIGINT or SIGTERM). Each case: name|signalled rank|signal. Then
# SIGTERM and SIGINT to mpiexec itself, SIGTERM between the two renames, and
# every rank killed.
include(${CMAKE_CURRENT_LIST_DIR}/fractal_mpi_files.cmake)
find_program(STRACE strace)
if(NOT STRACE)
  message("SKIPPED: strace is not installed")
  return()
endif()
file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR})
execute_process(COMMAND ${STRACE} -qq -o ${WORK_DIR}/probe.log true
  RESULT_VARIABLE can_trace OUTPUT_QUIET ERROR_QUIET)
if(NOT can_trace EQUAL 0)
  message("SKIPPED: strace cannot trace here")
  file(REMOVE_RECURSE ${WORK_DIR})
  return()
endif()
set(args --size 400x300 --iterations 200 --quiet)
set(inject -f -qq -o trace.log -e trace=pwrite64,pwritev
  -e inject=pwrite64,pwritev:signal=SIGNAL:when=1)
foreach(case "rank_1_killed|1|KILL" "rank_0_killed|0|KILL" "rank_1_terminated|1|TERM")
  string(REPLACE "|" ";" parts "${case}")
  list(GET parts 0 name)
  list(GET parts 1 victim)
  list(GET parts 2 signal)
  set(dir ${WORK_DIR}/${name})
  file(MAKE_DIRECTORY ${dir})
  write_earlier_pair(${dir})
  list(TRANSFORM inject REPLACE "SIGNAL" "SIG${signal}" OUTPUT_VARIABLE traced)
  set(plain ${FRACTAL_MPI} ${args})
  set(killed ${STRACE} ${traced} ${FRACTAL_MPI} ${args})
  if(victim EQUAL 0)
    set(ranks ${killed} : -n 1 ${plain})
  else()
    set(ranks ${plain} : -n 1 ${killed})
  endif()
  execute_process(COMMAND ${MPIEXEC} 1 ${ranks} WORKING_DIRECTORY ${dir} TIMEOUT 60
    RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(status EQUAL 0)
    message(FATAL_ERROR "${name}: the job succeeded: ${err}")
  endif()
  expect_earlier_pair(${dir} ${name})
  expect_files(${dir} "coord_ft.dat;fractal_ft.dat;trace.log")
endforeach()

# SIGTERM and SIGINT to mpiexec, once the temporary is there, while rank 1's
# first write is held for 20 s: mpiexec ends its ranks with SIGTERM.
string(REPLACE ";" " " mpiexec "${MPIEXEC}")
string(REPLACE ";" " " arguments "${args}")
foreach(signal TERM INT)
  set(dir ${WORK_DIR}/mpiexec_${signal})
  file(MAKE_DIRECTORY ${dir})
  write_earlier_pair(${dir})
  set(held "'${STRACE}' -f -qq -o trace.log -e trace=pwrite64,pwritev \
-e inject=pwrite64,pwritev:delay_enter=20000000:when=1")
  execute_process(
    COMMAND sh -c "${mpiexec} 1 '${FRACTAL_MPI}' ${arguments} : -n 1 ${held} '${FRACTAL_MPI}' \
${arguments} & job=$!
while kill -0 $job && ! ls -a | grep -q '^[.]fractal_ft[.]dat[.]'; do sleep 0.05; done
kill -${signal} $job; wait $job"
    WORKING_DIRECTORY ${dir} TIMEOUT 60
    RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(status EQUAL 0)
    message(FATAL_ERROR "SIG${signal} to mpiexec: the job succeeded: ${err}")
  endif()
  expect_earlier_pair(${dir} "SIG${signal} to mpiexec")
  expect_files(${dir} "coord_ft.dat;fractal_ft.dat;trace.log")
endforeach()
# SIGTERM to rank 0 at its first rename: it waits until both names are
# replaced, so the pair is fractal's new one, never a new picture with the
# earlier window.
set(dir ${WORK_DIR}/between_renames)
file(MAKE_DIRECTORY ${dir}/one)
execute_process(COMMAND ${FRACTAL} ${args} WORKING_DIRECTORY ${dir}/one)
write_earlier_pair(${dir})
execute_process(
  COMMAND ${MPIEXEC} 1 ${STRACE} -f -qq -o trace.log -e trace=rename,renameat,renameat2
    -e inject=rename,renameat,renameat2:signal=SIGTERM:when=1 ${FRACTAL_MPI} ${args}
    : -n 1 ${FRACTAL_MPI} ${args}
  WORKING_DIRECTORY ${dir} TIMEOUT 60 RESULT_VARIABLE status ERROR_VARIABLE err)
foreach(name fractal_ft.dat coord_ft.dat)
  file(SHA256 ${dir}/one/${name} want)
  file(SHA256 ${dir}/${name} got)
  if(NOT got STREQUAL want)
    message(FATAL_ERROR "a signal between the renames (${status}): ${name} is not the new one\n${err}")
  endif()
endforeach()
file(GLOB left RELATIVE ${dir} ${dir}/.*)
if(left)
  message(FATAL_ERROR "a signal between the renames: files left: ${left}")
endif()
# Every rank killed by SIGKILL at once: the picture's temporary stays, and
# the next run removes it (its maker provably gone), but not the temporary
# of a live job or a file of another name.
set(dir ${WORK_DIR}/every_rank_killed)
file(MAKE_DIRECTORY ${dir})
write_earlier_pair(${dir})
list(TRANSFORM inject REPLACE "SIGNAL" "SIGKILL" OUTPUT_VARIABLE traced)
set(killed ${STRACE} ${traced} ${FRACTAL_MPI} ${args})
execute_process(COMMAND ${MPIEXEC} 1 ${killed} : -n 1 ${killed}
  WORKING_DIRECTORY ${dir} TIMEOUT 60 RESULT_VARIABLE status ERROR_VARIABLE err)
file(GLOB stale RELATIVE ${dir} ${dir}/.fractal_ft.dat.*)
list(LENGTH stale count)
if(status EQUAL 0 OR NOT count EQUAL 1)
  message(FATAL_ERROR "every rank killed (${status}): temporaries ${stale}\n${err}")
endif()
file(WRITE ${dir}/.fractal_ft.dat.0123456789ab "another's\n")
file(WRITE ${dir}/.coord_ft.dat.stale "another's\n")
execute_process(COMMAND ${MPIEXEC} 2 ${FRACTAL_MPI} ${args}
  WORKING_DIRECTORY ${dir} TIMEOUT 60 RESULT_VARIABLE status ERROR_VARIABLE err)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "the run after (${status}): ${err}")
endif()
expect_files(${dir} ".coord_ft.dat.stale;.fractal_ft.dat.0123456789ab;coord_ft.dat;fractal_ft.dat;trace.log")
file(REMOVE_RECURSE ${WORK_DIR})
