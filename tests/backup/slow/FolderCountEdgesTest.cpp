#include "BackupFixture.h"
#include "BackupRoads.h"

#include "support/ErrorText.h"
#include "support/TestRegistry.h"

#include <QJsonArray>
#include <QTest>

using namespace backupfix;
using shiyuan::test::errorOf;

// A backup of more folders than the order of 262,144 folders takes in the settings' old room,
// every folder named in the folder order as the export names them: the writer writes it, the
// read takes it and the import brings every folder in. The backup is assembled straight from
// folder lines, as going through the store would take the sanitizer build many minutes.
class FolderCountEdgesTest : public QObject {
    Q_OBJECT

private slots:
    void foldersPastTheOrdersOldRoom()
    {
        // One folder past the order of 262,144 folders and the 131,072 bytes beside it.
        const qint64 folders = 262144 + 131072 / 39 + 1;
        Workspace empty;
        PortableBackup backup;
        backup.settings = exportPortable(empty.store())->settings;
        QJsonArray order;
        {
            PortableBackup::Appender lines(backup, "folders.ndjson");
            for (qint64 folder = 0; folder < folders; ++folder) {
                const QString id = QStringLiteral("00000000-0000-4000-8000-%1").arg(folder, 12, 16, QLatin1Char('0'));
                order.append(id);
                lines.add(R"({"createdAtUtc":"2024-05-01T08:30:00.000Z","id":")" + id.toLatin1()
                          + R"(","includeInStatistics":true,"name":")" + QStringLiteral("分类%1").arg(folder).toUtf8()
                          + R"(","sortMode":"time_desc","updatedAtUtc":"2024-05-01T08:30:00.000Z"})");
            }
            lines.finish();
        }
        backup.settings.insert("folderOrder", order);
        QTemporaryDir scratch;
        const QString path = scratch.filePath("folders.syq");
        Workspace target;
        QCOMPARE(errorOf([&] {
                     backup.write(path);
                     PortableBackup read;
                     read.read(path);
                     importPortable(target.store(), read, false, true, false);
                 }),
                 QString());
        QCOMPARE(folderCount(target.store()), folders);
    }
};

SHIYUAN_TEST(FolderCountEdgesTest)
#include "FolderCountEdgesTest.moc"
