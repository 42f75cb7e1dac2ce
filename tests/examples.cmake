# The examples of the public headers, compiled as they stand in the headers
# (cmake/example_source.cmake takes them out at build time), into the object
# library `target`, which links `library`. Every header under
# include/gridkit/<pattern> takes part, so that a new header without an
# example fails the build.
function(gridkit_header_examples target library)
  file(GLOB_RECURSE headers CONFIGURE_DEPENDS RELATIVE ${PROJECT_SOURCE_DIR}/include
    ${PROJECT_SOURCE_DIR}/include/gridkit/*.hpp)
  list(FILTER headers ${ARGN})
  set(sources "")
  foreach(header ${headers})
    string(MAKE_C_IDENTIFIER ${header} name)
    set(source ${CMAKE_CURRENT_BINARY_DIR}/examples/${name}.cpp)
    add_custom_command(OUTPUT ${source}
      COMMAND ${CMAKE_COMMAND} -DHEADER=${PROJECT_SOURCE_DIR}/include/${header}
        -DINCLUDE=${header} -DOUTPUT=${source}
        -P ${PROJECT_SOURCE_DIR}/cmake/example_source.cmake
      DEPENDS ${PROJECT_SOURCE_DIR}/include/${header} ${PROJECT_SOURCE_DIR}/cmake/example_source.cmake
      COMMENT "Taking the example out of ${header}")
    list(APPEND sources ${source})
  endforeach()
  add_library(${target} OBJECT ${sources})
  target_link_libraries(${target} PRIVATE ${library})
  gridkit_target_options(${target})
endfunction()
