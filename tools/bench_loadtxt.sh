#!/usr/bin/env bash
# loadtxt against reading the same bytes (cat) and against numpy.loadtxt, for
# each thread count: the reading half of tools/bench_matrix_text.sh, which
# takes the same options and RUNS.
set -euo pipefail
exec "$(dirname "$0")/bench_matrix_text.sh" --only load "$@"
