/*
 * Checks what happens to staged edits when a window closes, and how a cast line is announced to
 * assistive technology. The saving tests stage edits in a Store inside a temporary folder, make
 * the flush fail through an overlong text or a trigger, and compare the return value, the message
 * box and the edits still pending. Message boxes are modal, so a watcher or catcher must exist
 * before the call that may open one.
 */
#include "casting/SaveCheck.h"
#include "engine/ChartEngine.h"
#include "platform/Announcement.h"
#include "store/CipherDriver.h"
#include "store/Store.h"
#include "support/TestRegistry.h"
#include "support/WindowTest.h"

#include <QApplication>
#include <QJsonArray>
#include <QMessageBox>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <memory>

namespace {

// Closes every message box that opens and keeps its title and text.
class BoxWatcher : public QObject {
public:
    // A modal box blocks the calling test but runs its own event loop, so a timer can still fire,
    // find the box and close it.
    BoxWatcher()
    {
        connect(&poll, &QTimer::timeout, this, [this] {
            if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
                // Title and text are joined with a bar so that one string comparison covers both.
                // They are read before accept(), which ends the box.
                boxes << box->windowTitle() + QLatin1Char('|') + box->text();
                icons << box->icon();
                box->accept();
            }
        });
        poll.start(10);
    }
    QStringList boxes;
    QList<QMessageBox::Icon> icons;

private:
    QTimer poll;
};

QString addCase(Store& store)
{
    // The folder count goes into the name, so a second case in the same store gets a folder name
    // of its own.
    const QString folderId = store.addFolder(QStringLiteral("测试%1").arg(store.folders().size()));
    const QJsonObject snapshot = engine::computeChart(
            QJsonObject{{"time", "2024-01-01T12:00:00"}, {"lines", QJsonArray{7, 7, 7, 7, 7, 9}}});
    return store.addRecord(QJsonObject{{"question", "问"}, {"folder", folderId}, {"snapshot", snapshot}}, QString(),
            QString(), false, QString());
}

QJsonArray lines(std::initializer_list<int> values)
{
    QJsonArray array;
    for (int value : values) {
        array.append(value);
    }
    return array;
}

} // namespace

class SaveCheckTest : public QObject {
    Q_OBJECT

private slots:
    // QtTest runs this once ahead of the test functions, so the drivers are registered before a
    // Store is built.
    void initTestCase() { store::registerWorkspaceDrivers(); }

    // A flush that fails says why: the disk only when the database refused,
    // the text's own rule otherwise; the edits stay staged until mended.
    void failedFlushNamesItsCauseAndRefuses()
    {
        // Declared before the store, the folder is destroyed after it, so the directory is not
        // removed while the store still exists.
        QTemporaryDir folder;
        Store store(folder.path(), nullptr, QByteArray());
        const QString recordId = addCase(store);
        QWidget parent;
        BoxWatcher watcher;
        QVERIFY(ensureSavedBeforeClose(store, &parent));
        QVERIFY(watcher.boxes.isEmpty());

        // The limit is 500 characters, so 501 is the shortest text that breaks it.
        store.setRecordField(recordId, QStringLiteral("question"), QString(501, QLatin1Char('x')));
        QVERIFY(!ensureSavedBeforeClose(store, &parent));
        QCOMPARE(watcher.boxes.size(), 1);
        QCOMPARE(watcher.icons, QList<QMessageBox::Icon>{QMessageBox::Critical});
        QCOMPARE(watcher.boxes.first(), QStringLiteral("保存失败|修改尚未保存：所问何事不能超过500个字符"));

        store.setRecordField(recordId, QStringLiteral("question"), QStringLiteral("短问"));
        // The trigger makes SQLite abort each update of a record, which stands for a disk failure
        // while the text itself is acceptable. A TEMP trigger belongs to its connection, so it
        // must be created through the store.
        store.execute(QStringLiteral(
                "CREATE TEMP TRIGGER full_disk BEFORE UPDATE ON records BEGIN SELECT RAISE(ABORT, '磁盘已满'); END"));
        QVERIFY(!ensureSavedBeforeClose(store, &parent));
        QCOMPARE(watcher.boxes.size(), 2);
        QVERIFY(watcher.boxes.last().startsWith(
                QStringLiteral("保存失败|修改尚未保存。请检查磁盘空间和文件夹权限，保存成功后再关闭。\n")));
        QVERIFY(watcher.boxes.last().endsWith(store.lastError()));
        QVERIFY(store.lastError().contains(QStringLiteral("磁盘已满")));

        store.execute(QStringLiteral("DROP TRIGGER full_disk"));
        // The short question staged before the failure is written now without being entered again,
        // and no third box opens.
        QVERIFY(ensureSavedBeforeClose(store, &parent));
        QCOMPARE(watcher.boxes.size(), 2);
        QCOMPARE(store.record(recordId).value("question").toString(), QStringLiteral("短问"));
    }

