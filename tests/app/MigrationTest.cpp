/*
 * Runs app::migrateToRoaming and app::rejectLinkedPath on real folder trees inside one temporary
 * directory. Before every test run init() picks unused old and root paths; a test then builds its
 * starting state with fillOldFolder or writeFile, calls the migration and reads the files back.
 * Two traces tell the states apart: the migrated-to-roaming marker in the old folder means its
 * content is already copied, and PreviousVersion under the data root is the old folder after its
 * move. Unfinished copies lie under app::migrationStagingRoot, and writeStagingCopy imitates the
 * owner note they carry.
 */
#include "app/DataRoot.h"
#include "app/Migration.h"
#include "support/TestRegistry.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLockFile>
#include <QTemporaryDir>
#include <QTest>
#include <QUuid>

#include <sys/stat.h>

namespace {

// A failed QVERIFY or QCOMPARE returns only from this helper: the failure is recorded, but the
// calling test runs on.
void writeFile(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    QCOMPARE(file.write(bytes), bytes.size());
}

// A missing file reads as empty, so comparing with non-empty bytes also proves that the file
// exists. For files that are meant to be empty, such as .keep, the tests ask QFileInfo::exists
// instead.
QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// An old data folder as the earlier version left it.
void fillOldFolder(const QString& old)
{
    // Each entry is a separate case for the copy: a nested file, a lock file, a hidden name, an
    // empty hidden file and a folder with nothing in it.
    writeFile(old + "/account-control.json", R"({"active":"guest"})");
    writeFile(old + "/profiles/guest/workspace.sqlite", QByteArray(3000, 'w'));
    writeFile(old + "/profiles/guest/workspace.lock", "12345");
    writeFile(old + "/.hidden-settings", "hidden");
    writeFile(old + "/profiles/guest/backups/.keep", "");
    QDir().mkpath(old + "/empty-folder");
}

QString messageOf(const std::exception& error)
{
    return QString::fromUtf8(error.what());
}

void writeStagingCopy(const QString& copy, const QString& old, const QString& root)
{
    // The note ties a staging copy to one pair of folders. absoluteFilePath() works on the path
    // alone, so it also gives an answer while the data root does not exist yet.
    QJsonObject owner{{"application", "com.vemu.pelorin"},
                      {"source", QFileInfo(old).absoluteFilePath()},
                      {"destination", QFileInfo(root).absoluteFilePath()}};
    writeFile(copy + "/.migration-owner", QJsonDocument(owner).toJson());
}

} // namespace

class MigrationTest : public QObject {
    Q_OBJECT

    QTemporaryDir temp;
    // Both paths are replaced before every run, while temp and all that earlier runs left in it
    // stay for the whole class. Any extra folder made directly in temp therefore needs a unique
    // name.
    QString old;
    QString root;

private slots:
    // Qt Test calls this before each test function and each data row. Only the parent of the old
    // folder is created; old and root themselves must be absent, because their existence decides
    // what the migration does.
    void init()
    {
        QVERIFY(temp.isValid());
        const QString base = temp.path() + "/" + QUuid::createUuid().toString(QUuid::WithoutBraces);
        old = base + "/local/ShiyuanDesktopPreview";
        root = base + "/roaming/vemu/Shiyuan";
        QDir().mkpath(base + "/local");
    }

    void nothingToMigrate_data()
    {
        QTest::addColumn<bool>("oldExists");
        QTest::addColumn<bool>("oldHasAccount");
        QTest::addColumn<bool>("rootExists");
        QTest::newRow("no old folder") << false << false << false;
        QTest::newRow("old folder without account file") << true << false << false;
        // An account file in the old folder is not enough to start a copy: a data root that is
        // already there, here even an empty one, stops it when the old folder has no marker.
        QTest::newRow("data root already present") << true << true << true;
    }

    void nothingToMigrate()
    {
        QFETCH(bool, oldExists);
        QFETCH(bool, oldHasAccount);
        QFETCH(bool, rootExists);
        if (oldExists) {
            writeFile(old + "/notes.txt", "old");
        }
        if (oldHasAccount) {
            writeFile(old + "/account-control.json", "{}");
        }
        if (rootExists) {
            QDir().mkpath(root);
        }
        const auto outcome = app::migrateToRoaming(old, root);
        QVERIFY(outcome.warning.isEmpty());
        // Comparing with the row's flags, not with true, also shows that the call creates no data
        // root when there is nothing to copy.
        QCOMPARE(QFileInfo::exists(root), rootExists);
        QVERIFY(!QFileInfo::exists(root + "/PreviousVersion"));
        QCOMPARE(QFileInfo::exists(old), oldExists);
        QVERIFY(!QFileInfo::exists(old + "/migrated-to-roaming"));
    }

