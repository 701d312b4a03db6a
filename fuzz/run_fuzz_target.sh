#!/usr/bin/env bash
# run_fuzz_target.sh <target> <seed-corpus> <scratch-folder> <runs> [libFuzzer options...]
# Runs the target over its seed corpus, then on <runs> new inputs (a count, never a time); new
# inputs worth keeping go to the emptied scratch folder, crashes beside it. Options given override
# the defaults here (-max_len=4096 for larger inputs).
#
# The target runs without address randomisation where the system allows it: libFuzzer learns
# the values the code compares and writes them into new inputs, and some of them are addresses
# (the stack's, a library's), so that with addresses drawn anew each run a fixed seed would try
# other inputs each time.
set -euo pipefail
target=$1 seeds=$2 scratch=$3 runs=$4
shift 4
rm -rf "$scratch"
mkdir -p "$scratch"
fixed=()
if setarch "$(uname -m)" -R true 2>/dev/null; then
  fixed=(setarch "$(uname -m)" -R)
fi
exec "${fixed[@]}" "$target" -runs="$runs" -seed=1 -max_len=4096 -timeout=120 -rss_limit_mb=4096 \
  -print_final_stats=1 -artifact_prefix="$scratch/" "$@" "$scratch" "$seeds"
