#pragma once

#include <QAbstractNativeEventFilter>
#include <QObject>

#include <array>
#include <deque>

class QGuiApplication;
class QWindow;

namespace platform {

// The X server sends a key to the window that had the keyboard when it was typed. A window that
// closes while the program is busy (a casting saved by Enter closes as its save ends) is gone by
// the time the program reads the keys typed meanwhile, and Qt drops every key sent to a window it
// no longer has: an Alt pressed just after that Enter never reached the menu bar. Such a key goes
// to the window the keyboard goes back to, as it would have had it been typed a moment later: the
// window that has the keyboard now. While none has it yet (the window system is still handing it
// back), the key waits, and is sent again to the first window given the keyboard: a key read by a
// window that is not yet active would act there as in no window the user sees (an Alt would give
// the menu bar the keyboard with nothing to go back to).
class KeysToClosedWindows : public QObject, public QAbstractNativeEventFilter {
    Q_OBJECT

public:
    explicit KeysToClosedWindows(QObject* parent);

    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr* result) override;

    // The keys waiting for a window to be given the keyboard.
    int waiting() const { return int(held.size()); }

private:
    using NativeKey = std::array<char, 32>;  // an X key event as the server sends it

    void keyboardMoved(QWindow* window);

    std::deque<NativeKey> held;
};

// Creates the filter as a child of the application and installs it for the application's native
// events. Under another window system than X it is never asked.
void installKeysToClosedWindows(QGuiApplication* application);

} // namespace platform
