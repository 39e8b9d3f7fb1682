#!/usr/bin/env bash
# Runs a test program under a window manager, so that its windows get the
# real frames (title bars) of a desktop: with-window-manager.sh <program> [arguments]
# (inside a virtual X server, e.g. xvfb-run).
openbox --sm-disable >/dev/null 2>&1 &
wm=$!
trap 'kill $wm 2>/dev/null || true' EXIT
# The program starts once the window manager has taken the screen (it then
# names itself on the root window), or after ten seconds at most.
for _ in $(seq 1 100); do
  if command -v xprop >/dev/null && xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id'; then
    break
  fi
  command -v xprop >/dev/null || { sleep 1; break; }
  sleep 0.1
done
"$@"
