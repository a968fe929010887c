#!/usr/bin/env bash
# Runs every libFuzzer program in a folder for a few seconds each; fails on the first crash or
# on the first input that takes longer than the time-out per input (FUZZ_UNIT_SECONDS, default
# 2: a slow unit is a fault, as a small file must never hold the client for seconds).
# Each starts from its seeds, fuzz/corpus/<program> (scripts/make-fuzz-corpus.py writes it) and
# <seed root>/<program> when a third argument names a root (zevra-fuzz-seeds writes it); both
# are only read: what the run finds goes to a fresh folder.
#   run-fuzzers.sh <folder of programs> [seconds] [seed root]
set -euo pipefail
seeds_root=$(cd "$(dirname "$0")/../fuzz/corpus" 2>/dev/null && pwd || true)
dir=$1
seconds=${2:-5}
made_root=${3:-}
unit_seconds=${FUZZ_UNIT_SECONDS:-2}
# The undefined-behaviour checks only print and go on unless told to stop: a finding must end the run.
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-halt_on_error=1:print_stacktrace=1}
shopt -s nullglob
count=0
for f in "$dir"/*; do
  [ -x "$f" ] && [ -f "$f" ] || continue
  name=$(basename "$f")
  corpus=$(mktemp -d)
  seeds=()
  if [ -n "$seeds_root" ] && [ -d "$seeds_root/$name" ]; then
    seeds=("$seeds_root/$name")
  fi
  if [ -n "$made_root" ] && [ -d "$made_root/$name" ]; then
    seeds+=("$made_root/$name")
  fi
  echo "fuzz: $name for ${seconds}s (${#seeds[@]} seed folders)"
  if ! "$f" -max_total_time="$seconds" -timeout="$unit_seconds" -rss_limit_mb=2048 -print_final_stats=0 \
      "$corpus" "${seeds[@]}" \
      >"$corpus.log" 2>&1; then
    tail -n 40 "$corpus.log"
    echo "fuzz: $name FAILED"
    exit 1
  fi
  rm -rf "$corpus" "$corpus.log"
  count=$((count + 1))
done
echo "fuzz: $count targets clean"
