# Writes the "Example:" block of a public header's opening comment as a C++
# source that compiles it: the header first (so that it stands alone), then
# the umbrella headers, then the example as the body of a function. Run as
#
#   cmake -DHEADER=<file> -DINCLUDE=<gridkit/...hpp> -DOUTPUT=<file.cpp> -P header_example.cmake
#
# The block is every comment line after "// Example:" that is blank ("//") or
# indented by two blanks or more ("//   code"), up to the first other line.
# A header whose opening comment has no such block is an error: every public
# header shows its use.
file(STRINGS ${HEADER} lines)
set(state before)
set(code "")
foreach(line IN LISTS lines)
  if(state STREQUAL before)
    if(line MATCHES "^#")
      break()  # the opening comment ended without an example
    elseif(line MATCHES "^// Example:$")
      set(state in)
    endif()
  elseif(line MATCHES "^//$")
    string(APPEND code "\n")
  elseif(line MATCHES "^//   ?(.*)$")
    string(APPEND code "  ${CMAKE_MATCH_1}\n")
  else()
    break()
  endif()
endforeach()
string(STRIP "${code}" stripped)
if(stripped STREQUAL "")
  message(FATAL_ERROR "${HEADER}: its opening comment has no \"// Example:\" block")
endif()
string(MAKE_C_IDENTIFIER ${INCLUDE} name)
if(INCLUDE MATCHES "^gridkit/mpi/")
  set(umbrella "#include \"gridkit/mpi/collective_error.hpp\"\n#include \"gridkit/mpi/matrix_text.hpp\"\n#include \"gridkit/mpi/shared_output_file.hpp\"\n")
else()
  set(umbrella "")
endif()
file(WRITE ${OUTPUT}.new
"// Made by cmake/header_example.cmake from the example in ${INCLUDE}.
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
file(COPY_FILE ${OUTPUT}.new ${OUTPUT} ONLY_IF_DIFFERENT)
file(REMOVE ${OUTPUT}.new)
