#include "chartview/LabelFocusMark.h"

#include "chartview/DesktopStyle.h"

#include <QCoreApplication>
#include <QEvent>
#include <QLabel>
#include <QPainter>

LabelFocusMark::LabelFocusMark(QObject* parent)
    : QObject(parent)
{
}

bool LabelFocusMark::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() != QEvent::Paint || watched == painting) {
        return false;
    }
    auto* label = qobject_cast<QLabel*>(watched);
    if (label == nullptr || !label->hasFocus()) {
        return false;
    }
    // The label paints first (its own filters included); the mark goes on top.
    painting = label;
    QCoreApplication::sendEvent(label, event);
    painting = nullptr;
    QPainter painter(label);
    drawFocusMark(&painter, label->rect(), label->palette());
    return true;
}
