# Run by CPack on the staged tree of the Debian packages (CPACK_PRE_BUILD_SCRIPTS),
# before each is made, to give them what Debian asks of a binary package:
#   - programs and shared objects stripped of their symbols (strip
#     --strip-unneeded, as dh_strip does), so that no debug information is
#     shipped; static libraries keep theirs, which linking needs;
#   - the pkg-config file in the multiarch directory, where pkg-config for a
#     cross build looks (/usr/lib/<triplet>/pkgconfig), its prefix still
#     found from its own place.
# CPACK_GRIDKIT_STRIP names strip, CPACK_GRIDKIT_MULTIARCH the triplet (empty
# where the platform has none: the file then stays).
cmake_minimum_required(VERSION 3.25)
file(GLOB_RECURSE staged LIST_DIRECTORIES false ${CPACK_TEMPORARY_INSTALL_DIRECTORY}/*)
foreach(file ${staged})
  if(IS_SYMLINK ${file})
    continue()
  endif()
  file(READ ${file} magic LIMIT 4 HEX)
  if(NOT magic STREQUAL "7f454c46")  # no ELF file
    continue()
  endif()
  if(NOT CPACK_GRIDKIT_STRIP)
    message(FATAL_ERROR "no strip program to strip ${file} with")
  endif()
  execute_process(COMMAND ${CPACK_GRIDKIT_STRIP} --strip-unneeded --remove-section=.comment
      --remove-section=.note ${file}
    RESULT_VARIABLE rc ERROR_VARIABLE err)
  if(rc)
    message(FATAL_ERROR "${CPACK_GRIDKIT_STRIP} ${file} failed: ${err}")
  endif()
endforeach()

if(CPACK_GRIDKIT_MULTIARCH)
  file(GLOB_RECURSE pc_files ${CPACK_TEMPORARY_INSTALL_DIRECTORY}/*.pc)
  list(FILTER pc_files INCLUDE REGEX "/lib/pkgconfig/[^/]+\\.pc$")
  foreach(pc ${pc_files})
    get_filename_component(dir ${pc} DIRECTORY)
    get_filename_component(name ${pc} NAME)
    set(to ${dir}/../${CPACK_GRIDKIT_MULTIARCH}/pkgconfig)
    file(READ ${pc} text)
    # One directory deeper: one more step up to the prefix.
    string(REPLACE "\${pcfiledir}/../.." "\${pcfiledir}/../../.." text "${text}")
    file(MAKE_DIRECTORY ${to})
    file(WRITE ${to}/${name} "${text}")
    file(REMOVE ${pc})
    file(GLOB left ${dir}/*)
    if(NOT left)
      file(REMOVE_RECURSE ${dir})
    endif()
  endforeach()
endif()