    // A window going away may give up its own case's edits, on the user's
    // word only; other cases' edits go on waiting.
    void unsavedEditsAreGivenUpOnlyOnTheUsersWord()
    {
        QTemporaryDir folder;
        Store store(folder.path(), nullptr, QByteArray());
        const QString mine = addCase(store);
        const QString other = addCase(store);
        QWidget parent;
        // This edit is acceptable and belongs to the other case, so it must survive when the user
        // gives up the edits of the first.
        store.setRecordField(other, QStringLiteral("judgment"), QStringLiteral("另一窗口的断语"));
        store.setRecordField(mine, QStringLiteral("question"), QString(501, QLatin1Char('x')));
        {
            shiyuan::test::MessageBoxCatcher no(QMessageBox::No);
            QVERIFY(!ensureSavedOrDiscarded(store, &parent, mine));
            QCOMPARE(no.seen().size(), std::size_t(1));
            QCOMPARE(no.seen().front().title, QStringLiteral("保存失败"));
            QVERIFY(no.seen().front().text.startsWith(QStringLiteral("修改尚未保存：所问何事不能超过500个字符")));
            QVERIFY(!no.seen().front().text.contains(QStringLiteral("磁盘")));
        }
        // Answering No refuses the close and leaves the edit staged, so the user can still mend
        // it.
        QVERIFY(store.hasPendingEdits(mine));
        {
            shiyuan::test::MessageBoxCatcher yes(QMessageBox::Yes);
            QVERIFY(ensureSavedOrDiscarded(store, &parent, mine));
            QCOMPARE(yes.seen().size(), std::size_t(1));
        }
        // After Yes nothing is pending: the first case shows the question from addCase again, and
        // the other case's judgment has been kept.
        QVERIFY(!store.hasPendingEdits());
        QCOMPARE(store.record(mine).value("question").toString(), QStringLiteral("问"));
        QCOMPARE(store.record(other).value("judgment").toString(), QStringLiteral("另一窗口的断语"));

        // Only another case's edits wait: this window goes without a question.
        store.setRecordField(other, QStringLiteral("question"), QString(501, QLatin1Char('x')));
        shiyuan::test::MessageBoxCatcher none;
        QVERIFY(ensureSavedOrDiscarded(store, &parent, mine));
        QVERIFY(none.seen().empty());
        QVERIFY(store.hasPendingEdits(other));
    }

    void castLineIsAnnouncedAfterOneTurn()
    {
        QWidget window;
        auto* child = new QWidget(&window);
        window.show();
        platform::clearAccessibleNotices();
        announceCastLine(child, lines({7, 8, 9, 6, 7, 9}), false);
        // The call itself announces nothing; the notice appears only once the event loop runs.
        QVERIFY(platform::announcedTexts().empty());
        QTRY_COMPARE(platform::announcedTexts().size(), std::size_t(1));
        const platform::AccessibleNotice& notice = platform::accessibleNotices().back();
        // Values run from the bottom up, so the last of the six, 9, is the top line and is told as
        // 上爻老阳. The notice is raised on the window, not on the child that was passed in.
        QCOMPARE(notice.text, QStringLiteral("上爻老阳"));
        QVERIFY(notice.assertive);
        QCOMPARE(notice.source.data(), &window);

        // None of the next four calls may add a notice: one has the last argument set, one has no
        // lines, one names a hidden widget, and one names a widget deleted before the event loop
        // runs.
        announceCastLine(child, lines({7, 7, 8}), true);
        announceCastLine(child, QJsonArray(), false);
        child->hide();
        announceCastLine(child, lines({7}), false);
        auto* gone = new QWidget(&window);
        announceCastLine(gone, lines({8}), false);
        delete gone;
        // Waiting runs the event loop, so a notice that was wrongly queued would arrive before the
        // count is compared.
        QTest::qWait(20);
        QCOMPARE(platform::announcedTexts().size(), std::size_t(1));
    }
};

SHIYUAN_TEST(SaveCheckTest)
#include "SaveCheckTest.moc"
