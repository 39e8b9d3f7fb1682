/*
 * Tests the registry of temporary database copies in a data folder's backups directory, and the
 * list of files the user exported. A copy is recorded by its path; a later call completes the
 * kinds named to it and deletes their copies if they are unchanged. A new data folder is set up
 * before each test. The tests look at the files on disk, the registries as read back and the exact
 * text of refusals.
 */
#include "support/ErrorText.h"
#include "store/TemporaryBackups.h"
#include "support/TestRegistry.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <QTest>

#include <memory>
#include <stdexcept>

namespace {

// Both names carry the same uuid and differ in the prefix, which alone makes one an "upgrade" and
// the other a "draft".
const QString kUpgrade = "before-notes-0a1b2c3d-0000-4000-8000-00000000000a.sqlite";
const QString kDraft = "before-single-draft-0a1b2c3d-0000-4000-8000-00000000000a.sqlite";

using shiyuan::test::errorOf;

// WriteOnly truncates, so writing a path again replaces its contents, and the file is closed on
// return. A failed QVERIFY here leaves only this helper: the test is marked as failed, but the
// caller runs on.
void writeFile(const QString& path, const QByteArray& contents)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(contents);
}

} // namespace

class TemporaryBackupsTest : public QObject {
    Q_OBJECT

private:
    // Replaced before each test, which removes the folder of the test before.
    std::unique_ptr<QTemporaryDir> temp;
    QString data;
    QString backups;

private slots:
    void init()
    {
        temp = std::make_unique<QTemporaryDir>();
        // The canonical path has no links in it, so the links a test meets are those it made
        // itself.
        data = QFileInfo(temp->path()).canonicalFilePath();
        backups = data + "/backups";
        QVERIFY(QDir().mkpath(backups));
        writeFile(data + "/workspace.sqlite", "db");
    }

