#!/usr/bin/env bash
# zo_test_env.sh <root> <program> [arguments...]
# Runs one test program with folders of its own inside the build tree: HOME, TMPDIR and the XDG
# folders (configuration, cache, data, state, run time) in a new folder under <root>, removed once
# the program has ended. What the machine's temporary folder or the user's home hold (copies a
# save left, a settings file, names a fuzz run would learn) then never reaches a test, so a test
# and a fixed-seed fuzz run give the same result on any machine. The temporary folder is shared
# and sticky (mode 1777) as /tmp is, for the tests that work in it as a second user.
set -u
root=$1
shift
mkdir -p "$root"
dir=$(mktemp -d "$root/run.XXXXXX") || exit 1
chmod 755 "$dir"
mkdir -m 700 "$dir/home" "$dir/config" "$dir/cache" "$dir/data" "$dir/state" "$dir/runtime"
mkdir -m 1777 "$dir/tmp"
export HOME=$dir/home TMPDIR=$dir/tmp XDG_CONFIG_HOME=$dir/config XDG_CACHE_HOME=$dir/cache \
  XDG_DATA_HOME=$dir/data XDG_STATE_HOME=$dir/state XDG_RUNTIME_DIR=$dir/runtime

# The program runs as a child, so that its folders go when it ends; a signal that ends this
# script (CTest's timeout) ends the program first.
"$@" &
child=$!
trap 'kill -TERM "$child" 2>/dev/null' TERM INT HUP
wait "$child"
status=$?
# wait returns early when a trapped signal arrives: wait again for the program itself.
while kill -0 "$child" 2>/dev/null; do wait "$child"; status=$?; done
rm -rf "$dir"
exit "$status"
