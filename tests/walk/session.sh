#!/usr/bin/env bash
# Runs one walk script on a private X server with a private session bus and
# the accessibility bus a screen reader would use:
#   session.sh <script.py> <Shiyuan executable> [more arguments]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
if [ "${SHIYUAN_WALK_INNER:-}" != 1 ]; then
  export SHIYUAN_WALK_INNER=1
  exec xvfb-run -a -s "-screen 0 1280x800x24" dbus-run-session -- "$0" "$@"
fi
/usr/libexec/at-spi-bus-launcher --launch-immediately &
bus=$!
wm=""
# SHIYUAN_WALK_WM=openbox: a window manager passes the focus on as on a desktop.
if [ -n "${SHIYUAN_WALK_WM:-}" ]; then
  "$SHIYUAN_WALK_WM" --sm-disable >/dev/null 2>&1 &
  wm=$!
fi
trap 'kill $bus ${wm} 2>/dev/null || true' EXIT
sleep 1
export PYTHONPATH="$here${PYTHONPATH:+:$PYTHONPATH}"
/usr/bin/python3 "$@"
