/*
 * Checks that a Store can write a temporary safety copy of its workspace, and that it refuses
 * targets that would hit workspace files, a user's export or a name the registry does not accept.
 * The Store cases open a workspace in a fresh folder, call backupTo and then look at the error
 * text, the folder's entries or the file bytes. Drivers are registered once, before the first
 * Store is opened. The last two cases exercise parseStoredObject and copyBackupFile on their own,
 * without a Store.
 */
#include "support/ErrorText.h"
#include "StoreFixtures.h"
#include "store/TemporaryBackups.h"
#include "store/BackupCopy.h"
#include "store/CipherDriver.h"
#include "store/Protection.h"
#include "store/Store.h"
#include "store/StoredJson.h"
#include "support/TestRegistry.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <QTest>

#include <memory>
#include <stdexcept>

using namespace fixtures;

namespace {

// A name the registry accepts, unlike the copy.sqlite tried in
// unclassifiedNamesAreRefusedByTheRegistry.
const QString kCopyName = "before-syq-00000000-0000-4000-8000-000000000001.sqlite";

using shiyuan::test::errorOf;

// Hidden is needed to see .temporary-backups, whose name starts with a dot. Sorting by name lets
// the lists be compared directly, with the dot entry ahead of the copy.
QStringList folderEntries(const QString& path)
{
    return QDir(path).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
}

} // namespace

class StoreBackupTest : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<QTemporaryDir> temp;
    QString root;

