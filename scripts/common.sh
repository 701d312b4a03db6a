# Sourced by the scripts: paths and build helpers shared by run.sh and test.sh.
ZO_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
ZO_BUILD=${ZO_BUILD:-$ZO_ROOT/build}
ZO_JOBS=${ZO_JOBS:-$(nproc)}

# zo_build <build-dir> [cmake options...]: configures (once) and builds with Ninja.
zo_build() {
  local dir=$1; shift
  if [ ! -f "$dir/build.ninja" ]; then
    cmake -S "$ZO_ROOT" -B "$dir" -G Ninja -Wno-dev "$@" >/dev/null
  fi
  cmake --build "$dir" -j "$ZO_JOBS"
}
