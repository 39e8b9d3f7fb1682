/*
 * Drives the navigation rail through a real window with simulated keys, hover events and
 * accessibility queries, then checks focus, signals and geometry. Each test builds its own
 * RailWindow, finds widgets by object name and sends events straight to them. Results are read
 * from QApplication::focusWidget(), signal spies or the accessible interfaces, so the window has
 * to be shown and given time to become active before a test acts. The object names and the Chinese
 * texts are therefore part of what is tested: renaming one breaks lookups or comparisons here.
 */
#include "mainwindow/NavigationButton.h"
#include "mainwindow/NavigationRail.h"
#include "support/TestRegistry.h"
#include "support/WindowTest.h"

#include <QAccessible>
#include <QAccessibleActionInterface>
#include <QFrame>
#include <QHelpEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMainWindow>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>

using shiyuan::test::findNamed;

namespace {

// A window holding the rail beside a text field, as the main window does.
struct RailWindow {
    QMainWindow window;
    // Both pointers are non-owning: the widgets belong to the central widget, which the window
    // deletes, so they are valid only while this struct lives.
    NavigationRail* rail;
    QLineEdit* field;

    RailWindow()
    {
        auto* central = new QWidget(&window);
        auto* layout = new QHBoxLayout(central);
        rail = new NavigationRail(central);
        field = new QLineEdit(central);
        layout->addWidget(rail);
        layout->addWidget(field);
        window.setCentralWidget(central);
        window.resize(600, 400);
        // Keyboard focus is only reported for an active window, so the window is shown and waited
        // for here. The result is discarded, so a timeout surfaces later as a failed focus check.
        window.show();
        (void)QTest::qWaitForWindowActive(&window);
    }

    QWidget* named(const char* name) { return findNamed(&window, QString::fromLatin1(name)); }
};

} // namespace

class NavigationRailTest : public QObject {
    Q_OBJECT

private slots:
    // Qt Test runs this after every test function and every data row, so windows left open cannot
    // take focus from the next one.
    void cleanup() { shiyuan::test::closeAllWindows(); }

    // Together the rows fix the order category, settings, account. Down from the last button
    // reaches the first and Up from the first reaches the last, while Home and End jump to the two
    // ends.
    void buttonsFormAClosedRing_data()
    {
        QTest::addColumn<QString>("from");
        QTest::addColumn<int>("key");
        QTest::addColumn<QString>("to");
        // Keys are stored as int to match the column type and cast back to Qt::Key when fetched.
        QTest::newRow("down from account wraps") << "accountStatus" << int(Qt::Key_Down) << "navigationCategory_zeduza";
        QTest::newRow("up from category wraps") << "navigationCategory_zeduza" << int(Qt::Key_Up) << "accountStatus";
        QTest::newRow("right steps on") << "navigationCategory_zeduza" << int(Qt::Key_Right) << "navigationSettings";
        QTest::newRow("left steps back") << "accountStatus" << int(Qt::Key_Left) << "navigationSettings";
        QTest::newRow("home") << "accountStatus" << int(Qt::Key_Home) << "navigationCategory_zeduza";
        QTest::newRow("end") << "navigationCategory_zeduza" << int(Qt::Key_End) << "accountStatus";
    }

    void buttonsFormAClosedRing()
    {
        QFETCH(QString, from);
        QFETCH(int, key);
        QFETCH(QString, to);
        RailWindow window;
        QWidget* start = findNamed(&window.window, from);
        start->setFocus(Qt::OtherFocusReason);
        QTest::keyClick(start, Qt::Key(key));
        QCOMPARE(QApplication::focusWidget()->objectName(), to);
    }

    void keysWithModifiersAreNotTheRails()
    {
        RailWindow window;
        QSignalSpy requests(window.rail, &NavigationRail::settingsRequested);
        QWidget* settings = window.named("navigationSettings");
        settings->setFocus(Qt::OtherFocusReason);
        // Shift+Return must not count as Enter, so the spy stays empty.
        QTest::keyClick(settings, Qt::Key_Return, Qt::ShiftModifier);
        QCOMPARE(requests.size(), 0);
        // Plain Home would move focus to the category button; with Ctrl held, focus has to stay
        // put.
        QTest::keyClick(settings, Qt::Key_Home, Qt::ControlModifier);
        QCOMPARE(QApplication::focusWidget(), settings);
    }

