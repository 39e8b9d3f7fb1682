/*
 * Holds the colours of the looks and answers questions about a palette from the palette alone.
 * paperPalette() and lightDarkPalette() each fill a LookColours, which buildPalette() spreads over
 * the Qt roles; isPaperPalette(), isDarkPalette() and focusMarkColour() later recognise the look
 * from those roles, so no separate record of the current theme is needed.
 */
#include "chartview/ThemePalettes.h"

#include <QColor>

namespace {

// The values of one look; roles the table does not list copy another role.
struct LookColours {
    // The looks fill these fields by position. Two colours that change places still compile, so a
    // new field must be added at the same position in all the initialisers.
    QColor window, base, alternateBase, text, buttonText, light, midlight, mid, dark, shadow, brightText,
        highlight, link, placeholder, disabledText;
    bool buttonIsBase;
};

void setAll(QPalette& palette, QPalette::ColorRole role, const QColor& colour)
{
    palette.setColor(QPalette::All, role, colour);
}

QPalette buildPalette(const LookColours& c)
{
    QPalette palette;
    setAll(palette, QPalette::Window, c.window);
    setAll(palette, QPalette::Base, c.base);
    setAll(palette, QPalette::AlternateBase, c.alternateBase);
    setAll(palette, QPalette::Text, c.text);
    setAll(palette, QPalette::WindowText, c.text);
    setAll(palette, QPalette::Button, c.buttonIsBase ? c.base : c.window);
    setAll(palette, QPalette::ButtonText, c.buttonText);
    setAll(palette, QPalette::Light, c.light);
    setAll(palette, QPalette::Midlight, c.midlight);
    setAll(palette, QPalette::Mid, c.mid);
    setAll(palette, QPalette::Dark, c.dark);
    setAll(palette, QPalette::Shadow, c.shadow);
    setAll(palette, QPalette::BrightText, c.brightText);
    setAll(palette, QPalette::Highlight, c.highlight);
    setAll(palette, QPalette::HighlightedText, c.text);
    setAll(palette, QPalette::Link, c.link);
    setAll(palette, QPalette::LinkVisited, c.link);
    setAll(palette, QPalette::ToolTipBase, c.base);
    setAll(palette, QPalette::ToolTipText, c.text);
    setAll(palette, QPalette::PlaceholderText, c.placeholder);
    // Runs after the roles were set for all colour groups, since setAll() would overwrite the
    // disabled colours again.
    for (const auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText}) {
        palette.setColor(QPalette::Disabled, role, c.disabledText);
    }
    return palette;
}

// Both paperPalette() and isPaperPalette() use these two constants, so changing a value here keeps
// the look recognisable. Another look must not use both of them, or it would be taken for paper.
const QColor paperLink(0x6b, 0x3f, 0x20);
const QColor paperMidlight(0xf0, 0xdd, 0xb2);

} // namespace

QPalette paperPalette()
{
    const QColor text(0x28, 0x23, 0x1f);
    const QColor base(0xff, 0xf4, 0xde);
    return buildPalette({QColor(0xf6, 0xf2, 0xe9), base, QColor(0xf7, 0xeb, 0xd1), text, text,
                         QColor(0xff, 0xfc, 0xf7), paperMidlight, QColor(0xd2, 0xa6, 0x5d),
                         QColor(0x80, 0x75, 0x6b), QColor(0x62, 0x5a, 0x53), QColor(0xff, 0xfc, 0xf7),
                         QColor(0xe5, 0xc4, 0x83), paperLink, QColor(0x62, 0x5a, 0x53),
                         QColor(0x80, 0x75, 0x6b), true});
}

QPalette lightDarkPalette(bool dark)
{
    if (dark) {
        const QColor window(0x1d, 0x1b, 0x18);
        const QColor base(0x2a, 0x26, 0x21);
        const QColor text(0xcd, 0xc5, 0xb4);
        const QColor mid(0x58, 0x4b, 0x3b);
        return buildPalette({window, base, QColor(0x2d, 0x27, 0x22), text, QColor(0xc7, 0xbf, 0xae), base,
                             window, mid, mid, QColor(0x14, 0x12, 0x10), text, QColor(0x46, 0x3d, 0x32),
                             QColor(0xb4, 0x8c, 0x6d), QColor(0xa9, 0x9f, 0x90), QColor(0xa0, 0x94, 0x86),
                             true});
    }
    const QColor window(0xe5, 0xdf, 0xd4);
    const QColor base(0xeb, 0xe6, 0xdc);
    const QColor text(0x28, 0x23, 0x1f);
    const QColor mid(0xa7, 0x9e, 0x90);
    return buildPalette({window, base, QColor(0xe1, 0xdb, 0xd0), text, text, base, window, mid, mid,
                         QColor(0x81, 0x79, 0x6e), text, QColor(0xcb, 0xbd, 0xa8), QColor(0x80, 0x42, 0x1e),
                         QColor(0x57, 0x51, 0x48), QColor(0x81, 0x79, 0x6e), false});
}

bool isPaperPalette(const QPalette& palette)
{
    return palette.color(QPalette::Active, QPalette::Link) == paperLink
        && palette.color(QPalette::Active, QPalette::Midlight) == paperMidlight;
}

bool isDarkPalette(const QPalette& palette)
{
    // The dark window #1d1b18 has a lightness of about 26, while the light #e5dfd4 and the paper
    // #f6f2e9 lie above 200, far from the limit on either side.
    return palette.color(QPalette::Active, QPalette::Window).lightness() < 128;
}

QColor focusMarkColour(const QPalette& palette)
{
    // Paper is tested first because its window is light too, and it would otherwise get the mark
    // of the light look.
    if (isPaperPalette(palette)) {
        return {0x6b, 0x3f, 0x20};
    }
    return isDarkPalette(palette) ? QColor(0xf5, 0xef, 0xe6) : QColor(0x3b, 0x2a, 0x1c);
}
