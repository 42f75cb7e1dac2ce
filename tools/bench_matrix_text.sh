#!/usr/bin/env bash
# Whole-process timings of matrix text files: loadtxt against reading the same
# bytes with cat, savetxt (matrix generation included) against writing as many
# bytes with head -c, both for several thread counts and sizes; numpy.loadtxt
# against loadtxt in one process; cost per value; two CPUs against one thread.
# Prints medians and a table of ratios against their targets.
#
#   tools/bench_matrix_text.sh [--dir DIR] [--sizes "1000 4000"] [--only load|save]
#                              [--cores 0,1] [RUNS]
#
# RUNS (default 10) is the number of timed runs at 1000 x 1000; 4000 x 4000
# gets half as many (at least 3), larger sizes one. Scratch files go to a new
# directory under DIR (default /dev/shm, tmpfs; give a disk directory to time
# a disk: files just written are then read back from the page cache) and are
# removed at exit. 10000 x 10000 is run by hand, once:
#
#   tools/bench_matrix_text.sh --dir /path/on/disk --sizes 10000
#
# Each 10000 x 10000 file holds 2.6 GB; the run needs about 11 GB of scratch
# space (two inputs, the saved copy and the head -c copy) and 3.5 GB of memory
# for loadtxt, and takes several minutes.
#
# Needs the Release build (cmake --workflow --preset test, which builds
# bench/ too): build/release/bench/matrix_text_run and
# build/release/app/fractal/fractal. Builds nothing itself. Also needs
# hyperfine, taskset and /usr/bin/python3 with numpy (Debian: hyperfine,
# util-linux, python3-numpy).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
run=$root/build/release/bench/matrix_text_run
fractal=$root/build/release/app/fractal/fractal
python=/usr/bin/python3

base=/dev/shm
sizes="1000 4000"
only=all
cores=0,1
runs=10
while [ $# -gt 0 ]; do
  case $1 in
    --dir) base=${2:?--dir needs a directory}; shift 2 ;;
    --sizes) sizes=${2:?--sizes needs a list}; shift 2 ;;
    --only) only=${2:?--only needs load or save}; shift 2 ;;
    --cores) cores=${2:?--cores needs a CPU list}; shift 2 ;;
    -h | --help) sed -n '2,/^set -euo/p' "$0" | sed '$d; s/^# \{0,1\}//'; exit 0 ;;
    -*) echo "bench_matrix_text.sh: unknown option $1 (see --help)" >&2; exit 2 ;;
    *) runs=$1; shift ;;
  esac
done
case $only in all | load | save) ;; *) echo "bench_matrix_text.sh: --only takes load or save" >&2; exit 2 ;; esac
[[ $runs =~ ^[1-9][0-9]*$ ]] || { echo "bench_matrix_text.sh: RUNS must be a positive count" >&2; exit 2; }
for n in $sizes; do
  [[ $n =~ ^[1-9][0-9]*$ ]] || { echo "bench_matrix_text.sh: bad size $n" >&2; exit 2; }
done

missing() { echo "bench_matrix_text.sh: $1" >&2; exit 1; }
[ -x "$run" ] || missing "no $run: build it with cmake --workflow --preset test"
[ -x "$fractal" ] || missing "no $fractal: build it with cmake --workflow --preset test"
command -v hyperfine >/dev/null || missing "hyperfine not found (apt-get install hyperfine)"
command -v taskset >/dev/null || missing "taskset not found (apt-get install util-linux)"
[ -x "$python" ] || missing "no $python (apt-get install python3 python3-numpy)"
"$python" -c 'import numpy' 2>/dev/null || missing "numpy missing for $python (apt-get install python3-numpy)"
[ -d "$base" ] || missing "no directory $base"

nproc=$(nproc)
threads="1 2 4 8 0"  # 0: gridkit's default, every CPU the process may run on
file_bytes() { echo $(($1 * (26 * $1 + 1))); }  # an n x n savetxt file
runs_for() { if [ "$1" -le 1000 ]; then echo "$runs"; elif [ "$1" -le 4000 ]; then echo $((runs / 2 > 3 ? runs / 2 : 3)); else echo 1; fi; }
warmup_for() { if [ "$1" -le 1000 ]; then echo 3; elif [ "$1" -le 4000 ]; then echo 1; else echo 0; fi; }

# Room for every input, one saved copy and one head -c copy of the largest.
need=$(file_bytes 1000)
largest=1000
for n in $sizes; do
  need=$((need + 2 * $(file_bytes "$n")))
  [ "$n" -gt "$largest" ] && largest=$n
