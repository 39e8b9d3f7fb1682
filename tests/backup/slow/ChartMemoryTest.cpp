#include "BackupFixture.h"

#include "backup/PortableBackup.h"
#include "support/TestRegistry.h"

#include <QFile>
#include <QTest>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

double residentMb()
{
    QFile statm("/proc/self/statm");
    if (!statm.open(QIODevice::ReadOnly))
        return 0;
    const QList<QByteArray> fields = statm.readAll().split(' ');
    return fields.size() > 1 ? double(fields.at(1).toLongLong()) * double(::sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0) : 0;
}

} // namespace

// The check of a backup keeps of each eight-characters or tarot record only its id, its
// parent's and its kind, as it keeps 16-byte ids of folders and cases: reading 400,000 minimal
// chart records grows a process by tens of megabytes, not by hundreds (their texts in maps took
// about 650 bytes a record). Measured in a child process of its own, whose growth is the read's.
class ChartMemoryTest : public QObject {
    Q_OBJECT

private slots:
    void chartRecordsCostLittleMemory()
    {
#if defined(__SANITIZE_ADDRESS__)
        QSKIP("the address sanitizer's own bookkeeping hides the read's memory");
#endif
        QTemporaryDir folder;
        const QString file = folder.filePath("charts.syq");
        backupfix::writeChartBackup(file, 400000);
        int fds[2];
        QCOMPARE(::pipe(fds), 0);
        const pid_t child = ::fork();
        if (child == 0) {
            ::close(fds[0]);
            const double start = residentMb();
            double grown = -1;
            try {
                PortableBackup backup;
                backup.read(file);
                rusage usage{};
                ::getrusage(RUSAGE_SELF, &usage);
                grown = double(usage.ru_maxrss) / 1024.0 - start;
            } catch (...) {
            }
            (void)!::write(fds[1], &grown, sizeof grown);
            ::_exit(0);
        }
        ::close(fds[1]);
        double grown = -1;
        QCOMPARE(::read(fds[0], &grown, sizeof grown), ssize_t(sizeof grown));
        ::close(fds[0]);
        int status = 0;
        ::waitpid(child, &status, 0);
        QVERIFY2(grown >= 0, "the read failed");
        QVERIFY2(grown < 120, qPrintable(QStringLiteral("grew by %1 MB").arg(grown)));
    }
};

SHIYUAN_TEST(ChartMemoryTest)
#include "ChartMemoryTest.moc"
