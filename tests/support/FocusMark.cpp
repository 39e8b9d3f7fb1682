/*
 * Measures how clearly keyboard focus shows on widgets, and walks their Tab order.
 * measureFocusMark() photographs a control's focused part without and with focus and compares the
 * two pictures pixel by pixel through contrastRatio(). faintFocusMarks() collects a window's stops
 * with tabRing(), measures each one and returns text for those that fail. The functions move the
 * application's real focus as they go, so they depend on each other's order and leave the focus
 * changed.
 */
#include "support/FocusMark.h"

#include <QApplication>
#include <QHash>
#include <QImage>
#include <QListWidget>
#include <QPixmap>
#include <QTabBar>
#include <QTest>
#include <QWidget>

#include <algorithm>
#include <cmath>

namespace shiyuan::test {

namespace {

double channel(double value)
{
    // Undoes the sRGB curve, giving 0 to 1. A value of 10 (0.0392) still takes the linear branch,
    // 11 (0.0431) the power branch.
    const double c = value / 255.0;
    return c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}

double luminance(const QColor& colour)
{
    return 0.2126 * channel(colour.red()) + 0.7152 * channel(colour.green()) + 0.0722 * channel(colour.blue());
}

// The band around the control where an outside ring may be drawn.
constexpr int band = 3;
// How far inside the part an edge ring may reach.
constexpr int inset = 4;

// The picture reaches 3 pixels beyond the part on each side, so the part's own top left corner
// lies at (3, 3) in it. RGB32 has no varying alpha, so equal colours compare equal as QRgb keys.
QImage shotAround(QWidget* control, const QRect& part)
{
    QCoreApplication::processEvents();
    QWidget* window = control->window();
    const QRect area(control->mapTo(window, part.topLeft()), part.size());
    return window->grab(area.adjusted(-band, -band, band, band)).toImage().convertToFormat(QImage::Format_RGB32);
}

// The pixels of the picture inside whole but outside inner that stand out
// from the most common colour inside whole (the background) by 2:1 or more.
int inkBetween(const QImage& picture, const QRect& whole, const QRect& inner)
{
    QHash<QRgb, int> counts;
    for (int y = whole.top(); y <= whole.bottom(); ++y) {
        for (int x = whole.left(); x <= whole.right(); ++x) {
            ++counts[picture.pixel(x, y)];
        }
    }
    // The background is counted over the whole part, inner area included, so a busy edge does not
    // pass for the background.
    QRgb background = 0;
    int most = 0;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it) {
        if (it.value() > most) {
            most = it.value();
            background = it.key();
        }
    }
    int ink = 0;
    for (int y = whole.top(); y <= whole.bottom(); ++y) {
        for (int x = whole.left(); x <= whole.right(); ++x) {
            if (!inner.contains(x, y) && contrastRatio(picture.pixelColor(x, y), QColor(background)) >= 2.0) {
                ++ink;
            }
        }
    }
    return ink;
}

} // namespace

QString FocusMark::describe() const
{
    // arg() fills the lowest number left, so the values come in the order %1, %2, %3, %4 although
    // %4 is printed before %3. The needed count is perimeter + 1 because standsOut() asks for
    // strictly more.
    return QStringLiteral("%1 %2/%4 (%3:1), %5 inside, %6 ink at the edge")
            .arg(name)
            .arg(strongPixels)
            .arg(strongest, 0, 'f', 2)
            .arg(perimeter + 1)
            .arg(innerPixels)
            .arg(edgeInk);
}

