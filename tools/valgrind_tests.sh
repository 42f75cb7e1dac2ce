#!/usr/bin/env bash
# Runs every test program and fuzz corpus replay under valgrind's memcheck and
# fails on any memory error or leak, in the parent process or in any forked
# child (death tests fork; each process gets its own log).
#
#   tools/valgrind_tests.sh [--full] [PRESET]
#
# PRESET is a configure/build preset without sanitizers: debug (default) or
# release. By default the tests on the program's whole 1000 x 1000 window are
# left out, as they take minutes under memcheck: FractalRun (it reads the
# program's 26 MB output; the program itself runs natively) and the kernel's
# whole-window comparison. --full adds them and runs the fractal program once
# under memcheck.
set -euo pipefail

full=0
if [[ "${1:-}" == "--full" ]]; then
  full=1
  shift
fi
preset="${1:-debug}"

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="$root/build/$preset"
logs="$build/valgrind"

command -v valgrind >/dev/null || { echo "valgrind_tests: valgrind is not installed" >&2; exit 2; }

cmake --preset "$preset" >/dev/null
cmake --build --preset "$preset"

rm -rf "$logs"
mkdir -p "$logs"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

# These need a failed operator new to throw std::bad_alloc; valgrind's own
# operator new aborts instead (the fault tests skip such cases by themselves).
exclude="StrRealStops.MemoryForTheTextCannotBeHad:LoadtxtCreate.MemoryCannotBeHad:*ArangeNoMemory.*"
exclude="$exclude:*ThrowModeNoMemory.*"
# Texts of gigabytes, scanned byte by byte: minutes under memcheck.
exclude="$exclude:*ThrowModeHugeText.*"
((full)) || exclude="$exclude:FractalRun.*:FastKernel.ProgramWindowMatchesPlainOnEveryPath"

memcheck=(valgrind --tool=memcheck --error-exitcode=1 --leak-check=full)
failed=()
start=$SECONDS

run() {  # name, command...
  local name="$1"
  shift
  local t0=$SECONDS
  if (cd "$work" && "${memcheck[@]}" --log-file="$logs/$name.%p.log" "$@" >"$logs/$name.out" 2>&1); then
    echo "valgrind_tests: $name passed ($((SECONDS - t0)) s)"
  else
    echo "valgrind_tests: $name FAILED ($((SECONDS - t0)) s), see $logs/$name.out" >&2
    failed+=("$name")
  fi
}

for test in "$build"/tests/*_test; do
  [[ -x "$test" && -f "$test" ]] || continue
  run "$(basename "$test")" "$test" --gtest_filter="-$exclude"
done
for replay in "$build"/fuzz/fuzz_*; do
  [[ -x "$replay" && -f "$replay" ]] || continue
  name="$(basename "$replay")"
  corpus="$root/fuzz/corpus/${name#fuzz_}"
  [[ -d "$corpus" ]] && run "$name" "$replay" "$corpus"
done
((full)) && run fractal "$build/app/fractal/fractal"

# A child that found an error may still have ended as its test expected.
mapfile -t dirty < <(grep -l -E 'ERROR SUMMARY: [1-9]' "$logs"/*.log || true)
for log in "${dirty[@]}"; do
  echo "valgrind_tests: errors reported in $log" >&2
done

echo "valgrind_tests: $((SECONDS - start)) s under memcheck, logs in $logs"
if ((${#failed[@]} > 0 || ${#dirty[@]} > 0)); then
  exit 1
fi
echo "valgrind_tests: no memory errors or leaks"
