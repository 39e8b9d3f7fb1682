#include "casting/SaveCheck.h"
#include "engine/ChartEngine.h"
#include "platform/Announcement.h"
#include "store/CipherDriver.h"
#include "store/Store.h"
#include "support/TestRegistry.h"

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
    BoxWatcher()
    {
        connect(&poll, &QTimer::timeout, this, [this] {
            if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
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
    void initTestCase() { store::registerWorkspaceDrivers(); }

    // A question too long to store stays staged: the flush fails until it is
    // shortened.
    void failedFlushShowsOneBoxAndRefuses()
    {
        QTemporaryDir folder;
        Store store(folder.path(), nullptr, QByteArray());
        const QString folderId = store.addFolder(QStringLiteral("测试"));
        const QJsonObject snapshot = engine::computeChart(
                QJsonObject{{"time", "2024-01-01T12:00:00"}, {"lines", QJsonArray{7, 7, 7, 7, 7, 9}}});
        const QString recordId = store.addRecord(
                QJsonObject{{"question", "问"}, {"folder", folderId}, {"snapshot", snapshot}}, QString(), QString(),
                false, QString());
        QWidget parent;
        BoxWatcher watcher;
        QVERIFY(ensureSavedBeforeClose(store, &parent));
        QVERIFY(watcher.boxes.isEmpty());

        store.setRecordField(recordId, QStringLiteral("question"), QString(501, QLatin1Char('x')));
        QVERIFY(!ensureSavedBeforeClose(store, &parent));
        QCOMPARE(watcher.boxes.size(), 1);
        QCOMPARE(watcher.icons, QList<QMessageBox::Icon>{QMessageBox::Critical});
        QVERIFY(watcher.boxes.first().startsWith(
                QStringLiteral("保存失败|修改尚未保存。请检查磁盘空间和文件夹权限，保存成功后再关闭。\n")));
        QVERIFY(watcher.boxes.first().endsWith(store.lastError()));
        QVERIFY(!store.lastError().isEmpty());

        store.setRecordField(recordId, QStringLiteral("question"), QStringLiteral("短问"));
        QVERIFY(ensureSavedBeforeClose(store, &parent));
        QCOMPARE(watcher.boxes.size(), 1);
        QCOMPARE(store.record(recordId).value("question").toString(), QStringLiteral("短问"));
    }

    void castLineIsAnnouncedAfterOneTurn()
    {
        QWidget window;
        auto* child = new QWidget(&window);
        window.show();
        platform::clearAccessibleNotices();
        announceCastLine(child, lines({7, 8, 9, 6, 7, 9}), false);
        QVERIFY(platform::announcedTexts().empty());
        QTRY_COMPARE(platform::announcedTexts().size(), std::size_t(1));
        const platform::AccessibleNotice& notice = platform::accessibleNotices().back();
        QCOMPARE(notice.text, QStringLiteral("上爻老阳"));
        QVERIFY(notice.assertive);
        QCOMPARE(notice.source.data(), &window);

        announceCastLine(child, lines({7, 7, 8}), true);
        announceCastLine(child, QJsonArray(), false);
        child->hide();
        announceCastLine(child, lines({7}), false);
        auto* gone = new QWidget(&window);
        announceCastLine(gone, lines({8}), false);
        delete gone;
        QTest::qWait(20);
        QCOMPARE(platform::announcedTexts().size(), std::size_t(1));
    }
};

SHIYUAN_TEST(SaveCheckTest)
#include "SaveCheckTest.moc"
