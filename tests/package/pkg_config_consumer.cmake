# Included by the package checks: pkg_config_consumer(PC_DIR WORK) compiles
# and links package/consumer/main.cpp with the flags that
# `pkg-config --cflags --libs gridkit` gives from PC_DIR, with CXX_COMPILER
# and CXX_FLAGS, in WORK, then runs it there (with LIBRARY_PATH_DIR, when
# set, as LD_LIBRARY_PATH) and fails unless it prints "consumer ok". Sets
# PKG_CONFIG_CONSUMER to the program built.
function(pkg_config_consumer pc_dir work)
  set(ENV{PKG_CONFIG_PATH} ${pc_dir})
  set(ENV{PKG_CONFIG_LIBDIR} ${pc_dir})  # none of the machine's own
  execute_process(COMMAND ${PKG_CONFIG} --cflags --libs gridkit
    OUTPUT_VARIABLE flags OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE rc)
  if(rc)
    message(FATAL_ERROR "pkg-config --cflags --libs gridkit failed in ${pc_dir}")
  endif()
  separate_arguments(flags UNIX_COMMAND "${flags}")
  separate_arguments(cxx_flags UNIX_COMMAND "${CXX_FLAGS} ${LINKER_FLAGS}")
  file(MAKE_DIRECTORY ${work})
  execute_process(COMMAND ${CXX_COMPILER} -std=c++20 ${cxx_flags}
    ${SOURCE_DIR}/tests/package/consumer/main.cpp ${flags} -o ${work}/pc_consumer
    RESULT_VARIABLE rc ERROR_VARIABLE err)
  if(rc)
    message(FATAL_ERROR "the consumer does not build with pkg-config's flags ${flags}:\n${err}")
  endif()
  if(LIBRARY_PATH_DIR)
    set(ENV{LD_LIBRARY_PATH} ${LIBRARY_PATH_DIR})
  endif()
  execute_process(COMMAND ${work}/pc_consumer WORKING_DIRECTORY ${work}
    OUTPUT_VARIABLE out RESULT_VARIABLE rc)
  if(rc OR NOT out STREQUAL "consumer ok\n")
    message(FATAL_ERROR "the pkg-config consumer ran wrong: rc=${rc} out='${out}'")
  endif()
  set(PKG_CONFIG_CONSUMER ${work}/pc_consumer PARENT_SCOPE)
endfunction()
