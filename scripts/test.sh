#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test; then runs the engine's, the channel's
# and the plug-ins' tests once more in a build under AddressSanitizer and
# UndefinedBehaviorSanitizer (the plug-ins and their test host need no Qt, so they are built
# there while the application is not), and runs the fuzz targets (fuzz/) in a clang build
# under the same sanitizers.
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

# Fuzz targets, built with clang and the sanitizers: each runs over its committed seed corpus and
# then on a fixed number of new inputs (a run count, never a time), at most three at once.
if command -v clang++ >/dev/null 2>&1; then
  fuzz=$ZO_ROOT/build-fuzz
  if [ ! -f "$fuzz/build.ninja" ]; then
    # The plug-ins' core and test host without Qt (their preferences kept in memory), for the
    # filter's fuzz target; the photo's fuzz target looks QtGui up for itself (fuzz/).
    CC=clang CXX=clang++ cmake -S "$ZO_ROOT" -B "$fuzz" -G Ninja -Wno-dev -DZO_SANITIZE=ON \
      -DZO_BUILD_FUZZ=ON -DZO_BUILD_BENCH=OFF -DZO_BUILD_APP=OFF -DZO_BUILD_PLUGINS=ON \
      -DCMAKE_DISABLE_FIND_PACKAGE_Qt6=ON >/dev/null
  fi
  cmake --build "$fuzz" -j "$ZO_JOBS" --target zo_fuzz_targets
  ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
    ctest --test-dir "$fuzz" --output-on-failure -j "$(( ZO_JOBS < 3 ? ZO_JOBS : 3 ))" \
      --timeout 900 -L fuzz
else
  echo "test: clang is missing, the fuzz targets did not run" >&2
fi
