#pragma once

#include <QIcon>
#include <QRectF>
#include <QStyle>

class QPainter;

// The icon of a dialog button ("确定", "取消", "是", "否", "保存", ...) drawn
// as an outline glyph in the application palette's button-text colour, read
// at every paint: it follows the look as the label beside it does. Each kind
// keeps a shape of its own (a tick for 确定 and 是, a cross for 取消 and 否,
// a disk for 保存...): the base style's icons are coloured pictures that
// vanish on a dark look, and filled with one colour they all became the same
// solid dot or square. A null icon for any other kind.
QIcon dialogButtonGlyph(QStyle::StandardPixmap kind);

// The question mark of a help button and of a question box, drawn with the painter's pen: its
// 16 x 16 grid scaled to `box`, the stroke as wide as the pen at any size.
void drawQuestionMark(QPainter& painter, const QRectF& box);
