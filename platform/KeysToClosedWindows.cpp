#include "platform/KeysToClosedWindows.h"

#include <QGuiApplication>
#include <QWindow>

#include <xcb/xcb.h>

#include <algorithm>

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
    return window != nullptr && window->isTopLevel() && window->type() != Qt::Popup
            && window->type() != Qt::ToolTip && window->type() != Qt::SplashScreen;
}

} // namespace

KeysToClosedWindows::KeysToClosedWindows(QObject* parent)
    : QObject(parent)
{
    if (auto* application = qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
        connect(application, &QGuiApplication::focusWindowChanged, this, &KeysToClosedWindows::keyboardMoved);
    }
    keyboardMoved(QGuiApplication::focusWindow());
}

void KeysToClosedWindows::keyboardMoved(QWindow* window)
{
    if (!takesTheKeyboard(window)) {
        return;
    }
    std::erase_if(given, [window](const QPointer<QWindow>& earlier) { return earlier.isNull() || earlier == window; });
    given.emplace_back(window);
}

QWindow* KeysToClosedWindows::heir() const
{
    QWindow* focused = QGuiApplication::focusWindow();
    if (focused != nullptr && focused->handle() != nullptr) {
        return focused;
    }
    for (auto it = given.crbegin(); it != given.crend(); ++it) {
        QWindow* window = it->data();
        if (window != nullptr && window->handle() != nullptr && window->isVisible()) {
            return window;
        }
    }
    return nullptr;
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
    if (QWindow* window = heir()) {
        key->event = static_cast<xcb_window_t>(window->winId());
        key->child = XCB_NONE;
    }
    return false;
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
