#!/usr/bin/env bash
# Runs clang-tidy (checks in .clang-tidy) over the library and program
# sources with the compile commands of a configured build, in parallel.
# Prints every finding and exits non-zero when clang-tidy reports a warning or
# an error in any file, or fails on one (a source it cannot compile, a missing
# compile command).
#
#   tools/clang_tidy.sh [BUILD_DIR [FOLDER...]]   (default build/release)
#
# FOLDERs (e.g. src/mpi app/fractal-mpi) limit it to their sources; without
# them the MPI component's folders are left to a build that has them.
set -euo pipefail
shopt -s nullglob
cd "$(dirname "$0")/.."
build=${1:-build/release}
[ -f "$build/compile_commands.json" ] || cmake --preset release >/dev/null
command -v clang-tidy >/dev/null || { echo "clang-tidy: not installed" >&2; exit 2; }

if [ $# -gt 1 ]; then
  sources=()
  for dir in "${@:2}"; do sources+=("$dir"/*.cpp); done
else
  sources=()
  for src in src/*/*.cpp app/*/*.cpp; do
    case $src in src/mpi/* | app/fractal-mpi/*) ;; *) sources+=("$src") ;; esac
  done
fi
logs=$(mktemp -d)
trap 'rm -rf "$logs"' EXIT

# One log per source, holding clang-tidy's output and then its exit status, so
# that parallel runs never mix their lines.
export build logs
printf '%s\0' "${sources[@]}" | xargs -0 -P "$(nproc)" -n 1 sh -c '
  log="$logs/$(echo "$1" | tr / _).log"
  clang-tidy -p "$build" --quiet "$1" >"$log" 2>&1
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
echo "clang-tidy: ${#sources[@]} sources, no warnings or errors"
