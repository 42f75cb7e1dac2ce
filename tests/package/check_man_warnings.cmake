# Formats the man page PAGE with man (MAN) as a terminal shows it, groff's
# warnings on: any warning fails, and so does a page without the sections
# every gridkit page has.
cmake_minimum_required(VERSION 3.25)
execute_process(COMMAND ${CMAKE_COMMAND} -E env LC_ALL=C.UTF-8 MANWIDTH=80
    ${MAN} --warnings -E UTF-8 -l ${PAGE}
  OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE rc)
if(rc OR NOT err STREQUAL "")
  message(FATAL_ERROR "man -l ${PAGE} (exit status ${rc}):\n${err}")
endif()
foreach(section NAME SYNOPSIS DESCRIPTION "EXIT STATUS" FILES EXAMPLES "SEE ALSO")
  if(NOT out MATCHES "(^|\n)${section}\n")
    message(FATAL_ERROR "${PAGE} has no ${section} section:\n${out}")
  endif()
endforeach()
