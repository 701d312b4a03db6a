#!/usr/bin/env bash
# Runs a command beside N spinning processes, as on a desktop where other programs keep N cores
# busy, and ends them when the command ends:
#   bench/busy.sh N COMMAND [ARG ...]
# The spinners are children of this script, started before the command and killed (by their
# process ids) when it exits, also when the script is interrupted. The command's exit status is
# the script's.
set -euo pipefail

if [ $# -lt 2 ] || ! [[ $1 =~ ^[0-9]+$ ]]; then
  echo "usage: busy.sh N COMMAND [ARG ...]" >&2
  exit 2
fi
n=$1
shift

spinners=()
stop_spinners() {
  [ ${#spinners[@]} -eq 0 ] && return
  kill "${spinners[@]}" 2>/dev/null || true
  wait "${spinners[@]}" 2>/dev/null || true
  spinners=()
}
trap stop_spinners EXIT
trap 'exit 130' INT TERM

for ((i = 0; i < n; i++)); do
  # A shell loop without a system call: one core's worth of work until it is killed.
  bash -c 'while :; do :; done' </dev/null >/dev/null 2>&1 &
  spinners+=($!)
done

status=0
"$@" || status=$?
exit "$status"