    void copyPendingMovesEverythingButLockFiles()
    {
        fillOldFolder(old);
        const auto outcome = app::migrateToRoaming(old, root);
        QVERIFY2(outcome.warning.isEmpty(), qPrintable(outcome.warning));

        QCOMPARE(readFile(root + "/account-control.json"), QByteArray(R"({"active":"guest"})"));
        QCOMPARE(readFile(root + "/profiles/guest/workspace.sqlite"), QByteArray(3000, 'w'));
        QCOMPARE(readFile(root + "/.hidden-settings"), QByteArray("hidden"));
        QVERIFY(QFileInfo::exists(root + "/profiles/guest/backups/.keep"));
        QVERIFY(QFileInfo(root + "/empty-folder").isDir());
        // The lock file stays out of the new data root, yet it is found again in PreviousVersion
        // below, because the old folder is moved there whole and not filtered.
        QVERIFY(!QFileInfo::exists(root + "/profiles/guest/workspace.lock"));
        // The owner note describes a staging copy and must be gone once that copy has become the
        // data root.
        QVERIFY(!QFileInfo::exists(root + "/.migration-owner"));

        // The old folder is retired untouched apart from its marker.
        QVERIFY(!QFileInfo::exists(old));
        const QString retired = root + "/PreviousVersion";
        QCOMPARE(readFile(retired + "/migrated-to-roaming"), QByteArray("1\n"));
        QCOMPARE(readFile(retired + "/profiles/guest/workspace.lock"), QByteArray("12345"));
        QVERIFY(!QFileInfo::exists(retired + "/account-control.lock"));
        QVERIFY(!QFileInfo::exists(app::migrationStagingRoot(root)));

        // A second start finds everything done.
        QVERIFY(app::migrateToRoaming(old, root).warning.isEmpty());
        // The repeated call must neither fail on the missing old folder nor disturb the one
        // already retired.
        QVERIFY(QFileInfo(retired).isDir());
    }

    void retirementPendingOnlyMovesTheOldFolder()
    {
        fillOldFolder(old);
        writeFile(old + "/migrated-to-roaming", "1\n");
        // The two account files differ on purpose: "new" must survive in the data root and "guest"
        // must arrive in PreviousVersion. The absent .hidden-settings then proves that nothing was
        // copied a second time.
        writeFile(root + "/account-control.json", R"({"active":"new"})");
        QVERIFY(app::migrateToRoaming(old, root).warning.isEmpty());
        QVERIFY(!QFileInfo::exists(old));
        QCOMPARE(readFile(root + "/PreviousVersion/account-control.json"), QByteArray(R"({"active":"guest"})"));
        QCOMPARE(readFile(root + "/account-control.json"), QByteArray(R"({"active":"new"})"));
        QVERIFY(!QFileInfo::exists(root + "/.hidden-settings"));
    }

    void runningOldVersionStopsTheStart_data()
    {
        QTest::addColumn<bool>("copied");
        QTest::addColumn<QString>("message");
        // The same held lock gives a different message at each stage, so the rows also show which
        // stage refused.
        QTest::newRow("copy pending") << false << "请先关闭旧版蓍苑，再启动安装版。账号和资料保持不变。";
        QTest::newRow("retirement pending") << true << "请先关闭旧版蓍苑，再完成资料迁移。";
    }

    void runningOldVersionStopsTheStart()
    {
        QFETCH(bool, copied);
        QFETCH(QString, message);
        fillOldFolder(old);
        if (copied) {
            writeFile(old + "/migrated-to-roaming", "1\n");
            writeFile(root + "/account-control.json", "{}");
        }
        // The lock object lives until the function returns, so it is held during the whole call.
        // tryLock(0) does not wait; the file is new here and must be free.
        QLockFile oldVersion(old + "/account-control.lock");
        QVERIFY(oldVersion.tryLock(0));
        try {
            app::migrateToRoaming(old, root);
            QFAIL("the migration ran while the old version held its lock");
        } catch (const std::runtime_error& error) {
            QCOMPARE(messageOf(error), message);
        }
        // In the "copy pending" row the refusal has to come before a data root is created; in the
        // other row the root exists because the setup wrote it.
        QCOMPARE(QFileInfo::exists(root), copied);
        QVERIFY(QFileInfo(old + "/account-control.json").isFile());
        // Only the "copy pending" row tests the staging folder, since a true copied satisfies the
        // condition by itself.
        QVERIFY(!QFileInfo::exists(app::migrationStagingRoot(root)) || copied);
    }

