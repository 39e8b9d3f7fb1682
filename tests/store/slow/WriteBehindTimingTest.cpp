#include "store/CipherDriver.h"
#include "store/Store.h"
#include "support/TestRegistry.h"

#include <QElapsedTimer>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <memory>

// Real timers and the event loop: a burst of typing is written 700 ms after
// the last edit, and never later than 2000 ms after the first unsaved one.
class WriteBehindTimingTest : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<QTemporaryDir> temp;
    std::unique_ptr<Store> store;
    QList<qint64> editTimes;
    QList<qint64> flushTimes;
    QElapsedTimer clock;

    void editEvery(int intervalMs, int count)
    {
        for (int i = 0; i < count; ++i) {
            store->setRecordField("r1", "question", QString("问%1").arg(i));
            editTimes.append(clock.elapsed());
            QTest::qWait(intervalMs);
        }
    }

    // Every write must come when the rule says, measured from the edits the
    // test really made (a busy machine stretches the typing, not the rule):
    // 700 ms after the last edit before it, or 2000 ms after the first edit it
    // carries, whichever is earlier. Late timers get some slack, early ones none.
    void verifyWritesFollowTheRule() const
    {
        QVERIFY(!flushTimes.isEmpty());
        QVERIFY2(editTimes.last() <= flushTimes.last(), "an edit was left unsaved");
        qint64 previous = -1;
        for (const qint64 flush : flushTimes) {
            qint64 first = -1;
            qint64 last = -1;
            for (const qint64 edit : editTimes) {
                if (edit > previous && edit <= flush) {
                    first = first < 0 ? edit : first;
                    last = edit;
                }
            }
            QVERIFY2(first >= 0, qPrintable(QString("a write at %1 ms carried no edit").arg(flush)));
            const qint64 expected = std::min(first + 2000, last + 700);
            QVERIFY2(flush >= expected - 5 && flush <= expected + 250,
                     qPrintable(QString("write at %1 ms, expected %2 ms").arg(flush).arg(expected)));
            previous = flush;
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
        editTimes.clear();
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
        editEvery(100, 10); // about one second of typing, then a pause
        QTRY_COMPARE_WITH_TIMEOUT(flushTimes.size(), 1, 3000);
        QTest::qWait(1000);
        QCOMPARE(flushTimes.size(), 1);
        verifyWritesFollowTheRule();
        QCOMPARE(store->storedRecord("r1").value("question").toString(), QString("问9"));
    }

    void steadyTypingIsWrittenEveryTwoSeconds()
    {
        editEvery(100, 50); // about five seconds of typing
        QTest::qWait(1500);
        QVERIFY(flushTimes.size() >= 3);
        verifyWritesFollowTheRule();
        QCOMPARE(store->storedRecord("r1").value("question").toString(), QString("问49"));
    }
};

SHIYUAN_TEST(WriteBehindTimingTest)
#include "WriteBehindTimingTest.moc"
