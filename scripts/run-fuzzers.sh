#!/usr/bin/env bash
# Runs every libFuzzer target of a fuzz build for a bounded time each, starting from its
# seed corpus in tests/fuzz/<target>/ when there is one.
#   scripts/run-fuzzers.sh BUILD_DIR SECONDS
set -euo pipefail
cd "$(dirname "$0")/.."
dir=$1
seconds=$2
found=0
for target in "$dir"/*_fuzz; do
  [ -x "$target" ] || continue
  found=1
  name=$(basename "$target")
  corpus=$(mktemp -d)
  seeds=tests/fuzz/${name%_fuzz}
  [ -d "$seeds" ] && cp -r "$seeds"/. "$corpus"/
  echo "fuzzing $name for ${seconds}s"
  "$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 "$corpus" 2>&1 | tail -n 12
  rm -rf "$corpus"
done
[ "$found" -eq 1 ] || { echo "no fuzz targets in $dir" >&2; exit 1; }
