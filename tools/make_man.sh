#!/usr/bin/env bash
# Regenerates the man pages docs/man/PROGRAM.1 from the programs' --help and
# --version and the pages' own sections in docs/man/PROGRAM.h2m
# (cmake/make_man.cmake): fractal's, fractal-png's and fractal-serve's, and fractal-mpi's where
# Open MPI is installed (the mpi preset). The CTest cases man_page_* check
# that they agree.
#
#   tools/make_man.sh
set -euo pipefail
cd "$(dirname "$0")/.."
page() {  # program, its executable
  cmake -DPROGRAM="$2" -DPAGE="docs/man/$1.1" -DINCLUDE="docs/man/$1.h2m" -P cmake/make_man.cmake
}
if command -v mpicxx >/dev/null && command -v mpiexec >/dev/null; then
  cmake --preset mpi >/dev/null
  cmake --build --preset mpi --target fractal fractal-png fractal-serve fractal-mpi
  # Open MPI runs as root only when told so.
  OMPI_ALLOW_RUN_AS_ROOT=1 OMPI_ALLOW_RUN_AS_ROOT_CONFIRM=1 \
    page fractal-mpi build/release/app/fractal-mpi/fractal-mpi
else
  cmake --preset release >/dev/null
  cmake --build --preset release --target fractal fractal-png fractal-serve
  echo "make_man.sh: no Open MPI here: docs/man/fractal-mpi.1 is left as it is" >&2
fi
for program in fractal fractal-png fractal-serve; do
  page "$program" "build/release/app/$program/$program"
done
