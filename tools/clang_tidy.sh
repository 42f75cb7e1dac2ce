#!/usr/bin/env bash
# Runs clang-tidy (checks in .clang-tidy) over the library and program
# sources with the compile commands of a configured build, in parallel.
# Prints every warning and exits non-zero when there is any.
#
#   tools/clang_tidy.sh [BUILD_DIR]      (default build/release)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/release}
[ -f "$build/compile_commands.json" ] || cmake --preset release >/dev/null

out=$(ls src/*/*.cpp app/*.cpp app/*/*.cpp |
      xargs -P "$(nproc)" -n 4 clang-tidy -p "$build" --quiet 2>/dev/null | grep -A3 'warning:' || true)
if [ -n "$out" ]; then
  echo "$out"
  echo "clang-tidy: warnings found"
  exit 1
fi
echo "clang-tidy: no warnings"
