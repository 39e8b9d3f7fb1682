/*
 * Opens a Store on data folders that are damaged, locked down or reached through a link, and
 * checks what it does with them. Each test gets a fresh data folder from init. In the table-driven
 * test a row's damage is applied, the folder's state is recorded, and the open must fail with the
 * row's message and leave that state unchanged. Rows with a repair then show that the same folder
 * opens again. The remaining tests cover the cases that must succeed: a missing file, and a linked
 * parent folder.
 */
#include "StoreFixtures.h"
#include "store/CipherDriver.h"
#include "store/Protection.h"
#include "store/Store.h"
#include "store/WorkspaceErrors.h"
#include "support/ErrorText.h"
#include "support/TestRegistry.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QSqlDatabase>
#include <QTemporaryDir>
#include <QTest>

#include <functional>
#include <memory>

using namespace fixtures;

namespace {

using shiyuan::test::errorOf;

// Every entry below a folder with its kind, its permissions and its contents (a link by its
// target, a file by its digest), to show that a refused open changed nothing.
QStringList folderState(const QString& folder)
{
    QStringList state;
    // QDir lists links whose target does not exist only when System is set, and the "dangling
    // link" row depends on seeing its link.
    QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
            QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QFileInfo info(it.next());
        QString entry = QDir(folder).relativeFilePath(info.filePath()) + QLatin1Char(' ')
                + QString::number(int(info.permissions()), 16) + QLatin1Char(' ');
        // Links are tested first, because isDir() follows a link and would report one to a folder
        // as a folder.
        if (info.isSymLink()) {
            entry += QStringLiteral("link ") + info.symLinkTarget();
        } else if (info.isDir()) {
            entry += QStringLiteral("folder");
        } else {
            entry += QString::fromLatin1(
                    QCryptographicHash::hash(fileBytes(info.filePath()), QCryptographicHash::Sha256).toHex());
        }
        state.append(entry);
    }
    // The iterator promises no order, so two listings can be compared only once sorted.
    state.sort();
    return state;
}

// WriteOnly on its own truncates, so the file ends up holding exactly these bytes. A failed check
// returns from this helper only, not from the test that called it.
void writeBytes(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    QCOMPARE(file.write(bytes), bytes.size());
}

void setMode(const QString& path, QFileDevice::Permissions permissions)
{
    QVERIFY(QFile::setPermissions(path, permissions));
}

const QFileDevice::Permissions kReadOnlyFile = QFileDevice::ReadOwner;
const QFileDevice::Permissions kPrivateFile = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
// Without the write bit the entries can still be listed and opened, but none can be created,
// renamed or removed.
const QFileDevice::Permissions kReadOnlyFolder = QFileDevice::ReadOwner | QFileDevice::ExeOwner;
const QFileDevice::Permissions kPrivateFolder = kReadOnlyFolder | QFileDevice::WriteOwner;

// A change made to a data folder: the damage of a row, or its repair.
using Step = std::function<void(const QString& dataDir)>;
using Damage = Step;
using Repair = Step;

} // namespace

// Damage and Repair are aliases of Step, so this one declaration serves both columns; declaring
// either of them as well would be a redefinition.
Q_DECLARE_METATYPE(Step)

class DamagedWorkspaceTest : public QObject {
    Q_OBJECT

private:
    // Held by pointer so that init can replace it: each data row gets a new folder and the
    // previous one is deleted.
    std::unique_ptr<QTemporaryDir> temp;
    QString dataDir;

private slots:
    void initTestCase()
    {
        store::registerWorkspaceDrivers();
    }

    void init()
    {
        temp = std::make_unique<QTemporaryDir>();
        // One level below the temporary folder, which leaves room beside it for the "real" and
        // "home" folders of the linked-folder test.
        dataDir = canonicalPath(temp->path()) + "/profile";
        QVERIFY(QDir().mkpath(dataDir));
    }

    void cleanup()
    {
        // Folders made read-only by a row must be removable again.
        setMode(dataDir, kPrivateFolder);
    }

