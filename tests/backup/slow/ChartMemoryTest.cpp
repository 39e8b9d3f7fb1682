#include "BackupFixture.h"

#include "backup/PortableBackup.h"
#include "support/TestRegistry.h"

#include <QTest>

// The check of a backup keeps of each eight-characters or tarot record only its id, its
// parent's and its kind, as it keeps 16-byte ids of folders and cases: reading 400,000 minimal
// chart records grows a process by tens of megabytes, not by hundreds (their texts in maps took
// about 650 bytes a record). Measured in a child process of its own, whose growth is the read's.
// Under the sanitizers the child gives back what the read frees at once, as the plain program
// does; the sanitizer's shadow and its padding of each allocation stay and only make the figure
// larger (about 45 MB against 30 MB in an optimised build), so the bound holds for the plain
// program whenever it holds here. The read keeps the same bounded number of records under way
// whatever the number of its workers, so the bound holds on every machine: the read runs with
// one worker and with many, more than this machine may have.
class ChartMemoryTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QVERIFY(folder.isValid());
        backupfix::writeChartBackup(file(), 400000);
    }

    void chartRecordsCostLittleMemory_data()
    {
        QTest::addColumn<int>("workers");
        for (const int workers : {1, 2, 8, 32})
            QTest::addRow("%d workers", workers) << workers;
    }

    void chartRecordsCostLittleMemory()
    {
        QFETCH(int, workers);
        const backupfix::ChildRead read = backupfix::readInChildProcess(file(), workers);
        QVERIFY2(read.succeeded, "the read failed");
        const double grown = read.peakMb - read.startMb;
        // The figure is printed when the bound holds too: it is what the bound is measured against.
        qInfo("grew by %.1f MB", grown);
        QVERIFY2(grown < 120, qPrintable(QStringLiteral("grew by %1 MB").arg(grown)));
    }

private:
    QString file() const { return folder.filePath("charts.syq"); }

    QTemporaryDir folder;
};

SHIYUAN_TEST(ChartMemoryTest)
#include "ChartMemoryTest.moc"
