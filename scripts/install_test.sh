#!/usr/bin/env bash
# install_test.sh <build-dir> <zo_testhost> <photo.tif>
#
# Installs the build into a temporary prefix, moves the prefix elsewhere, and from there:
#  - checks that no installed binary resolves a library into, or carries a run path to, the
#    source or build folders (ldd, readelf);
#  - runs the installed application (through bin/quarnpellix4, with a cleared environment, on
#    Qt's offscreen platform) on a copy of the photo until its main window is flushed to the
#    screen, checks that it loaded the installed engine, then ends it;
#  - runs the test host's filter round trip with the installed filter plug-in: the plug-in must
#    start the installed application (the child's executable is checked); once the application
#    holds the channels it is killed, and the host must get the layer back unchanged with the
#    filter's cancel result and no channel file left behind.
# The waits are bounded by 120 s each; nothing is timed.
set -euo pipefail

build=$(cd "$1" && pwd)
testhost=$2
photo=$3
source_root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

work=$(mktemp -d "${TMPDIR:-/tmp}/zo_install_test.XXXXXX")
channel_user=zo_install_test_$$
pids=()
cleanup() {
  local pid
  for pid in "${pids[@]}"; do kill -KILL "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work" "/tmp/boost_interprocess_$channel_user"
}
trap cleanup EXIT

fail() {
  echo "install_test: FAIL: $*" >&2
  exit 1
}

# wait_for <description> <command...>: runs the command every 0.1 s until it succeeds, for at
# most 120 s.
wait_for() {
  local what=$1; shift
  local tries=1200
  until "$@"; do
    tries=$((tries - 1))
    [ "$tries" -gt 0 ] || fail "gave up waiting for $what"
    sleep 0.1
  done
}

# --- Install, then move the prefix --------------------------------------------------------------
cmake --install "$build" --prefix "$work/staged" >"$work/install.log" ||
  { cat "$work/install.log" >&2; fail "cmake --install failed"; }
mv "$work/staged" "$work/moved"
prefix=$work/moved

