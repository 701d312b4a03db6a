#!/usr/bin/env bash
# run_fuzz_target.sh <target> <seed-corpus> <scratch-folder> <runs> [libFuzzer options...]
# Runs the target over its seed corpus, then on <runs> new inputs (a count, never a time); new
# inputs worth keeping go to the emptied scratch folder, crashes beside it. Options given override
# the defaults here (-max_len=4096 for larger inputs).
#
# A run of a given seed tries the same inputs on every machine and every time. libFuzzer keeps an
# input for the coverage it reaches and learns the values the code compares, so nothing but the
# seed may decide either:
# - no address randomisation where the system allows it, and folders of fixed names: some compared
#   values are addresses (the stack's, a library's) or paths;
# - the seeds listed by name (-seed_inputs), not in the order the file system lists a folder, which
#   differs between file systems and decides the order of seeds of the same size;
# - one OpenMP thread: the engine's loops would otherwise run on as many threads as the machine has
#   cores, and threads counting coverage in the same code at once lose counts, a different number
#   each run;
# - nothing that depends on the clock: libFuzzer would read the scratch folder again each second
#   (-reload=0 stops that) and save an input that ran 10 s or more (-report_slow_units only above
#   the timeout), and either one's allocations move what the inputs after it allocate, whose
#   addresses the code compares;
# - no thread of libFuzzer's own: its memory watch starts a thread whose first allocations fell,
#   on a busy machine, within the first seed's run, which libFuzzer then took for a leak and ran
#   again. The limit on the memory in use is kept by the sanitizer's own thread instead
#   (hard_rss_limit_mb, which allocates nothing the fuzzer counts), the limit on one allocation
#   by -malloc_limit_mb.
#
# With ZO_FUZZ_INPUT_LOGS naming a folder, the run lists every input it tries there, in
# <scratch folder's name>.inputs (fuzz/input_log.cpp): two runs of one seed compared input by input.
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
export OMP_NUM_THREADS=1
export ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}hard_rss_limit_mb=4096
# The seeds in the byte order of their names, separated by commas (and nothing after the last).
list=$own/seeds
find "$seeds" -maxdepth 1 -type f -print | LC_ALL=C sort | paste -s -d , - | tr -d '\n' > "$list"
if [ ! -s "$list" ]; then
  echo "run_fuzz_target: no seeds in $seeds" >&2
  exit 1
fi
if find "$seeds" -maxdepth 1 -type f -name '*,*' | grep -q .; then
  echo "run_fuzz_target: a seed's name in $seeds holds a comma" >&2
  exit 1
fi
if [ -n "${ZO_FUZZ_INPUT_LOGS:-}" ]; then
  mkdir -p "$ZO_FUZZ_INPUT_LOGS"
  export ZO_FUZZ_INPUT_LOG=$ZO_FUZZ_INPUT_LOGS/$(basename "$scratch").inputs
fi
fixed=()
if setarch "$(uname -m)" -R true 2>/dev/null; then
  fixed=(setarch "$(uname -m)" -R)
fi
exec "${fixed[@]}" "$target" -runs="$runs" -seed=1 -max_len=4096 -timeout=120 -rss_limit_mb=0 \
  -malloc_limit_mb=4096 -reload=0 -report_slow_units=100000 -print_final_stats=1 \
  -artifact_prefix="$scratch/" -seed_inputs=@"$list" "$@" "$scratch"
