cmake_minimum_required(VERSION 3.25)
# fractal-mpi replaces its files as fractal does: a dangling --output link
# gets its target made (the link stays), and a window's file that no rename
# can replace (a file bind-mounted over the name, where the test may make a
# mount namespace) is refused before any work, the earlier picture kept.
include(${CMAKE_CURRENT_LIST_DIR}/fractal_mpi_files.cmake)

file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR}/sub ${WORK_DIR}/one)
execute_process(COMMAND ${FRACTAL} --size 60x40 --quiet WORKING_DIRECTORY ${WORK_DIR}/one
  RESULT_VARIABLE status)
file(CREATE_LINK sub/picture.dat ${WORK_DIR}/link.dat SYMBOLIC)
execute_process(
  COMMAND ${MPIEXEC} 3 ${FRACTAL_MPI} --size 60x40 --quiet --output link.dat
  WORKING_DIRECTORY ${WORK_DIR} RESULT_VARIABLE status ERROR_VARIABLE err)
file(SHA256 ${WORK_DIR}/one/fractal_ft.dat want)
if(NOT status EQUAL 0 OR NOT IS_SYMLINK ${WORK_DIR}/link.dat
   OR NOT EXISTS ${WORK_DIR}/sub/picture.dat)
  message(FATAL_ERROR "a dangling link (${status}): ${err}")
endif()
file(SHA256 ${WORK_DIR}/sub/picture.dat got)
if(NOT got STREQUAL want)
  message(FATAL_ERROR "the link's target is not fractal's picture")
endif()
expect_files(${WORK_DIR}/sub "picture.dat")

file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR})
write_earlier_pair(${WORK_DIR})
file(WRITE ${WORK_DIR}/mounted "mounted\n")
execute_process(COMMAND unshare -m sh -c "mount --bind mounted coord_ft.dat && umount coord_ft.dat"
  WORKING_DIRECTORY ${WORK_DIR} RESULT_VARIABLE can_mount OUTPUT_QUIET ERROR_QUIET)
if(NOT can_mount EQUAL 0)
  message("SKIPPED: no mount namespace here for a bind-mounted window's file")
  file(REMOVE_RECURSE ${WORK_DIR})
  return()
endif()
string(REPLACE ";" " " mpiexec "${MPIEXEC}")
execute_process(
  COMMAND unshare -m sh -c
    "mount --bind mounted coord_ft.dat && exec ${mpiexec} 2 '${FRACTAL_MPI}' --size 200x100"
  WORKING_DIRECTORY ${WORK_DIR} RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT status EQUAL 2 OR NOT out STREQUAL "" OR NOT err MATCHES
   "fractal-mpi: cannot replace 'coord_ft.dat' safely: it is a mount point")
  message(FATAL_ERROR "a bind-mounted window's file (${status}):\n${out}${err}")
endif()
# Outside the mount namespace the window's file is the earlier one too.
expect_earlier_pair(${WORK_DIR} "a bind-mounted window's file")
expect_files(${WORK_DIR} "coord_ft.dat;fractal_ft.dat;mounted")
file(REMOVE_RECURSE ${WORK_DIR})
