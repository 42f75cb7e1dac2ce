#!/usr/bin/env bash
# Regenerates the man pages docs/man/fractal.1, fractal-png.1 and fractal-serve.1 from
# the programs' --help and --version (cmake/make_man.cmake); the CTest cases
# man_page_* check that they agree.
#
#   tools/make_man.sh
set -euo pipefail
cd "$(dirname "$0")/.."
cmake --preset release >/dev/null
cmake --build --preset release --target fractal fractal-png fractal-serve
for program in fractal fractal-png fractal-serve; do
  cmake -DPROGRAM="build/release/app/$program/$program" -DPAGE="docs/man/$program.1" \
    -P cmake/make_man.cmake
done
