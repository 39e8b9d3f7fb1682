#include "app/AltKeyReplay.h"
#include "support/TestRegistry.h"

#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QPointer>
#include <QTest>
#include <QVBoxLayout>

#include <map>
#include <memory>
#include <utility>
#include <vector>

namespace {

// Holds every key press and release that comes to a window back, as a screen reader's bridge
// does until the reader has seen it, and hands copies of them to their windows again on
// `handOn`; a copy whose window is gone is dropped. Installed after the program's filters, it
// sees the keys before them.
class HeldKeys : public QObject {
public:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        const bool key = event->type() == QEvent::KeyPress || event->type() == QEvent::KeyRelease;
        if (!key || !event->spontaneous() || !watched->isWindowType()) {
            return false;
        }
        const auto* typed = static_cast<const QKeyEvent*>(event);
        held.push_back({watched, std::make_unique<QKeyEvent>(typed->type(), typed->key(), typed->modifiers(),
                                                             typed->text(), typed->isAutoRepeat())});
        return true;
    }

    void handOn()
    {
        for (auto& [window, event] : held) {
            if (window != nullptr) {
                QCoreApplication::postEvent(window, event.release());
            }
        }
        held.clear();
        QCoreApplication::sendPostedEvents();
    }

private:
    struct Held {
        QPointer<QObject> window;
        std::unique_ptr<QKeyEvent> event;
    };
    std::vector<Held> held;
};

// A main window with a File menu, a field to start from and a labelled field (Alt+N), and a
// second window that closes itself on Alt+X, as the casting window does when Alt+S saves.
struct Desk {
    QMainWindow window;
    QMenu* file = nullptr;
    QLineEdit* start = nullptr;
    QLineEdit* field = nullptr;
    QPointer<QWidget> closing;

    Desk()
    {
        file = window.menuBar()->addMenu(QStringLiteral("文件(&F)"));
        file->addAction(QStringLiteral("关闭窗口(&X)"));
        auto* central = new QWidget(&window);
        auto* layout = new QVBoxLayout(central);
        start = new QLineEdit(central);
        auto* label = new QLabel(QStringLiteral("名称(&N)"), central);
        field = new QLineEdit(central);
        label->setBuddy(field);
        layout->addWidget(start);
        layout->addWidget(label);
        layout->addWidget(field);
        window.setCentralWidget(central);
    }
};

// Presses the keys of a step, each on the window that has the keyboard then: "alt" alone, "alt+x"
// (Alt let go before the chord's key, as a hand rolling off the keys does), "alt down", "alt up".
void press(const Desk& desk, const QString& step)
{
    const auto key = [&desk](Qt::Key code, bool down, Qt::KeyboardModifiers held = Qt::NoModifier) {
        QWindow* window = QGuiApplication::focusWindow();
        if (window == nullptr) {
            window = desk.window.windowHandle();
        }
        if (down) {
            QTest::keyPress(window, code, held);
        } else {
            QTest::keyRelease(window, code, held);
        }
    };
    if (step == QLatin1String("alt down") || step == QLatin1String("alt")) {
        key(Qt::Key_Alt, true);
    }
    if (step == QLatin1String("alt up") || step == QLatin1String("alt")) {
        key(Qt::Key_Alt, false);
    }
    if (step.startsWith(QLatin1String("alt+"))) {
        const auto letter = static_cast<Qt::Key>(Qt::Key_A + (step.back().unicode() - 'a'));
        key(Qt::Key_Alt, true);
        key(letter, true, Qt::AltModifier);
        key(Qt::Key_Alt, false);
        key(letter, false);
    }
}

} // namespace

// The Alt key reaches the program a second time when a screen reader's bridge holds the keys
// back and hands them on: every Alt press the user makes acts once, with the bridge and without,
// however the copies fall between the keys and whatever window closed meanwhile.
class AltKeyReplayTest : public QObject {
    Q_OBJECT

private slots:
    void eachAltPressActsOnce_data()
    {
        QTest::addColumn<bool>("bridge");
        QTest::addColumn<QString>("before"); // "file menu", "dialog", "closing window" or nothing
        QTest::addColumn<QStringList>("steps"); // keys, and "hand on": the bridge hands its copies on
        QTest::addColumn<QString>("after");
        const struct {
            const char* name;
            const char* before;
            QStringList steps;
            const char* after;
        } rows[] = {
            {"Alt+F opens the File menu", "", {"alt+f"}, "menu"},
            {"Alt+N focuses the label's field", "", {"alt+n"}, "field"},
            {"Alt alone gives the menu bar the keyboard", "", {"alt"}, "menu bar"},
            {"Alt in the open File menu closes it", "file menu", {"alt"}, "start"},
            {"Alt twice gives the keyboard back", "", {"alt", "alt"}, "start"},
            {"Alt twice, the first handed on between", "", {"alt", "hand on", "alt"}, "start"},
            {"Alt three times, handed on while the last is held", "", {"alt", "alt", "alt down", "hand on", "alt up"},
             "menu bar"},
            {"Alt+Z without a shortcut keeps the keyboard", "", {"alt+z"}, "start"},
            {"Alt+Z, then Alt alone", "", {"alt+z", "alt"}, "menu bar"},
            {"Alt in a dialog keeps its keyboard", "dialog", {"alt"}, "dialog"},
            {"Alt after a window closed itself opens the menu bar", "closing window", {"alt"}, "menu bar"},
            {"Alt+F after a window closed itself, then Alt closes the menu", "closing window",
             {"alt+f", "hand on", "alt"}, "start"},
            // The casting window closes as the Enter that saves it ends: an Alt pressed then is
            // let go in the main window.
            {"Alt pressed in a window that closes before it is let go", "window closing under Alt",
             {"alt down", "close other", "alt up"}, "menu bar"},
        };
        for (const bool bridge : {true, false}) {
            for (const auto& row : rows) {
                QTest::addRow("%s, %s", row.name, bridge ? "bridge on" : "bridge off")
                        << bridge << QString::fromLatin1(row.before) << row.steps << QString::fromLatin1(row.after);
            }
        }
    }

