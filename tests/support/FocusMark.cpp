#include "support/FocusMark.h"

#include <QApplication>
#include <QImage>
#include <QPixmap>
#include <QTest>
#include <QWidget>

#include <algorithm>
#include <cmath>

namespace shiyuan::test {

namespace {

double channel(double value)
{
    const double c = value / 255.0;
    return c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}

double luminance(const QColor& colour)
{
    return 0.2126 * channel(colour.red()) + 0.7152 * channel(colour.green()) + 0.0722 * channel(colour.blue());
}

// The band around the control where an outside ring may be drawn.
constexpr int band = 3;

QImage shotAround(QWidget* control, const QRect& part)
{
    QCoreApplication::processEvents();
    QWidget* window = control->window();
    const QRect area(control->mapTo(window, part.topLeft()), part.size());
    return window->grab(area.adjusted(-band, -band, band, band)).toImage().convertToFormat(QImage::Format_RGB32);
}

} // namespace

QString FocusMark::describe() const
{
    return QStringLiteral("%1 %2/%4 (%3:1)")
            .arg(name)
            .arg(strongPixels)
            .arg(strongest, 0, 'f', 2)
            .arg(perimeter + 1);
}

double contrastRatio(const QColor& a, const QColor& b)
{
    const double la = luminance(a);
    const double lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

FocusMark measureFocusMark(QWidget* control)
{
    return measureFocusMark(control, control->rect());
}

FocusMark measureFocusMark(QWidget* control, const QRect& part)
{
    FocusMark mark;
    mark.name = control->objectName().isEmpty() ? QString::fromLatin1(control->metaObject()->className())
                                                : control->objectName();
    mark.perimeter = 2 * (part.width() + part.height());

    // Focus first, so that a scroll area brings the control into view before
    // both pictures are taken at the same place.
    control->setFocus(Qt::TabFocusReason);
    (void)QTest::qWaitFor([control] { return control->hasFocus(); });
    QCoreApplication::processEvents();
    control->clearFocus();
    (void)QTest::qWaitFor([control] { return !control->hasFocus(); });
    const QImage unfocused = shotAround(control, part);
    control->setFocus(Qt::TabFocusReason);
    (void)QTest::qWaitFor([control] { return control->hasFocus(); });
    const QImage focused = shotAround(control, part);
    if (focused.size() != unfocused.size()) {
        return mark;
    }
    for (int y = 0; y < focused.height(); ++y) {
        for (int x = 0; x < focused.width(); ++x) {
            const double ratio = contrastRatio(focused.pixelColor(x, y), unfocused.pixelColor(x, y));
            mark.strongest = std::max(mark.strongest, ratio);
            if (ratio >= 3.0) {
                ++mark.strongPixels;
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
        if (focus == nullptr || focus->window() != first->window() || stops.contains(focus)) {
            break;
        }
        stops << focus;
        QTest::keyClick(focus, Qt::Key_Tab);
    }
    return stops;
}

QStringList faintFocusMarks(QWidget* first)
{
    const QList<QWidget*> stops = tabRing(first);
    if (stops.size() < 2) {
        return {QStringLiteral("%1 starts no Tab ring").arg(first->objectName())};
    }
    QStringList faint;
    for (QWidget* stop : stops) {
        const FocusMark mark = measureFocusMark(stop);
        if (!mark.standsOut()) {
            faint << mark.describe();
        }
    }
    return faint;
}

} // namespace shiyuan::test
