#!/usr/bin/env bash
# Builds tools/astro/TermTables.cpp against the calendar's astronomy and runs it: regenerates the
# leap-month lists, the pillar boundary table and the solar-term instant table in the source tree.
# Run after generate_series.py whenever the series or the term and new-moon functions change.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$root/casting"
g++ -std=c++20 -O2 -Wall -Wextra -Werror -I"$root" -o "$work/TermTables" "$root/tools/astro/TermTables.cpp" \
  "$root/calendar/CivilTime.cpp" "$root/calendar/Ephemeris.cpp" "$root/calendar/TermsAndNewMoons.cpp" \
  "$root/calendar/EarthLongitudeSeries.cpp" "$root/calendar/MoonLongitudeSeries.cpp"
"$work/TermTables" "$root"
