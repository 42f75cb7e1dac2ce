# Writes an example as it stands in the documentation as a C++ source, so
# that the tests compile exactly what a reader sees. Run as
#
#   cmake -DHEADER=<file> -DINCLUDE=<gridkit/...hpp> -DOUTPUT=<file.cpp> -P example_source.cmake
#   cmake -DREADME=<README.md> -DOUTPUT=<file.cpp> -P example_source.cmake
#
# A header's example is every comment line of its opening comment after
# "// Example:" that is blank ("//") or indented by two blanks or more
# ("//   code"), up to the first other line; the source holds the header first
# (so that it stands alone), then the umbrella headers, then the example as
# the body of a function. A header without one is an error: every public
# header shows its use. The README's example is its first C++ block (between
# "```cpp" and "```"), a whole program.
if(DEFINED README)
  file(STRINGS ${README} lines)
  set(start "^```cpp$")
  set(source ${README})
else()
  file(STRINGS ${HEADER} lines)
  set(start "^// Example:$")
  set(source ${HEADER})
endif()

set(state before)
set(code "")
foreach(line IN LISTS lines)
  if(state STREQUAL before)
    if(line MATCHES "${start}")
      set(state in)
    elseif(NOT DEFINED README AND line MATCHES "^#")
      break()  # the opening comment ended without an example
    endif()
  elseif(DEFINED README)
    if(line STREQUAL "```")
      set(state done)
      break()
    endif()
    string(APPEND code "${line}\n")
  elseif(line MATCHES "^//$")
    string(APPEND code "\n")
  elseif(line MATCHES "^//   ?(.*)$")
    string(APPEND code "  ${CMAKE_MATCH_1}\n")
  else()
    break()
  endif()
endforeach()
string(STRIP "${code}" stripped)
if(stripped STREQUAL "" OR (DEFINED README AND NOT state STREQUAL done))
  message(FATAL_ERROR "${source}: no example (see cmake/example_source.cmake)")
endif()

if(DEFINED README)
  set(text "${code}")
else()
  string(MAKE_C_IDENTIFIER ${INCLUDE} name)
  set(umbrella "")
  if(INCLUDE MATCHES "^gridkit/mpi/")
    foreach(mpi_header collective_error matrix_text shared_output_file)
      string(APPEND umbrella "#include \"gridkit/mpi/${mpi_header}.hpp\"\n")
    endforeach()
  endif()
  set(text "// Made by cmake/example_source.cmake from the example in ${INCLUDE}.
#include \"${INCLUDE}\"

#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include \"gridkit/constants.hpp\"
#include \"gridkit/mesh.hpp\"
#include \"gridkit/types.hpp\"
#include \"gridkit/utils.hpp\"
${umbrella}
void example_${name}();
void example_${name}() {
${code}}
")
endif()
file(WRITE ${OUTPUT}.new "${text}")
file(COPY_FILE ${OUTPUT}.new ${OUTPUT} ONLY_IF_DIFFERENT)
file(REMOVE ${OUTPUT}.new)
