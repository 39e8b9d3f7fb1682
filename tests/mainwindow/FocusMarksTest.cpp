#include "MainWindowFixture.h"
#include "support/FocusMark.h"
#include "support/LookRows.h"
#include "support/TestRegistry.h"
#include "support/WindowTest.h"

#include <QApplication>
#include <QJsonObject>
#include <QtTest>

using namespace shiyuan::test;

// Every Tab stop of the main window shows the look's focus mark.
class FocusMarksTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { Q_INIT_RESOURCE(shiyuan); }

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

        // A case in its own window: plate, texts, notes and status.
        fixture.store->saveNote(id, QStringLiteral("应期在秋。"), QJsonObject());
        fixture.window->openRecord(id);
        QWidget* record = waitForWindow([&fixture](QWidget* top) { return top != fixture.window.get(); });
        QVERIFY(record != nullptr);
        record->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(record));
        faint << faintFocusMarks(QApplication::focusWidget());
        QVERIFY2(faint.isEmpty(), qPrintable(faint.join(QStringLiteral(", "))));
    }

private:
    OwnLookSettings settings;
};

SHIYUAN_TEST(FocusMarksTest)
#include "FocusMarksTest.moc"
