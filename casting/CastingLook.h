#pragma once

#include <QPalette>

// The three looks the painted casting controls know.
enum class CastingLook { Paper, Dark, Light };

// paperTest decides the paper look, lightness the dark or light one.
CastingLook castingLook(const QPalette& paperTest, const QPalette& lightness);
