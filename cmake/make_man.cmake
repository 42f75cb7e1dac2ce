# Makes the man page of a gridkit program from its --help and --version: NAME
# from the summary below, SYNOPSIS from the usage line, the rest of --help as
# the description (kept as it is laid out), then the sections of INCLUDE, a
# file in help2man's include format (a line "[SECTION]", then the section's
# roff text; help2man --include reads it alike), in their order, and SEE ALSO
# (INCLUDE's, or the other programs). Run as a script:
#   cmake -DPROGRAM=path/to/fractal -DPAGE=docs/man/fractal.1
#         [-DINCLUDE=docs/man/fractal.h2m] [-DCHECK=ON] -P cmake/make_man.cmake
# writes PAGE, or with CHECK fails unless PAGE already holds that text.
cmake_minimum_required(VERSION 3.25)
get_filename_component(name ${PROGRAM} NAME)
if(name STREQUAL "fractal")
  set(SUMMARY "the escape-time picture of the Mandelbrot set, as matrix text files")
  set(SEE_ALSO "fractal-png (1)")
elseif(name STREQUAL "fractal-png")
  set(SUMMARY "draw the matrix written by fractal as a PNG")
  set(SEE_ALSO "fractal (1)")
elseif(name STREQUAL "fractal-serve")
  set(SUMMARY "explore the escape-time picture in a web browser")
  set(SEE_ALSO "fractal (1)")
elseif(name STREQUAL "fractal-mpi")
  set(SUMMARY "fractal's picture computed by the ranks of an MPI job")
  set(SEE_ALSO "fractal (1)")
else()
  message(FATAL_ERROR "no man page is made for ${name}")
endif()
foreach(what help version)
  execute_process(COMMAND ${PROGRAM} --${what} OUTPUT_VARIABLE ${what} RESULT_VARIABLE rc)
  if(rc)
    message(FATAL_ERROR "${PROGRAM} --${what} failed: ${rc}")
  endif()
endforeach()
string(REGEX MATCH "[^ \n]+\n$" number "${version}")
string(STRIP "${number}" number)

# roff: a backslash is \e, a minus sign \-, and a line may not start with a
# control character.
function(roff text out)
  string(REPLACE "\\" "\\e" text "${text}")
  string(REPLACE "-" "\\-" text "${text}")
  string(REGEX REPLACE "(^|\n)([.'])" "\\1\\\\&\\2" text "${text}")
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

string(REGEX MATCH "^Usage: ([^ \n]+) ([^\n]*)\n(.*)$" usage "${help}")
if(NOT usage)
  message(FATAL_ERROR "${PROGRAM} --help does not start with a usage line")
endif()
roff("${CMAKE_MATCH_1}" command)  # the program, or what starts it (mpiexec)
roff("${CMAKE_MATCH_2}" synopsis)
roff("${CMAKE_MATCH_3}" description)
roff("${SUMMARY}" summary)
# INCLUDE's sections, each "[NAME]" line made ".SH NAME".
set(sections "")
if(INCLUDE)
  file(READ ${INCLUDE} rest)
  while(rest MATCHES "^\\[([A-Z ]+)\\]\n")
    set(section "${CMAKE_MATCH_1}")
    string(LENGTH "${CMAKE_MATCH_0}" skip)
    string(SUBSTRING "${rest}" ${skip} -1 rest)
    set(body "${rest}")
    set(rest "")
    if(body MATCHES "\n(\\[[A-Z ]+\\]\n)")
      string(FIND "${body}" "\n${CMAKE_MATCH_1}" at)
      math(EXPR at "${at} + 1")
      string(SUBSTRING "${body}" ${at} -1 rest)
      string(SUBSTRING "${body}" 0 ${at} body)
    endif()
    if(section STREQUAL "SEE ALSO")
      set(see_also "${body}")
    else()
      string(APPEND sections ".SH ${section}\n${body}")
    endif()
  endwhile()
  if(NOT rest STREQUAL "")
    message(FATAL_ERROR "${INCLUDE}: no \"[SECTION]\" line before: ${rest}")
  endif()
endif()
if(NOT DEFINED see_also)
  set(see_also ".BR ${SEE_ALSO}\n")
endif()

string(TOUPPER "${name}" title)
string(REPLACE "-" "\\-" roff_name "${name}")
set(page ".TH ${title} 1 \"\" \"gridkit ${number}\" \"User Commands\"
.SH NAME
${roff_name} \\- ${summary}
.SH SYNOPSIS
.B ${command}
${synopsis}
.SH DESCRIPTION
.nf
${description}.fi
${sections}.SH SEE ALSO
${see_also}")

if(CHECK)
  file(READ ${PAGE} have)
  if(NOT have STREQUAL page)
    message(FATAL_ERROR "${PAGE} does not match ${name} --help: run tools/make_man.sh")
  endif()
else()
  file(WRITE ${PAGE} "${page}")
endif()
