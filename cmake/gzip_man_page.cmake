# Compresses a man page as Debian ships them, gzip -9n: the best compression,
# and neither the page's name nor a time stamp in the header, so that the
# bytes depend on the page alone and a package built twice is the same. The
# result is written beside OUTPUT and renamed into place, so that a failed
# run leaves no partial page behind.
#
#   cmake -DGZIP=/usr/bin/gzip -DPAGE=docs/man/fractal.1 -DOUTPUT=man/fractal.1.gz
#         -P cmake/gzip_man_page.cmake
cmake_minimum_required(VERSION 3.25)
set(partial ${OUTPUT}.partial)
execute_process(COMMAND ${GZIP} -9n -c ${PAGE} OUTPUT_FILE ${partial}
  ERROR_VARIABLE err RESULT_VARIABLE rc)
if(rc)
  file(REMOVE ${partial})
  message(FATAL_ERROR "${GZIP} -9n ${PAGE} failed (${rc}): ${err}")
endif()
file(RENAME ${partial} ${OUTPUT})
