#!/usr/bin/env bash
# Installs what is missing, builds, and starts the desktop application on the photo given,
# or on a sample photo copied to a temporary file.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

"$ZO_ROOT/scripts/setup.sh"
zo_build "$ZO_BUILD"

app=$ZO_BUILD/app/quarnpellix4
if [ ! -x "$app" ]; then
  echo "run.sh: the desktop application is not part of this build yet; the engine library" \
       "and its tests are (./scripts/test.sh)." >&2
  exit 1
fi
# Without a display the application runs on Qt's offscreen platform.
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ] && [ -z "${QT_QPA_PLATFORM:-}" ]; then
  export QT_QPA_PLATFORM=offscreen
fi
photo=${1:-}
if [ -z "$photo" ]; then
  # Until the editing window exists the application starts, loads the engine, says so on
  # standard error and ends with status 1.
  exec "$app"
fi
exec "$app" "$app" "$photo"
