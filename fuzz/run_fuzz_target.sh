#!/usr/bin/env bash
# run_fuzz_target.sh [--explore] <target> <seed-folder>[:<seed-folder>...] <scratch-folder> <count>
#                    [libFuzzer options...]
# Runs a fuzz target over the seeds of the seed folders, then on <count> new inputs (a count, never
# a time). The scratch folder is emptied first; the new inputs, crashes and the run's own folders
# go there and beside it. Options given are passed on and override the defaults here
# (-max_len=4096; -max_len=4000000 for larger inputs; -seed=1).
#
# Two modes:
# - Fixed inputs (the default; the suite's runs): make_fuzz_inputs, beside the target, writes the
#   new inputs into <scratch>/inputs: each one seed changed by a few mutations drawn from the seed
#   number (fuzz/input_maker.h). The target runs the seeds, then those inputs, each file once and
#   in that order, and makes none of its own. The inputs are a function of the committed seeds,
#   the seed number, the count and the longest input alone, so a run tries the same inputs on
#   every machine, in any folder and environment, however busy the machine is: libFuzzer's own
#   choice follows the coverage an input reaches and the values the code compares, and those move
#   with addresses (which move with the paths and the environment the program gets, and with how
#   clang lays out a program built in another folder) and with the threads' timing.
# - --explore: libFuzzer's coverage-guided search, for long runs that look for new faults (another
#   -seed, -max_total_time=1800, a <count> of -1 for no limit). New inputs worth keeping go to the
#   scratch folder. Such a run repeats itself in the same folders of one machine, mostly (by the
#   measures below); in another folder or environment it tries other inputs.
#
# Both modes run the target as alike as the system allows (in a fixed run this keeps the targets'
# own work alike; in --explore it is what lets a run repeat itself):
# - no address randomisation where the system allows it, and folders of fixed names (a home,
#   temporary and XDG folders in <scratch>.folders): some compared values are addresses or paths;
# - the seeds in the byte order of their names, not in the order the file system lists a folder;
# - one OpenMP thread: the engine's loops would otherwise run on as many threads as the machine has
#   cores, and threads counting coverage in the same code at once lose counts, a different number
#   each run;
# - in --explore, nothing that depends on the clock: libFuzzer would read the scratch folder again
#   each second (-reload=0 stops that) and save an input that ran 10 s or more (-report_slow_units
#   only above the timeout), and either one's allocations move what the inputs after it allocate,
#   whose addresses the code compares;
# - no thread of libFuzzer's own: its memory watch starts a thread whose first allocations fell,
#   on a busy machine, within the first seed's run, which libFuzzer then took for a leak and ran
#   again. The limit on the memory in use is kept by the sanitizer's own thread instead
#   (hard_rss_limit_mb), the limit on one allocation by -malloc_limit_mb.
# Each input still runs under the sanitizers, libFuzzer's check for leaks after each input, its
# timeout (-timeout=120) and the target's own checks. A crash or a broken check ends the run; the
# input that did it is named ("the run ended in <scratch>/inputs/input-..." in the fixed mode, a
# crash-... file in the scratch folder in --explore).
#
# With ZO_FUZZ_INPUT_LOGS naming a folder, the run lists every input it tries there, in
# <scratch folder's name>.inputs (fuzz/input_log.cpp): two runs compared input by input (an input
# that libFuzzer ran again, to look for a leak, is listed twice in a row). A fixed
# run lists them in any case (in <scratch>/inputs/run.inputs without ZO_FUZZ_INPUT_LOGS) and fails
# unless the list is the one expected of the files made (<scratch>/inputs/run.expected).
set -euo pipefail
explore=0
if [ "${1:-}" = --explore ]; then
  explore=1
  shift
