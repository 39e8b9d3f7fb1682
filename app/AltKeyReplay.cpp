#include "app/AltKeyReplay.h"

#include <QApplication>
#include <QKeyEvent>
#include <QWidget>
#include <QWindow>

#include <algorithm>
#include <utility>

namespace app {

namespace {

// A reader may keep a key for itself, and then no copy of it comes: past this many presses
// waiting, the oldest is taken to be one of those.
constexpr std::size_t mostWaiting = 16;

bool isAltKey(const QEvent* event)
{
    return static_cast<const QKeyEvent*>(event)->key() == Qt::Key_Alt;
}

} // namespace

AltKeyReplay::AltKeyReplay(QObject* parent)
    : QObject(parent)
{
}

bool AltKeyReplay::eventFilter(QObject* watched, QEvent* event)
{
    const QEvent::Type type = event->type();
    if (finishing || (type != QEvent::ShortcutOverride && type != QEvent::KeyPress && type != QEvent::KeyRelease)) {
        return QObject::eventFilter(watched, event);
    }
    const bool window = watched->isWindowType();
    if (!isAltKey(event)) {
        // Another key pressed after Alt: a chord, not a tap.
        if (type == QEvent::ShortcutOverride && window && event->spontaneous()) {
            altDown = false;
        }
        return QObject::eventFilter(watched, event);
    }
    // A key comes to its window first, then to the widget that has the keyboard: as it arrives
    // (spontaneous), or as the bridge hands its copy on (not spontaneous).
    if (event->spontaneous()) {
        // Shortcuts are looked up as a key press arrives, which the bridge does not hold back:
        // the presses are seen here in the order typed.
        if (type == QEvent::ShortcutOverride && window) {
            arrived(watched);
            // An Alt pressed in an open popup closes it, and is over.
            altDown = QApplication::activePopupWidget() == nullptr;
            altDownIn = watched;
        } else if (type == QEvent::KeyPress && !window) {
            deliveredAtOnce();
        } else if (type == QEvent::KeyRelease && window && finishLostTap(watched)) {
            return true;
        }
        return QObject::eventFilter(watched, event);
    }
    if (!window) {
        return QObject::eventFilter(watched, event);
    }
    // A release acts only as it arrives (the menu bar takes the keyboard on it then); its copy
    // never, unless it ends a tap whose press went to a window gone since (the bridge held the
    // release back, and no menu bar saw it arrive).
    if (type == QEvent::KeyRelease) {
        finishLostTap(watched);
        return true;
    }
    return !copyActs(watched);
}

bool AltKeyReplay::finishLostTap(QObject* window)
{
    if (!std::exchange(altDown, false)) {
        return false;
    }
    const QPointer<QObject> pressedIn = std::exchange(altDownIn, nullptr);
    const auto* pressedWindow = qobject_cast<const QWindow*>(pressedIn.data());
    if (pressedIn == window || (pressedWindow != nullptr && pressedWindow->isVisible())) {
        return false;
    }
    QWidget* top = nullptr;
    for (QWidget* candidate : QApplication::topLevelWidgets()) {
        if (candidate->windowHandle() == window && candidate->isVisible()) {
            top = candidate;
        }
    }
    if (top == nullptr || QApplication::activePopupWidget() != nullptr) {
        return false;
    }
    // The press the window's menu bar missed, then the release: through every filter as if they
    // had come here.
    finishing = true;
    // As the key comes: a press carries the modifiers held before it, a release those held until it.
    QKeyEvent press(QEvent::ShortcutOverride, Qt::Key_Alt, Qt::NoModifier);
    // Not taken until a widget takes it: it goes up to the window, where its menu bar looks.
    press.ignore();
    QCoreApplication::sendEvent(top->focusWidget() != nullptr ? top->focusWidget() : top, &press);
    QKeyEvent release(QEvent::KeyRelease, Qt::Key_Alt, Qt::AltModifier);
    QCoreApplication::sendEvent(window, &release);
    finishing = false;
    return true;
}

void AltKeyReplay::arrived(QObject* window)
{
    std::erase_if(travelling, [](const Press& press) { return press.delivered || press.window.isNull(); });
    if (travelling.size() >= mostWaiting) {
        travelling.pop_front();
    }
    travelling.push_back({window, QApplication::activePopupWidget() != nullptr, false});
}

// The press reached a widget as it came, so no bridge held it. A press goes on to the parents
// of a widget that leaves it: the first of these marks it.
void AltKeyReplay::deliveredAtOnce()
{
    if (!travelling.empty()) {
        travelling.back().delivered = true;
    }
}

// The copy of the first press still waiting that came to this window; the presses before it
// whose copies were dropped (their window gone, or kept by the reader) wait no longer.
bool AltKeyReplay::copyActs(const QObject* window)
{
    while (!travelling.empty()) {
        const Press press = travelling.front();
        travelling.pop_front();
        if (!press.delivered && press.window == window) {
            return press.handOn;
        }
    }
    return false;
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
