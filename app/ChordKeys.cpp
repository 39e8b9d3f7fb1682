#include "app/ChordKeys.h"

#include <QApplication>
#include <QKeyEvent>
#include <QMenu>
#include <QMenuBar>

namespace app {

namespace {

// The text of a key event cannot be set; this names it, so that the event keeps travelling (with
// its shortcut lookup done once) and only loses its text.
struct KeyText : QKeyEvent {
    static void clear(QKeyEvent* key) { (key->*(&KeyText::m_text)).clear(); }
};

bool isChord(const QKeyEvent* key)
{
    const Qt::KeyboardModifiers held = key->modifiers();
    return held.testAnyFlags(Qt::AltModifier | Qt::ControlModifier) && !held.testFlag(Qt::GroupSwitchModifier);
}

bool picksByLetter(const QObject* watched)
{
    return qobject_cast<const QMenu*>(watched) != nullptr || qobject_cast<const QMenuBar*>(watched) != nullptr;
}

} // namespace

ChordKeys::ChordKeys(QObject* parent)
    : QObject(parent)
{
}

bool ChordKeys::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::KeyPress && watched->isWidgetType() && !picksByLetter(watched)) {
        auto* key = static_cast<QKeyEvent*>(event);
        if (!key->text().isEmpty() && isChord(key)) {
            KeyText::clear(key);
        }
    }
    return QObject::eventFilter(watched, event);
}

void installChordKeys(QApplication* application)
{
    if (application->findChild<ChordKeys*>(QStringLiteral("chordKeys"), Qt::FindDirectChildrenOnly) != nullptr) {
        return;
    }
    auto* filter = new ChordKeys(application);
    filter->setObjectName(QStringLiteral("chordKeys"));
    application->installEventFilter(filter);
}

} // namespace app
