#!/usr/bin/env bash
# Runs a libFuzzer target for a bounded time from a freshly built seed corpus.
#   run_fuzz.sh <fuzz target> <seed writer> <work folder> <seconds> [<shared data folder>]
# The inputs found are kept in <work folder>/corpus for the next run; a failing input is left in
# <work folder> as crash-*, leak-*, timeout-* or oom-*, and the exit status is not 0.
set -euo pipefail
target=$(realpath "$1") seeds=$(realpath "$2") work=$(realpath -m "$3") seconds=$4 data=${5:-}
mkdir -p "$work/corpus"
rm -rf "$work/seeds"
if [ -n "$data" ] && [ -d "$data" ]; then
  "$seeds" "$work/seeds" "$data"
else
  echo "run_fuzz: shared data folder absent; seeding from generated databases only"
  "$seeds" "$work/seeds"
fi
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1}
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
cd "$work"
exec "$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 -close_fd_mask=3 \
  -artifact_prefix="$work/" "$work/corpus" "$work/seeds"
