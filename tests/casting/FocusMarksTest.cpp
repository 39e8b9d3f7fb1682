/*
 * Opens the casting window in each look the shared rows name and measures whether the focus marks,
 * the coin rings and the scroll bar can be seen. Each test applies its look before it builds the
 * window, and builds the window over a store in a temporary folder. Focus is given with the Tab
 * reason, as a keyboard user would get it, and controls that fall short are gathered as text, so
 * one failing row can name several of them. The coin and scroll bar tests read single pixels out
 * of pictures of the window, so their sample points depend on the layout.
 */
#include "casting/NewWindow.h"
#include "store/CipherDriver.h"
#include "store/Store.h"
#include "support/FocusMark.h"
#include "support/LookRows.h"
#include "support/TestRegistry.h"
#include "support/WindowTest.h"

#include <QComboBox>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QStyle>
#include <QStyleOptionSlider>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

using namespace shiyuan::test;

// Every Tab stop of the casting window shows a focus mark that a keyboard
// user can see in each look: a 2-pixel outline that differs from the
// unfocused control by 3:1 or more.
class FocusMarksTest : public QObject {
    Q_OBJECT

private slots:
    // Runs once before the first test, so the drivers are registered by the time a Store is
    // opened.
    void initTestCase() { store::registerWorkspaceDrivers(); }

    void cleanup() { closeAllWindows(); }

    void everyStopShowsItsFocus_data() { addLookRows(); }

    void everyStopShowsItsFocus()
    {
        QFETCH(QString, look);
        QFETCH(bool, darkDesktop);
        useLook(look, darkDesktop);

        // The order of declaration matters: locals go in reverse, so the window is destroyed
        // before the store it refers to, and the store before its folder is removed.
        QTemporaryDir data;
        Store store(data.path(), nullptr, QByteArray());
        store.addFolder(QStringLiteral("事业"));
        // A clock that stands at 10:00 keeps the time plaque from changing between two pictures of
        // the same control.
        const auto owned = std::make_unique<NewWindow>(store, nullptr, [] {
            return QDateTime(QDate(2024, 3, 5), QTime(10, 0), Qt::UTC);
        }, nullptr);
        NewWindow* window = owned.get();
        window->show();
        window->activateWindow();
        // A widget has the keyboard focus only while its window is the active one, so measuring
        // earlier would find no mark.
        QVERIFY(QTest::qWaitForWindowActive(window));
        auto* question = findNamed<QWidget>(window, QStringLiteral("newQuestion"));
        auto* method = findNamed<QComboBox>(window, QStringLiteral("castingMethod"));
        QVERIFY(question != nullptr && method != nullptr);

        QStringList faint;
        // The form page with each casting method's own controls: coins,
        // line values, trigrams (coins first: leaving chosen lines for the
        // coins asks first).
        for (const int kind : {2, 0, 1}) {
            // The combo is searched by the method's number because its positions differ: the coins
            // are number 2 but stand first in the list.
            method->setCurrentIndex(method->findData(kind));
            faint << faintFocusMarks(question);
        }
        const QString shot = QTest::currentDataTag();
        for (const char* name : {"newFolder", "castingMethod", "calculate", "chooseTime"}) {
            findNamed<QWidget>(window, QString::fromLatin1(name))->setFocus(Qt::TabFocusReason);
            savePicture(window, QStringLiteral("focus-%1-%2").arg(shot, QLatin1String(name)));
        }
        // The loop above ended on the trigrams, so the line pickers have to be brought back before
        // "line3" can take the focus.
        method->setCurrentIndex(method->findData(0));
        findNamed<QWidget>(window, QStringLiteral("line3"))->setFocus(Qt::TabFocusReason);
        savePicture(window, QStringLiteral("focus-%1-line3").arg(shot));

        // The result page: question, plate, judgment and the buttons.
        for (int line = 1; line <= 6; ++line) {
            auto* picker = findNamed<QComboBox>(window, QStringLiteral("line%1").arg(line));
            // Odd lines get 7 and even ones 8, which gives 7, 8, 7, 8, 7, 8 from the bottom: six
            // filled lines, so the form is ready to calculate.
            picker->setCurrentIndex(picker->findData(line % 2 == 0 ? 8 : 7));
        }
        QTest::mouseClick(findNamed<QPushButton>(window, QStringLiteral("calculate")), Qt::LeftButton);
        QTRY_VERIFY(window->resultPlate() != nullptr);
        faint << faintFocusMarks(findNamed<QWidget>(window, QStringLiteral("previewQuestion")));

        // The plate's parts, one after the other by the arrow keys; on the
        // line rows the mark is on the current row; a label keeps its text
        // clear of the mark.
        auto* time = findNamed<QWidget>(window, QStringLiteral("plateTime"));
        time->setFocus(Qt::TabFocusReason);
        QTRY_VERIFY(time->hasFocus());
        QList<QWidget*> parts;
        // Walks on from the time label to whatever has the focus after the Down keys, and stops at
        // a part already measured or when nothing has the focus.
        for (QWidget* part = time; part != nullptr && !parts.contains(part); part = QApplication::focusWidget()) {
            parts << part;
            const FocusMark mark = measureFocusMark(part);
            if (!mark.standsOut() || (qobject_cast<QLabel*>(part) != nullptr && !mark.leavesTextClear())) {
                faint << mark.describe();
            }
            // A list uses Down for its own rows first, so up to eight presses are given to leave a
            // part. If the focus still has not moved, the outer loop meets the same part again and
            // ends.
            for (int press = 0; press < 8 && QApplication::focusWidget() == part; ++press) {
                QTest::keyClick(part, Qt::Key_Down);
            }
        }
        // Guards the walk itself: if the arrow keys stopped moving the focus, too few parts would
        // be measured and the list of faint ones could be empty for that reason.
        QVERIFY2(parts.size() >= 4, qPrintable(QString::number(parts.size())));
        auto* rows = findNamed<QListWidget>(window, QStringLiteral("plateRows"));
        rows->setCurrentRow(2);
        rows->setFocus(Qt::TabFocusReason);
        savePicture(window, QStringLiteral("focus-%1-plateRows").arg(shot));

        // The form is measured once per casting method, so a control shared by those pages can be
        // reported up to three times.
        faint.removeDuplicates();
        QVERIFY2(faint.isEmpty(), qPrintable(faint.join(QStringLiteral(", "))));
    }

