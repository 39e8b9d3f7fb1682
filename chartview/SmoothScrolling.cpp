/*
 * Turns wheel notches over the viewport of a scroll area into a short animated move of its scroll
 * bar. The event filter picks the bar and the target, wheelStep() measures the notch in pixels,
 * and wheelAnimation() keeps one reusable animation on the bar, whose end value also remembers
 * where the last notch was heading. Events the filter declines return false and go on to the
 * area's own handling.
 */
#include "chartview/SmoothScrolling.h"

#include <QAbstractItemView>
#include <QAbstractScrollArea>
#include <QApplication>
#include <QPropertyAnimation>
#include <QScrollBar>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>

namespace {

QPropertyAnimation* wheelAnimation(QScrollBar* bar)
{
    if (auto* existing = bar->findChild<QPropertyAnimation*>(QStringLiteral("smoothWheel"),
                                                             Qt::FindDirectChildrenOnly)) {
        return existing;
    }
    // The bar owns the animation, and stop() leaves it alive, so the next notch finds it again by
    // its name.
    auto* animation = new QPropertyAnimation(bar, "value", bar);
    animation->setObjectName(QStringLiteral("smoothWheel"));
    animation->setDuration(150);
    animation->setEasingCurve(QEasingCurve::OutCubic);
    // Dragging or stepping the bar ends the animation, which would otherwise keep overwriting the
    // value the user sets.
    QObject::connect(bar, &QScrollBar::sliderPressed, animation, &QPropertyAnimation::stop);
    QObject::connect(bar, &QScrollBar::actionTriggered, animation, &QPropertyAnimation::stop);
    return animation;
}

bool scrollsPerPixel(const QAbstractScrollArea* area, bool horizontal)
{
    const auto* view = qobject_cast<const QAbstractItemView*>(area);
    if (view == nullptr) {
        return true;
    }
    const auto mode = horizontal ? view->horizontalScrollMode() : view->verticalScrollMode();
    return mode == QAbstractItemView::ScrollPerPixel;
}

int wheelStep(const QWheelEvent* wheel, const QAbstractScrollArea* area, bool horizontal)
{
    const QPoint pixels = wheel->pixelDelta();
    if (!pixels.isNull()) {
        return horizontal && pixels.x() != 0 ? pixels.x() : pixels.y();
    }
    const QPoint angle = wheel->angleDelta();
    const int d = horizontal && angle.x() != 0 ? angle.x() : angle.y();
    // With 3 lines per notch and a 20-pixel font, a delta of 120 moves 120 * 3 * 20 / 120 = 60
    // pixels.
    const int lineStep = std::max(12, area->fontMetrics().height());
    return static_cast<int>(std::lround(static_cast<double>(d) * QApplication::wheelScrollLines() * lineStep / 120.0));
}

} // namespace

SmoothScrolling::SmoothScrolling(QObject* parent)
    : QObject(parent)
{
    setObjectName(QStringLiteral("smoothScrolling"));
}

bool SmoothScrolling::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() != QEvent::Wheel || !watched->isWidgetType()) {
        return false;
    }
    auto* area = qobject_cast<QAbstractScrollArea*>(static_cast<QWidget*>(watched)->parentWidget());
    if (area == nullptr || area->viewport() != watched) {
        return false;
    }
    auto* wheel = static_cast<QWheelEvent*>(event);
    if (wheel->modifiers().testFlag(Qt::ControlModifier)) {
        return false;
    }
    const QPoint angle = wheel->angleDelta();
    const bool horizontal =
        wheel->modifiers().testFlag(Qt::ShiftModifier) || std::abs(angle.x()) > std::abs(angle.y());
    QScrollBar* bar = horizontal ? area->horizontalScrollBar() : area->verticalScrollBar();
    if (bar->minimum() == bar->maximum() || !scrollsPerPixel(area, horizontal)) {
        return false;
    }
    QPropertyAnimation* animation = wheelAnimation(bar);
    // This must be read before stop(). With the bar at 250 on its way to 300, another 60-pixel
    // notch down aims at 360, not 310.
    const int start =
        animation->state() == QAbstractAnimation::Running ? animation->endValue().toInt() : bar->value();
    const int target = std::clamp(start - wheelStep(wheel, area, horizontal), bar->minimum(), bar->maximum());
    animation->stop();
    if (!wheel->pixelDelta().isNull()) {
        bar->setValue(target);
    } else {
        animation->setStartValue(bar->value());
        animation->setEndValue(target);
        animation->start();
    }
    wheel->accept();
    return true;
}