    // The prefix decides the kind, and several prefixes may share one: notes, groups and metadata
    // are all "upgrade". A restore copy has a time stamp and a short id in place of the uuid. An
    // empty kind means the name is not that of a temporary copy.
    void kinds_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("kind");
        const QString uuid = "0a1b2c3d-0000-4000-8000-00000000000a";
        QTest::newRow("import") << "before-syq-" + uuid + ".sqlite" << "import";
        QTest::newRow("draft") << "before-single-draft-" + uuid + ".sqlite" << "draft";
        QTest::newRow("merge") << "merged-source-" + uuid + ".sqlite" << "merge";
        QTest::newRow("notes") << "before-notes-" + uuid + ".sqlite" << "upgrade";
        QTest::newRow("groups") << "before-groups-" + uuid + ".sqlite" << "upgrade";
        QTest::newRow("metadata") << "before-metadata-" + uuid + ".sqlite" << "upgrade";
        QTest::newRow("restore") << "before-restore-20240501-083000-123-0a1b2c3d.sqlite" << "restore";
        QTest::newRow("upper-case uuid") << "before-syq-" + uuid.toUpper() + ".sqlite" << "";
        QTest::newRow("no uuid") << "before-syq-.sqlite" << "";
        QTest::newRow("other extension") << "before-syq-" + uuid + ".db" << "";
        QTest::newRow("user name") << "my.sqlite" << "";
    }

    void kinds()
    {
        QFETCH(QString, name);
        QFETCH(QString, kind);
        QCOMPARE(temporaryBackupKind(name), kind);
    }

    void completedCopiesArePrunedWhileUnchanged()
    {
        writeFile(backups + "/" + kUpgrade, "copy");
        writeFile(backups + "/" + kDraft, "draft");
        recordTemporaryBackup(backups + "/" + kUpgrade);
        recordTemporaryBackup(backups + "/" + kDraft);
        QCOMPARE(readTemporaryBackups(backups).size(), 2);
        // This takes the data folder, whereas readTemporaryBackups takes the backups folder inside
        // it. Only the kind named here is completed, so the draft keeps its entry.
        completeTemporaryBackups(data, {"upgrade"});
        QVERIFY(!QFileInfo::exists(backups + "/" + kUpgrade));
        QCOMPARE(readTemporaryBackups(backups).keys(), QStringList{kDraft});
        // The draft copy is never completed; once the user removes it the
        // entry goes, and with it the registry file and the empty folder.
        QVERIFY(QFile::remove(backups + "/" + kDraft));
        completeTemporaryBackups(data, {"upgrade"});
        QVERIFY(!QFileInfo::exists(backups));
    }

    void changedCopiesAreKeptButForgotten()
    {
        writeFile(backups + "/" + kUpgrade, "copy");
        recordTemporaryBackup(backups + "/" + kUpgrade);
        // The copy grows from 4 to 7 bytes after it was recorded and no longer matches its entry.
        // The size checked below shows that the new contents survive.
        writeFile(backups + "/" + kUpgrade, "changed");
        completeTemporaryBackups(data, {"upgrade"});
        QCOMPARE(QFile(backups + "/" + kUpgrade).size(), qint64(7));
        QVERIFY(readTemporaryBackups(backups).isEmpty());
        // The registry file goes with its last entry, while the folder stays because the changed
        // copy is still in it.
        QVERIFY(!QFileInfo::exists(backups + "/.temporary-backups"));
    }

    void invalidRegistriesStopEverything_data()
    {
        QTest::addColumn<QByteArray>("registry");
        QTest::addColumn<QString>("message");
        // Has the length of a SHA-256 in hex, so the first row is refused for its "completed" text
        // and the second for its file name.
        const QByteArray sha(64, 'a');
        QTest::newRow("completed as text") << QByteArray(R"({")" + kUpgrade.toUtf8() + R"(":{"sha256":")" + sha
                                                          + R"(","completed":"true"}})")
                                           << QString::fromUtf8("临时备份登记无效，现有资料已保留。");
        QTest::newRow("unknown name") << QByteArray(R"({"x.sqlite":{"sha256":")" + sha + R"(","completed":true}})")
                                      << QString::fromUtf8("临时备份登记无效，现有资料已保留。");
        QTest::newRow("array") << QByteArray("[]") << QString::fromUtf8("临时备份登记无效，现有资料已保留。");
        // One byte more than 1 MiB (1048576). The refusal is then that the registry cannot be
        // read, not that it is invalid.
        QTest::newRow("too big") << QByteArray(1048577, ' ') << QString::fromUtf8("无法读取临时备份登记，现有资料已保留。");
    }

    void invalidRegistriesStopEverything()
    {
        QFETCH(QByteArray, registry);
        QFETCH(QString, message);
        writeFile(backups + "/.temporary-backups", registry);
        writeFile(backups + "/" + kUpgrade, "copy");
        QCOMPARE(errorOf([&] { readTemporaryBackups(backups); }), message);
        QCOMPARE(errorOf([&] { recordTemporaryBackup(backups + "/" + kUpgrade); }), message);
        // Unlike the two calls above, completing does not throw on a bad registry. It must leave
        // both the copy and the registry's bytes as they are, since nothing tells which copies may
        // go.
        completeTemporaryBackups(data, {"upgrade"});
        QVERIFY(QFileInfo::exists(backups + "/" + kUpgrade));
        QFile file(backups + "/.temporary-backups");
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), registry);
    }

    void temporaryCopiesNeedABackupsFolderAndAKind()
    {
        // The first file has a proper name but lies beside the backups folder; the second lies
        // inside it but its name has no kind. Both get the same refusal.
        writeFile(data + "/" + kUpgrade, "copy");
        QCOMPARE(errorOf([&] { recordTemporaryBackup(data + "/" + kUpgrade); }), QString::fromUtf8("临时备份位置无效。"));
        writeFile(backups + "/before-syq-1.sqlite", "copy");
        QCOMPARE(errorOf([&] { recordTemporaryBackup(backups + "/before-syq-1.sqlite"); }),
                QString::fromUtf8("临时备份位置无效。"));
    }

    void userExportsAreProtected()
    {
        writeFile(backups + "/" + kUpgrade, "copy");
        recordTemporaryBackup(backups + "/" + kUpgrade);
        // Exporting under that name takes it out of the registry.
        registerUserExport(backups + "/" + kUpgrade.toUpper());
        QVERIFY(readTemporaryBackups(backups).isEmpty());
        writeFile(backups + "/" + kUpgrade.toUpper(), "export");
        QCOMPARE(readUserExports(data), QStringList{kUpgrade.toUpper()});
        // While the export is listed, recording a copy under its name in another case is refused,
        // so a later completion cannot delete the user's file.
        QCOMPARE(errorOf([&] { recordTemporaryBackup(backups + "/" + kUpgrade); }),
                QString::fromUtf8("临时备份位置已有用户导出文件，现有文件已保留。"));
        // The list's own file name is refused as an export target, again in whatever case it is
        // written.
        QCOMPARE(errorOf([&] { registerUserExport(backups + "/.User-Exports"); }),
                QString::fromUtf8("请选择备份登记文件以外的文件名。"));
        // A vanished export simply drops out of the list.
        QVERIFY(QFile::remove(backups + "/" + kUpgrade.toUpper()));
        QCOMPARE(readUserExports(data), QStringList());
    }

    void userExportListsMustHoldPlainNames_data()
    {
        // The rows are well-formed JSON, so it is their content that is refused: names that are
        // empty or lead to another folder, an entry that is no string, and a top level that is no
        // array.
        QTest::addColumn<QByteArray>("list");
        QTest::newRow("empty name") << QByteArray(R"([""])");
        QTest::newRow("dot dot") << QByteArray(R"([".."])");
        QTest::newRow("slash") << QByteArray(R"(["a/b"])");
        QTest::newRow("backslash") << QByteArray(R"(["a\\b"])");
        QTest::newRow("number") << QByteArray("[1]");
        QTest::newRow("object") << QByteArray("{}");
    }

    void userExportListsMustHoldPlainNames()
    {
        QFETCH(QByteArray, list);
        writeFile(backups + "/.user-exports", list);
        QCOMPARE(errorOf([&] { readUserExports(data); }), QString::fromUtf8("用户备份登记无效。"));
    }

    void migrationMarkersOfThisProgramAreReleased()
    {
        writeFile(data + "/.migration-owner", R"({"application":"com.vemu.pelorin"})");
        QVERIFY(QDir().mkpath(data + "/elsewhere"));
        writeFile(data + "/elsewhere/.migration-owner", R"({"application":"other"})");
        // One export reaches both markers, the one beside it and the one in the folder above. Only
        // the marker naming this program is removed.
        registerUserExport(data + "/elsewhere/export.sqlite");
        QVERIFY(!QFileInfo::exists(data + "/.migration-owner"));
        QVERIFY(QFileInfo::exists(data + "/elsewhere/.migration-owner"));
    }

    void linksAboveTheDataFolderAreTheUsersOwn()
    {
        // A data folder below a linked folder (a linked home folder, say) works as any other;
        // a link from the data folder down is still refused.
        QVERIFY(QDir().mkpath(data + "/real/profile/backups"));
        QVERIFY(QFile::link(data + "/real", data + "/home"));
        // Here the link is "home", a folder above the profile; the profile and its backups folder
        // are real ones.
        const QString profile = data + "/home/profile";
        writeFile(profile + "/workspace.sqlite", "db");
        writeFile(profile + "/backups/" + kUpgrade, "copy");
        recordTemporaryBackup(profile + "/backups/" + kUpgrade);
        QCOMPARE(readUserExports(profile), QStringList());
        completeTemporaryBackups(profile, {"upgrade"});
        QVERIFY(!QFileInfo::exists(profile + "/backups/" + kUpgrade));

        QVERIFY(QDir().mkpath(data + "/real/elsewhere"));
        // The real folder has to go first, as QFile::link does not replace an existing name. Now
        // the backups folder itself is the link, and recording is refused.
        QVERIFY(QDir(data + "/real/profile/backups").removeRecursively());
        QVERIFY(QFile::link(data + "/real/elsewhere", data + "/real/profile/backups"));
        writeFile(profile + "/backups/" + kUpgrade, "copy");
        QCOMPARE(errorOf([&] { recordTemporaryBackup(profile + "/backups/" + kUpgrade); }),
                QString::fromUtf8("临时备份目录不能使用链接。"));
    }

    void linkedFoldersAreRefused()
    {
        const QString linked = data + "/linked";
        // The data folder itself is reached by a link here, which counts as a link from the data
        // folder down.
        QVERIFY(QFile::link(data, linked));
        writeFile(backups + "/" + kUpgrade, "copy");
        QCOMPARE(errorOf([&] { recordTemporaryBackup(linked + "/backups/" + kUpgrade); }),
                QString::fromUtf8("临时备份目录不能使用链接。"));
        recordTemporaryBackup(backups + "/" + kUpgrade);
        // The copy was recorded by its real path, so it would be deleted if the folder were not
        // given by its link. No error is raised; the copy just stays.
        completeTemporaryBackups(linked, {"upgrade"});
        QVERIFY(QFileInfo::exists(backups + "/" + kUpgrade));
    }
};

SHIYUAN_TEST(TemporaryBackupsTest)
#include "TemporaryBackupsTest.moc"
