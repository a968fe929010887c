#!/usr/bin/env bash
# Runs every libFuzzer program in a folder for a few seconds each; fails on the first crash.
set -euo pipefail
dir=$1
seconds=${2:-5}
shopt -s nullglob
count=0
for f in "$dir"/*; do
  [ -x "$f" ] && [ -f "$f" ] || continue
  name=$(basename "$f")
  corpus=$(mktemp -d)
  echo "fuzz: $name for ${seconds}s"
  if ! "$f" -max_total_time="$seconds" -rss_limit_mb=2048 -print_final_stats=0 "$corpus" >"$corpus.log" 2>&1; then
    tail -n 40 "$corpus.log"
    echo "fuzz: $name FAILED"
    exit 1
  fi
  rm -rf "$corpus" "$corpus.log"
  count=$((count + 1))
done
echo "fuzz: $count targets clean"
