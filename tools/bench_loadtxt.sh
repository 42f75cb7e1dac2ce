#!/usr/bin/env bash
# Times loadtxt on the fractal program's own "fractal_ft.dat" (few distinct
# values) and on a savetxt file of random bit patterns (no repeats) against
# reading each file's bytes alone and against numpy.loadtxt, all in one run,
# and prints the ratios. Needs python3 with numpy (Debian: python3-numpy).
#
#   tools/bench_loadtxt.sh [REPETITIONS]
set -euo pipefail
cd "$(dirname "$0")/.."
reps=${1:-5}
python=/usr/bin/python3
[ -x "$python" ] || python=python3

cmake --preset release >/dev/null
cmake --build --preset release --target fractal bench_loadtxt >/dev/null

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
(cd "$work" && "$OLDPWD/build/release/app/fractal/fractal" >/dev/null)
build/release/bench/bench_loadtxt --write-random "$work/random.dat"

# Each benchmark in its own process, so that peak memory is its own.
for file in fractal_ft random; do
  for name in read_bytes loadtxt; do
    GRIDKIT_BENCH_FILE=$work/$file.dat build/release/bench/bench_loadtxt \
      --benchmark_filter="^BM_${name}\$" --benchmark_repetitions="$reps" \
      --benchmark_min_time=0.5 --benchmark_format=json >"$work/$file.$name.json" 2>/dev/null
  done
done

"$python" - "$work" "$reps" <<'PY'
import json, sys, time, os
import numpy
work, reps = sys.argv[1], int(sys.argv[2])

def best(name):
    runs = [b for b in json.load(open(f"{work}/{name}.json"))["benchmarks"]
            if b.get("run_type") == "iteration"]
    fastest = min(runs, key=lambda b: b["real_time"])
    return fastest["real_time"], fastest

for file, what in (("fractal_ft", "the fractal program's fractal_ft.dat (few distinct values)"),
                   ("random", "savetxt of 1000 x 1000 random bit patterns (no repeats)")):
    path = f"{work}/{file}.dat"
    read_ms, _ = best(f"{file}.read_bytes")
    load_ms, load = best(f"{file}.loadtxt")
    numpy_ms = float("inf")
    for _ in range(reps):
        t = time.perf_counter()
        a = numpy.loadtxt(path)
        numpy_ms = min(numpy_ms, (time.perf_counter() - t) * 1e3)
    file_mb = os.path.getsize(path) / 2**20
    print(f"== {what}: {os.path.getsize(path)} bytes")
    print(f"read bytes     {read_ms:8.2f} ms")
    print(f"loadtxt        {load_ms:8.2f} ms")
    print(f"numpy.loadtxt  {numpy_ms:8.2f} ms   shape {a.shape}")
    print(f"numpy.loadtxt / loadtxt = {numpy_ms / load_ms:5.2f}  (target >= 8)")
    print(f"loadtxt / read bytes    = {load_ms / read_ms:5.2f}  (target <= 3)")
    print(f"peak RSS {load['peak_rss_MB']:.1f} MB; file {file_mb:.1f} MB + matrix "
          f"{load['matrix_MB']:.1f} MB = {file_mb + load['matrix_MB']:.1f} MB")
PY