    void refusedAndLeftAsTheyWere_data()
    {
        QTest::addColumn<Damage>("damage");
        QTest::addColumn<QString>("message");
        QTest::addColumn<Repair>("repair");
        const QString damaged = QString::fromUtf8(store::damagedWorkspaceMessage);
        const QString permission = QString::fromUtf8(store::workspacePermissionMessage);
        // An empty function converts to false, which is how the test knows that a row has no
        // repair.
        const Repair none;
        // The inner lambda holds its own copy of the bytes, because it runs long after this
        // parameter has gone.
        const auto file = [](const QByteArray& bytes) {
            return [bytes](const QString& dir) { writeBytes(dir + "/workspace.sqlite", bytes); };
        };
        // SQLite itself takes a file of zero bytes for a new database; here a file that exists but
        // is empty must count as damaged.
        QTest::newRow("empty file") << Damage(file({})) << damaged << none;
        QTest::newRow("one byte") << Damage(file("S")) << damaged << none;
        QTest::newRow("not a database") << Damage(file(QByteArray(8192, 'z'))) << damaged << none;
        QTest::newRow("header over garbage") << Damage([](const QString& dir) {
            makeWorkspace(dir, 4);
            QByteArray bytes = fileBytes(dir + "/workspace.sqlite");
            // The first 100 bytes are the SQLite file header and stay valid. Bytes 100 to 3999 are
            // overwritten, so the file passes for a database until its schema is read.
            bytes.replace(100, 3900, QByteArray(3900, '\x5a'));
            writeBytes(dir + "/workspace.sqlite", bytes);
        }) << damaged << none;
        // QFileInfo::exists() is false for such a link, so it could be mistaken for a missing file
        // and a new workspace created through it.
        QTest::newRow("dangling link") << Damage([](const QString& dir) {
            QVERIFY(QFile::link(dir + "/moved-away.sqlite", dir + "/workspace.sqlite"));
        }) << damaged << none;
        QTest::newRow("folder in its place") << Damage([](const QString& dir) {
            QVERIFY(QDir().mkpath(dir + "/workspace.sqlite"));
        }) << damaged << none;
        // The database is sound in this row and the next two, so the message must speak of
        // permissions rather than damage. The mode bits have no effect for root, so the rows need
        // an ordinary user.
        QTest::newRow("read-only file") << Damage([](const QString& dir) {
            makeWorkspace(dir, 4);
            setMode(dir + "/workspace.sqlite", kReadOnlyFile);
        }) << permission << Repair([](const QString& dir) { setMode(dir + "/workspace.sqlite", kPrivateFile); });
        QTest::newRow("read-only data folder") << Damage([](const QString& dir) {
            makeWorkspace(dir, 4);
            setMode(dir, kReadOnlyFolder);
        }) << permission << Repair([](const QString& dir) { setMode(dir, kPrivateFolder); });
        QTest::newRow("lock is a folder") << Damage([](const QString& dir) {
            makeWorkspace(dir, 4);
            // rmdir removes only an empty folder, so the repair also fails if the refused open put
            // something inside.
            QVERIFY(QDir().mkpath(dir + "/workspace.lock"));
        }) << permission << Repair([](const QString& dir) { QVERIFY(QDir().rmdir(dir + "/workspace.lock")); });
    }

    void refusedAndLeftAsTheyWere()
    {
        QFETCH(Damage, damage);
        QFETCH(QString, message);
        QFETCH(Repair, repair);
        damage(dataDir);
        // Recorded after the damage and before the open, so any difference later is the work of
        // the refused open.
        const QStringList before = folderState(dataDir);
        QCOMPARE(errorOf([&] { Store store(dataDir, nullptr, {}); }), message);
        QCOMPARE(folderState(dataDir), before);
        // The refused constructor must also have removed its database connections, which Qt keeps
        // by name for the whole process.
        QCOMPARE(QSqlDatabase::connectionNames(), QStringList());
        if (repair) {
            // Nothing was left behind that would keep the workspace broken once repaired.
            repair(dataDir);
            // Opening could succeed on its own, so a query on a real table confirms that the
            // repaired workspace is usable.
            Store store(dataDir, nullptr, {});
            QVERIFY(store.execute("SELECT count(*) FROM folders").next());
        }
    }

    void onlyAMissingFileBecomesANewWorkspace()
    {
        // A creation stopped before its file took its place left only its own scratch file.
        writeBytes(dataDir + "/workspace.sqlite.creating", "");
        { Store store(dataDir, nullptr, {}); }
        QCOMPARE(queryValue(dataDir, "PRAGMA user_version").toInt(), 5);
        QVERIFY(!QFileInfo::exists(dataDir + "/workspace.sqlite.creating"));
        // This folder does not exist yet, so the Store has to create it as well as the file.
        const QString keyedDir = dataDir + "/keyed";
        { Store store(keyedDir, nullptr, fixtures::key(3)); }
        // Shows that the key took effect on disk. Opening once more with the same key then shows
        // that the file can be read back.
        QVERIFY(!store::isPlainSqliteFile(keyedDir + "/workspace.sqlite"));
        { Store store(keyedDir, nullptr, fixtures::key(3)); }
    }

    void workspaceBelowALinkedFolderOpensAndUpgrades_data()
    {
        QTest::addColumn<QByteArray>("key");
        QTest::newRow("plain") << QByteArray();
        QTest::newRow("keyed") << fixtures::key(5);
    }

    void workspaceBelowALinkedFolderOpensAndUpgrades()
    {
        // A linked home folder is common; only links from the data folder down are refused.
        QFETCH(QByteArray, key);
        const QString real = canonicalPath(temp->path()) + "/real";
        QVERIFY(QDir().mkpath(real));
        QVERIFY(QFile::link(real, canonicalPath(temp->path()) + "/home"));
        // "profile" does not exist at first: the first Store creates it through the link, and the
        // second opens what is then there.
        const QString linked = canonicalPath(temp->path()) + "/home/profile";
        { Store store(linked, nullptr, key); }
        { Store store(linked, nullptr, key); }
        // queryValue takes no key, so the version can be read this way only in the plain row.
        if (key.isEmpty()) {
            QCOMPARE(queryValue(linked, "PRAGMA user_version").toInt(), 5);
        }
        QVERIFY(!QFileInfo::exists(linked + "/backups"));
    }
};

SHIYUAN_TEST(DamagedWorkspaceTest)
#include "DamagedWorkspaceTest.moc"
