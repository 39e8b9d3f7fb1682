/*
 * Checks how ordinary Qt widgets behave once the desktop style is applied to the whole
 * application: message box prompts and keys, primary buttons, wheel scrolling, window sizes and
 * plate measurements. The style is applied once before the first test, and the message box, button
 * and scrolling tests then build plain widgets and drive them with synthetic key and wheel events.
 * Look and application font are process-wide, so a test that changes either puts it back at its
 * end. Tests that depend on focus wait for the window to become active before they send keys.
 */
#include "LookFixture.h"
#include "chartview/DesktopTheme.h"
#include "chartview/DialogPresentation.h"
#include "chartview/PlateScale.h"
#include "chartview/WindowSizing.h"
#include "support/TestRegistry.h"

#include <QApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QListWidget>
#include <QMessageBox>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>
#include <QWheelEvent>

#include <cmath>

namespace {

// Finds the animation by object name among the bar's descendants. Null means that no wheel event
// has been animated on this bar yet, which other tests use as proof that the widget kept its own
// scrolling.
QPropertyAnimation* wheelAnimation(QScrollBar* bar)
{
    return bar->findChild<QPropertyAnimation*>(QStringLiteral("smoothWheel"));
}

// Delivers the event synchronously at the viewport's centre, so its direct effects can be checked
// on the next line. Angles are in eighths of a degree: 120 is one notch, and a negative y scrolls
// down. A non-null pixel delta imitates a touchpad.
void sendWheel(QWidget* viewport, QPoint angle, QPoint pixels = {}, Qt::KeyboardModifiers modifiers = {})
{
    const QPointF at(viewport->width() / 2.0, viewport->height() / 2.0);
    QWheelEvent wheel(at, viewport->mapToGlobal(at), pixels, angle, Qt::NoButton, modifiers, Qt::NoScrollPhase,
                      false);
    QApplication::sendEvent(viewport, &wheel);
}

// A scroll area over a tall page.
struct TallPage {
    QScrollArea area;
    TallPage()
    {
        // The scroll area takes ownership of the page in setWidget, so it needs no delete. Its
        // minimum height of 4000 against a 300 pixel area gives the bar a long range to move in.
        auto* page = new QWidget;
        page->setMinimumSize(200, 4000);
        area.setWidget(page);
        area.resize(240, 300);
        area.show();
    }
    QScrollBar* bar() { return area.verticalScrollBar(); }
};

// The distance one notch is expected to travel: the system's lines per notch times the font
// height, with a line never counted below 12 pixels. With 3 lines and a height of 16 a notch is 48
// pixels.
int notchStep(const QWidget* area)
{
    return QApplication::wheelScrollLines() * std::max(12, area->fontMetrics().height());
}

// The box deletes itself on close, so it must live on the heap and callers hold it in a QPointer.
// The informative text carries markup on purpose, because the spoken prompt is expected without
// tags.
QMessageBox* questionBox()
{
    auto* box = new QMessageBox(QMessageBox::Question, QStringLiteral("删除卦例"), QStringLiteral("确定删除这个卦例？"),
                                QMessageBox::Yes | QMessageBox::No);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setInformativeText(QStringLiteral("<b>删除后</b>不能恢复。"));
    return box;
}

} // namespace

class PresentationFiltersTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // The light look is the baseline: the zero button box margins checked further down hold
        // for it and not for the paper look.
        looks::storeLook(QStringLiteral("light"));
        applyDesktopStyle(*qApp, false);
    }

    void messageBoxReadsItsPromptOnce()
    {
        // A second round with a new box shows that nothing left from the first one keeps the
        // prompt from being set again.
        for (int round = 0; round < 2; ++round) {
            QPointer<QMessageBox> box = questionBox();
            QAbstractButton* yes = box->button(QMessageBox::Yes);
            QAbstractButton* no = box->button(QMessageBox::No);
            // Only this button gets a description of its own. The other starts empty, so restoring
            // is checked for both a saved text and an empty one.
            yes->setAccessibleDescription(QStringLiteral("删除选中的卦例"));
            box->show();
            QVERIFY(QTest::qWaitForWindowActive(box));
            QCOMPARE(yes->text(), QStringLiteral("是(&Y)"));
            QCOMPARE(no->text(), QStringLiteral("否(&N)"));
            QCOMPARE(box->accessibleName(), QStringLiteral("删除卦例"));
            // The main text and the informative text are joined with a comma, and the bold tags
            // are gone.
            const QString prompt = QStringLiteral("确定删除这个卦例？，删除后不能恢复。");
            QCOMPARE(yes->accessibleDescription(), prompt);
            QCOMPARE(no->whatsThis(), prompt);

            // The first key gives the buttons their own texts back.
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            QCOMPARE(yes->accessibleDescription(), QStringLiteral("删除选中的卦例"));
            QCOMPARE(no->accessibleDescription(), QString());
            QVERIFY(!box->property("initialPromptDescription").toBool());
            box->close();
            // Deletion on close is deferred to the event loop, so the pointer becomes null only
            // after events have been processed.
            QTRY_VERIFY(box.isNull());
        }
    }

    // Goes through show and hide twice on one box. If the second show saved the prompt as the
    // button's own text, the last comparison would find 已保存 instead of 关闭提示. With no informative
    // text, the prompt is the main text alone.
    void hidingTheBoxRestoresTheButtons()
    {
        QMessageBox box(QMessageBox::Information, QStringLiteral("提示"), QStringLiteral("已保存"), QMessageBox::Ok);
        box.button(QMessageBox::Ok)->setAccessibleDescription(QStringLiteral("关闭提示"));
        box.show();
        QVERIFY(QTest::qWaitForWindowExposed(&box));
        QCOMPARE(box.button(QMessageBox::Ok)->accessibleDescription(), QStringLiteral("已保存"));
        box.hide();
        QCOMPARE(box.button(QMessageBox::Ok)->accessibleDescription(), QStringLiteral("关闭提示"));
        box.show();
        QCOMPARE(box.button(QMessageBox::Ok)->accessibleDescription(), QStringLiteral("已保存"));
        box.hide();
        QCOMPARE(box.button(QMessageBox::Ok)->accessibleDescription(), QStringLiteral("关闭提示"));
    }

    void yesAndNoKeysAnswerTheBox_data()
    {
        // Enum values travel as int, which QFETCH can read without registering a metatype, and are
        // cast back where they are used.
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("answer");
        QTest::newRow("Y") << int(Qt::Key_Y) << int(QMessageBox::Yes);
        QTest::newRow("N") << int(Qt::Key_N) << int(QMessageBox::No);
    }

    void yesAndNoKeysAnswerTheBox()
    {
        QFETCH(int, key);
        QFETCH(int, answer);
        QPointer<QMessageBox> box = questionBox();
        // The answer closes the box, yet clickedButton is read afterwards, so deletion on close is
        // switched off and the test deletes the box itself.
        box->setAttribute(Qt::WA_DeleteOnClose, false);
        QSignalSpy clicked(box.data(), &QMessageBox::buttonClicked);
        box->show();
        QVERIFY(QTest::qWaitForWindowActive(box));
        QTest::keyClick(QApplication::focusWidget(), Qt::Key(key), Qt::NoModifier);
        QCOMPARE(clicked.size(), 1);
        QCOMPARE(box->standardButton(box->clickedButton()), QMessageBox::StandardButton(answer));
        delete box;
    }

    void heldOrUnmatchedKeysDoNotAnswer()
    {
        QMessageBox question(QMessageBox::Question, QStringLiteral("退出"), QStringLiteral("退出蓍苑？"),
                             QMessageBox::Yes | QMessageBox::No);
        QSignalSpy clicked(&question, &QMessageBox::buttonClicked);
        question.show();
        QVERIFY(QTest::qWaitForWindowActive(&question));
        // The last argument marks the press as an auto-repeat, as sent while a key is held down.
        // Such a press must not answer a box that has just opened under the user's finger.
        QKeyEvent held(QEvent::KeyPress, Qt::Key_Y, Qt::NoModifier, QStringLiteral("y"), true);
        QApplication::sendEvent(QApplication::focusWidget(), &held);
        QCOMPARE(clicked.size(), 0);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Y, Qt::ControlModifier);
        QCOMPARE(clicked.size(), 0);
        question.hide();

        // This box has no Yes or No button, so both letters must leave it open and unanswered.
        QMessageBox notice(QMessageBox::Information, QStringLiteral("提示"), QStringLiteral("已保存"), QMessageBox::Ok);
        QSignalSpy noticeClicks(&notice, &QMessageBox::buttonClicked);
        notice.show();
        QVERIFY(QTest::qWaitForWindowActive(&notice));
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Y);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_N);
        QCOMPARE(noticeClicks.size(), 0);
        QVERIFY(notice.isVisible());
    }

    void returnAndEnterClickTheFocusedButton()
    {
        QWidget window;
        auto* layout = new QVBoxLayout(&window);
        auto* first = new QPushButton(QStringLiteral("一"), &window);
        auto* second = new QPushButton(QStringLiteral("二"), &window);
        layout->addWidget(first);
        layout->addWidget(second);
        window.show();
        QVERIFY(QTest::qWaitForWindowActive(&window));
        second->setFocus();
        QSignalSpy firstClicks(first, &QPushButton::clicked);
        QSignalSpy secondClicks(second, &QPushButton::clicked);
        QTest::keyClick(second, Qt::Key_Return);
        // Keypad Enter arrives with KeypadModifier set, so that modifier has to be accepted while
        // Shift is not. Of the four presses here, plain Return and keypad Enter count, and the
        // auto-repeat and Shift+Return do not, which gives 2.
        QTest::keyClick(second, Qt::Key_Enter, Qt::KeypadModifier);
        QKeyEvent held(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier, QString(), true);
        QApplication::sendEvent(second, &held);
        QTest::keyClick(second, Qt::Key_Return, Qt::ShiftModifier);
        QCOMPARE(secondClicks.size(), 2);
        QCOMPARE(firstClicks.size(), 0);
        // Once disabled, the button must not gain a click from Return sent to the window, so its
        // count stays at 2.
        second->setEnabled(false);
        QTest::keyClick(&window, Qt::Key_Return);
        QCOMPARE(secondClicks.size(), 2);
    }

    void buttonBoxesMarkTheirPrimaryButton()
    {
        QDialog dialog;
        auto* layout = new QVBoxLayout(&dialog);
        auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel | QDialogButtonBox::Apply
                                                 | QDialogButtonBox::Help,
                                             &dialog);
        auto* decided = buttons->addButton(QStringLiteral("保存"), QDialogButtonBox::AcceptRole);
        // An explicit false set before the dialog is shown must survive, although the button has
        // the accept role and would otherwise qualify.
        decided->setProperty("primaryAction", false);
        auto* yes = buttons->addButton(QDialogButtonBox::Yes);
        layout->addWidget(buttons);
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        // An unset property also reads as false, so the negative checks do not tell "never marked"
        // from "marked false".
        const auto primary = [&](QDialogButtonBox::StandardButton which) {
            return buttons->button(which)->property("primaryAction").toBool();
        };
        QVERIFY(primary(QDialogButtonBox::Ok));
        QVERIFY(primary(QDialogButtonBox::Apply));
        QVERIFY(!primary(QDialogButtonBox::Cancel));
        QVERIFY(!primary(QDialogButtonBox::Help));
        QVERIFY(yes->property("primaryAction").toBool());
        QVERIFY(!decided->property("primaryAction").toBool());

        QCOMPARE(buttons->contentsMargins(), QMargins(0, 0, 0, 0));
        QVERIFY(buttons->testAttribute(Qt::WA_StyledBackground));
        // The look changes while the dialog is open, and the existing button box has to follow:
        // margins go from 0 to 12, 8, 12, 8 and back. Returning to light also restores the
        // baseline for later tests.
        looks::storeLook(QStringLiteral("paper"));
        applyDesktopStyle(*qApp, false);
        QCOMPARE(buttons->contentsMargins(), QMargins(12, 8, 12, 8));
        looks::storeLook(QStringLiteral("light"));
        applyDesktopStyle(*qApp, false);
        QCOMPARE(buttons->contentsMargins(), QMargins(0, 0, 0, 0));
    }

    // In a message box the filled button is the one Return presses: the default (否) as it
    // opens, then whichever button the keyboard is on.
    void aMessageBoxFillsTheButtonWithTheKeyboard()
    {
        QPointer<QMessageBox> box = questionBox();
        box->setDefaultButton(QMessageBox::No);
        QAbstractButton* yes = box->button(QMessageBox::Yes);
        QAbstractButton* no = box->button(QMessageBox::No);
        box->show();
        QVERIFY(QTest::qWaitForWindowActive(box));
        QTRY_COMPARE(QApplication::focusWidget(), no);
        // Collects the texts of all filled buttons, so a comparison with a one-item list fails
        // both when none is filled and when two are.
        const auto filled = [&] {
            QStringList names;
            for (QAbstractButton* button : {yes, no}) {
                if (button->property("primaryAction").toBool()) {
                    names << button->text();
                }
            }
            return names;
        };
        QCOMPARE(filled(), QStringList{no->text()});
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QTRY_COMPARE(QApplication::focusWidget(), yes);
        QCOMPARE(filled(), QStringList{yes->text()});
        // With two buttons the second Tab wraps round to the first one focused, and the fill has
        // to go back with it.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QCOMPARE(filled(), QStringList{no->text()});
        box->close();
        QTRY_VERIFY(box.isNull());
    }

    void wheelNotchesAddUp()
    {
        TallPage page;
        QVERIFY(QTest::qWaitForWindowExposed(&page.area));
        const int step = notchStep(&page.area);
        // The three notches are sent without returning to the event loop, so the bar has had no
        // time to arrive. Each must add to the pending target rather than to the current value: at
        // 48 pixels a notch the end value is 144, not 48.
        for (int i = 0; i < 3; ++i) {
            sendWheel(page.area.viewport(), QPoint(0, -120));
        }
        QPropertyAnimation* animation = wheelAnimation(page.bar());
        QVERIFY(animation != nullptr);
        // Later notches reuse the one animation. Several running on the same bar would compete for
        // its value.
        QCOMPARE(page.bar()->findChildren<QPropertyAnimation*>().size(), 1);
        QCOMPARE(animation->endValue().toInt(), 3 * step);
        QCOMPARE(animation->duration(), 150);
        QTRY_COMPARE(page.bar()->value(), 3 * step);

        // A thousand notches upwards go far past the top, and the bar must settle at 0.
        sendWheel(page.area.viewport(), QPoint(0, 120 * 1000));
        QTRY_COMPARE(page.bar()->value(), 0);
    }

    void touchpadsJumpAndCtrlKeepsTheWidgetsWheel()
    {
        TallPage page;
        QVERIFY(QTest::qWaitForWindowExposed(&page.area));
        // Both deltas are given and the pixel one wins: the bar is at 37 at once, without waiting
        // for an animation.
        sendWheel(page.area.viewport(), QPoint(0, -120), QPoint(0, -37));
        QCOMPARE(page.bar()->value(), 37);

        TallPage zoomed;
        QVERIFY(QTest::qWaitForWindowExposed(&zoomed.area));
        sendWheel(zoomed.area.viewport(), QPoint(0, -120), {}, Qt::ControlModifier);
        QVERIFY(wheelAnimation(zoomed.bar()) == nullptr);
    }

    // In this mode the bar counts rows, not pixels, so one notch moves it by the lines setting,
    // for example 3 rows. A pixel step such as 48 would skip 48 rows.
    void listsThatScrollPerItemKeepTheirOwnWheel()
    {
        QListWidget list;
        for (int i = 0; i < 200; ++i) {
            list.addItem(QString::number(i));
        }
        list.setVerticalScrollMode(QAbstractItemView::ScrollPerItem);
        list.resize(200, 200);
        list.show();
        QVERIFY(QTest::qWaitForWindowExposed(&list));
        sendWheel(list.viewport(), QPoint(0, -120));
        QVERIFY(wheelAnimation(list.verticalScrollBar()) == nullptr);
        QCOMPARE(list.verticalScrollBar()->value(), QApplication::wheelScrollLines());
    }

    void windowsAreSizedToTheScreen()
    {
        QWidget window;
        window.show();
        const QSize available = window.screen()->availableGeometry().size();
        // An oversized request is cut to the available area less 16 by 64: an area of 1920 by 1040
        // gives 1904 by 976. A request that fits is kept as it is.
        resizeWindowToScreen(&window, QSize(5000, 5000));
        QCOMPARE(window.size(), available - QSize(16, 64));
        resizeWindowToScreen(&window, QSize(300, 200));
        QCOMPARE(window.size(), QSize(300, 200));

        const QFont before = QApplication::font();
        QFont eleven = before;
        eleven.setPointSize(11);
        // The application font is fixed at 11 points before the plate width is measured, so the
        // expected number does not depend on the machine's default font.
        QApplication::setFont(eleven);
        resizeWindowForPlate(&window, QSize(300, 200), 100);
        const int extent = window.style()->pixelMetric(QStyle::PM_ScrollBarExtent);
        // The requested 300 is too narrow for the side width of 100 plus the plate, scroll bar and
        // 40 spare. With a 14 pixel scroll bar the width becomes 526, while the height is left at
        // 200.
        QCOMPARE(window.size(), QSize(100 + 372 + extent + 40, 200));
        // A request already wider than that minimum is not changed.
        resizeWindowForPlate(&window, QSize(700, 200), 100);
        QCOMPARE(window.width(), 700);
        QApplication::setFont(before);
    }

    void plateMetricsOfTheFourLayouts_data()
    {
        QTest::addColumn<bool>("fullLabels");
        QTest::addColumn<bool>("naJia");
        QTest::addColumn<double>("total");
        QTest::newRow("abbreviated") << false << false << 338.0;
        QTest::newRow("abbreviated, na jia") << false << true << 372.0;
        QTest::newRow("full") << true << false << 390.0;
        QTest::newRow("full, na jia") << true << true << 426.0;
    }

    void plateMetricsOfTheFourLayouts()
    {
        QFETCH(bool, fullLabels);
        QFETCH(bool, naJia);
        QFETCH(double, total);
        QCOMPARE(plateMetricsFor(fullLabels, naJia).totalWidth, total);
        // The argument-free call matches the abbreviated row without na jia. It is repeated after
        // every row, so asking for another layout must not alter these defaults.
        const PlateMetrics defaults = plateMetrics();
        QCOMPARE(defaults.totalWidth, 338.0);
        QCOMPARE(defaults.termX, 34.0);
        QCOMPARE(defaults.termWidth, 55.0);
        QCOMPARE(defaults.primaryMarkX, 101.0);
        QCOMPARE(defaults.shiYingX, 163.0);
        QCOMPARE(defaults.movingX, 191.0);
        QCOMPARE(defaults.changedMarkX, 213.0);
        QCOMPARE(defaults.changedTermX, 283.0);
    }

    // The call must leave the button as it was, with no native window forced on it and no child
    // object added.
    void mouseButtonHandleIsWindowsOnly()
    {
        QPushButton button(QStringLiteral("开始排盘"));
        installMouseButtonHandle(&button);
        QVERIFY(!button.testAttribute(Qt::WA_NativeWindow));
        QVERIFY(button.children().isEmpty());
    }
};

// The moc include that follows is needed because the Q_OBJECT class is defined in this source file
// and not in a header.
SHIYUAN_TEST(PresentationFiltersTest)
#include "PresentationFiltersTest.moc"
