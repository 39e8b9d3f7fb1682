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
// program whenever it holds here.
class ChartMemoryTest : public QObject {
    Q_OBJECT

private slots:
    void chartRecordsCostLittleMemory()
    {
        QTemporaryDir folder;
        const QString file = folder.filePath("charts.syq");
        backupfix::writeChartBackup(file, 400000);
        const backupfix::ChildRead read = backupfix::readInChildProcess(file);
        QVERIFY2(read.succeeded, "the read failed");
        const double grown = read.peakMb - read.startMb;
        QVERIFY2(grown < 120, qPrintable(QStringLiteral("grew by %1 MB").arg(grown)));
    }
};

SHIYUAN_TEST(ChartMemoryTest)
#include "ChartMemoryTest.moc"
