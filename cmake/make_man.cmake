# Makes the man page of a gridkit program from its --help and --version: NAME
# from the summary below, SYNOPSIS from the usage line, the rest of --help as
# the description (kept as it is laid out), and the other program under SEE
# ALSO. Run as a script:
#   cmake -DPROGRAM=path/to/fractal -DPAGE=docs/man/fractal.1 [-DCHECK=ON]
#         -P cmake/make_man.cmake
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

string(REGEX MATCH "^Usage: [^ \n]+ ([^\n]*)\n(.*)$" usage "${help}")
if(NOT usage)
  message(FATAL_ERROR "${PROGRAM} --help does not start with a usage line")
endif()
roff("${CMAKE_MATCH_1}" synopsis)
roff("${CMAKE_MATCH_2}" description)
roff("${SUMMARY}" summary)
string(TOUPPER "${name}" title)
string(REPLACE "-" "\\-" roff_name "${name}")
set(page ".TH ${title} 1 \"\" \"gridkit ${number}\" \"User Commands\"
.SH NAME
${roff_name} \\- ${summary}
.SH SYNOPSIS
.B ${roff_name}
${synopsis}
.SH DESCRIPTION
.nf
${description}.fi
.SH SEE ALSO
.BR ${SEE_ALSO}
")

if(CHECK)
  file(READ ${PAGE} have)
  if(NOT have STREQUAL page)
    message(FATAL_ERROR "${PAGE} does not match ${name} --help: run tools/make_man.sh")
  endif()
else()
  file(WRITE ${PAGE} "${page}")
endif()
