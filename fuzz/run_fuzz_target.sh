#!/usr/bin/env bash
# run_fuzz_target.sh <target> <seed-corpus> <scratch-folder> <runs> [libFuzzer options...]
# Runs the target over its seed corpus, then on <runs> new inputs (a count, never a time); new
# inputs worth keeping go to the emptied scratch folder, crashes beside it. Options given override
# the defaults here (-max_len=4096 for larger inputs).
#
# The target runs without address randomisation where the system allows it, in folders of fixed
# names: libFuzzer learns the values the code compares and writes them into new inputs, and some
# of them are addresses (the stack's, a library's) or paths, so that with either drawn anew each
# run a fixed seed would try other inputs each time.
set -euo pipefail
target=$1 seeds=$2 scratch=$3 runs=$4
shift 4
rm -rf "$scratch"
mkdir -p "$scratch"
# The target's home, temporary and XDG folders under fixed names beside the scratch folder,
# emptied: paths the code compares (a save names its copies after them) end up in new inputs too.
own=$scratch.folders
rm -rf "$own"
mkdir -p -m 700 "$own"/{home,config,cache,data,state,runtime}
mkdir -p -m 1777 "$own/tmp"
export HOME=$own/home TMPDIR=$own/tmp XDG_CONFIG_HOME=$own/config XDG_CACHE_HOME=$own/cache \
  XDG_DATA_HOME=$own/data XDG_STATE_HOME=$own/state XDG_RUNTIME_DIR=$own/runtime
fixed=()
if setarch "$(uname -m)" -R true 2>/dev/null; then
  fixed=(setarch "$(uname -m)" -R)
fi
exec "${fixed[@]}" "$target" -runs="$runs" -seed=1 -max_len=4096 -timeout=120 -rss_limit_mb=4096 \
  -print_final_stats=1 -artifact_prefix="$scratch/" "$@" "$scratch" "$seeds"
