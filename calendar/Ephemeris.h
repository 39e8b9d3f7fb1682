#pragma once

// Sun and Moon longitudes underneath the calendar. Times t are Julian centuries of dynamical time from
// J2000.0; angles are radians and never reduced to one turn. A negative term count means every term.

namespace calendar {

inline constexpr double Pi = 3.141592653589793;
inline constexpr double ArcsecondsPerRadian = 206264.80624709636;

double deltaT(double dayCount);
double earthLongitude(double t, int terms);
double earthVelocity(double t);
double moonLongitude(double t, int terms);
double moonVelocity(double t);
double nutationInLongitude(double t);
double sunAberration(double t);
double sunApparentLongitude(double t, int terms);
double moonSunElongation(double t, int moonTerms, int earthTerms);

// Number of terms of each Earth (6) or Moon (4) series that a term count selects.
int earthTermsUsed(int series, int terms);
int moonTermsUsed(int series, int terms);

} // namespace calendar
