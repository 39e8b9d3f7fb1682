/*
 * Checks, for each look row, that keyboard focus is visible on the controls of the main window and
 * of a case's own window. Both tests set the look first, then build a fixture and put focus where
 * it is to be measured. Controls with too weak a mark are gathered by name in a list that has to
 * be empty at the end, so one failure reports them all.
 */
#include "MainWindowFixture.h"
#include "support/FocusMark.h"
#include "support/LookRows.h"
#include "support/TestRegistry.h"
#include "support/WindowTest.h"

#include <QApplication>
#include <QComboBox>
#include <QListWidget>
#include <QTabBar>
#include <QJsonObject>
#include <QtTest>

using namespace shiyuan::test;

// Every Tab stop of the main window shows the look's focus mark.
class FocusMarksTest : public QObject {
    Q_OBJECT

private slots:
    // Registers the compiled-in resources by hand, which Qt requires when they come from a static
    // library whose initialiser the linker may drop.
    void initTestCase() { Q_INIT_RESOURCE(shiyuan); }

    // Runs after each data row; a window left open could otherwise be taken by the next row's
    // waitForWindow, which accepts any window but the main one.
    void cleanup() { closeAllWindows(); }

    void everyStopShowsItsFocus_data() { addLookRows(); }

    void everyStopShowsItsFocus()
    {
        QFETCH(QString, look);
        QFETCH(bool, darkDesktop);
        useLook(look, darkDesktop);
        MainWindowFixture fixture;
        const QString id = fixture.stageEdit();
        QStringList faint = faintFocusMarks(QApplication::focusWidget());

        // Inside the folder: the filter row ("只看卦例组", "卦例排序") and the cases.
        auto* browser = findNamed<QListWidget>(fixture.window.get(), QStringLiteral("browser"));
        browser->setFocus(Qt::TabFocusReason);
        browser->setCurrentRow(0);
        QTest::keyClick(browser, Qt::Key_Return);
        // Return opens the folder; the list bearing the folder's name shows that it has been
        // entered.
        QTRY_COMPARE(browser->accessibleName(), QStringLiteral("测试"));
        auto* sort = findNamed<QComboBox>(fixture.window.get(), QStringLiteral("recordSort"));
        QTRY_VERIFY(sort->isVisible());
        faint << faintFocusMarks(sort);
        sort->setFocus(Qt::TabFocusReason);
        savePicture(fixture.window.get(), QStringLiteral("focus-%1-recordSort").arg(QTest::currentDataTag()));

        // A case in its own window: plate, texts, notes and status.
        fixture.store->saveNote(id, QStringLiteral("应期在秋。"), QJsonObject());
        fixture.window->openRecord(id);
        QWidget* record = waitForWindow([&fixture](QWidget* top) { return top != fixture.window.get(); });
        QVERIFY(record != nullptr);
        // focusWidget() follows the active window, so measuring before activation could test the
        // main window again.
        record->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(record));
        faint << faintFocusMarks(QApplication::focusWidget());
        QVERIFY2(faint.isEmpty(), qPrintable(faint.join(QStringLiteral(", "))));
    }

    // The notes side of a case without notes, reached by F6: the empty note
    // list, the sort picker and the tab bar show a mark on their edge, and
    // nothing is drawn across the tab's label.
    void notesSideShowsItsFocus_data() { addLookRows(); }

    void notesSideShowsItsFocus()
    {
        QFETCH(QString, look);
        QFETCH(bool, darkDesktop);
        useLook(look, darkDesktop);
        MainWindowFixture fixture;
        const QString id = fixture.stageEdit();
        fixture.window->openRecord(id);
        QWidget* record = waitForWindow([&fixture](QWidget* top) { return top != fixture.window.get(); });
        QVERIFY(record != nullptr);
        record->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(record));
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_F6);
        auto* notes = findNamed<QListWidget>(record, QStringLiteral("recordNotes"));
        QTRY_VERIFY(notes->hasFocus());
        // With no rows, no item can carry the mark, so the list itself has to show it.
        QCOMPARE(notes->count(), 0);
        QComboBox* sort = nullptr;
        for (QComboBox* combo : record->findChildren<QComboBox*>()) {
            // Keeps the earlier find when a name differs; sort stays null if none matches.
            sort = combo->accessibleName() == QStringLiteral("批注排序") ? combo : sort;
        }
        QVERIFY(sort != nullptr);
        sort->setCurrentIndex(1);

        QStringList faint;
        auto* tabs = findNamed<QTabBar>(record, QStringLiteral("recordTextTabs"));
        for (QWidget* control : {static_cast<QWidget*>(notes), static_cast<QWidget*>(sort), static_cast<QWidget*>(tabs)}) {
            const FocusMark mark = measureFocusMark(control);
            // The tab bar is judged around its label, the other two as a whole.
            if (control == tabs ? !mark.standsOutAroundText() : !mark.standsOut()) {
                faint << mark.describe();
            }
            savePicture(record, QStringLiteral("focus-%1-%2").arg(QTest::currentDataTag(), control->objectName()));
        }
        QVERIFY2(faint.isEmpty(), qPrintable(faint.join(QStringLiteral(", "))));
    }

private:
    OwnLookSettings settings;
};

SHIYUAN_TEST(FocusMarksTest)
#include "FocusMarksTest.moc"
