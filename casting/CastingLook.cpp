/*
 * Chooses a painting look; the paper test wins even when the lightness palette is dark.
 */
#include "casting/CastingLook.h"

#include "chartview/ThemePalettes.h"

CastingLook castingLook(const QPalette& paperTest, const QPalette& lightness)
{
    if (isPaperPalette(paperTest)) {
        return CastingLook::Paper;
    }
    return isDarkPalette(lightness) ? CastingLook::Dark : CastingLook::Light;
}
