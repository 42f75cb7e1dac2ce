# Included by the package checks: check_man_pages(MAN1_DIR WORK) checks the
# programs' installed man pages in MAN1_DIR against docs/man under SOURCE_DIR
# (fractal-mpi's too, with WITH_MPI; fractal-serve's, with SERVE).
# With GZIP (the gzip the build compressed them with) each page is there only
# as <program>.1.gz, made as gzip -9n makes it (neither name nor time stamp in
# the header, so two builds give the same bytes) and decompressing, in WORK,
# to the checked-in page byte for byte; without GZIP the plain page is there.
function(check_man_pages man1_dir work)
  file(MAKE_DIRECTORY ${work})
  set(programs fractal fractal-png)
  if(SERVE)
    list(APPEND programs fractal-serve)
  endif()
  if(WITH_MPI)
    list(APPEND programs fractal-mpi)
  endif()
  foreach(program ${programs})
    set(page ${SOURCE_DIR}/docs/man/${program}.1)
    set(installed ${man1_dir}/${program}.1)
    if(GZIP)
      if(NOT EXISTS ${installed}.gz)
        message(FATAL_ERROR "${installed}.gz was not installed")
      endif()
      if(EXISTS ${installed})
        message(FATAL_ERROR "${installed} was installed beside ${installed}.gz")
      endif()
      # ID1 ID2, CM deflate, FLG 0 (no name, comment or extra field), MTIME 0,
      # XFL 2 (the best compression).
      file(READ ${installed}.gz header LIMIT 9 HEX)
      if(NOT header STREQUAL "1f8b08000000000002")
        message(FATAL_ERROR "${installed}.gz is not as gzip -9n makes it: header ${header}")
      endif()
      set(plain ${work}/${program}.1)
      execute_process(COMMAND ${GZIP} -dc ${installed}.gz OUTPUT_FILE ${plain}
        RESULT_VARIABLE rc)
      if(rc)
        message(FATAL_ERROR "${GZIP} -dc ${installed}.gz failed (${rc})")
      endif()
    else()
      set(plain ${installed})
    endif()
    execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${plain} ${page} RESULT_VARIABLE rc)
    if(rc)
      message(FATAL_ERROR "the installed man page of ${program} differs from ${page}")
    endif()
  endforeach()
endfunction()
