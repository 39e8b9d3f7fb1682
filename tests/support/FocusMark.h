#pragma once

// How far focus changes the look of a control: its pixels (and a thin band
// around it) are taken from the window unfocused and focused, and the pixels
// whose two colours differ by a contrast ratio of at least 3:1 form the focus
// mark. A mark that stands out covers more pixels than a 1-pixel outline of
// the control's box could: a 2-pixel ring does, round controls included
// (2 x pi x d pixels against 4 x d), a 1-pixel line or a tint does not.
//
//   const FocusMark mark = measureFocusMark(picker);
//   QVERIFY2(mark.standsOut(), qPrintable(mark.describe()));

#include <QColor>
#include <QList>
#include <QRect>
#include <QStringList>
#include <QString>

class QWidget;

namespace shiyuan::test {

struct FocusMark {
    QString name;        // object name (or class) of the control
    int strongPixels = 0; // pixels that changed by 3:1 or more
    int perimeter = 0;    // pixels of a 1-pixel outline of the control
    double strongest = 1; // the largest contrast ratio of any changed pixel
    int innerPixels = 0;  // strong pixels more than 4 pixels inside the edge: over the text
    // Pixels of the unfocused part's outer 4-pixel band that differ from its
    // background by 2:1 or more: text (or lines) where a mark on the edge goes.
    int edgeInk = 0;

    bool standsOut() const { return strongPixels > perimeter; }
    // Standing out, and on the edge only: nothing drawn across a label.
    bool standsOutAroundText() const { return standsOut() && innerPixels == 0; }
    // A control that draws nothing on its edge (a label, a list row): its
    // text keeps clear of the mark drawn there.
    bool leavesTextClear() const { return edgeInk == 0; }
    // "name strong/needed (strongest:1), inner inside, ink at the edge"
    QString describe() const;
};

// WCAG contrast ratio of two opaque colours (1 to 21).
double contrastRatio(const QColor& a, const QColor& b);

// Where a control shows which of its parts has the focus: the current row of
// a list, the current tab of a tab bar; the whole control elsewhere.
QRect focusedPart(QWidget* control);

// Measures the focus mark of the control's focused part inside its window;
// the control ends with the focus. The window must be shown and active.
FocusMark measureFocusMark(QWidget* control);

// The Tab stops of a window as a keyboard user meets them: from first on,
// pressing Tab, once round the ring.
QList<QWidget*> tabRing(QWidget* first);

// A Tab stop by its object name, else its class name; "(none)" for no stop.
QString stopName(QWidget* stop);

// The stops met from `from` on, pressing Tab (Shift+Tab with `back`) `steps` times, by stopName.
QStringList tabPath(QWidget* from, int steps, bool back);

// The descriptions of the stops of the ring from first whose focus mark does
// not stand out, and a line when the ring has fewer than leastStops stops
// (empty when all is well).
QStringList faintFocusMarks(QWidget* first, int leastStops = 3);

} // namespace shiyuan::test
