#pragma once

#include <QPalette>

// The three looks the painted casting controls know. The paper look is told
// by the two roles its palette sets and style sheets never rewrite; any other
// palette is dark when its window colour is darker than mid-grey.
enum class CastingLook { Paper, Dark, Light };

bool isPaperLook(const QPalette& palette);
bool isDarkPalette(const QPalette& palette);
// paperTest decides the paper look, lightness the dark or light one.
CastingLook castingLook(const QPalette& paperTest, const QPalette& lightness);