    void enterOnSettingsAsksForTheSettings()
    {
        RailWindow window;
        QSignalSpy requests(window.rail, &NavigationRail::settingsRequested);
        // Focus starts in the field so that the later check shows Enter leaves it on the settings
        // button instead of returning it to where it came from.
        window.field->setFocus(Qt::OtherFocusReason);
        QWidget* settings = window.named("navigationSettings");
        settings->setFocus(Qt::OtherFocusReason);
        QTest::keyClick(settings, Qt::Key_Return);
        QCOMPARE(requests.size(), 1);
        QCOMPARE(QApplication::focusWidget(), settings);
        // The keypad's Enter key counts as Enter.
        QTest::keyClick(settings, Qt::Key_Enter, Qt::KeypadModifier);
        QCOMPARE(requests.size(), 2);
    }

    void f1FocusesTheCurrentCategory()
    {
        RailWindow window;
        window.field->setFocus(Qt::OtherFocusReason);
        // The key goes to the text field, so F1 has to work while focus is outside the rail.
        QTest::keyClick(window.field, Qt::Key_F1);
        QCOMPARE(QApplication::focusWidget()->objectName(), QStringLiteral("navigationCategory_zeduza"));
    }

    void ctrlTabIsSwallowedWithOneCategory()
    {
        RailWindow window;
        window.field->setFocus(Qt::OtherFocusReason);
        // Qt sends ShortcutOverride before matching shortcuts, and accepting it makes the key
        // arrive as an ordinary key press. The event starts out ignored, so an accepted state
        // shows that something claimed Ctrl+Tab.
        QKeyEvent override(QEvent::ShortcutOverride, Qt::Key_Tab, Qt::ControlModifier);
        QApplication::sendEvent(window.field, &override);
        QVERIFY(override.isAccepted());
        QTest::keyClick(window.field, Qt::Key_Tab, Qt::ControlModifier);
        QVERIFY(!window.rail->switcherOpen());
        QCOMPARE(QApplication::focusWidget(), window.field);
    }

    void switcherStepsAndCommitsOnCtrlRelease()
    {
        RailWindow window;
        // With the existing category at row 0, these become rows 1 and 2. The selection then goes
        // 1, 2, and back to 1, so releasing Ctrl commits "tarot".
        window.rail->addCategory("tarot", "塔罗");
        window.rail->addCategory("bazi", "八字");
        QSignalSpy activated(window.rail, &NavigationRail::categoryActivated);
        window.field->setFocus(Qt::OtherFocusReason);
        // keyPress is needed here: keyClick with a Ctrl modifier would also send the release of
        // Ctrl, which commits the choice and closes the switcher.
        QTest::keyPress(window.field, Qt::Key_Tab, Qt::ControlModifier);
        QVERIFY(window.rail->switcherOpen());
        auto* list = findNamed<QFrame>(&window.window, "categorySwitcher")->findChild<QListWidget*>();
        QCOMPARE(list->currentRow(), 1);
        // Later keys go to whichever widget has focus, since opening the switcher may move it away
        // from the field.
        QTest::keyPress(QApplication::focusWidget(), Qt::Key_Tab, Qt::ControlModifier);
        QCOMPARE(list->currentRow(), 2);
        // Qt reports Shift+Tab as Key_Backtab, so stepping backwards has to be tested with that
        // key.
        QTest::keyPress(QApplication::focusWidget(), Qt::Key_Backtab, Qt::ControlModifier | Qt::ShiftModifier);
        QCOMPARE(list->currentRow(), 1);
        QTest::keyRelease(QApplication::focusWidget(), Qt::Key_Control, Qt::NoModifier);
        QVERIFY(!window.rail->switcherOpen());
        // A single activation shows that stepping through rows emits nothing; only the commit
        // does.
        QCOMPARE(activated.size(), 1);
        QCOMPARE(activated.front().front().toString(), QStringLiteral("tarot"));
        QCOMPARE(window.rail->currentCategoryId(), QStringLiteral("tarot"));
        QCOMPARE(QApplication::focusWidget(), window.field);
        // Escape closes it without a change.
        QTest::keyPress(window.field, Qt::Key_Tab, Qt::ControlModifier);
        QVERIFY(window.rail->switcherOpen());
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
        QVERIFY(!window.rail->switcherOpen());
        QCOMPARE(window.rail->currentCategoryId(), QStringLiteral("tarot"));
        QCOMPARE(activated.size(), 1);
    }

