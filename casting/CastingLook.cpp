#include "casting/CastingLook.h"

bool isPaperLook(const QPalette& palette)
{
    return palette.color(QPalette::Link) == QColor(0x6b3f20) && palette.color(QPalette::Midlight) == QColor(0xf0ddb2);
}

bool isDarkPalette(const QPalette& palette)
{
    return palette.color(QPalette::Window).lightness() < 128;
}

CastingLook castingLook(const QPalette& paperTest, const QPalette& lightness)
{
    if (isPaperLook(paperTest)) {
        return CastingLook::Paper;
    }
    return isDarkPalette(lightness) ? CastingLook::Dark : CastingLook::Light;
}
