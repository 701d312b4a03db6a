#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test; then runs the engine's, the channel's
# and the plug-ins' tests once more in a build under AddressSanitizer and
# UndefinedBehaviorSanitizer (the plug-ins and their test host need no Qt, so they are built
# there while the application is not).
# Tests labelled "slow" (gigabytes of memory) run only with ZO_SLOW_TESTS=1.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

"$ZO_ROOT/scripts/setup.sh"
export QT_QPA_PLATFORM=offscreen
# Tests run side by side, each with its own OpenMP team: threads that spin while they wait for
# work starve the other tests' threads (a small-budget pyramid test took 25 s instead of 1.9 s).
export OMP_WAIT_POLICY=${OMP_WAIT_POLICY:-passive}

exclude=(-LE slow)
[ "${ZO_SLOW_TESTS:-0}" = 1 ] && exclude=()

zo_build "$ZO_BUILD"
ctest --test-dir "$ZO_BUILD" --output-on-failure -j "$ZO_JOBS" --timeout 600 "${exclude[@]}"

asan=$ZO_ROOT/build-asan
zo_build "$asan" -DZO_SANITIZE=ON -DZO_BUILD_BENCH=OFF -DZO_BUILD_APP=OFF -DZO_BUILD_PLUGINS=ON
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --test-dir "$asan" --output-on-failure -j "$ZO_JOBS" --timeout 900 \
    -L 'engine|channel|plugin' "${exclude[@]}"
