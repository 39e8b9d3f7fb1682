#include "app/AltKeyReplay.h"

#include <QApplication>
#include <QKeyEvent>
#include <QMenuBar>

namespace app {

AltKeyReplay::AltKeyReplay(QObject* parent)
    : QObject(parent)
{
}

bool AltKeyReplay::eventFilter(QObject* watched, QEvent* event)
{
    switch (event->type()) {
    case QEvent::ShortcutOverride:
        noteKeyArriving(event);
        break;
    case QEvent::Shortcut:
        if (chordKey) {
            holdActed();
        }
        chordKey = false;
        break;
    case QEvent::FocusIn:
        // The menu bar takes the keyboard when Alt is let go alone.
        if (qobject_cast<QMenuBar*>(watched) != nullptr) {
            holdActed();
        }
        break;
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
        return handedOnAgain(watched, event);
    default:
        break;
    }
    return QObject::eventFilter(watched, event);
}

// Shortcuts are looked up as a key arrives (the bridge does not hold that back), so the keys'
// overrides come here in the order typed.
void AltKeyReplay::noteKeyArriving(const QEvent* event)
{
    if (!event->spontaneous()) {
        return;
    }
    const auto* key = static_cast<const QKeyEvent*>(event);
    if (key->key() == Qt::Key_Alt) {
        if (!key->isAutoRepeat()) {
            holding = true;
            holdCounted = false;
        }
        chordKey = false;
    } else {
        chordKey = key->modifiers().testFlag(Qt::AltModifier);
    }
}

void AltKeyReplay::holdActed()
{
    if (holding && !holdCounted) {
        holdCounted = true;
        ++acted;
    }
}

// Key presses and releases come to a window first: as they arrive (spontaneous), or as the
// bridge hands them on again (not spontaneous).
bool AltKeyReplay::handedOnAgain(const QObject* watched, const QEvent* event)
{
    const auto* key = static_cast<const QKeyEvent*>(event);
    if (!watched->isWindowType() || key->key() != Qt::Key_Alt) {
        return false;
    }
    const bool again = !event->spontaneous() && acted > 0;
    if (event->type() == QEvent::KeyRelease && !key->isAutoRepeat()) {
        holding = false;
        acted = qMax(0, acted - 1);
    }
    return again;
}

void installAltKeyReplay(QApplication* application)
{
    if (application->findChild<AltKeyReplay*>(QStringLiteral("altKeyReplay"), Qt::FindDirectChildrenOnly)
            != nullptr) {
        return;
    }
    auto* filter = new AltKeyReplay(application);
    filter->setObjectName(QStringLiteral("altKeyReplay"));
    application->installEventFilter(filter);
}

} // namespace app