private slots:
    void initTestCase()
    {
        store::registerWorkspaceDrivers();
    }

    void init()
    {
        // Replacing the pointer deletes the previous folder, so each case and each data row starts
        // with an empty one.
        temp = std::make_unique<QTemporaryDir>();
        root = canonicalPath(temp->path());
    }

    void safetyCopiesAreRegistered_data()
    {
        QTest::addColumn<QByteArray>("key");
        QTest::newRow("plain") << QByteArray();
        QTest::newRow("keyed") << QByteArray(32, '\x21');
    }

    void safetyCopiesAreRegistered()
    {
        QFETCH(QByteArray, key);
        const QString target = root + "/backups/" + kCopyName;
        {
            // The block closes the Store before the copy is inspected, so the checks below read a
            // finished file.
            Store workspace(root, nullptr, key);
            workspace.transact([&] { workspace.execute("INSERT INTO folders(id,name,payload) VALUES('f','F','{}')"); },
                    false);
            QVERIFY(QDir().mkpath(root + "/backups"));
            workspace.backupTo(target);
        }
        QCOMPARE(store::isPlainSqliteFile(target), key.isEmpty());
        const QJsonObject registry = readTemporaryBackups(root + "/backups");
        QCOMPARE(registry.keys(), QStringList{kCopyName});
        // The recorded hash must match the bytes now on disk, and completed is still false once
        // backupTo has returned.
        QCOMPARE(registry.value(kCopyName).toObject(),
                QJsonObject({{"sha256", hashTemporaryBackup(target)}, {"completed", false}}));
        // No scratch folder is left next to the copy.
        QCOMPARE(folderEntries(root + "/backups"), QStringList({".temporary-backups", kCopyName}));
        // The copy is a complete workspace of its own.
        QTemporaryDir other;
        const QString otherRoot = canonicalPath(other.path());
        QVERIFY(QFile::copy(target, otherRoot + "/workspace.sqlite"));
        // Opening with the same key and finding the one inserted folder shows that the copy
        // carries both the rows and their protection.
        Store copy(otherRoot, nullptr, key);
        QCOMPARE(copy.folders().size(), 1);
    }

    void workspaceFilesAreNoTarget_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("throughLink");
        QTest::newRow("database") << "workspace.sqlite" << false;
        // On a file system that ignores letter case this name is the live database itself.
        QTest::newRow("other letter case") << "WORKSPACE.Sqlite" << false;
        QTest::newRow("log") << "workspace.sqlite-wal" << false;
        QTest::newRow("lock") << "workspace.lock" << false;
        QTest::newRow("legacy") << "workspace.json" << false;
        QTest::newRow("through a link") << "workspace.sqlite" << true;
    }

    void workspaceFilesAreNoTarget()
    {
        QFETCH(QString, name);
        QFETCH(bool, throughLink);
        Store workspace(root, nullptr, {});
        QString target = root + "/" + name;
        if (throughLink) {
            // The link sits beside root and points to it. absoluteFilePath keeps the link in the
            // path, so the target is spelled differently from the workspace file although both
            // lead to the same place.
            QVERIFY(QFile::link(root, root + "/../link-" + QFileInfo(root).fileName()));
            target = QFileInfo(root + "/../link-" + QFileInfo(root).fileName()).absoluteFilePath() + "/" + name;
        }
        const QByteArray before = fileBytes(root + "/workspace.sqlite");
        const QStringList entries = folderEntries(root);
        QCOMPARE(errorOf([&] { workspace.backupTo(target); }), QString::fromUtf8("请选择资料库以外的备份位置"));
        QCOMPARE(folderEntries(root), entries);
        QCOMPARE(fileBytes(root + "/workspace.sqlite"), before);
        if (throughLink) {
            // The link lies outside the QTemporaryDir, which would not remove it.
            QFile::remove(root + "/../link-" + QFileInfo(root).fileName());
        }
    }

    void userExportNamesAreRefused()
    {
        Store workspace(root, nullptr, {});
        QVERIFY(QDir().mkpath(root + "/backups"));
        // The export differs from kCopyName only in letter case, so the refusal has to hold across
        // letter case.
        QFile exported(root + "/backups/" + kCopyName.toUpper());
        QVERIFY(exported.open(QIODevice::WriteOnly));
        exported.write("mine");
        exported.close();
        registerUserExport(exported.fileName());
        QCOMPARE(errorOf([&] { workspace.backupTo(root + "/backups/" + kCopyName); }),
                QString::fromUtf8("临时备份位置已有用户导出文件，现有文件已保留。"));
        QCOMPARE(fileBytes(exported.fileName()), QByteArray("mine"));
    }

    void unclassifiedNamesAreRefusedByTheRegistry()
    {
        Store workspace(root, nullptr, {});
        QCOMPARE(errorOf([&] { workspace.backupTo(root + "/copy.sqlite"); }), QString::fromUtf8("临时备份位置无效。"));
        QCOMPARE(folderEntries(root).filter(".zeduza-backup-"), QStringList());
    }

    void storedJsonMustBeAnObject_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("valid");
        QTest::newRow("object") << R"({"a":1})" << true;
        QTest::newRow("array") << "[]" << false;
        QTest::newRow("empty") << "" << false;
        QTest::newRow("broken") << "{" << false;
        QTest::newRow("number") << "1" << false;
    }

    void storedJsonMustBeAnObject()
    {
        QFETCH(QString, text);
        QFETCH(bool, valid);
        // errorOf gives an empty string when nothing is thrown, which is what a valid row expects.
        QCOMPARE(errorOf([&] { parseStoredObject(text); }), valid ? QString() : QString::fromUtf8("资料格式损坏"));
    }

    void copiesReplaceTheTargetOnlyWhenComplete()
    {
        const QString source = root + "/source.bin";
        QFile file(source);
        QVERIFY(file.open(QIODevice::WriteOnly));
        // 3 * 1048576 + 17 = 3145745 bytes, so a copy made in blocks of 1 MiB would end with a
        // partial block of 17 bytes.
        const QByteArray contents(3 * 1048576 + 17, '\x07');
        file.write(contents);
        file.close();
        copyBackupFile(source, root + "/target.bin");
        QCOMPARE(fileBytes(root + "/target.bin"), contents);
        // target.bin already holds a good copy here. A missing source must fail without touching
        // it, which the final comparison confirms.
        QCOMPARE(errorOf([&] { copyBackupFile(root + "/missing.bin", root + "/target.bin"); }),
                QString::fromUtf8("无法写入备份，请检查磁盘空间和文件夹权限"));
        QCOMPARE(errorOf([&] { copyBackupFile(source, root + "/no/such/folder/target.bin"); }),
                QString::fromUtf8("无法写入备份，请检查磁盘空间和文件夹权限"));
        QCOMPARE(fileBytes(root + "/target.bin"), contents);
    }
};

SHIYUAN_TEST(StoreBackupTest)
#include "StoreBackupTest.moc"