done
need=$((need + 2 * $(file_bytes "$largest")))
avail=$(df --output=avail -B1 "$base" | tail -1)
[ "$avail" -gt "$need" ] || missing "$base has $avail bytes free, the run needs $need"

work=$(mktemp -d "$base/gridkit-matrix-text.XXXXXX")
trap 'rm -rf "$work"' EXIT
trap 'exit 130' INT TERM
q() { printf '%q' "$1"; }  # a word for hyperfine's own command splitting (-N)

# The "read the bytes" floor is `cat FILE` with standard output on /dev/null
# (hyperfine's default): GNU cat reads every byte of a regular file into its
# buffer with read(2) (128 KiB each) and writes it to /dev/null, which the
# kernel accepts without copying, so the process does the reading that
# loadtxt has to do and nothing more. Piping cat into wc -c would add a copy
# through the pipe and a second process. Where strace exists, this is checked:
# a cat that skipped the reading (splice, copy_file_range, a /dev/null
# shortcut) would make the baseline meaningless.
check_cat_reads() {
  command -v strace >/dev/null || { echo "(strace not found: not checking how cat reads)"; return 0; }
  local f=$1 got
  strace -e trace=read -o "$work/cat.trace" cat "$f" >/dev/null
  got=$(awk '/^read\(3,/ { sum += $NF } END { print sum + 0 }' "$work/cat.trace")
  rm -f "$work/cat.trace"
  [ "$got" -ge "$(stat -c %s "$f")" ] ||
    missing "cat read $got of $(stat -c %s "$f") bytes of $f into memory: cat FILE is no read floor here"
}

hf() {  # hf NAME N HYPERFINE-ARGS...: one hyperfine group, medians to NAME.json
  local name=$1 n=$2
  shift 2
  hyperfine --style basic --warmup "$(warmup_for "$n")" --runs "$(runs_for "$n")" \
    --export-json "$work/$name.json" "$@" >>"$work/hyperfine.log" 2>&1 ||
    { tail -20 "$work/hyperfine.log" >&2; missing "hyperfine failed on $name"; }
}

echo "== matrix text benchmarks: $(date -u '+%Y-%m-%d %H:%M UTC'), $(git -C "$root" rev-parse --short HEAD 2>/dev/null || echo '?')"
echo "machine: $nproc CPUs ($(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ //')), load average $(cut -d' ' -f1-3 /proc/loadavg)"
echo "scratch: $work ($(df --output=fstype "$base" | tail -1)); runs: $(runs_for 1000) at 1000^2, $(runs_for 4000) at 4000^2, $(runs_for 10001) above"

# Inputs. The fractal program's own result; each random kind saved by savetxt.
# Each is read back once: the checksum loadtxt gives must be the generated
# matrix's, and savetxt of the fractal kind must give the program's bytes.
echo "making inputs ..."
(cd "$work" && "$fractal" >/dev/null)
rm -f "$work/coord_ft.dat"
"$run" save "$work/check.dat" fractal 1000
cmp -s "$work/check.dat" "$work/fractal_ft.dat" || missing "savetxt of the fractal kind differs from fractal_ft.dat"
rm -f "$work/check.dat"
inputs=(fractal-1000)
for n in $sizes; do
  for kind in random-bits uniform; do
    f=$work/$kind-$n.dat
    "$run" save "$f" "$kind" "$n"
    want=$("$run" gen "$kind" "$n")
    got=$("$run" load "$f")
    [ "$want" = "$got" ] || missing "$kind $n: loadtxt gives '$got', generation '$want'"
    inputs+=("$kind-$n")
  done
done
mv "$work/fractal_ft.dat" "$work/fractal-1000.dat"
check_cat_reads "$work/fractal-1000.dat"

file_of() { echo "$work/$1.dat"; }
kind_of() { echo "${1%-*}"; }
size_of() { echo "${1##*-}"; }

# Whole processes, side by side.
for key in "${inputs[@]}"; do
  f=$(file_of "$key")
  n=$(size_of "$key")
  kind=$(kind_of "$key")
  echo "timing $key ..."
  if [ "$only" != save ]; then
    cmds=("cat $(q "$f")")
    for t in $threads; do cmds+=("$(q "$run") load $(q "$f") --threads $t"); done
    hf "load.$key" "$n" -N "${cmds[@]}"
  fi
  if [ "$only" != load ]; then
    out=$work/save.out
    hf "head.$key" "$n" "head -c $(stat -c %s "$f") /dev/zero > $(q "$work/head.out")"
    cmds=()
    for t in $threads; do cmds+=("$(q "$run") gen $kind $n --threads $t"); done
    for t in $threads; do cmds+=("$(q "$run") save $(q "$out") $kind $n --threads $t"); done
    hf "save.$key" "$n" -N "${cmds[@]}"
    cmp -s "$out" "$f" || missing "savetxt of $key with all threads differs from the input file"
    rm -f "$out" "$work/head.out"
  fi
