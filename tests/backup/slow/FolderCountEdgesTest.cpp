#include "BackupFixture.h"
#include "BackupRoads.h"

#include "support/ErrorText.h"
#include "support/TestRegistry.h"

#include <QTest>

using namespace backupfix;
using shiyuan::test::errorOf;

// A library of more folders than the order of 262,144 takes in the settings' old room: the
// export writes every folder's id into the folder order, and the file reads and imports, with
// the settings and without; what was imported is written, read and imported again.
class FolderCountEdgesTest : public QObject {
    Q_OBJECT

private slots:
    void foldersAroundTheOrdersOldRoom()
    {
        struct Row {
            const char* name;
            qint64 folders;
            bool settings;
        };
        const QList<Row> rows{
            {"262,144 folders, each in the settings' folder order", 262144, true},
            {"270,000 folders, with the settings", 270000, true},
            {"270,000 folders, without the settings", 270000, false},
        };
        QTemporaryDir scratch;
        for (const Row& row : rows) {
            Workspace source;
            addFolders(source.store(), row.folders);
            const QString path = scratch.filePath("folders.syq");
            Workspace target;
            QCOMPARE(errorOf([&] {
                         exportAsUser(source.store(), path, row.settings);
                         importAsUser(target.store(), path);
                     }) + " | " + row.name,
                     QStringLiteral(" | ") + row.name);
            QCOMPARE(folderCount(target.store()), row.folders);
            Workspace next;
            QCOMPARE(errorOf([&] {
                         exportAsUser(target.store(), path);
                         importAsUser(next.store(), path);
                     }) + " | " + row.name,
                     QStringLiteral(" | ") + row.name);
            QCOMPARE(folderCount(next.store()), row.folders);
        }
    }
};

SHIYUAN_TEST(FolderCountEdgesTest)
#include "FolderCountEdgesTest.moc"
