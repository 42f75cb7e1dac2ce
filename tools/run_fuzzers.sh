#!/usr/bin/env bash
# Builds the libFuzzer harnesses (preset "fuzz", clang) and runs each one for a
# bounded time, all at once, each from a scratch copy of its seed corpus (and
# with its dictionary fuzz/NAME.dict, where there is one).
#
#   tools/run_fuzzers.sh [SECONDS_EACH] [NAME ...]
#
# Prints each fuzzer's final statistics and exits non-zero if any of them found
# something; the input that failed is left as crash-*, leak-*, timeout-* or
# oom-* in build/fuzz-findings/NAME.
set -euo pipefail
shopt -s nullglob
cd "$(dirname "$0")/.."
seconds=${1:-60}
shift || true

cmake --preset fuzz >/dev/null
cmake --build --preset fuzz

names=("$@")
if [ ${#names[@]} -eq 0 ]; then
  for src in fuzz/fuzz_*.cpp; do
    n=$(basename "$src" .cpp)
    names+=("${n#fuzz_}")
  done
fi
if [ ${#names[@]} -eq 0 ]; then
  echo "no fuzzers to run"
  exit 0
fi

declare -A pids
for name in "${names[@]}"; do
  work=build/fuzz-findings/$name
  rm -rf "$work" && mkdir -p "$work/corpus"
  cp -r fuzz/corpus/"$name"/. "$work/corpus/"
  dict=()
  if [ -f fuzz/"$name".dict ]; then dict=(-dict="$PWD/fuzz/$name.dict"); fi
  (cd "$work" && exec ../../fuzz/fuzz/fuzz_"$name" -max_total_time="$seconds" -timeout=10 \
     -rss_limit_mb=2048 -print_final_stats=1 "${dict[@]}" corpus >log.txt 2>&1) &
  pids[$name]=$!
done

status=0
for name in "${names[@]}"; do
  if wait "${pids[$name]}"; then result=ok; else result=FAILED; status=1; fi
  log=build/fuzz-findings/$name/log.txt
  runs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$log" | grep -o '[0-9]*$' || echo '?')
  echo "== fuzz_$name: $result, $runs executions in ${seconds}s"
  if [ "$result" = FAILED ]; then tail -n 40 "$log"; fi
done
exit $status
