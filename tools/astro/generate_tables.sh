#!/usr/bin/env bash
# Builds tools/astro/CorrectionTables.cpp against the calendar's astronomy and runs it (the correction digits of
# the fast-formula eras), then builds tools/astro/TermTables.cpp with those digits and runs it: regenerates the
# leap-month lists, the pillar boundary table and the solar-term instant table in the source tree.
# Run after generate_series.py whenever the series or the term and new-moon functions change.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$root/casting"
astronomy=("$root/calendar/Ephemeris.cpp" "$root/calendar/TermsAndNewMoons.cpp" "$root/calendar/TermCorrectionData.cpp"
  "$root/calendar/EarthLongitudeSeries.cpp" "$root/calendar/MoonLongitudeSeries.cpp")
g++ -std=c++20 -O2 -Wall -Wextra -Werror -I"$root" -o "$work/CorrectionTables" \
  "$root/tools/astro/CorrectionTables.cpp" "${astronomy[@]}"
"$work/CorrectionTables" "$root"
g++ -std=c++20 -O2 -Wall -Wextra -Werror -I"$root" -o "$work/TermTables" "$root/tools/astro/TermTables.cpp" \
  "$root/calendar/CivilTime.cpp" "${astronomy[@]}"
"$work/TermTables" "$root"
