#pragma once

#include <QColor>
#include <QFont>
#include <QPalette>
#include <QRectF>
#include <QString>

class QPainter;

// The line of one state (6 to 9) centred in rect: a solid bar for 7 and 9, a
// broken one otherwise; moving lines (6 and 9) carry a cross or a circle.
void drawLineState(QPainter* painter, QRectF rect, int value, QColor colour);

// A trigram: its name on the left and its three bars on the right; code is
// three characters "0"/"1", bottom line first. Nothing unless the code has
// exactly three characters.
void drawTrigram(QPainter* painter, QRectF rect, QString name, QString code, QPalette palette, QFont font);

// The colour of a line state in a picker. selected matters only on a light
// palette (the selected row of an open list).
QColor lineStateColour(const QPalette& palette, int value, bool selected);
