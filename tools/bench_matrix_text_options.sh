#!/usr/bin/env bash
# The option overloads of loadtxt and savetxt against the classic calls, as
# whole processes side by side (hyperfine): loadtxt(f, d) against
# loadtxt(f, d, LoadOptions{}) on the same file, savetxt(f, d) against
# savetxt(f, d, SaveOptions{}) of the same matrix, and, for reference, a CSV
# file of that matrix read with the delimiter ',' and written with ',' and
# shortest values. Prints medians and the ratios against the classic call.
#
#   tools/bench_matrix_text_options.sh [--dir DIR] [--sizes "1000 4000"]
#                                      [--threads "1 0"] [RUNS]
#
# RUNS (default 10) timed runs per command at 1000 x 1000, half as many (at
# least 3) above. Threads: gridkit's thread count, 0 for every CPU. Scratch
# files go to a new directory under DIR (default /dev/shm) and are removed at
# exit. Needs the Release build (cmake --workflow --preset test):
# build/release/bench/matrix_text_run; and hyperfine and python3.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
run=$root/build/release/bench/matrix_text_run

base=/dev/shm
sizes="1000 4000"
threads="1 0"
runs=10
while [ $# -gt 0 ]; do
  case $1 in
    --dir) base=${2:?--dir needs a directory}; shift 2 ;;
    --sizes) sizes=${2:?--sizes needs a list}; shift 2 ;;
    --threads) threads=${2:?--threads needs a list}; shift 2 ;;
    -h | --help) sed -n '2,/^set -euo/p' "$0" | sed '$d; s/^# \{0,1\}//'; exit 0 ;;
    -*) echo "bench_matrix_text_options.sh: unknown option $1 (see --help)" >&2; exit 2 ;;
    *) runs=$1; shift ;;
  esac
done
[[ $runs =~ ^[1-9][0-9]*$ ]] || { echo "bench_matrix_text_options.sh: RUNS must be a positive count" >&2; exit 2; }
missing() { echo "bench_matrix_text_options.sh: $1" >&2; exit 1; }
[ -x "$run" ] || missing "no $run: build it with cmake --workflow --preset test"
command -v hyperfine >/dev/null || missing "hyperfine not found (apt-get install hyperfine)"
command -v python3 >/dev/null || missing "python3 not found"

work=$(mktemp -d "$base/gridkit-options.XXXXXX")
trap 'rm -rf "$work"' EXIT
trap 'exit 130' INT TERM
q() { printf '%q' "$1"; }
runs_for() { if [ "$1" -le 1000 ]; then echo "$runs"; else echo $((runs / 2 > 3 ? runs / 2 : 3)); fi; }

echo "== option overloads against the classic calls: $(date -u '+%Y-%m-%d %H:%M UTC'), $(git -C "$root" rev-parse --short HEAD 2>/dev/null || echo '?')"
echo "machine: $(nproc) CPUs, load average $(cut -d' ' -f1-3 /proc/loadavg)"
: >"$work/groups"
for n in $sizes; do
  for kind in random-bits fractal; do
    f=$work/$kind-$n.dat
    c=$work/$kind-$n.csv
    "$run" save "$f" "$kind" "$n"
    "$run" save "$c" "$kind" "$n" --csv
    want=$("$run" gen "$kind" "$n")
    [ "$("$run" load "$f" --options)" = "$want" ] || missing "$kind $n: loadtxt with options reads another matrix"
    [ "$("$run" load "$c" --csv)" = "$want" ] || missing "$kind $n: the CSV file reads back as another matrix"
    "$run" save "$work/opt.out" "$kind" "$n" --options
    cmp -s "$work/opt.out" "$f" || missing "$kind $n: savetxt with default options writes another file"
    for t in $threads; do
      key=$kind-$n-t$t
      echo "timing $key ..."
      hyperfine --style basic --warmup 1 --runs "$(runs_for "$n")" -N --export-json "$work/load.$key.json" \
        "$(q "$run") load $(q "$f") --threads $t" \
        "$(q "$run") load $(q "$f") --threads $t --options" \
        "$(q "$run") load $(q "$c") --threads $t --csv" >>"$work/hyperfine.log" 2>&1 ||
        { tail -20 "$work/hyperfine.log" >&2; missing "hyperfine failed"; }
      hyperfine --style basic --warmup 1 --runs "$(runs_for "$n")" -N --export-json "$work/save.$key.json" \
        "$(q "$run") save $(q "$work/out") $kind $n --threads $t" \
        "$(q "$run") save $(q "$work/out") $kind $n --threads $t --options" \
        "$(q "$run") save $(q "$work/out") $kind $n --threads $t --csv --shortest" >>"$work/hyperfine.log" 2>&1 ||
        { tail -20 "$work/hyperfine.log" >&2; missing "hyperfine failed"; }
      echo "$key" >>"$work/groups"
    done
    rm -f "$f" "$c" "$work/out" "$work/opt.out"
  done
done

python3 - "$work" <<'PY'
import json, sys
from pathlib import Path
work = Path(sys.argv[1])
print()
print("median wall time in ms (whole process; save includes making the matrix);")
print("ratio: against the classic call of the same row, 1.00 = as fast")
print(f"{'case':<26}{'classic':>10}{'options':>10}{'ratio':>8}{'csv':>10}{'ratio':>8}")
for key in (work / "groups").read_text().split():
    for what in ("load", "save"):
        r = json.loads((work / f"{what}.{key}.json").read_text())["results"]
        ms = [x["median"] * 1000 for x in r]
        print(f"{what + ' ' + key:<26}{ms[0]:>10.1f}{ms[1]:>10.1f}{ms[1] / ms[0]:>8.2f}"
              f"{ms[2]:>10.1f}{ms[2] / ms[0]:>8.2f}")
PY