done

# In one process: the loadtxt or savetxt call alone (--time), for the numpy
# comparison and the cost per value, on one thread and on all of them. Each
# is the first such call of a new process, as numpy's below: both pay for
# the memory they touch first, which a warm loop in one process would hide.
echo "timing single calls in one process ..."
: >"$work/calls.tsv"
for key in "${inputs[@]}"; do
  f=$(file_of "$key")
  n=$(size_of "$key")
  for ((i = 0; i < $(runs_for "$n"); i++)); do
    for t in 1 0; do
      if [ "$only" != save ]; then
        "$run" load "$f" --threads "$t" --time 2>&1 >/dev/null |
          awk -v k="$key" -v t="$t" '$1 == "loadtxt" { print "loadtxt\t" k "\t" t "\t" $2 }' >>"$work/calls.tsv"
      fi
      if [ "$only" != load ]; then
        "$run" save "$work/save.out" "$(kind_of "$key")" "$n" --threads "$t" --time 2>&1 >/dev/null |
          awk -v k="$key" -v t="$t" '$1 == "savetxt" || $1 == "generation" { print $1 "\t" k "\t" t "\t" $2 }' >>"$work/calls.tsv"
      fi
    done
  done
  rm -f "$work/save.out"
done

if [ "$only" != save ]; then
  echo "timing numpy.loadtxt ..."
  for key in "${inputs[@]}"; do
    [ "$(size_of "$key")" -eq 1000 ] || continue  # about 0.5 s per million values
    for ((i = 0; i < $(runs_for 1000); i++)); do
      "$python" - "$(file_of "$key")" "$key" >>"$work/calls.tsv" <<'PY'
import sys, time
import numpy
path, key = sys.argv[1], sys.argv[2]
start = time.perf_counter()
numpy.loadtxt(path)
print(f"numpy\t{key}\t1\t{(time.perf_counter() - start) * 1e3:.3f}")
PY
    done
  done
fi

# Two CPUs: the default thread count (two) against one thread on the same two.
if cpus=$(taskset -c "$cores" true 2>&1); then
  echo "timing on CPUs $cores ..."
  n=${sizes%% *}
  cmds=()
  if [ "$only" != save ]; then
    for key in fractal-1000 "random-bits-$n"; do
      for t in 1 0; do cmds+=("taskset -c $cores $(q "$run") load $(q "$(file_of "$key")") --threads $t"); done
    done
  fi
  if [ "$only" != load ]; then
    for t in 1 0; do cmds+=("taskset -c $cores $(q "$run") save $(q "$work/save.out") random-bits $n --threads $t"); done
  fi
  hf "two" "$n" -N "${cmds[@]}"
  rm -f "$work/save.out"
else
  echo "(taskset -c $cores failed: $cpus; no two-CPU comparison)"
fi

"$python" - "$work" "$nproc" "$threads" "${inputs[@]}" <<'PY'
import json, os, statistics, sys
work, nproc, threads, keys = sys.argv[1], sys.argv[2], sys.argv[3].split(), sys.argv[4:]
label = {t: (f"all({nproc})" if t == "0" else t) for t in threads}

def results(name):
    path = f"{work}/{name}.json"
    return json.load(open(path))["results"] if os.path.exists(path) else []

def spread(times):
    # Half the interquartile range against the median: the noise of a figure.
    if len(times) < 4:
        return ""
    q = statistics.quantiles(times, n=4)
    return f"±{(q[2] - q[0]) / 2 / statistics.median(times) * 100:.0f}%"

def ms(r):
    return r["median"] * 1e3

calls = {}
for line in open(f"{work}/calls.tsv"):
    what, key, t, value = line.split("\t")
    calls.setdefault((what, key, t), []).append(float(value))

def call_ms(what, key, t):
    v = calls.get((what, key, t))
    return statistics.median(v) if v else None

def values(key):
    n = int(key.rsplit("-", 1)[1])
    return n * n

