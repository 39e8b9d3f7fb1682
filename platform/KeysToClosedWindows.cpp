#include "platform/KeysToClosedWindows.h"

#include <QGuiApplication>
#include <QtGui/qguiapplication_platform.h>
#include <QWindow>

#include <xcb/xcb.h>

#include <algorithm>
#include <cstring>

namespace platform {

namespace {

// Whether one of the program's windows, as the window system knows it, has this id.
bool windowHere(xcb_window_t id)
{
    const QWindowList windows = QGuiApplication::allWindows();
    return std::any_of(windows.cbegin(), windows.cend(),
            [id](const QWindow* window) { return window->handle() != nullptr && window->winId() == id; });
}

bool takesTheKeyboard(const QWindow* window)
{
    return window != nullptr && window->handle() != nullptr;
}

// Keys typed while no window of the program had the keyboard and more than these wait: the oldest
// goes, as it would have gone without this filter.
constexpr std::size_t mostHeld = 32;

} // namespace

KeysToClosedWindows::KeysToClosedWindows(QObject* parent)
    : QObject(parent)
{
    if (auto* application = qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
        connect(application, &QGuiApplication::focusWindowChanged, this, &KeysToClosedWindows::keyboardMoved);
    }
}

void KeysToClosedWindows::keyboardMoved(QWindow* window)
{
    if (held.empty() || !takesTheKeyboard(window)) {
        return;
    }
    std::deque<NativeKey> keys;
    keys.swap(held);
    auto* application = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
    auto* x11 = application != nullptr ? application->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    xcb_connection_t* connection = x11 != nullptr ? x11->connection() : nullptr;
    if (connection == nullptr) {
        return;
    }
    const auto target = static_cast<xcb_window_t>(window->winId());
    // Sent back through the server, the keys come after what it holds for the window already and
    // before anything typed later, in the order they were typed.
    for (NativeKey& bytes : keys) {
        auto* key = reinterpret_cast<xcb_key_press_event_t*>(bytes.data());
        key->event = target;
        key->child = XCB_NONE;
        xcb_send_event(connection, 0, target, XCB_EVENT_MASK_KEY_PRESS | XCB_EVENT_MASK_KEY_RELEASE, bytes.data());
    }
    xcb_flush(connection);
}

bool KeysToClosedWindows::nativeEventFilter(const QByteArray& eventType, void* message, qintptr*)
{
    if (eventType != "xcb_generic_event_t" || message == nullptr) {
        return false;
    }
    auto* event = static_cast<xcb_generic_event_t*>(message);
    const int kind = event->response_type & ~0x80;
    if (kind != XCB_KEY_PRESS && kind != XCB_KEY_RELEASE) {
        return false;
    }
    // Press and release share one layout.
    auto* key = reinterpret_cast<xcb_key_press_event_t*>(event);
    if (key->event == XCB_NONE || windowHere(key->event)) {
        return false;
    }
    QWindow* focused = QGuiApplication::focusWindow();
    if (takesTheKeyboard(focused)) {
        key->event = static_cast<xcb_window_t>(focused->winId());
        key->child = XCB_NONE;
        return false;
    }
    if (held.size() >= mostHeld) {
        held.pop_front();
    }
    NativeKey bytes{};
    std::memcpy(bytes.data(), key, sizeof(xcb_key_press_event_t));
    held.push_back(bytes);
    return true;
}

void installKeysToClosedWindows(QGuiApplication* application)
{
    if (application->findChild<KeysToClosedWindows*>(QStringLiteral("keysToClosedWindows"), Qt::FindDirectChildrenOnly)
            != nullptr) {
        return;
    }
    auto* filter = new KeysToClosedWindows(application);
    filter->setObjectName(QStringLiteral("keysToClosedWindows"));
    application->installNativeEventFilter(filter);
}

} // namespace platform
