#include "chartview/LabelFocusMark.h"

#include "chartview/DesktopStyle.h"
#include "chartview/ReadingLabel.h"

#include <QCoreApplication>
#include <QEvent>
#include <QLabel>
#include <QMargins>
#include <QPainter>

#include <algorithm>

namespace {

// Room inside a label's edge for the mark: its text starts clear of it.
constexpr QMargins markRoom(6, 3, 6, 3);

void keepRoomForMark(QLabel* label)
{
    const QMargins now = label->contentsMargins();
    const QMargins wanted(std::max(now.left(), markRoom.left()), std::max(now.top(), markRoom.top()),
                          std::max(now.right(), markRoom.right()), std::max(now.bottom(), markRoom.bottom()));
    if (wanted != now) {
        label->setContentsMargins(wanted);
    }
}

} // namespace

LabelFocusMark::LabelFocusMark(QObject* parent)
    : QObject(parent)
{
}

bool LabelFocusMark::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::Polish) {
        // Sent once the style has polished the label. A reading label is made
        // to be reached, whatever its focus policy at that moment (a plate's
        // part takes one when it is entered).
        auto* label = qobject_cast<QLabel*>(watched);
        if (label != nullptr && (label->focusPolicy() != Qt::NoFocus || qobject_cast<ReadingLabel*>(label) != nullptr)) {
            keepRoomForMark(label);
        }
        return false;
    }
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
