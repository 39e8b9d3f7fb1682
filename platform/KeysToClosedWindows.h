#pragma once

#include <QAbstractNativeEventFilter>
#include <QObject>
#include <QPointer>

#include <deque>

class QGuiApplication;
class QWindow;

namespace platform {

// The X server sends a key to the window that had the keyboard when it was typed. A window that
// closes while the program is busy (a casting saved by Enter closes as its save ends) is gone by
// the time the program reads the keys typed meanwhile, and Qt drops every key sent to a window it
// no longer has: an Alt pressed just after that Enter never reached the menu bar. Such a key goes
// to the window the keyboard goes back to, as it would have had it been typed a moment later: the
// window that has the keyboard now, else the one most recently given it that is still shown.
class KeysToClosedWindows : public QObject, public QAbstractNativeEventFilter {
    Q_OBJECT

public:
    explicit KeysToClosedWindows(QObject* parent);

    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr* result) override;

    // The window a key sent to a window no longer here goes to; null when no window is shown.
    QWindow* heir() const;

private:
    void keyboardMoved(QWindow* window);

    // Top-level windows in the order they were given the keyboard, the latest last.
    std::deque<QPointer<QWindow>> given;
};

// Creates the filter as a child of the application and installs it for the application's native
// events. Under another window system than X it is never asked.
void installKeysToClosedWindows(QGuiApplication* application);

} // namespace platform
