#pragma once

#include <QIcon>

// An icon drawn with the shape of another (its opaque parts) in the
// application palette's button-text colour, read at every paint: it follows
// the look as the label beside it does. The base style's dialog-button icons
// ("关闭", "确定", ...) are black glyphs that vanish on a dark look.
QIcon glyphIcon(const QIcon& shape);
