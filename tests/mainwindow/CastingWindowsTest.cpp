/*
 * Drives the main window and its casting, record and history windows with simulated clicks, then
 * checks both what the widgets show and what the SQLite store holds. Each test builds its own
 * MainWindowFixture and reaches window and store through it; widgets are found by object name,
 * windows by type or title. What settles only after the event loop has run is awaited with the
 * QTRY macros. Handlers for modal dialogs are set up before the click that opens the dialog,
 * because that click does not return until the dialog is closed.
 */
#include "MainWindowFixture.h"

#include "app/InterfaceFont.h"

#include "casting/HistoryDetail.h"
#include "casting/HomeCast.h"
#include "casting/NewWindow.h"
#include "chartview/Detail.h"
#include "chartview/Plate.h"
#include "engine/ChartEngine.h"
#include "chartview/BrowserRole.h"
#include "platform/Announcement.h"
#include "support/LookRows.h"
#include "support/TestRegistry.h"
#include "support/WindowTest.h"

#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QInputDialog>
#include <QJsonArray>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QScopeGuard>
#include <QScrollArea>
#include <QScrollBar>
#include <QSettings>
#include <QStackedWidget>
#include <QTextEdit>
#include <QtTest>

using namespace shiyuan::test;

namespace {

// Runs a query whose first column is a count. A query that yields no row gives -1, so it cannot
// pass for a count of 0.
int countOf(Store& store, const QString& sql)
{
    QSqlQuery query = store.execute(sql);
    return query.next() ? query.value(0).toInt() : -1;
}

// Stores a case directly, without a casting window, and returns its id. The time and the six lines
// are fixed, so the chart does not depend on when the test runs.
QString addCase(Store& store, const QString& folder, const QString& question)
{
    const QJsonObject snapshot = engine::computeChart(
            QJsonObject{{"time", "2024-01-01T12:00:00"}, {"lines", QJsonArray{7, 7, 8, 8, 9, 6}}});
    return store.addRecord(QJsonObject{{"folder", folder}, {"question", question}, {"snapshot", snapshot}}, QString(),
            QString(), false, QString());
}

} // namespace

class CastingWindowsTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // This has to come before the first fixture: QSettings objects that already exist are not
        // affected by setPath(). From here on, settings in the default format land in the
        // temporary folder instead of the user's own.
        QSettings::setDefaultFormat(QSettings::IniFormat);
        QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, settingsFolder.path());
    }
    // Qt Test calls this after each test, also after one that a failed check ended early. Without
    // it a window left open would be counted or found by the next test, which searches the top
    // level widgets of the whole application.
    void cleanup() { closeAllWindows(); }

    // The whole road: one shake on the home panel, the result window, saving
    // into a folder made on the way, the case current in the library.
    void homeShakeToSavedCase()
    {
        MainWindowFixture fixture;
        QPushButton* all = findNamed<QPushButton>(fixture.window.get(), "homeCastAll");
        savePicture(fixture.window.get(), QStringLiteral("home-panel"));
        QTest::mouseClick(findNamed<QPushButton>(fixture.window.get(), "homeCastNext"), Qt::LeftButton);
        QTRY_VERIFY(!fixture.window->homeCastPanel()->isBusy());
        QTest::qWait(300);
        savePicture(fixture.window.get(), QStringLiteral("home-panel-one-line"));
        // Must be in place before the click: one line is already cast, and a question about
        // replacing it would hold the click until it is answered.
        MessageBoxCatcher replace(QMessageBox::Yes);
        QTest::mouseClick(all, Qt::LeftButton);
        // Compared without waiting, so all six lines have to be counted when the click returns.
        // Only the casting window is given time to come.
        QCOMPARE(findNamed<QLabel>(fixture.window.get(), "homeCastProgress")->text(), QStringLiteral("已摇 6 爻，共 6 爻"));
        QTRY_VERIFY_WITH_TIMEOUT(MainWindowFixture::castingWindow() != nullptr, 4000);
        NewWindow* window = MainWindowFixture::castingWindow();
        QCOMPARE(window->windowTitle(), QStringLiteral("六爻排盘 — 蓍苑"));
        QVERIFY(window->resultPlate() != nullptr);
        // isHidden() asks whether the button itself was hidden. Its isVisible() would also be
        // false just because a parent is not on screen.
        QVERIFY(findNamed<QPushButton>(window, "backToInput")->isHidden());
        // The panel gives up its lines in the course of the hand-over, so they are read only when
        // that has ended.
        QTRY_VERIFY(!fixture.window->homeCastPanel()->isHandingOver());
        QVERIFY(fixture.window->homeCastPanel()->currentCast().lines.isEmpty());
        // The cast is in the history before it is saved as a case. The same count after saving
        // shows that saving links this entry and adds no second one.
        QCOMPARE(countOf(*fixture.store, "SELECT COUNT(*) FROM history"), 1);
        // On the unsaved result's plate the Edit menu offers its copies and the join.
        window->resultPlate()->setFocus(Qt::OtherFocusReason);
        // The whole list is compared, so the order of the entries and their number count as well
        // as their texts.
        QCOMPARE(useEditMenu(window), QStringList({"复制卦盘朗读文本\tCtrl+C", "复制卦例文本\tShift+C",
                                              "复制卦例图片\tCtrl+Shift+C", "—", "添加到已有卦例或卦例组"}));

        // Kept outside the handler, because the chooser has closed by the time the click on the
        // save button returns.
        QString firstRefusal;
        whenModal([&](QWidget* chooser) {
            QCOMPARE(chooser->windowTitle(), QStringLiteral("选择分类"));
            auto* box = chooser->findChild<QDialogButtonBox*>();
            // The first Ok comes with no folder chosen. The chooser has to stay open and show a
            // message, which the loop below picks up.
            box->button(QDialogButtonBox::Ok)->click();
            for (QLabel* label : chooser->findChildren<QLabel*>()) {
                // The message is recognised by what it is not: neither empty nor the caption of
                // the field. If several labels fit, the last one found is kept.
                if (!label->text().isEmpty() && label->text() != QStringLiteral("分类")) {
                    firstRefusal = label->text();
                }
            }
            // Nested for the same reason as the outer handler: the click on createSaveFolder
            // returns only after the input dialog has been answered.
            whenModal([](QWidget* input) {
                auto* dialog = qobject_cast<QInputDialog*>(input);
                dialog->setTextValue(QStringLiteral("事业"));
                dialog->accept();
            });
            findNamed<QPushButton>(chooser, "createSaveFolder")->click();
            // The second Ok, now with the new folder, closes the chooser and lets the save go on.
            box->button(QDialogButtonBox::Ok)->click();
        });
        // A QPointer turns null when its object is destroyed, so the wait below is for the
        // deletion of the window and not just for its closing. The plain pointer must not be used
        // after that.
        QPointer<NewWindow> guarded(window);
        QTest::mouseClick(findNamed<QPushButton>(window, "saveNewRecord"), Qt::LeftButton);
        QCOMPARE(firstRefusal, QStringLiteral("请选择分类"));
        QTRY_VERIFY(guarded.isNull());

        auto* browser = findNamed<QListWidget>(fixture.window.get(), "browser");
        QVERIFY(browser->currentItem() != nullptr);
        const QString caseId = browser->currentItem()->data(BrowserRole::IdRole).toString();
        // The source belongs to the click that cast everything, although a single line had been
        // cast before it.
        QCOMPARE(fixture.store->record(caseId).value("source").toString(), QStringLiteral("oneShake"));
        QVERIFY(findNamed<QLabel>(fixture.window.get(), "browserSummary")->text().startsWith(QStringLiteral("事业，共1条")));
        QCOMPARE(countOf(*fixture.store, "SELECT COUNT(*) FROM records"), 1);
        QCOMPARE(countOf(*fixture.store, "SELECT COUNT(*) FROM history"), 1);
        // The history entry made at the hand-over now carries the id of the saved case.
        QSqlQuery link = fixture.store->execute(QStringLiteral("SELECT record FROM history"));
        QVERIFY(link.next());
        QCOMPARE(link.value(0).toString(), caseId);
        QCOMPARE(countOf(*fixture.store, "SELECT COUNT(*) FROM drafts"), 0);
        // The content column shows the saved case.
        auto* content = findNamed<QStackedWidget>(fixture.window.get(), "recordContent");
        QVERIFY(qobject_cast<Detail*>(content->currentWidget()) != nullptr);
    }

    // A home cast whose history cannot be stored: the warning over the main
    // window, no casting window, and the panel keeps its lines.
    void failedHandOverKeepsTheLines()
    {
        MainWindowFixture fixture;
        // A temporary trigger belongs to this database connection and ends with it. Until then it
        // aborts each insert into history, which makes the hand-over fail at the point where the
        // entry would be stored.
        fixture.store->execute(QStringLiteral(
                "CREATE TEMP TRIGGER full_disk BEFORE INSERT ON history BEGIN SELECT RAISE(ABORT, '磁盘已满'); END"));
        MessageBoxCatcher boxes;
        QTest::mouseClick(findNamed<QPushButton>(fixture.window.get(), "homeCastAll"), Qt::LeftButton);
        QVERIFY(boxes.waitForBoxes(1));
        QCOMPARE(boxes.seen().front().title, QStringLiteral("排盘失败"));
        QTRY_COMPARE(findNamed<QPushButton>(fixture.window.get(), "homeCastNext")->text(), QStringLiteral("查看卦盘"));
        QCOMPARE(fixture.window->homeCastPanel()->currentCast().lines.size(), 6);
        // An absence cannot be waited for, so a window that came late gets a moment to appear
        // before the check.
        QTest::qWait(20);
        QVERIFY(MainWindowFixture::castingWindow() == nullptr);
    }

    // At 1366 x 768 under a window manager the casting window gets 620 x 704:
    // the buttons of the coin page are in view without scrolling.
    void coinButtonsInViewOnASmallScreen()
    {
        // The program's own font and look, as the program starts.
        const QFont testFont = QApplication::font();
        app::registerInterfaceFont();
        QApplication::setFont(app::applicationFont());
        useLook(QStringLiteral("light"), false);
        // Font and look belong to the whole application, so they are put back even when a check
        // returns early. The guard is declared before the fixture and therefore runs after the
        // fixture is destroyed.
        const auto restore = qScopeGuard([testFont] {
            useLook(QString(), false);
            QApplication::setFont(testFont);
        });
        MainWindowFixture fixture;
        QTest::mouseClick(findNamed<QPushButton>(fixture.window.get(), "folderHomeNewChart"), Qt::LeftButton);
        NewWindow* window = MainWindowFixture::castingWindow();
        QVERIFY(window != nullptr);
        window->resize(620, 704);
        auto* method = findNamed<QComboBox>(window, "castingMethod");
        // The entry is looked up by its data value, so the order of the list does not matter. An
        // absent value would give index -1 and leave no method chosen.
        method->setCurrentIndex(method->findData(2));
        auto* scroll = findNamed<QScrollArea>(window, "newFormScroll");
        // Once the form is laid out for the coins: the page as high as it needs.
        QWidget* coinPage = findNamed<QWidget>(window, "castCoins")->parentWidget();
        // Positions mean nothing until the layout has settled, hence the wait for a page that is
        // visible and has at least its minimum height.
        QTRY_VERIFY(coinPage->isVisible() && coinPage->height() >= coinPage->minimumSizeHint().height());
        // If the form had pushed the window taller than 704, the buttons would be measured on a
        // larger window than the one meant.
        QCOMPARE(window->height(), 704);
        QCOMPARE(scroll->verticalScrollBar()->value(), 0);
        QStringList hidden;
        for (const char* name : {"castCoins", "instantCast", "resetCast"}) {
            auto* button = findNamed<QWidget>(window, name);
            // The button's rectangle in viewport coordinates has to lie wholly inside the
            // viewport. In a view 500 high, a button 30 high at y 480 ends at 509, beyond the last
            // row 499, and is listed as "at y 480 to 509".
            const QRect place(button->mapTo(scroll->viewport(), QPoint(0, 0)), button->size());
            if (!scroll->viewport()->rect().contains(place)) {
                hidden << QStringLiteral("%1 at y %2 to %3").arg(QLatin1String(name)).arg(place.top()).arg(place.bottom());
            }
        }
        savePicture(window, QStringLiteral("casting-coins-620x704"));
        QVERIFY2(hidden.isEmpty(), qPrintable(hidden.join(QStringLiteral(", ")) + QStringLiteral(" in a view ")
                                              + QString::number(scroll->viewport()->height()) + QStringLiteral(" high")));
    }

    // An open casting window is raised instead of a second one, also by a home shake.
    void oneCastingWindowAtATime()
    {
        MainWindowFixture fixture;
        QPushButton* newChart = findNamed<QPushButton>(fixture.window.get(), "folderHomeNewChart");
        QTest::mouseClick(newChart, Qt::LeftButton);
        NewWindow* window = MainWindowFixture::castingWindow();
        QVERIFY(window != nullptr);
        // Minimized first, so that the later check proves the window was brought back and not just
        // left alone.
        window->showMinimized();
        QTest::mouseClick(newChart, Qt::LeftButton);
        QTest::mouseClick(findNamed<QPushButton>(fixture.window.get(), "homeCastNext"), Qt::LeftButton);
        int windows = 0;
        for (QWidget* top : QApplication::topLevelWidgets()) {
            // Hidden windows are among the top level widgets too, so a second casting window would
            // be counted even if it never appeared.
            windows += qobject_cast<NewWindow*>(top) != nullptr ? 1 : 0;
        }
        QCOMPARE(windows, 1);
        QVERIFY(!window->isMinimized());
        // The home shake was answered by raising the open window, so no line may have been cast.
        QVERIFY(fixture.window->homeCastPanel()->currentCast().lines.isEmpty());
        // The draft it keeps stays for the next window.
        findNamed<QTextEdit>(window, "newQuestion")->setPlainText(QStringLiteral("问"));
        QVERIFY(fixture.window->closeWindows());
        // Closing with a typed question leaves one draft, whereas saving in homeShakeToSavedCase
        // leaves none.
        QCOMPARE(countOf(*fixture.store, "SELECT COUNT(*) FROM drafts"), 1);
    }

    // Record and history windows: one per id, titles from the case, a
    // history window writes its judgment before it closes.
    void recordAndHistoryWindows()
    {
        MainWindowFixture fixture;
        const QString folder = fixture.store->addFolder(QStringLiteral("家宅"));
        const QString id = addCase(*fixture.store, folder, QStringLiteral("问宅"));
        fixture.window->openRecord(id);
        fixture.window->openRecord(id);
        QWidget* record = waitForWindowTitled(QStringLiteral("问宅 — 蓍苑"));
        QVERIFY(record != nullptr);
        int count = 0;
        for (QWidget* top : QApplication::topLevelWidgets()) {
            // Two windows for one case would carry the same title, so visible windows with that
            // title are counted.
            count += top->isVisible() && top->windowTitle() == QStringLiteral("问宅 — 蓍苑") ? 1 : 0;
        }
        QCOMPARE(count, 1);
        // The change goes through the store and not through the window, so the title can follow
        // only if the open window listens to the store.
        fixture.store->setRecordField(id, QStringLiteral("question"), QStringLiteral("问新宅"));
        QVERIFY(fixture.store->flushEdits());
        QTRY_COMPARE(record->windowTitle(), QStringLiteral("问新宅 — 蓍苑"));
        // A question the store refuses is said to have failed, and the title
        // keeps the question that is saved.
        findNamed<QTextEdit>(record, "recordQuestion")->setPlainText(QString(501, QChar(0x95ee)));
        // The 501 characters set above are more than the store accepts, so the flush has to report
        // failure.
        QVERIFY(!fixture.store->flushEdits());
        QVERIFY(findNamed<QLabel>(record, "recordSaveState")->text().startsWith(QStringLiteral("保存失败")));
        QCOMPARE(record->windowTitle(), QStringLiteral("问新宅 — 蓍苑"));
        // Drops the refused question, so that no failing edit is pending when closeWindows() is
        // expected to succeed below.
        fixture.store->discardEdits(id);

        const QJsonObject snapshot = engine::computeChart(
                QJsonObject{{"time", "2024-01-01T12:00:00"}, {"lines", QJsonArray{7, 8, 7, 8, 7, 8}}});
        const QString historyId = fixture.store->appendHistory(
                QJsonObject{{"question", "问行"}, {"judgment", ""}, {"source", "manual"}, {"snapshot", snapshot}});
        fixture.window->openHistory(historyId);
        QWidget* history = waitForWindowTitled(QStringLiteral("问行 — 排盘历史 — 蓍苑"));
        QVERIFY(history != nullptr);
        QCOMPARE(history->objectName(), QStringLiteral("historyWindow"));
        findNamed<QTextEdit>(history, "historyJudgment")->setPlainText(QStringLiteral("可行"));
        QTest::qWait(100);
        savePicture(history, QStringLiteral("history-window"));
        QPointer<QWidget> guarded(history);
        // The judgment was typed but not flushed by the test, so closing has to write it; the
        // store is read afterwards.
        QVERIFY(fixture.window->closeWindows());
        QTRY_VERIFY(guarded.isNull());
        QCOMPARE(fixture.store->history().at(0).toObject().value("judgment").toString(), QStringLiteral("可行"));

        // A question over two lines and longer than a title names its window on one line, as a case's does.
        const QString asked = fixture.store->appendHistory(QJsonObject{{"question", "问\n" + QString(300, QChar(0x884c))},
                {"judgment", ""}, {"source", "manual"}, {"snapshot", snapshot}});
        fixture.window->openHistory(asked);
        // The question has 302 characters: one, a line break and 300 more. The title turns the
        // break into a space and keeps 100 characters, which are 1 + 1 + 98.
        QVERIFY(waitForWindowTitled("问 " + QString(98, QChar(0x884c)) + QStringLiteral(" — 排盘历史 — 蓍苑")) != nullptr);
    }

    // Activating a case row in a folder opens its record window; the current
    // row is shown in the content column.
    void caseRowsOpenAndPreview()
    {
        MainWindowFixture fixture;
        const QString folder = fixture.store->addFolder(QStringLiteral("出行"));
        const QString id = addCase(*fixture.store, folder, QStringLiteral("问路"));
        auto* browser = findNamed<QListWidget>(fixture.window.get(), "browser");
        fixture.window->refreshBrowser(folder, false);
        browser->setCurrentRow(0);
        emit browser->itemActivated(browser->currentItem());
        // After the activation the list has to hold the case itself. item(0) is null while the
        // list is empty, so that is tested before the id is read.
        QTRY_VERIFY(browser->item(0) != nullptr
                && browser->item(0)->data(BrowserRole::IdRole).toString() == id);
        browser->setCurrentRow(0);
        browser->item(0)->setSelected(true);
        auto* content = findNamed<QStackedWidget>(fixture.window.get(), "recordContent");
        auto* shown = qobject_cast<Detail*>(content->currentWidget());
        QVERIFY(shown != nullptr);
        // The preview is checked without activating the case; the activation below must open a
        // separate window.
        QCOMPARE(shown->shownRecordId(), id);
        emit browser->itemActivated(browser->item(0));
        QVERIFY(waitForWindowTitled(QStringLiteral("问路 — 蓍苑")) != nullptr);
        fixture.window->goBack();
        QCOMPARE(content->currentIndex(), 0);
    }

private:
    // A member, so that the folder lasts for all tests of the class; it is deleted together with
    // the test object.
    QTemporaryDir settingsFolder;
};

SHIYUAN_TEST(CastingWindowsTest)
#include "CastingWindowsTest.moc"
