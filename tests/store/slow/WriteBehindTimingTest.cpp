#include "store/CipherDriver.h"
#include "store/Store.h"
#include "support/TestRegistry.h"

#include <QElapsedTimer>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

// Real timers and the event loop: a burst of typing is written 700 ms after
// the last edit, and never later than 2000 ms after the first unsaved one.
class WriteBehindTimingTest : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<QTemporaryDir> temp;
    std::unique_ptr<Store> store;
    QList<qint64> flushTimes;
    QElapsedTimer clock;

    void editEvery(int intervalMs, int count)
    {
        for (int i = 0; i < count; ++i) {
            store->setRecordField("r1", "question", QString("问%1").arg(i));
            QTest::qWait(intervalMs);
        }
    }

private slots:
    void initTestCase()
    {
        store::registerWorkspaceDrivers();
    }

    void init()
    {
        temp = std::make_unique<QTemporaryDir>();
        store = std::make_unique<Store>(QFileInfo(temp->path()).canonicalFilePath(), nullptr, QByteArray());
        store->transact([this] {
            store->execute("INSERT INTO folders(id,name,payload) VALUES('f1','A','{}')");
            store->execute(R"(INSERT INTO records(id,folder,payload) VALUES('r1','f1','{"question":""}'))");
        }, false);
        flushTimes.clear();
        connect(store.get(), &Store::saveStateChanged, this, [this](bool saved) {
            if (saved) {
                flushTimes.append(clock.elapsed());
            }
        });
        clock.start();
    }

    void cleanup()
    {
        store.reset();
    }

    void aPauseWritesTheBurst()
    {
        editEvery(100, 10); // last edit at about 900 ms
        QTRY_COMPARE_WITH_TIMEOUT(flushTimes.size(), 1, 3000);
        QVERIFY2(flushTimes.at(0) >= 1590 && flushTimes.at(0) <= 1900, qPrintable(QString::number(flushTimes.at(0))));
        QTest::qWait(1000);
        QCOMPARE(flushTimes.size(), 1);
        QCOMPARE(store->storedRecord("r1").value("question").toString(), QString("问9"));
    }

    void steadyTypingIsWrittenEveryTwoSeconds()
    {
        editEvery(100, 50); // five seconds of typing
        QTRY_VERIFY_WITH_TIMEOUT(flushTimes.size() >= 3, 3000);
        QTest::qWait(1000);
        QCOMPARE(flushTimes.size(), 3);
        QVERIFY2(flushTimes.at(0) >= 1990 && flushTimes.at(0) <= 2300, qPrintable(QString::number(flushTimes.at(0))));
        QVERIFY2(flushTimes.at(1) >= 3990 && flushTimes.at(1) <= 4500, qPrintable(QString::number(flushTimes.at(1))));
        QVERIFY2(flushTimes.at(2) >= 5550 && flushTimes.at(2) <= 6100, qPrintable(QString::number(flushTimes.at(2))));
    }
};

SHIYUAN_TEST(WriteBehindTimingTest)
#include "WriteBehindTimingTest.moc"
