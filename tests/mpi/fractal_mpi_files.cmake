# Included by the fractal-mpi check scripts: what a failed or ended run must
# leave in a directory.

# The names in `dir`, hidden ones too, must be exactly `want` (sorted).
function(expect_files dir want)
  file(GLOB left RELATIVE ${dir} ${dir}/* ${dir}/.*)
  list(SORT left)
  if(NOT left STREQUAL want)
    message(FATAL_ERROR "files left in ${dir}: ${left}")
  endif()
endfunction()

# An earlier pair in `dir`, for a run that must leave it whole.
function(write_earlier_pair dir)
  file(WRITE ${dir}/fractal_ft.dat "earlier picture\n")
  file(WRITE ${dir}/coord_ft.dat "earlier coord\n")
endfunction()

function(expect_earlier_pair dir what)
  file(READ ${dir}/fractal_ft.dat picture)
  file(READ ${dir}/coord_ft.dat coord)
  if(NOT picture STREQUAL "earlier picture\n" OR NOT coord STREQUAL "earlier coord\n")
    message(FATAL_ERROR "${what}: an earlier file was touched")
  endif()
endfunction()
