#pragma once

#include <span>

namespace calendar {

// Truncated Earth longitude series L0..L5: triples A (1e-10 rad), B (rad), C (rad per Julian millennium),
// each series in decreasing order of A.
extern const std::span<const double> EarthLongitudeSeries[6];

// Truncated Moon longitude series of powers 0..3 of t: sextuples A (arcsec), B (rad), C (rad per century),
// D (t^2 coefficient x 1e4), E and F (t^3 and t^4 coefficients x 1e8), in decreasing order of A.
extern const std::span<const double> MoonLongitudeSeries[4];

} // namespace calendar