    void linkInsideTheOldTreeIsRefused()
    {
        fillOldFolder(old);
        const QString outside = temp.path() + "/outside-" + QUuid::createUuid().toString(QUuid::WithoutBraces);
        writeFile(outside + "/secret", "secret");
        // The link points to a folder outside the old tree, so following it would bring foreign
        // files into the data root.
        QVERIFY(QFile::link(outside, old + "/profiles/linked"));
        try {
            app::migrateToRoaming(old, root);
            QFAIL("a linked entry was copied");
        } catch (const std::runtime_error& error) {
            QCOMPARE(messageOf(error), QString("资料目录不能使用链接，原资料已保留。"));
        }
        // With neither a data root nor a marker, the refused run leaves the old folder still
        // waiting to be copied.
        QVERIFY(!QFileInfo::exists(root));
        QVERIFY(!QFileInfo::exists(old + "/migrated-to-roaming"));
    }

    void linkedDataRootIsRefusedButALinkedAncestorIsNot()
    {
        fillOldFolder(old);
        const QString real = temp.path() + "/real-" + QUuid::createUuid().toString(QUuid::WithoutBraces);
        QDir().mkpath(real);
        // The data root itself is a link: refused.
        QDir().mkpath(QFileInfo(root).absolutePath());
        // QFile::link does not create parent folders, hence the mkpath before it. The later
        // QFile::remove deletes just the link and leaves the folder it points to.
        QVERIFY(QFile::link(real, root));
        QVERIFY_THROWS_EXCEPTION(std::runtime_error, app::migrateToRoaming(old, root));
        QVERIFY(QFile::remove(root));

        // A folder above the data root is a link (like a linked home folder): fine.
        const QString home = temp.path() + "/home-" + QUuid::createUuid().toString(QUuid::WithoutBraces);
        QVERIFY(QFile::link(real, home));
        const QString linkedRoot = home + "/vemu/Shiyuan";
        // This run uses the same old folder, so it can succeed only if the refused run above left
        // that folder in place. Reading through real then shows that the files landed behind the
        // link.
        QVERIFY(app::migrateToRoaming(old, linkedRoot).warning.isEmpty());
        QVERIFY(QFileInfo(real + "/vemu/Shiyuan/account-control.json").isFile());
    }

    void rejectLinkedPathChecksOnlyUpToItsLimit()
    {
        const QString real = temp.path() + "/r-" + QUuid::createUuid().toString(QUuid::WithoutBraces);
        QDir().mkpath(real + "/inner/deep");
        const QString link = temp.path() + "/l-" + QUuid::createUuid().toString(QUuid::WithoutBraces);
        QVERIFY(QFile::link(real, link));
        // These two calls pass by not throwing. Without a limit, a link further up the path is
        // accepted; with link/inner as the limit, the check ends below the link.
        app::rejectLinkedPath(link + "/inner/deep");
        app::rejectLinkedPath(link + "/inner/deep", link + "/inner");
        QVERIFY_THROWS_EXCEPTION(std::runtime_error, app::rejectLinkedPath(link));
        // The limit itself is checked too: the path is the same as above, but the limit is now the
        // link, and the call throws.
        QVERIFY_THROWS_EXCEPTION(std::runtime_error, app::rejectLinkedPath(link + "/inner/deep", link));
    }