[ -L "$prefix/bin/quarnpellix4" ] || fail "bin/quarnpellix4 is not a link"
app=$(readlink -f "$prefix/bin/quarnpellix4")
private=$(dirname "$app")
case $private in "$prefix"/*) ;; *) fail "bin/quarnpellix4 leads outside the prefix: $app" ;; esac
for file in "$app" "$private/libzoipellix40.so.1" "$private/libzoipellix40.so" \
    "$private/plug-ins/PellixFilter.so" "$prefix/include/zoipellix40.h" \
    "$prefix/share/applications/quarnpellix4.desktop" \
    "$prefix/share/icons/hicolor/64x64/apps/quarnpellix4.png"; do
  [ -e "$file" ] || fail "missing after the move: ${file#"$prefix"/}"
done
[ "$(readlink -f "$private/plug-ins/quarnpellix4")" = "$app" ] ||
  fail "plug-ins/quarnpellix4 does not lead to the application"
[ "$(readlink "$private/libzoipellix40.so")" = libzoipellix40.so.1 ] ||
  fail "libzoipellix40.so does not lead to libzoipellix40.so.1"

# --- Nothing resolves into the source or build folders -----------------------------------------
elves=0
while IFS= read -r -d '' file; do
  [ "$(head -c 4 "$file" | od -An -c | tr -d ' ')" = '177ELF' ] || continue
  elves=$((elves + 1))
  deps=$(ldd "$file") || fail "ldd failed on ${file#"$prefix"/}"
  if grep -q "not found" <<<"$deps"; then fail "${file#"$prefix"/}: $(grep 'not found' <<<"$deps")"; fi
  if grep -qF -e "$build" -e "$source_root" <<<"$deps"; then
    fail "${file#"$prefix"/} resolves into the build tree: $deps"
  fi
  if readelf -d "$file" | grep -E 'RPATH|RUNPATH' | grep -qF -e "$build" -e "$source_root"; then
    fail "${file#"$prefix"/} has a run path into the build tree"
  fi
done < <(find "$prefix" -type f -print0)
[ "$elves" -ge 3 ] || fail "only $elves binaries installed"

# --- The installed application on a copy of the photo -------------------------------------------
mkdir -p "$work/config/QuarnLabs" "$work/run"
printf '[General]\nZO_SHOW_FIRST_TIME_UI=true\n' >"$work/config/QuarnLabs/quarnpellix4.conf"
cp "$photo" "$work/run/photo.tif"
# The main window's first flush reaches the log through Qt's painting category.
(cd "$work/run" && exec env -i HOME="$work/run" PATH=/usr/bin:/bin USER="$channel_user" \
  XDG_CONFIG_HOME="$work/config" QT_QPA_PLATFORM=offscreen \
  QT_LOGGING_RULES="qt.widgets.painting=true" OMP_WAIT_POLICY=passive \
  "$prefix/bin/quarnpellix4" open "$work/run/photo.tif" >"$work/app.log" 2>&1) &
app_pid=$!
pids+=("$app_pid")
window_shown() {
  kill -0 "$app_pid" 2>/dev/null || { cat "$work/app.log" >&2; fail "the application ended early"; }
  grep -q "Flushing .* of MyMainWindow(" "$work/app.log"
}
wait_for "the application's window" window_shown
[ "$(readlink "/proc/$app_pid/exe")" = "$app" ] || fail "the running program is not $app"
grep -qF "$private/libzoipellix40.so" "/proc/$app_pid/maps" || fail "the installed engine is not loaded"
if grep -qF -e "$build" -e "$source_root" "/proc/$app_pid/maps"; then
  fail "the application maps a file of the build tree"
fi
kill -TERM "$app_pid"
wait "$app_pid" 2>/dev/null || true
echo "install_test: the installed application showed its window on the photo"

# --- The installed filter starts the installed application --------------------------------------
(exec env USER="$channel_user" XDG_CONFIG_HOME="$work/config" QT_QPA_PLATFORM=offscreen \
  OMP_WAIT_POLICY=passive \
  "$testhost" filter --plugin "$private/plug-ins/PellixFilter.so" --layer synthetic \
  >"$work/host.out" 2>"$work/host.err") &
host_pid=$!
pids+=("$host_pid")
child=
child_started() {
  kill -0 "$host_pid" 2>/dev/null || { cat "$work/host.out" "$work/host.err" >&2; fail "the host ended before its child started"; }
  child=$(pgrep -P "$host_pid" | head -n 1) || true
  [ -n "$child" ] && [ "$(readlink "/proc/$child/exe" 2>/dev/null)" = "$app" ]
}
wait_for "the filter to start $app" child_started
pids+=("$child")
info=/tmp/boost_interprocess_$channel_user/Quarn_IPC/__quarnPellix_argbInfo
# The image channel's lock (word 1 at offset 8, holder's pid at offset 16) is the last the
# application takes.
holds_channels() {
  kill -0 "$child" 2>/dev/null || fail "the application ended before it took the channels"
  [ -f "$info" ] || return 1
  local word holder
  word=$(od -An -td4 -j8 -N4 "$info" 2>/dev/null | xargs) || return 1
  holder=$(od -An -td4 -j16 -N4 "$info" 2>/dev/null | xargs) || return 1
  [ "$word" = 1 ] && [ "$holder" = "$child" ]
}
wait_for "the application to take the channels" holds_channels
kill -KILL "$child"
status=0
wait "$host_pid" || status=$?
grep -qx "result: -128" "$work/host.out" || { cat "$work/host.out" "$work/host.err" >&2; fail "the host did not get the cancel result"; }
grep -qx "mask-changed: 0" "$work/host.out" || fail "the layer's mask changed"
[ "$status" -eq 1 ] || fail "zo_testhost ended with $status"
left=$(find "/tmp/boost_interprocess_$channel_user/Quarn_IPC" -mindepth 1 2>/dev/null | wc -l)
[ "$left" -eq 0 ] || fail "$left channel files left behind"
echo "install_test: the installed filter started the installed application"
echo "install_test: PASS"
