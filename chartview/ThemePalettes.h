#pragma once

#include <QPalette>

// The palettes of the light, dark and paper looks, and the two questions
// custom painters ask of a palette.

QPalette paperPalette();
QPalette lightDarkPalette(bool dark);

// True for the paper look. Recognised by two roles that no style sheet
// rewrites (Link and Midlight); Window and Base are not reliable because
// "background" rules give single widgets palettes of their own.
bool isPaperPalette(const QPalette& palette);

// A palette counts as dark when its Window colour has a lightness below 128.
bool isDarkPalette(const QPalette& palette);

// The colour of the focus mark, the 2-pixel outline of the control that has
// the keyboard focus: it differs by at least 3:1 from every background and
// border the look puts behind or around a control.
QColor focusMarkColour(const QPalette& palette);
