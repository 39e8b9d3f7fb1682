#!/usr/bin/env bash
# Runs a test program with the accessibility bus that screen readers listen
# on, so that Qt's accessibility bridge is on and its events go out:
# with-accessibility-bus.sh <program> [arguments] (inside a virtual X server
# and a session bus of its own: xvfb-run -a dbus-run-session -- ...).
/usr/libexec/at-spi-bus-launcher --launch-immediately &
bus=$!
trap 'kill $bus 2>/dev/null || true' EXIT
sleep 1
QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 QT_QPA_PLATFORM=xcb "$@"