    // The coin buttons' ring: 2 pixels or more all round, 3:1 against the
    // surface outside and against the coin's own rim inside.
    void coinsShowARingAllRound_data() { addLookRows(); }

    void coinsShowARingAllRound()
    {
        QFETCH(QString, look);
        QFETCH(bool, darkDesktop);
        useLook(look, darkDesktop);
        QTemporaryDir data;
        Store store(data.path(), nullptr, QByteArray());
        const auto owned = std::make_unique<NewWindow>(store, nullptr, nullptr, nullptr);
        NewWindow* window = owned.get();
        window->show();
        window->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(window));
        auto* method = findNamed<QComboBox>(window, QStringLiteral("castingMethod"));
        method->setCurrentIndex(method->findData(2));
        QStringList faint;
        for (const char* name : {"castCoins", "instantCast"}) {
            auto* coin = findNamed<QWidget>(window, QString::fromLatin1(name));
            const FocusMark mark = measureFocusMark(coin);
            // The coin's place in window coordinates. Both pictures are taken from the window, so
            // they include the surface behind the round button.
            const QRect place(coin->mapTo(window, QPoint(0, 0)), coin->size());
            const QImage focused = window->grab(place).toImage();
            coin->clearFocus();
            // The second picture has to wait until the focus is really gone, or the two would show
            // the same ring.
            QTRY_VERIFY(!coin->hasFocus());
            const QImage unfocused = window->grab(place).toImage();
            // Across the coin's middle, from its left edge: the ring, then
            // (past a pixel of surface) the rim.
            const int middle = coin->height() / 2;
            // The same pixel with and without focus gives the contrast with the surface. The
            // second ratio sets the ring against the unfocused rim at column 6.
            const double outside = contrastRatio(focused.pixelColor(1, middle), unfocused.pixelColor(1, middle));
            const double inside = contrastRatio(focused.pixelColor(1, middle), unfocused.pixelColor(6, middle));
            // The area of a ring 2 pixels wide on a circle 4 pixels narrower than the coin. A coin
            // 104 pixels wide needs 2 × 3.14159 × 100, about 628 strong pixels, so a ring with
            // gaps falls short.
            const double ringPixels = 2 * 3.14159 * (coin->width() - 4);
            if (mark.strongPixels < ringPixels || outside < 3.0 || inside < 3.0) {
                faint << QStringLiteral("%1, %2 needed; %3:1 outside, %4:1 against the rim")
                                 .arg(mark.describe())
                                 .arg(qRound(ringPixels))
                                 .arg(outside, 0, 'f', 2)
                                 .arg(inside, 0, 'f', 2);
            }
        }
        QVERIFY2(faint.isEmpty(), qPrintable(faint.join(QStringLiteral("; "))));
    }

    // The form's scroll bar: its handle stands out from its groove by 3:1.
    void scrollBarCanBeSeen_data() { addLookRows(); }

    void scrollBarCanBeSeen()
    {
        QFETCH(QString, look);
        QFETCH(bool, darkDesktop);
        useLook(look, darkDesktop);
        QTemporaryDir data;
        Store store(data.path(), nullptr, QByteArray());
        const auto owned = std::make_unique<NewWindow>(store, nullptr, nullptr, nullptr);
        NewWindow* window = owned.get();
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window));
        auto* method = findNamed<QComboBox>(window, QStringLiteral("castingMethod"));
        method->setCurrentIndex(method->findData(2));
        // Low enough for the coin form to overflow, since the bar has a range only when the form
        // is taller than its view.
        window->resize(620, 400);
        QScrollBar* bar = findNamed<QScrollArea>(window, QStringLiteral("newFormScroll"))->verticalScrollBar();
        QTRY_VERIFY(bar->isVisible() && bar->maximum() > 0);

        // The option is filled by hand because the scroll bar's own method for it is protected.
        // The style works out the handle's rectangle from these values.
        QStyleOptionSlider option;
        option.initFrom(bar);
        option.subControls = QStyle::SC_All;
        option.orientation = bar->orientation();
        option.minimum = bar->minimum();
        option.maximum = bar->maximum();
        option.sliderPosition = bar->sliderPosition();
        option.sliderValue = bar->value();
        option.singleStep = bar->singleStep();
        option.pageStep = bar->pageStep();
        const QRect handle = bar->style()->subControlRect(QStyle::CC_ScrollBar, &option, QStyle::SC_ScrollBarSlider, bar);
        // Makes sure the handle ends above the spot near the bottom edge where the groove's colour
        // is read; otherwise the handle would be compared with itself.
        QVERIFY(handle.bottom() < bar->height() - 4);
        // From the window, as the groove may let the window show through.
        const QImage picture = window->grab(QRect(bar->mapTo(window, QPoint(0, 0)), bar->size())).toImage();
        const QColor handleColour = picture.pixelColor(handle.center());
        const QColor grooveColour = picture.pixelColor(bar->width() / 2, bar->height() - 2);
        const double ratio = contrastRatio(handleColour, grooveColour);
        QVERIFY2(ratio >= 3.0, qPrintable(QStringLiteral("%1 on %2: %3:1")
                                                  .arg(handleColour.name(), grooveColour.name())
                                                  .arg(ratio, 0, 'f', 2)));
    }

private:
    OwnLookSettings settings;
};

SHIYUAN_TEST(FocusMarksTest)
#include "FocusMarksTest.moc"