    void eachAltPressActsOnce()
    {
        QFETCH(bool, bridge);
        QFETCH(QString, before);
        QFETCH(QStringList, steps);
        QFETCH(QString, after);
        app::AltKeyReplay replay(nullptr);
        qApp->installEventFilter(&replay);
        Desk desk;
        desk.window.show();
        QVERIFY(QTest::qWaitForWindowActive(&desk.window));
        desk.start->setFocus();
        QTRY_COMPARE(QApplication::focusWidget(), desk.start);

        HeldKeys held;
        if (bridge) {
            qApp->installEventFilter(&held);
        }
        const auto handOn = [&] {
            held.handOn();
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        };
        QLineEdit* dialogField = nullptr;
        QDialog dialog(&desk.window);
        QPointer<QMainWindow> other;
        if (before == QLatin1String("file menu")) {
            press(desk, QStringLiteral("alt+f"));
            handOn();
            QTRY_COMPARE(QApplication::activePopupWidget(), desk.file);
        } else if (before == QLatin1String("dialog")) {
            dialogField = new QLineEdit(&dialog);
            dialog.open();
            QVERIFY(QTest::qWaitForWindowActive(&dialog));
            dialogField->setFocus();
            QTRY_COMPARE(QApplication::focusWidget(), dialogField);
        } else if (before == QLatin1String("closing window")) {
            auto* other = new QWidget;
            other->setAttribute(Qt::WA_DeleteOnClose);
            auto* close = new QAction(other);
            close->setShortcut(QKeySequence(Qt::ALT | Qt::Key_X));
            connect(close, &QAction::triggered, other, &QWidget::close);
            other->addAction(close);
            new QLineEdit(other);
            other->show();
            QVERIFY(QTest::qWaitForWindowActive(other));
            QPointer<QWidget> watch(other);
            press(desk, QStringLiteral("alt+x"));
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            QVERIFY(watch.isNull());
            desk.window.activateWindow();
            QVERIFY(QTest::qWaitForWindowActive(&desk.window));
            handOn();
            QTRY_COMPARE(QApplication::focusWidget(), desk.start);
        } else if (before == QLatin1String("window closing under Alt")) {
            other = new QMainWindow;
            other->setAttribute(Qt::WA_DeleteOnClose);
            other->menuBar()->addMenu(QStringLiteral("排盘(&P)"))->addAction(QStringLiteral("保存"));
            other->setCentralWidget(new QLineEdit(other));
            other->show();
            QVERIFY(QTest::qWaitForWindowActive(other));
            other->centralWidget()->setFocus();
        }

        for (const QString& step : steps) {
            if (step == QLatin1String("hand on")) {
                handOn();
            } else if (step == QLatin1String("close other")) {
                other->close();
                QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
                QVERIFY(other.isNull());
                desk.window.activateWindow();
                QVERIFY(QTest::qWaitForWindowActive(&desk.window));
                QTRY_COMPARE(QApplication::focusWidget(), desk.start);
            } else {
                press(desk, step);
            }
        }
        handOn();
        qApp->removeEventFilter(&held);

        const std::map<QString, QWidget*> focus{{"menu", desk.window.menuBar()}, {"field", desk.field},
                                                {"menu bar", desk.window.menuBar()}, {"start", desk.start},
                                                {"dialog", dialogField}};
        QCOMPARE(QApplication::activePopupWidget(), after == QLatin1String("menu") ? desk.file : nullptr);
        QCOMPARE(QApplication::focusWidget(), focus.at(after));
        qApp->removeEventFilter(&replay);
    }
};

SHIYUAN_TEST(AltKeyReplayTest)
#include "AltKeyReplayTest.moc"
