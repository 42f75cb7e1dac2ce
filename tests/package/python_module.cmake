# check_python_module(SITE_GLOB): the package gridkit installed in exactly one
# folder matching SITE_GLOB (a site-packages or dist-packages folder), with
# its extension, stub and py.typed; PYTHON, where given, imports it from there
# alone and reads a matrix with it (not under a sanitizer, whose runtime the
# interpreter would have to load first).
function(check_python_module site_glob)
  if(NOT PYTHON)
    return()
  endif()
  file(GLOB packages LIST_DIRECTORIES true ${site_glob}/gridkit)
  list(LENGTH packages count)
  if(NOT count EQUAL 1)
    message(FATAL_ERROR "the package gridkit is not installed once in ${site_glob}: '${packages}'")
  endif()
  file(GLOB extension ${packages}/_gridkit.*.so)
  foreach(file __init__.py _gridkit.pyi py.typed)
    if(NOT EXISTS ${packages}/${file} OR NOT extension)
      message(FATAL_ERROR "${packages} lacks ${file} or the extension")
    endif()
  endforeach()
  if(CXX_FLAGS MATCHES "-fsanitize")
    return()
  endif()
  get_filename_component(site ${packages} DIRECTORY)
  execute_process(COMMAND ${CMAKE_COMMAND} -E env PYTHONPATH=${site} PYTHONDONTWRITEBYTECODE=1
      ${PYTHON} -c "import gridkit, io; print(gridkit.__file__); print(gridkit.loadtxt(io.StringIO('1 2')).tolist())"
    OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE rc)
  if(rc OR NOT out STREQUAL "${packages}/__init__.py\n[1.0, 2.0]\n")
    message(FATAL_ERROR "the installed module does not import from ${site}: rc=${rc} '${out}' ${err}")
  endif()
endfunction()
