cmake_minimum_required(VERSION 3.25)
# Under a file-size limit of 300 KiB on the ranks (prlimit) (mpiexec itself needs room
# for its shared memory), a 520,100-byte picture of 5 tiles fails on the
# ranks whose tiles reach past it: of 4 ranks all but rank 1 (tile 1 alone).
# Every rank exits non-zero, the 3 failing ones say why (EFBIG), the earlier files
# stay whole and no temporary is left.
include(${CMAKE_CURRENT_LIST_DIR}/fractal_mpi_files.cmake)

file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR})
write_earlier_pair(${WORK_DIR})
execute_process(
  COMMAND ${MPIEXEC} 4 prlimit --fsize=307200 ${FRACTAL_MPI} --size 200x100 --quiet
  WORKING_DIRECTORY ${WORK_DIR}
  RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(status EQUAL 0)
  message(FATAL_ERROR "fractal-mpi succeeded past the file-size limit")
endif()
# The system's reason, as fractal gives it.
string(REGEX MATCHALL "fractal-mpi: cannot write 'fractal_ft.dat': File too large" said "${err}")
list(LENGTH said count)
if(NOT count EQUAL 3)
  message(FATAL_ERROR "${count} messages naming the file, not 3: ${err}")
endif()
expect_earlier_pair(${WORK_DIR} "past the file-size limit")
expect_files(${WORK_DIR} "coord_ft.dat;fractal_ft.dat")

# Standard output and a FIFO cannot take writes at offsets: refused before
# any work, nothing made.
execute_process(COMMAND mkfifo ${WORK_DIR}/fifo)
foreach(target - fifo)
  execute_process(COMMAND ${MPIEXEC} 2 ${FRACTAL_MPI} --size 10 --quiet --output ${target}
    WORKING_DIRECTORY ${WORK_DIR}
    RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(status EQUAL 0 OR NOT err MATCHES "fractal-mpi: cannot (write|open) '${target}': ")
    message(FATAL_ERROR "output ${target} not refused (${status}): ${err}")
  endif()
endforeach()
expect_files(${WORK_DIR} "coord_ft.dat;fifo;fractal_ft.dat")

# A bad command line and --version: rank 0 alone speaks, once.
execute_process(COMMAND ${MPIEXEC} 3 ${FRACTAL_MPI} --bogus
  RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
string(REGEX MATCHALL "Try 'fractal-mpi --help'" said "${err}")
list(LENGTH said count)
if(status EQUAL 0 OR NOT count EQUAL 1 OR NOT err MATCHES "fractal-mpi: unknown option '--bogus'")
  message(FATAL_ERROR "bad usage (${status}, ${count} messages): ${err}")
endif()
# --png is fractal's alone, and the help does not offer it.
execute_process(COMMAND ${MPIEXEC} 3 ${FRACTAL_MPI} --png p.png
  WORKING_DIRECTORY ${WORK_DIR}
  RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
string(REGEX MATCHALL "Try 'fractal-mpi --help'" said "${err}")
list(LENGTH said count)
if(status EQUAL 0 OR NOT count EQUAL 1 OR NOT err MATCHES "fractal-mpi: option '--png' is fractal's alone"
   OR EXISTS ${WORK_DIR}/p.png)
  message(FATAL_ERROR "--png (${status}, ${count} messages): ${err}")
endif()
execute_process(COMMAND ${MPIEXEC} 1 ${FRACTAL_MPI} --help
  RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT status EQUAL 0 OR out MATCHES "--png" OR out MATCHES "--supersample")
  message(FATAL_ERROR "--help (${status}) offers the picture's options: ${out}${err}")
endif()
execute_process(COMMAND ${MPIEXEC} 3 ${FRACTAL_MPI} --version
  RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT status EQUAL 0 OR NOT out MATCHES "^fractal-mpi \\(gridkit\\) [0-9.]+\n$")
  message(FATAL_ERROR "--version (${status}): ${out}${err}")
endif()
file(REMOVE_RECURSE ${WORK_DIR})
