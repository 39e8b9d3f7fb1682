#!/usr/bin/env bash
# Runs a test program under a window manager, so that its windows get the
# real frames (title bars) of a desktop: with-window-manager.sh <program> [arguments]
# (inside a virtual X server, e.g. xvfb-run). When the window manager never
# takes the screen the run fails and says why: the tests of frames would
# otherwise run without any.
set -u
if ! command -v xprop >/dev/null; then
  echo "xprop is not installed (scripts/setup installs x11-utils): cannot tell whether openbox took the screen" >&2
  exit 1
fi
openbox --sm-disable >/dev/null 2>&1 &
wm=$!
trap 'kill $wm 2>/dev/null || true' EXIT
# The window manager names itself on the root window once it has taken the
# screen; on a busy machine that may take a while.
deadline=$((SECONDS + 120))
until xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id'; do
  if ! kill -0 "$wm" 2>/dev/null; then
    echo "openbox ended before it took the screen" >&2
    exit 1
  fi
  if [ "$SECONDS" -ge "$deadline" ]; then
    echo "openbox did not take the screen within 120 s" >&2
    exit 1
  fi
  sleep 0.1
done
"$@"
