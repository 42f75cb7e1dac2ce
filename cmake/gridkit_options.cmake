# Compile options shared by every gridkit target.
#
# Results must be bit-exact whatever the build: no contraction of a*b+c into
# a fused multiply-add, and never -ffast-math.
function(gridkit_target_options target)
  target_compile_options(${target} PRIVATE
    -ffp-contract=off
    -fno-fast-math
    -Wall -Wextra -Wpedantic
    $<$<BOOL:${GRIDKIT_WARNINGS_AS_ERRORS}>:-Werror>)
endfunction()