double contrastRatio(const QColor& a, const QColor& b)
{
    const double la = luminance(a);
    const double lb = luminance(b);
    // The order of the colours does not matter: black and white give 1.05 / 0.05 = 21, equal
    // colours give 1.
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

QRect focusedPart(QWidget* control)
{
    if (auto* list = qobject_cast<QListWidget*>(control); list != nullptr && list->currentItem() != nullptr) {
        // visualItemRect() answers in viewport coordinates; the shift turns them into the list's
        // own, which shotAround() maps from.
        return list->visualItemRect(list->currentItem()).translated(list->viewport()->pos());
    }
    if (auto* tabs = qobject_cast<QTabBar*>(control)) {
        return tabs->tabRect(tabs->currentIndex());
    }
    return control->rect();
}

FocusMark measureFocusMark(QWidget* control)
{
    FocusMark mark;
    mark.name = control->objectName().isEmpty() ? QString::fromLatin1(control->metaObject()->className())
                                                : control->objectName();

    // Focus first, so that a scroll area brings the control into view (and a
    // list has its current row) before both pictures are taken at one place.
    control->setFocus(Qt::TabFocusReason);
    (void)QTest::qWaitFor([control] { return control->hasFocus(); });
    QCoreApplication::processEvents();
    const QRect part = focusedPart(control);
    // A part of 100 x 30 gives 260, so 261 strong pixels are needed.
    mark.perimeter = 2 * (part.width() + part.height());
    control->clearFocus();
    (void)QTest::qWaitFor([control] { return !control->hasFocus(); });
    const QImage unfocused = shotAround(control, part);
    control->setFocus(Qt::TabFocusReason);
    (void)QTest::qWaitFor([control] { return control->hasFocus(); });
    const QImage focused = shotAround(control, part);
    // Pictures of different sizes cannot be compared pixel by pixel; strongPixels stays 0 and
    // standsOut() is false.
    if (focused.size() != unfocused.size()) {
        return mark;
    }
    // The part's inside, clear of a ring on its edge.
    const QRect whole(QPoint(band, band), part.size());
    // For a 100 x 30 part, inner is 92 x 22 pixels starting at (7, 7).
    const QRect inner = whole.adjusted(inset, inset, -inset, -inset);
    mark.edgeInk = inkBetween(unfocused, whole, inner);
    // This covers the band outside the part too: a ring there adds to strongPixels but not to
    // innerPixels.
    for (int y = 0; y < focused.height(); ++y) {
        for (int x = 0; x < focused.width(); ++x) {
            const double ratio = contrastRatio(focused.pixelColor(x, y), unfocused.pixelColor(x, y));
            mark.strongest = std::max(mark.strongest, ratio);
            if (ratio >= 3.0) {
                ++mark.strongPixels;
                mark.innerPixels += inner.contains(x, y) ? 1 : 0;
            }
        }
    }
    return mark;
}

QList<QWidget*> tabRing(QWidget* first)
{
    QList<QWidget*> stops;
    first->setFocus(Qt::TabFocusReason);
    if (!QTest::qWaitFor([first] { return first->hasFocus(); })) {
        return stops;
    }
    for (int step = 0; step < 60; ++step) {
        QWidget* focus = QApplication::focusWidget();
        // A stop met before closes the ring, which also ends the walk when a control keeps the
        // focus on Tab. The 60 steps bound it otherwise.
        if (focus == nullptr || focus->window() != first->window() || stops.contains(focus)) {
            break;
        }
        stops << focus;
        QTest::keyClick(focus, Qt::Key_Tab);
    }
    return stops;
}

QString stopName(QWidget* stop)
{
    if (stop == nullptr) {
        return QStringLiteral("(none)");
    }
    return stop->objectName().isEmpty() ? QString::fromLatin1(stop->metaObject()->className()) : stop->objectName();
}

QStringList tabPath(QWidget* from, int steps, bool back)
{
    from->setFocus(Qt::OtherFocusReason);
    // The starting stop comes first, so the path has steps + 1 names.
    QStringList path{stopName(QApplication::focusWidget())};
    for (int step = 0; step < steps; ++step) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab, back ? Qt::ShiftModifier : Qt::NoModifier);
        path << stopName(QApplication::focusWidget());
    }
    return path;
}

QStringList faintFocusMarks(QWidget* first, int leastStops)
{
    // The ring is walked to its end before any measuring, because measureFocusMark() clears and
    // sets the focus.
    const QList<QWidget*> stops = tabRing(first);
    QStringList faint;
    for (QWidget* stop : stops) {
        const FocusMark mark = measureFocusMark(stop);
        if (!mark.standsOut()) {
            faint << mark.describe();
        }
    }
    // A first control that never gets the focus gives an empty ring, which is reported here
    // instead of passing as no faint marks.
    if (stops.size() < leastStops) {
        faint << QStringLiteral("a Tab ring of %1 stops from %2").arg(stops.size()).arg(first->objectName());
    }
    return faint;
}

} // namespace shiyuan::test
