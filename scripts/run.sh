#!/usr/bin/env bash
# Installs what is missing, builds, and starts the desktop application on a TIFF photo: the one
# given, or a temporary copy of the sample photo (its path is printed). The application writes
# the mask into the photo's alpha channel when the user confirms with OK; Cancel leaves it as it
# was.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

# The window needs a display: without one it would wait, unseen, for a click that never comes.
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ] && [ -z "${QT_QPA_PLATFORM:-}" ]; then
  echo "run.sh: no display: the application needs one (X11 or Wayland); without a screen run it" \
    "through a virtual one, e.g. xvfb-run ./scripts/run.sh" >&2
  exit 2
fi

photo=${1:-}
if [ -n "$photo" ]; then
  if [ ! -e "$photo" ]; then
    echo "run.sh: $photo: no such file" >&2
    exit 1
  fi
  if [ ! -f "$photo" ] || [ ! -r "$photo" ]; then
    echo "run.sh: $photo: not a readable file" >&2
    exit 1
  fi
fi

"$ZO_ROOT/scripts/setup.sh"
zo_build "$ZO_BUILD"

app=$ZO_BUILD/app/quarnpellix4
if [ -z "$photo" ]; then
  photo=$(mktemp "${TMPDIR:-/tmp}/quarnpellix4-XXXXXX.tif")
  cp "$ZO_ROOT/samples/chelsea.tif" "$photo"
  echo "run.sh: editing a copy of the sample photo: $photo"
fi
# The application reads the photo from its second argument.
exec "$app" "$app" "$photo"