    void crashLeftoversAreRemovedOnlyWhenTheyAreDuplicates()
    {
        // A completed migration whose old folder is already retired.
        fillOldFolder(old);
        QVERIFY(app::migrateToRoaming(old, root).warning.isEmpty());
        const QString staging = app::migrationStagingRoot(root);
        const QString retired = root + "/PreviousVersion";

        // A duplicate need not be complete: it holds two of the old files, both equal to those in
        // PreviousVersion, and that is enough for its removal.
        const QString duplicate = staging + "/" + QUuid::createUuid().toString(QUuid::WithoutBraces);
        writeStagingCopy(duplicate, old, root);
        writeFile(duplicate + "/account-control.json", readFile(retired + "/account-control.json"));
        writeFile(duplicate + "/profiles/guest/workspace.sqlite", QByteArray(3000, 'w'));

        const QString different = staging + "/" + QUuid::createUuid().toString(QUuid::WithoutBraces);
        writeStagingCopy(different, old, root);
        // This file has the same 3000 bytes in length as the retired one, so only a comparison of
        // content can tell that it holds something else.
        writeFile(different + "/profiles/guest/workspace.sqlite", QByteArray(3000, 'x'));

        // Its data equals the retired file, but it has no owner note, so it must stay. The next
        // copy has the note but no UUID as its name, and stays as well.
        const QString foreign = staging + "/" + QUuid::createUuid().toString(QUuid::WithoutBraces);
        writeFile(foreign + "/account-control.json", readFile(retired + "/account-control.json"));

        const QString oddName = staging + "/not-a-uuid";
        writeStagingCopy(oddName, old, root);

        QVERIFY(app::migrateToRoaming(old, root).warning.isEmpty());
        QVERIFY(!QFileInfo::exists(duplicate));
        QCOMPARE(readFile(different + "/profiles/guest/workspace.sqlite"), QByteArray(3000, 'x'));
        QVERIFY(QFileInfo::exists(foreign + "/account-control.json"));
        QVERIFY(QFileInfo::exists(oddName + "/.migration-owner"));
        QVERIFY(QFileInfo(staging).isDir());
    }

    void failedCopyLeavesItsStagingCopyUntilADuplicate()
    {
        // An interrupted first attempt left a partial copy, then the user
        // retried successfully: the partial copy equals old data and goes.
        fillOldFolder(old);
        const QString staging = app::migrationStagingRoot(root);
        const QString partial = staging + "/" + QUuid::createUuid().toString(QUuid::WithoutBraces);
        writeStagingCopy(partial, old, root);
        writeFile(partial + "/account-control.json", R"({"active":"guest"})");
        // One call does both jobs: it migrates the old folder and removes the partial copy, after
        // which the empty staging folder goes too.
        QVERIFY(app::migrateToRoaming(old, root).warning.isEmpty());
        QVERIFY(!QFileInfo::exists(partial));
        QVERIFY(!QFileInfo::exists(staging));
    }

    void failedRetirementDoesNotBlockLaterStarts()
    {
        struct stat tmpInfo {};
        struct stat shmInfo {};
        // Moving a folder by rename fails with EXDEV between file systems. The test needs two
        // different device numbers to provoke that, and is skipped where /dev/shm is missing or on
        // the same device.
        if (::stat("/dev/shm", &shmInfo) != 0 || ::stat(QFile::encodeName(temp.path()).constData(), &tmpInfo) != 0
            || shmInfo.st_dev == tmpInfo.st_dev) {
            QSKIP("needs a second file system at /dev/shm");
        }
        QTemporaryDir otherVolume(QStringLiteral("/dev/shm/shiyuan-test-XXXXXX"));
        QVERIFY(otherVolume.isValid());
        const QString farOld = otherVolume.path() + "/ShiyuanDesktopPreview";
        fillOldFolder(farOld);

        // The first start copies the data and then fails to move the old folder; the second finds
        // the copy done and fails at the move again. Both must return a warning instead of
        // throwing, with the new data root usable.
        for (int start = 0; start < 2; ++start) {
            const auto outcome = app::migrateToRoaming(farOld, root);
            QVERIFY(outcome.warning.contains("PreviousVersion"));
            QVERIFY2(outcome.warning.contains(QString::fromLocal8Bit(std::strerror(EXDEV))),
                     qPrintable(outcome.warning));
            QCOMPARE(readFile(root + "/account-control.json"), QByteArray(R"({"active":"guest"})"));
            QCOMPARE(readFile(farOld + "/migrated-to-roaming"), QByteArray("1\n"));
            QVERIFY(!QFileInfo::exists(root + "/PreviousVersion"));
        }
    }
};

// The moc include after this line is needed because the Q_OBJECT class is defined in a .cpp file.
SHIYUAN_TEST(MigrationTest)
#include "MigrationTest.moc"
