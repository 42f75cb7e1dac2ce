#!/usr/bin/env bash
# Times whole fractal runs against the cost of writing the same number of
# bytes into the same directory (head -c 26001108 /dev/zero > out, replacing
# an existing file as fractal does), alternating the two, and prints the
# medians and their ratio for each directory.
#
#   tools/bench_fractal.sh [RUNS] [DIR ...]
#
# RUNS defaults to 15; the directories default to /dev/shm (tmpfs) and
# build/bench-disk in the source tree (disk). Uses the Release fractal in
# build/release (built by `cmake --workflow --preset fractal`), or $FRACTAL.
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${1:-15}
shift || true
dirs=("$@")
[ ${#dirs[@]} -eq 0 ] && dirs=(/dev/shm "$PWD/build/bench-disk")
fractal=${FRACTAL:-$PWD/build/release/app/fractal/fractal}
[ -x "$fractal" ] || { echo "no fractal at $fractal: build it first" >&2; exit 1; }
bytes=26001108

# Wall time of one command in milliseconds, from fork to exit.
elapsed_ms() {
  local start=$EPOCHREALTIME
  "$@"
  local end=$EPOCHREALTIME
  echo "scale=3; (${end/./} - ${start/./}) / 1000" | bc
}
run_fractal() { "$fractal" >/dev/null; }
run_floor() { head -c "$bytes" /dev/zero >out; }
median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

printf '%-36s %12s %12s %8s\n' directory "fractal ms" "floor ms" ratio
for dir in "${dirs[@]}"; do
  work=$dir/gridkit-bench-$$
  mkdir -p "$work"
  (
    cd "$work"
    run_fractal && run_floor  # warm up; the timed runs then replace files
    : >fractal.ms && : >floor.ms
    for ((i = 0; i < runs; i++)); do
      elapsed_ms run_fractal >>fractal.ms
      elapsed_ms run_floor >>floor.ms
    done
    f=$(median <fractal.ms)
    h=$(median <floor.ms)
    printf '%-36s %12.1f %12.1f %8.2f\n' "$dir" "$f" "$h" "$(echo "scale=3; $f / $h" | bc)"
  )
  rm -rf "$work"
done
