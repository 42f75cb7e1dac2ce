#!/usr/bin/env bash
# Runs clang-tidy (checks in .clang-tidy) over the library and program
# sources, and the Python module's where the build has it, with the compile
# commands of a configured build, in parallel.
# Prints every finding and exits non-zero when clang-tidy reports a warning or
# an error in any file, or fails on one (a source it cannot compile, a missing
# compile command).
#
#   tools/clang_tidy.sh [BUILD_DIR [FOLDER...]]   (default build/release)
#
# FOLDERs (e.g. src/mpi app/fractal-mpi) limit it to their sources; without
# them the MPI component's folders are checked when the build has them
# (configured by the mpi preset). clang-tidy 22 is used where it is installed
# (much faster: it skips the system headers), else clang-tidy; CLANG_TIDY
# names another.
set -euo pipefail
shopt -s nullglob
cd "$(dirname "$0")/.."
build=${1:-build/release}
[ -f "$build/compile_commands.json" ] || cmake --preset release >/dev/null
if [ -z "${CLANG_TIDY:-}" ]; then
  CLANG_TIDY=$(command -v clang-tidy-22 || command -v clang-tidy || true)
fi
[ -n "$CLANG_TIDY" ] || { echo "clang-tidy: not installed" >&2; exit 2; }

sources=()
if [ $# -gt 1 ]; then
  for dir in "${@:2}"; do sources+=("$dir"/*.cpp); done
else
  with_mpi=no
  grep -q '/src/mpi/' "$build/compile_commands.json" && with_mpi=yes
  # The Python module's bindings where the build has them.
  with_python=no
  grep -q '/python/src/' "$build/compile_commands.json" && with_python=yes
  for src in src/*/*.cpp app/*/*.cpp python/src/*.cpp; do
    case $src in
      src/mpi/* | app/fractal-mpi/*) [ $with_mpi = no ] || sources+=("$src") ;;
      python/*) [ $with_python = no ] || sources+=("$src") ;;
      *) sources+=("$src") ;;
    esac
  done
fi
logs=$(mktemp -d)
trap 'rm -rf "$logs"' EXIT

# One log per source, holding clang-tidy's output and then its exit status, so
# that parallel runs never mix their lines.
export build logs CLANG_TIDY
printf '%s\0' "${sources[@]}" | xargs -0 -P "$(nproc)" -n 1 sh -c '
  log="$logs/$(echo "$1" | tr / _).log"
  "$CLANG_TIDY" -p "$build" --quiet "$1" >"$log" 2>&1
  echo "exit status $?" >>"$log"' sh

failed=0
for src in "${sources[@]}"; do
  log="$logs/$(echo "$src" | tr / _).log"
  status=$(sed -n 's/^exit status //p' "$log")
  # "N warnings generated." only counts what the lines above it show.
  findings=$(grep -v -E '^exit status |^[0-9]+ (warning|error)s? (and [0-9]+ errors? )?generated\.$' "$log" || true)
  if [ "$status" != 0 ] || grep -q -E 'warning:|error:' <<<"$findings"; then
    echo "== $src (clang-tidy exit status $status)"
    echo "$findings"
    failed=1
  fi
done
if [ "$failed" != 0 ]; then
  echo "clang-tidy: findings above"
  exit 1
fi
echo "$(basename "$CLANG_TIDY"): ${#sources[@]} sources, no warnings or errors"
