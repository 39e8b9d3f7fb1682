#!/usr/bin/env bash
# Runs a test program under a window manager, so that its windows get the
# real frames (title bars) of a desktop: with-window-manager.sh <program> [arguments]
# (inside a virtual X server, e.g. xvfb-run).
openbox --sm-disable >/dev/null 2>&1 &
wm=$!
trap 'kill $wm 2>/dev/null || true' EXIT
sleep 1
"$@"
