# Every source is named in a CMake list. So that a file added to a folder but
# not to its list is not left out of the build unnoticed, configuring fails
# while a file matching GLOB (relative to the current source directory, and
# not matching the regular expression EXCEPT) is missing from LISTED.
#
#   gridkit_require_listed(GLOB <pattern> [EXCEPT <regex>] LISTED <file>...)
function(gridkit_require_listed)
  cmake_parse_arguments(PARSE_ARGV 0 arg "" "GLOB;EXCEPT" "LISTED")
  file(GLOB present RELATIVE ${CMAKE_CURRENT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR}/${arg_GLOB})
  if(arg_EXCEPT)
    list(FILTER present EXCLUDE REGEX "${arg_EXCEPT}")
  endif()
  if(arg_LISTED)
    list(REMOVE_ITEM present ${arg_LISTED})
  endif()
  if(present)
    list(JOIN present ", " missing)
    message(FATAL_ERROR "${CMAKE_CURRENT_SOURCE_DIR}: not in its CMake list: ${missing}")
  endif()
endfunction()
