#!/usr/bin/env bash
# Whole fractal runs timed side by side with hyperfine, each figure a ratio
# of medians from one invocation:
#  - the default run against writing as many bytes into the same directory
#    (head -c 26001108 /dev/zero > out, replacing an existing file as fractal
#    does), in each directory;
#  - the default run with --format npy --quiet against writing its 8,000,128
#    bytes with one write(2) from inside a process (build/release/bench/
#    write_floor), both into new files, in each directory; and the same run
#    replacing its earlier files against the floor (on ext4 replacing a file
#    by a rename makes it flush the new one: a cost of the replacement);
#  - the default run and the same with --quiet against writing as many bytes
#    from inside a process, from a buffer of 1 MiB written again and again,
#    replacing the file as fractal does (write_floor --replace), in each
#    directory;
#  - the default run's peak resident memory (/usr/bin/time -v);
#  - --size 2000 --iterations 500 on one thread against every thread, and
#    that run against writing its 104,002,000 bytes, in the first directory.
#
#   tools/bench_fractal.sh [RUNS] [DIR ...]
#
# RUNS defaults to 15; the directories default to /dev/shm (tmpfs) and
# build/bench-disk in the source tree (disk). Uses the Release fractal in
# build/release (built by `cmake --workflow --preset test`), or $FRACTAL.
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${1:-15}
shift || true
dirs=("$@")
[ ${#dirs[@]} -eq 0 ] && dirs=(/dev/shm "$PWD/build/bench-disk")
fractal=${FRACTAL:-$PWD/build/release/app/fractal/fractal}
floor=$PWD/build/release/bench/write_floor
[ -x "$fractal" ] || { echo "no fractal at $fractal: build it first" >&2; exit 1; }
command -v hyperfine >/dev/null || { echo "hyperfine is needed (apt-get install hyperfine)" >&2; exit 1; }
bytes=26001108

# The medians of commands A and B (0 and 1 by default) in hyperfine's JSON
# export, and the ratio of A's to B's.
ratio() {
  python3 -c '
import json, sys
r = json.load(open(sys.argv[1]))["results"]
a, b = r[int(sys.argv[2])]["median"], r[int(sys.argv[3])]["median"]
print("%.1f ms  %.1f ms  %.2f" % (a * 1e3, b * 1e3, a / b))' "$1" "${2:-0}" "${3:-1}"
}

printf '%-40s %s\n' "default run vs head -c $bytes" "fractal  floor  ratio"
for dir in "${dirs[@]}"; do
  work=$dir/gridkit-bench-$$
  mkdir -p "$work"
  (
    cd "$work"
    hyperfine --style none --warmup 3 --runs "$runs" --export-json times.json \
      "$fractal" "head -c $bytes /dev/zero > out" >/dev/null
    printf '%-40s %s\n' "$dir" "$(ratio times.json)"
  )
  rm -rf "$work"
done

if [ -x "$floor" ]; then
  printf '%-40s %s\n' "default run, --quiet vs write_floor" "fractal  floor  ratio"
  for dir in "${dirs[@]}"; do
    work=$dir/gridkit-bench-$$
    mkdir -p "$work"
    (
      cd "$work"
      hyperfine --style none -N --warmup 5 --runs "$runs" --export-json replace.json \
        "$fractal" "$fractal --quiet" \
        "$floor --replace --piece 1048576 $bytes fractal_ft.dat" >/dev/null
      printf '%-40s %s\n' "$dir" "$(ratio replace.json 0 2)"
      printf '%-40s %s\n' "$dir, --quiet" "$(ratio replace.json 1 2)"
    )
    rm -rf "$work"
  done
fi

if "$fractal" --help 2>/dev/null | grep -q -- --format && [ -x "$floor" ]; then
  npy_bytes=8000128
  printf '%-40s %s\n' "--format npy --quiet vs one write(2)" "fractal  floor  ratio"
  for dir in "${dirs[@]}"; do
    work=$dir/gridkit-bench-$$
    mkdir -p "$work"
    (
      cd "$work"
      hyperfine --style none -N --warmup 5 --runs "$runs" --export-json npy.json \
        --prepare "rm -f fractal_ft.npy coord_ft.dat" "$fractal --format npy --quiet" \
        --prepare "true" "$fractal --format npy --quiet" \
        --prepare "true" "$floor $npy_bytes floor.npy" >/dev/null
      printf '%-40s %s\n' "$dir" "$(ratio npy.json 0 2)"
      printf '%-40s %s\n' "$dir, replacing" "$(ratio npy.json 1 2)"
    )
    rm -rf "$work"
  done
fi

work=${dirs[0]}/gridkit-bench-$$
mkdir -p "$work"
(
  cd "$work"
  /usr/bin/time -v "$fractal" >/dev/null 2>time.txt
  printf '%-40s %s\n' "default run, peak resident memory" \
    "$(awk -F': ' '/Maximum resident/ { printf "%.1f MB", $2 / 1024 }' time.txt)"
  if "$fractal" --help 2>/dev/null | grep -q -- --threads; then
    big="--size 2000 --iterations 500 --quiet"
    all=$(nproc)
    # 2000 lines of 2000 * 26 + 1 bytes.
    hyperfine --style none --warmup 1 --runs "$runs" --export-json threads.json \
      "$fractal --threads 1 $big" "$fractal --threads $all $big" \
      "head -c 104002000 /dev/zero > out" >/dev/null
    printf '%-40s %s\n' "$big: 1 vs $all threads" "$(ratio threads.json) (speedup)"
    printf '%-40s %s\n' "the same on $all threads vs head -c 104002000" \
      "$(ratio threads.json 1 2)"
  else
    echo "this fractal takes no options: the thread comparison needs --threads and --size"
  fi
)
rm -rf "$work"
