#!/usr/bin/env bash
# Builds the libFuzzer harnesses (preset "fuzz", clang) and runs each one for a
# bounded time, starting from a scratch copy of its seed corpus.
#
#   tools/run_fuzzers.sh [SECONDS_EACH] [NAME ...]
#
# Exits non-zero on the first finding (libFuzzer leaves the crashing input as
# crash-* / leak-* / timeout-* in build/fuzz-findings/NAME).
set -euo pipefail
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

status=0
for name in "${names[@]}"; do
  work=build/fuzz-findings/$name
  rm -rf "$work" && mkdir -p "$work/corpus"
  cp -r fuzz/corpus/"$name"/. "$work/corpus/"
  echo "== fuzz_$name for ${seconds}s"
  if ! (cd "$work" && ../../fuzz/fuzz/fuzz_"$name" -max_total_time="$seconds" -timeout=10 \
        -rss_limit_mb=2048 -print_final_stats=1 corpus 2>&1 | tail -n 25); then
    status=1
  fi
done
exit $status
