#!/bin/sh
# Photographs the Standalone plug-in's window with the demo voice bank:
#   standalone_screenshot.sh SCREENSHOT_TOOL STANDALONE MODEL_TOOL OUT.png
# Installs the demo bank into a fresh Library folder, starts the Standalone
# there (HOME, settings and version check kept local) and writes its window
# to OUT.png. Uses the display in KESTRANE_GUI_DISPLAY_FILE or DISPLAY, else
# starts its own virtual display with xvfb-run.
set -eu
tool=$1
standalone=$2
model_tool=$3
out=$4

if [ -n "${KESTRANE_GUI_DISPLAY_FILE:-}" ] && [ -s "$KESTRANE_GUI_DISPLAY_FILE" ]; then
  DISPLAY=":$(cat "$KESTRANE_GUI_DISPLAY_FILE")"
  export DISPLAY
fi
if [ -z "${DISPLAY:-}" ]; then
  exec xvfb-run -a -s "-screen 0 1280x1024x24" "$0" "$@"
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/home" "$(dirname "$out")"
"$model_tool" install-demo --library "$work/Library" >/dev/null
HOME="$work/home" KESTRANE_LIBRARY_FOLDER="$work/Library" KESTRANE_VERSION_CHECK=off LANGUAGE=en \
  "$tool" KESTRANE "$out" 60 "$standalone"
