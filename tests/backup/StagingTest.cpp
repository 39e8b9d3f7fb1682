#include "BackupFixture.h"

#include "backup/BackupProgress.h"
#include "backup/PortableBackup.h"
#include "backup/PortableExport.h"
#include "backup/PortableImport.h"
#include "store/CipherDriver.h"
#include "store/StagingFolder.h"
#include "support/ChildProcess.h"
#include "support/TestRegistry.h"

#include <QDir>
#include <QFileInfo>
#include <QTest>

using namespace backupfix;

namespace {

QStringList stagingFolders()
{
    return QDir(QDir::tempPath()).entryList({"shiyuan-staging-*"}, QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot);
}

// The child's routine: reads the backup file (first argument) and, when the third argument is
// "import", imports it into the workspace folder (second argument); stops while the read hashes
// the members, or when importing at the import's transaction.
int readOrImportUntilKilled(const QStringList& arguments)
{
    store::registerWorkspaceDrivers();
    const bool importing = arguments.at(2) == "import";
    BackupProgress progress;
    progress.pulse = [&] {
        if (!importing && progress.phase == BackupProgress::Phase::Hashing)
            childprocess::reached();
    };
    PortableBackup backup;
    backup.progress = &progress;
    backup.read(arguments.at(0));
    backup.progress = nullptr;
    Store store(arguments.at(1), nullptr, QByteArray());
    importPortable(store, backup, true, false, false, [&](const QString& step) {
        if (step == "transaction")
            childprocess::reached();
    });
    return 3;
}

} // namespace

SHIYUAN_TEST_CHILD(readOrImportUntilKilled)

// Staging folders hold plain copies of a backup's members while it is read or imported. A
// process killed then leaves its folder behind; the next start removes such folders, and only
// them: never one of a running process, nor anything else in the temporary folder.
class StagingTest : public QObject {
    Q_OBJECT

    QTemporaryDir temporary;
    QByteArray previousTemporary;
    Workspace source;
    QString file;

private slots:
    void initTestCase()
    {
        previousTemporary = qgetenv("TMPDIR");
        qputenv("TMPDIR", temporary.path().toLocal8Bit());
        seedSample(source.store());
        file = source.path("sample.syq");
        exportPortable(source.store())->write(file);
    }

    void cleanupTestCase()
    {
        if (previousTemporary.isNull())
            qunsetenv("TMPDIR");
        else
            qputenv("TMPDIR", previousTemporary);
    }

    void killedReadOrImportIsCleanedUpAtNextStart_data()
    {
        QTest::addColumn<bool>("importing");
        QTest::newRow("killed while reading") << false;
        QTest::newRow("killed while importing") << true;
    }
    void killedReadOrImportIsCleanedUpAtNextStart()
    {
        QFETCH(bool, importing);
        QCOMPARE(stagingFolders(), QStringList());
        Workspace target;
        target.close();
        QVERIFY(childprocess::killAtPoint("readOrImportUntilKilled",
                                          {file, target.dir(), importing ? "import" : "read"}));
        const QStringList left = stagingFolders();
        QCOMPARE(left.size(), 1);
        QVERIFY(QFileInfo::exists(QDir::tempPath() + "/" + left.at(0) + "/folders.ndjson"));

        // A backup open in this process, and folders of the same name pattern that are not
        // provably a dead process's (no lock, a link, a file) stay.
        PortableBackup open;
        open.read(file);
        const QString foreign = QDir::tempPath() + "/shiyuan-staging-foreign";
        QVERIFY(QDir().mkpath(foreign));
        writeFile(foreign + "/kept", "kept");
        const QString elsewhere = temporary.filePath("elsewhere");
        QVERIFY(QDir().mkpath(elsewhere));
        writeFile(elsewhere + "/.owner.lock", "");
        QVERIFY(QFile::link(elsewhere, QDir::tempPath() + "/shiyuan-staging-link"));
        writeFile(QDir::tempPath() + "/shiyuan-staging-file", "kept");

        QCOMPARE(store::removeStaleStagingFolders(), 1);
        QVERIFY(!stagingFolders().contains(left.at(0)));
        QVERIFY(QFileInfo::exists(open.entryPath("folders.ndjson")));
        QCOMPARE(fileBytes(foreign + "/kept"), QByteArray("kept"));
        QVERIFY(QFileInfo::exists(elsewhere + "/.owner.lock"));
        QVERIFY(QFileInfo(QDir::tempPath() + "/shiyuan-staging-link").isSymLink());
        QCOMPARE(store::removeStaleStagingFolders(), 0);
        // The open backup still works from its folder.
        open.validate();

        QVERIFY(QDir(foreign).removeRecursively());
        QVERIFY(QFile::remove(QDir::tempPath() + "/shiyuan-staging-link"));
        QVERIFY(QFile::remove(QDir::tempPath() + "/shiyuan-staging-file"));
    }
};

SHIYUAN_TEST(StagingTest)
#include "StagingTest.moc"
