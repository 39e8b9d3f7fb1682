#include "platform/KeysToClosedWindows.h"
#include "support/TestRegistry.h"

#include <QGuiApplication>
#include <QTest>
#include <QWindow>

#include <xcb/xcb.h>

#include <memory>

namespace {

xcb_key_press_event_t keyFor(xcb_window_t window, int kind)
{
    xcb_key_press_event_t key{};
    key.response_type = static_cast<uint8_t>(kind);
    key.detail = 64;  // a key code, as the X server numbers keys
    key.event = window;
    key.child = 77;
    return key;
}

std::unique_ptr<QWindow> shown(const char* name)
{
    auto window = std::make_unique<QWindow>();
    window->setObjectName(QString::fromLatin1(name));
    window->resize(200, 120);
    window->show();
    window->requestActivate();
    return window;
}

} // namespace

// A key the X server sent to a window that closed before the program read it goes to the window
// that has the keyboard, or waits for one to be given it; every other key and event is left as it
// came.
class KeysToClosedWindowsTest : public QObject {
    Q_OBJECT

private slots:
    void aKeyForAClosedWindowGoesWhereTheKeyboardIs()
    {
        platform::KeysToClosedWindows filter(nullptr);
        const auto main = shown("main");
        QVERIFY(QTest::qWaitForWindowActive(main.get()));
        auto casting = shown("casting");
        QVERIFY(QTest::qWaitForWindowActive(casting.get()));
        const auto here = static_cast<xcb_window_t>(casting->winId());

        // While the window is here its keys are its own.
        xcb_key_press_event_t key = keyFor(here, XCB_KEY_PRESS);
        QVERIFY(!filter.nativeEventFilter("xcb_generic_event_t", &key, nullptr));
        QCOMPARE(key.event, here);

        // Gone, with the main window given the keyboard back: the press and the release go there.
        casting.reset();
        main->requestActivate();
        QVERIFY(QTest::qWaitForWindowActive(main.get()));
        for (const int kind : {XCB_KEY_PRESS, XCB_KEY_RELEASE}) {
            key = keyFor(here, kind);
            QVERIFY(!filter.nativeEventFilter("xcb_generic_event_t", &key, nullptr));
            QCOMPARE(key.event, static_cast<xcb_window_t>(main->winId()));
            QCOMPARE(key.child, xcb_window_t(XCB_NONE));
        }

        // Another kind of event, or another window system's, is not touched.
        xcb_key_press_event_t pointer = keyFor(here, XCB_BUTTON_PRESS);
        QVERIFY(!filter.nativeEventFilter("xcb_generic_event_t", &pointer, nullptr));
        QCOMPARE(pointer.event, here);
        key = keyFor(here, XCB_KEY_PRESS);
        QVERIFY(!filter.nativeEventFilter("windows_generic_MSG", &key, nullptr));
        QCOMPARE(key.event, here);
        QCOMPARE(filter.waiting(), 0);
    }

    // While no window has the keyboard the keys wait, and go when one is given it (sent through
    // the X server, which this offscreen test has not: here they only stop waiting).
    void keysWaitWhileNoWindowHasTheKeyboard()
    {
        platform::KeysToClosedWindows filter(nullptr);
        auto casting = shown("casting");
        QVERIFY(QTest::qWaitForWindowActive(casting.get()));
        const auto gone = static_cast<xcb_window_t>(casting->winId());
        casting.reset();
        QTRY_VERIFY(QGuiApplication::focusWindow() == nullptr);
        for (const int kind : {XCB_KEY_PRESS, XCB_KEY_RELEASE}) {
            xcb_key_press_event_t key = keyFor(gone, kind);
            QVERIFY(filter.nativeEventFilter("xcb_generic_event_t", &key, nullptr));
        }
        QCOMPARE(filter.waiting(), 2);
        const auto main = shown("main");
        QVERIFY(QTest::qWaitForWindowActive(main.get()));
        QCOMPARE(filter.waiting(), 0);
    }
};

SHIYUAN_TEST(KeysToClosedWindowsTest)
#include "KeysToClosedWindowsTest.moc"
