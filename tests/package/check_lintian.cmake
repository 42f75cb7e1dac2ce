# Runs lintian on every Debian package that the deb_package test made in
# WORK_DIR: any error or warning fails. Without lintian (LINTIAN empty) the
# test says so and is skipped.
cmake_minimum_required(VERSION 3.25)
if(NOT LINTIAN)
  message("lintian is not installed: the packages are not checked")
  return()
endif()
file(GLOB debs ${WORK_DIR}/*.deb)
if(NOT debs)
  message(FATAL_ERROR "no package in ${WORK_DIR} to check")
endif()
execute_process(COMMAND ${LINTIAN} --fail-on error,warning --tag-display-limit 0 ${debs}
  OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE rc)
if(rc)
  message(FATAL_ERROR "lintian ${debs} (exit status ${rc}):\n${out}${err}")
endif()
message("lintian passes ${debs}")