fi
if [ $# -lt 4 ]; then
  echo "usage: run_fuzz_target.sh [--explore] <target> <seed-folder>[:...] <scratch> <count>" \
    "[libFuzzer options...]" >&2
  exit 2
fi
target=$1 seeds=$2 scratch=$3 count=$4
shift 4
IFS=: read -r -a seed_folders <<< "$seeds"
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
if [ -n "${ZO_FUZZ_INPUT_LOGS:-}" ]; then
  mkdir -p "$ZO_FUZZ_INPUT_LOGS"
  export ZO_FUZZ_INPUT_LOG=$ZO_FUZZ_INPUT_LOGS/$(basename "$scratch").inputs
fi
fixed=()
if setarch "$(uname -m)" -R true 2>/dev/null; then
  fixed=(setarch "$(uname -m)" -R)
fi
# The last -max_len and -seed given win, as they do in libFuzzer.
max_len=4096 seed=1
for option in "$@"; do
  case $option in
    -max_len=*) max_len=${option#-max_len=} ;;
    -seed=*) seed=${option#-seed=} ;;
  esac
done
limits=(-max_len="$max_len" -timeout=120 -rss_limit_mb=0 -malloc_limit_mb=4096
        -print_final_stats=1 -artifact_prefix="$scratch/")

if [ "$explore" = 0 ]; then
  for option in "$@"; do
    case $option in
      -runs=*)
        echo "run_fuzz_target: -runs would run each input again; the count is <count>" >&2
        exit 2
        ;;
      -max_total_time=*)
        echo "run_fuzz_target: a run of fixed inputs has no time limit; --explore searches" >&2
        exit 2
        ;;
    esac
  done
  if ! [[ $count =~ ^[0-9]+$ ]]; then
    echo "run_fuzz_target: a run of fixed inputs needs a count of 0 or more; --explore searches" \
      "without one" >&2
    exit 2
  fi
  maker=$(dirname "$target")/make_fuzz_inputs
  if [ ! -x "$maker" ]; then
    echo "run_fuzz_target: $maker is missing (built with the fuzz targets)" >&2
    exit 1
  fi
  made=$scratch/inputs
  mkdir "$made"
  "$maker" "$made" "$seed" "$count" "$max_len" "${seed_folders[@]}"
  mapfile -t inputs < "$made/run.list"
  # The run lists what it ran, and must have run exactly the files made, in their order.
  export ZO_FUZZ_INPUT_LOG=${ZO_FUZZ_INPUT_LOG:-$made/run.inputs}
  # Files, not folders, as arguments: libFuzzer runs each once, in the order given, and mutates
  # nothing. The target runs as a child, so that its list can be checked; a signal that ends this
  # script (CTest's timeout) ends the target first.
  "${fixed[@]}" "$target" "${limits[@]}" "$@" "${inputs[@]}" &
  child=$!
  trap 'kill -TERM "$child" 2>/dev/null' TERM INT HUP
  status=0
  wait "$child" || status=$?
  while kill -0 "$child" 2>/dev/null; do status=0; wait "$child" || status=$?; done
  if [ "$status" != 0 ]; then
    # The input that ended the run: the last one listed.
    last=$(tail -n 1 "$ZO_FUZZ_INPUT_LOG" 2>/dev/null | awk '{ print $2, $3 }')
    line=$(awk -v last="$last" '$2 " " $3 == last { print NR; exit }' "$made/run.expected")
    if [ -n "$line" ]; then
      echo "run_fuzz_target: the run ended in $(sed -n "${line}p" "$made/run.list")" >&2
    fi
    exit "$status"
  fi
  # libFuzzer runs an input again when more was allocated than freed, to look for a leak: an
  # input listed twice in a row is one input.
  ran() { awk '{ print $2, $3 }' "$1" | uniq; }
  if ! cmp -s <(ran "$made/run.expected") <(ran "$ZO_FUZZ_INPUT_LOG"); then
    echo "run_fuzz_target: the target did not run the inputs made, in their order:" \
      "compare $made/run.expected with $ZO_FUZZ_INPUT_LOG" >&2
    exit 1
  fi
  echo "run_fuzz_target: ran the ${#inputs[@]} inputs of $made/run.list in order"
  exit 0
fi

# The seeds in the byte order of their names, separated by commas (and nothing after the last:
# libFuzzer drops a last name followed by a line break).
list=$own/seeds
for folder in "${seed_folders[@]}"; do
  if find "$folder" -maxdepth 1 -type f -name '*,*' | grep -q .; then
    echo "run_fuzz_target: a seed's name in $folder holds a comma" >&2
    exit 1
  fi
  find "$folder" -maxdepth 1 -type f -print | LC_ALL=C sort
done | paste -s -d , - | tr -d '\n' > "$list"
if [ ! -s "$list" ]; then
  echo "run_fuzz_target: no seeds in $seeds" >&2
  exit 1
fi
exec "${fixed[@]}" "$target" -runs="$count" -seed="$seed" "${limits[@]}" -reload=0 \
  -report_slow_units=100000 -seed_inputs=@"$list" "$@" "$scratch"