summary = []
def target(what, ratio, goal):
    summary.append((what, ratio, goal))

print()
print("Medians of whole processes (hyperfine), ± half the interquartile range")
for key in keys:
    size = os.path.getsize(f"{work}/{key}.dat")
    print(f"\n-- {key}: {size} bytes, {values(key)} values")
    load = results(f"load.{key}")
    if load:
        cat = ms(load[0])
        print(f"  {'cat FILE > /dev/null':42} {cat:9.1f} ms {spread(load[0]['times']):>5}")
        for t, r in zip(threads, load[1:]):
            print(f"  {'loadtxt, threads ' + label[t]:42} {ms(r):9.1f} ms {spread(r['times']):>5}"
                  f"   {ms(r) / cat:5.2f}x cat")
        loaded = ms(load[-1]) / cat
        goal = "<= 1.5" if key.startswith("fractal") else "<= 2.5"
        target(f"loadtxt {key} / cat", loaded, goal)
    head = results(f"head.{key}")
    save = results(f"save.{key}")
    if head and save:
        h = ms(head[0])
        print(f"  {'head -c BYTES /dev/zero > OUT':42} {h:9.1f} ms {spread(head[0]['times']):>5}")
        gens, saves = save[: len(threads)], save[len(threads):]
        for t, g, s in zip(threads, gens, saves):
            print(f"  {'savetxt incl. generation, threads ' + label[t]:42} {ms(s):9.1f} ms {spread(s['times']):>5}"
                  f"   {ms(s) / h:5.2f}x head   (generation alone {ms(g):.1f} ms)")
        if not key.startswith("fractal"):
            target(f"savetxt {key} incl. generation / head -c", ms(saves[-1]) / h, "<= 1.5")

print("\nSingle calls, the first of a new process (--time; median ms, and ns per value)")
print(f"  {'file':18} {'threads':>7} {'loadtxt':>9} {'ns/val':>7} {'numpy':>9} {'numpy/ld':>8}"
      f" {'generate':>9} {'savetxt':>9} {'ns/val':>7}")
for key in keys:
    for t in ("1", "0"):
        ld = call_ms("loadtxt", key, t)
        npy = call_ms("numpy", key, "1") if t == "0" else None
        gen = call_ms("generation", key, t)
        sv = call_ms("savetxt", key, t)
        cell = lambda v, f="9.2f": format(v, f) if v is not None else "-"
        per = lambda v: format(v * 1e6 / values(key), "7.1f") if v is not None else "-"
        print(f"  {key:18} {label[t]:>7} {cell(ld):>9} {per(ld):>7} {cell(npy):>9}"
              f" {cell(npy / ld if npy and ld else None, '8.1f'):>8} {cell(gen):>9} {cell(sv):>9} {per(sv):>7}")
        if npy and ld:
            goal = ">= 30" if key.startswith("fractal") else ">= 20"
            target(f"numpy.loadtxt / loadtxt, {key}", npy / ld, goal)

# Cost per value, largest size against 1000^2, for each random kind.
sizes = sorted({int(k.rsplit("-", 1)[1]) for k in keys if not k.startswith("fractal")})
for kind in ("random-bits", "uniform"):
    for what in ("loadtxt", "savetxt"):
        for t in ("1", "0"):
            small, large = f"{kind}-{sizes[0]}", f"{kind}-{sizes[-1]}"
            a, b = call_ms(what, small, t), call_ms(what, large, t)
            if a and b and small != large:
                target(f"{what} ns/value, {kind} {sizes[-1]}^2 / {sizes[0]}^2, threads {label[t]}",
                       (b / values(large)) / (a / values(small)), "~1 (flat)")

two = results("two")
if two:
    print("\nOn two CPUs (taskset): the default thread count against --threads 1")
    for one, default in zip(two[0::2], two[1::2]):
        what = default["command"].split("matrix_text_run ")[1].split(" --threads")[0]
        what = what.replace(work + "/", "")
        print(f"  {what:36} {ms(one):8.1f} ms one thread, {ms(default):8.1f} ms default:"
              f" {ms(default) / ms(one):5.2f}x")
        target(f"2 CPUs, default / 1 thread: {what}", ms(default) / ms(one), "<= 1.0")

print("\nRatios (thread count: the default, all CPUs, unless stated)")
width = max(len(w) for w, _, _ in summary)
print(f"  {'what':{width}}  {'ratio':>7}  target")
for what, ratio, goal in summary:
    print(f"  {what:{width}}  {ratio:7.2f}  {goal}")
PY