    void screenReadersSeeAListAndAButton()
    {
        RailWindow window;
        QAccessibleInterface* list = QAccessible::queryAccessibleInterface(window.named("navigationCategories"));
        QCOMPARE(list->role(), QAccessible::List);
        QCOMPARE(list->text(QAccessible::Name), QStringLiteral("导航"));
        QAccessibleInterface* category = QAccessible::queryAccessibleInterface(window.named("navigationCategory_zeduza"));
        QCOMPARE(category->role(), QAccessible::ListItem);
        QCOMPARE(category->text(QAccessible::Name), QStringLiteral("六爻"));
        // A category is exposed as a selected list item, not as a checked button, so checkable
        // must stay false.
        QVERIFY(category->state().selectable);
        QVERIFY(category->state().selected);
        QVERIFY(!category->state().checkable);
        QAccessibleInterface* account = QAccessible::queryAccessibleInterface(window.named("accountStatus"));
        QCOMPARE(account->role(), QAccessible::Button);
        QCOMPARE(account->text(QAccessible::Name), QStringLiteral("登录账号，未登录"));
        QVERIFY(account->text(QAccessible::Description).isEmpty());
        QCOMPARE(account->actionInterface()->keyBindingsForAction(QAccessibleActionInterface::pressAction()),
                 QStringList({"Enter", "Space"}));
        auto* button = static_cast<NavigationButton*>(window.named("accountStatus"));
        // setDown changes the pressed look without emitting clicked, which lets the state be
        // tested apart from the action.
        button->setDown(true);
        QVERIFY(account->state().pressed);
        button->setDown(false);
        QSignalSpy clicks(button, &QPushButton::clicked);
        account->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
        // No event loop runs between the action and this check, so the press action has to click
        // synchronously.
        QCOMPARE(clicks.size(), 1);
    }

    void toolTipShowsBesideTheIcon()
    {
        RailWindow window;
        auto* settings = static_cast<NavigationButton*>(window.named("navigationSettings"));
        QHelpEvent hover(QEvent::ToolTip, QPoint(4, 4), settings->mapToGlobal(QPoint(4, 4)));
        QApplication::sendEvent(settings, &hover);
        QLabel* tip = nullptr;
        // The search is repeated until the tip appears or the macro times out, so a tip shown with
        // a delay still passes. Each attempt stores its result in tip for the position check
        // below.
        QTRY_VERIFY((tip = [] {
            for (QWidget* widget : QApplication::topLevelWidgets()) {
                auto* label = qobject_cast<QLabel*>(widget);
                if (label != nullptr && label->windowType() == Qt::ToolTip && label->isVisible()
                    && label->text() == QStringLiteral("设置")) {
                    return label;
                }
            }
            // The cast gives both return statements the type QLabel*, which the lambda's deduced
            // return type requires.
            return static_cast<QLabel*>(nullptr);
        }()) != nullptr);
        // The tip sits 8 pixels right of the button and is centred on the icon's height, then
        // moved down 12, wherever the mouse hovered. For example, an icon side of 24 and a tip
        // height of 20 give y = 2 + 12 = 14 within the button.
        const QPoint wanted = settings->mapToGlobal(
            QPoint(settings->width() + 8, (settings->iconSide() - tip->height()) / 2 + 12));
        QCOMPARE(tip->pos(), wanted);
    }

    void laterAccountTextKeepsTheWidth()
    {
        RailWindow window;
        const int width = window.rail->width();
        auto* account = static_cast<QPushButton*>(window.named("accountStatus"));
        account->setText(QStringLiteral("一个很长很长的账号名称"));
        // Layout changes are posted as events; without handling them first, the width would be
        // compared before the long text could affect it.
        QApplication::processEvents();
        QCOMPARE(window.rail->width(), width);
    }
};

// The test class is defined in a .cpp file, so its moc output has to be included after the class
// for the Q_OBJECT members to be defined.
SHIYUAN_TEST(NavigationRailTest)
#include "NavigationRailTest.moc"
