#include "app/AltKeyReplay.h"

#include <QApplication>
#include <QKeyEvent>

#include <algorithm>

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
    if ((type != QEvent::ShortcutOverride && type != QEvent::KeyPress && type != QEvent::KeyRelease)
            || !isAltKey(event)) {
        return QObject::eventFilter(watched, event);
    }
    // A key comes to its window first, then to the widget that has the keyboard: as it arrives
    // (spontaneous), or as the bridge hands its copy on (not spontaneous).
    const bool window = watched->isWindowType();
    if (event->spontaneous()) {
        // Shortcuts are looked up as a key press arrives, which the bridge does not hold back:
        // the presses are seen here in the order typed.
        if (type == QEvent::ShortcutOverride && window) {
            arrived(watched);
        } else if (type == QEvent::KeyPress && !window) {
            deliveredAtOnce();
        }
        return QObject::eventFilter(watched, event);
    }
    if (!window) {
        return QObject::eventFilter(watched, event);
    }
    // A release acts only as it arrives (the menu bar takes the keyboard on it then); its copy never.
    return type == QEvent::KeyRelease || !copyActs(watched);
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
