#include "app/AltKeyReplay.h"
#include "support/TestRegistry.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QTest>
#include <QVBoxLayout>

#include <map>
#include <memory>
#include <utility>
#include <vector>

namespace {

// Holds every key press and release that comes to a window back, as a screen reader's bridge
// does until the reader has seen it, and hands them to the window again on `handOn`. Installed
// after the program's filters, it sees the keys before them.
class HeldKeys : public QObject {
public:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        const bool key = event->type() == QEvent::KeyPress || event->type() == QEvent::KeyRelease;
        if (!key || !event->spontaneous() || !watched->isWindowType()) {
            return false;
        }
        const auto* typed = static_cast<const QKeyEvent*>(event);
        held.push_back({static_cast<QWindow*>(watched),
                        std::make_unique<QKeyEvent>(typed->type(), typed->key(), typed->modifiers(),
                                                    typed->text(), typed->isAutoRepeat())});
        return true;
    }

    void handOn()
    {
        for (auto& [window, event] : held) {
            QCoreApplication::postEvent(window, event.release());
        }
        held.clear();
        QCoreApplication::sendPostedEvents();
    }

private:
    struct Held {
        QWindow* window;
        std::unique_ptr<QKeyEvent> event;
    };
    std::vector<Held> held;
};

} // namespace

// The Alt key reaches the program a second time when a screen reader's bridge holds the keys
// back and hands them on: Alt and its chords still do what they say, once.
class AltKeyReplayTest : public QObject {
    Q_OBJECT

private slots:
    void altKeysHandedOnAgain_data()
    {
        QTest::addColumn<Qt::Key>("key"); // pressed with Alt held; Qt::Key_Alt: Alt alone
        QTest::addColumn<bool>("menuOpen"); // the File menu is open before
        QTest::addColumn<QString>("after");
        QTest::newRow("Alt+F opens the File menu") << Qt::Key_F << false << "menu";
        QTest::newRow("Alt+N focuses the label's field") << Qt::Key_N << false << "field";
        QTest::newRow("Alt alone gives the menu bar the keyboard") << Qt::Key_Alt << false << "menu bar";
        QTest::newRow("Alt in the open File menu closes it") << Qt::Key_Alt << true << "start";
    }

    void altKeysHandedOnAgain()
    {
        QFETCH(Qt::Key, key);
        QFETCH(bool, menuOpen);
        QFETCH(QString, after);
        app::AltKeyReplay replay(nullptr);
        qApp->installEventFilter(&replay);
        QMainWindow window;
        QMenu* file = window.menuBar()->addMenu(QStringLiteral("文件(&F)"));
        file->addAction(QStringLiteral("关闭窗口(&X)"));
        auto* central = new QWidget(&window);
        auto* layout = new QVBoxLayout(central);
        auto* start = new QLineEdit(central);
        auto* label = new QLabel(QStringLiteral("名称(&N)"), central);
        auto* field = new QLineEdit(central);
        label->setBuddy(field);
        layout->addWidget(start);
        layout->addWidget(label);
        layout->addWidget(field);
        window.setCentralWidget(central);
        window.show();
        QVERIFY(QTest::qWaitForWindowActive(&window));
        start->setFocus();
        QTRY_COMPARE(QApplication::focusWidget(), start);
        if (menuOpen) {
            QTest::keyClick(window.windowHandle(), Qt::Key_F, Qt::AltModifier);
            QTRY_COMPARE(QApplication::activePopupWidget(), file);
        }

        HeldKeys bridge;
        qApp->installEventFilter(&bridge);
        const Qt::KeyboardModifiers alt = key == Qt::Key_Alt ? Qt::NoModifier : Qt::AltModifier;
        QTest::keyPress(window.windowHandle(), key, alt);
        // Alt let go before the chord's key, as a hand rolling off the keys does.
        QTest::keyRelease(window.windowHandle(), Qt::Key_Alt);
        if (key != Qt::Key_Alt) {
            QTest::keyRelease(window.windowHandle(), key);
        }
        bridge.handOn();
        qApp->removeEventFilter(&bridge);

        const std::map<QString, QWidget*> focus{{"menu", window.menuBar()}, {"field", field}, {"menu bar", window.menuBar()},
                                                {"start", start}};
        QCOMPARE(QApplication::activePopupWidget(), after == "menu" ? file : nullptr);
        QCOMPARE(QApplication::focusWidget(), focus.at(after));
        qApp->removeEventFilter(&replay);
    }
};

SHIYUAN_TEST(AltKeyReplayTest)
#include "AltKeyReplayTest.moc"
