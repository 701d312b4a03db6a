#!/usr/bin/env bash
# run_fuzz_target.sh <target> <seed-corpus> <scratch-folder> <runs> [libFuzzer options...]
# Runs the target over its seed corpus, then on <runs> new inputs (a count, never a time); new
# inputs worth keeping go to the emptied scratch folder, crashes beside it. Options given override
# the defaults here (-max_len=4000000 for larger inputs).
set -euo pipefail
target=$1 seeds=$2 scratch=$3 runs=$4
shift 4
rm -rf "$scratch"
mkdir -p "$scratch"
exec "$target" -runs="$runs" -seed=1 -max_len=4096 -timeout=120 -rss_limit_mb=4096 \
  -print_final_stats=1 -artifact_prefix="$scratch/" "$@" "$scratch" "$seeds"
