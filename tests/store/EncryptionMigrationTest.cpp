/*
 * Runs the migration that replaces a plain database by an encrypted one, stops it at its steps,
 * and starts it from states it must refuse. Most tests call prepare for a plain sample database
 * and a reference copy kept outside its folder. Success is judged by comparing the encrypted
 * result with that reference, refusal by comparing the folder's files before and after. The last
 * tests run the protection of a whole data folder, including its backups. After each test no
 * database connection may remain open.
 */
#include "store/CipherDriver.h"
#include "store/EncryptionMigration.h"
#include "store/PrivateFile.h"
#include "store/Protection.h"
#include "support/TestRegistry.h"

#include "StoreFixtures.h"

#include <QDir>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <map>
#include <stdexcept>

namespace {

// Thrown from the step callback to imitate a run that is cut short. It is not a runtime_error, so
// it cannot be confused with a refusal by the migration.
struct Stop : std::exception {
};

// The names the migration may use beside the database while it works, including the WAL and
// shared-memory files of the moved original. None may remain after a finished run.
const QStringList migrationSuffixes{".encrypted-next", ".pre-encryption", ".encryption-pending",
                                    ".pre-encryption-wal", ".pre-encryption-shm"};

// Every file of a folder with its bytes.
std::map<QString, QByteArray> snapshot(const QString& folder)
{
    // Covers one level only, without subfolders. Up to 1 << 24 bytes, 16 MiB, are requested per
    // file, far more than a small sample needs.
    std::map<QString, QByteArray> files;
    for (const QString& name : QDir(folder).entryList(QDir::Files | QDir::Hidden))
        files[name] = fixtures::fileHead(folder + '/' + name, 1 << 24);
    return files;
}

} // namespace

class EncryptionMigrationTest : public QObject {
    Q_OBJECT

private:
    QTemporaryDir dir;
    int counter = 0;

    // A fresh folder holding a plain sample database and a reference copy.
    QString prepare(QString& reference)
    {
        // The first call gives folder "1" and "reference-1.sqlite" next to it. Since the reference
        // lies outside the folder, it never shows up in a snapshot of it.
        const QString folder = dir.filePath(QString::number(++counter));
        QDir().mkpath(folder);
        const QString path = folder + "/workspace.sqlite";
        fixtures::makeSampleDatabase(path);
        reference = dir.filePath(QStringLiteral("reference-%1.sqlite").arg(counter));
        store::exportDatabaseCopy(path, {}, reference, {});
        return path;
    }

    // Three things together make a finished run: the file is no longer plain, its contents equal
    // the reference when read with the key, and no working file is left.
    static void expectFinished(const QString& path, const QString& reference, const QByteArray& key)
    {
        QVERIFY(!store::isPlainSqliteFile(path));
        store::compareDatabases(reference, {}, path, key);
        for (const QString& suffix : migrationSuffixes)
            QVERIFY2(!QFileInfo::exists(path + suffix), qPrintable(suffix));
    }

    // The caller sets up the situation first; the snapshot is then taken just before the call. The
    // maps compare names as well as bytes, so added, removed and changed files all count as a
    // failure.
    static void expectFailureLeavesFiles(const QString& path, const QByteArray& key)
    {
        const QString folder = QFileInfo(path).absolutePath();
        const auto before = snapshot(folder);
        try {
            store::encryptDatabaseFile(path, key);
            QFAIL("the migration did not refuse");
        } catch (const std::runtime_error& error) {
            QCOMPARE(QString::fromUtf8(error.what()), QString::fromUtf8(store::protectionFailureMessage));
        }
        QVERIFY(snapshot(folder) == before);
    }

private slots:
    void initTestCase()
    {
        store::registerWorkspaceDrivers();
        QVERIFY(dir.isValid());
    }
    void init() { QTest::failOnWarning(QRegularExpression(".*")); }
    // Runs after every data row, so a connection left open by an interrupted or refused migration
    // is caught where it arose.
    void cleanup() { QCOMPARE(QSqlDatabase::connectionNames(), QStringList()); }

    void stoppedRunIsFinishedByTheNextCall_data()
    {
        QTest::addColumn<QString>("stopAfter");
        // No step has an empty name, so the callback never throws in this row and the migration
        // runs to its end.
        QTest::newRow("not stopped") << "";
        for (const char* step : {"verified", "originalMoved", "replacementMoved", "beforeCleanup"})
            QTest::newRow(step) << step;
    }
    void stoppedRunIsFinishedByTheNextCall()
    {
        QFETCH(QString, stopAfter);
        QString reference;
        const QString path = prepare(reference);
        const QByteArray key = fixtures::key(5);
        QStringList steps;
        bool stopped = false;
        try {
            store::encryptDatabaseFile(path, key, [&](const QString& step) {
                steps << step;
                if (step == stopAfter)
                    throw Stop();
            });
        } catch (const Stop&) {
            stopped = true;
        }
        // Also proves that the named step was reached: a step that no longer exists would never
        // throw, and the row would fail here.
        QCOMPARE(stopped, !stopAfter.isEmpty());
        if (stopped) {
            QCOMPARE(steps.last(), stopAfter);
            // The second call gets no callback and has only the files on disk to tell it where the
            // first one stopped.
            store::encryptDatabaseFile(path, key);
        } else {
            // The order is fixed as well: the copy is verified before the original is moved, and
            // the clean-up comes last.
            QCOMPARE(steps, QStringList({"verified", "originalMoved", "replacementMoved", "beforeCleanup"}));
        }
        expectFinished(path, reference, key);
        // A further call finds nothing to do.
        const QByteArray encrypted = fixtures::fileHead(path, 1 << 24);
        store::encryptDatabaseFile(path, key);
        // Comparing raw bytes rather than contents also catches a file that was needlessly
        // encrypted again.
        QCOMPARE(fixtures::fileHead(path, 1 << 24), encrypted);
    }

    void staleCopyWithoutMarkerIsMadeAgain()
    {
        QString reference;
        const QString path = prepare(reference);
        QFile stale(path + ".encrypted-next");
        QVERIFY(stale.open(QIODevice::WriteOnly));
        stale.write("half a copy");
        // Closing flushes the buffer, so the migration finds the 11 bytes on disk. Without a
        // marker they must be replaced by a full copy, not taken for a finished one.
        stale.close();
        store::encryptDatabaseFile(path, fixtures::key(5));
        expectFinished(path, reference, fixtures::key(5));
    }

    void refusals_data()
    {
        QTest::addColumn<QString>("situation");
        QTest::newRow("foreign marker") << "marker";
        QTest::newRow("31-byte key") << "short key";
        QTest::newRow("33-byte key") << "long key";
        QTest::newRow("empty database file") << "empty";
        QTest::newRow("original moved aside without marker") << "orphan";
        QTest::newRow("linked copy") << "link";
    }
    void refusals()
    {
        QFETCH(QString, situation);
        QString reference;
        const QString path = prepare(reference);
        // A valid key of 32 bytes; the two key rows remove or add one byte to reach 31 and 33.
        QByteArray key = fixtures::key(5);
        if (situation == "marker") {
            QFile marker(path + ".encryption-pending");
            QVERIFY(marker.open(QIODevice::WriteOnly));
            marker.write("garbage");
        } else if (situation == "short key") {
            key.chop(1);
        } else if (situation == "long key") {
            key.append('k');
        } else if (situation == "empty") {
            QFile file(path);
            // Opening with Truncate is enough to empty the file, and it is closed at the end of
            // this branch, before the migration runs.
            QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        } else if (situation == "orphan") {
            // The database stays at its own path too, so both names exist with no marker to say
            // which one counts.
            QVERIFY(QFile::copy(reference, path + ".pre-encryption"));
        } else if (situation == "link") {
            // An ordinary leftover under this name is replaced, as the stale copy test shows, but
            // a link must be refused, even one that leads to a sound database.
            QVERIFY(QFile::link(reference, path + ".encrypted-next"));
        }
        expectFailureLeavesFiles(path, key);
    }

    void encryptedOrAbsentFilesAreLeftAlone()
    {
        const QString folder = dir.filePath("alone");
        QDir().mkpath(folder);
        const QString keyed = folder + "/keyed.sqlite";
        fixtures::makeSampleDatabase(keyed, fixtures::key(5));
        const auto before = snapshot(folder);
        store::encryptDatabaseFile(keyed, fixtures::key(5));
        // A missing database is no error, and the snapshot shows that none is created in its
        // place.
        store::encryptDatabaseFile(folder + "/absent.sqlite", fixtures::key(5));
        QVERIFY(snapshot(folder) == before);
    }

    void dataFolderIsProtectedExceptUserExports()
    {
        const QString folder = dir.filePath("data");
        QDir().mkpath(folder + "/backups");
        const QByteArray key = fixtures::key(6);
        const QByteArray json = R"({"schema":1,"records":[]})";
        for (const QString& name : {QString("workspace.json"), QString("backups/copy.json")}) {
            QFile f(folder + '/' + name);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(json);
        }
        fixtures::makeSampleDatabase(folder + "/backups/before-notes-1.sqlite");
        // A name with a leading dot is skipped by a plain directory listing, yet this backup has
        // to be encrypted too.
        fixtures::makeSampleDatabase(folder + "/backups/.hidden.sqlite");
        fixtures::makeSampleDatabase(folder + "/backups/Mine.sqlite");
        // Already encrypted with the same key, so the run must get past it without failing.
        fixtures::makeSampleDatabase(folder + "/backups/done.sqlite", key);
        QFile exports(folder + "/backups/.user-exports");
        QVERIFY(exports.open(QIODevice::WriteOnly));
        // Mine.sqlite is listed and must stay readable without a key. gone.sqlite does not exist,
        // and a stale entry like that must not stop the run.
        exports.write(R"(["Mine.sqlite","gone.sqlite"])");
        exports.close();

        store::protectDataFolder(folder, key);

        for (const char* name : {"backups/before-notes-1.sqlite", "backups/.hidden.sqlite", "backups/done.sqlite"})
            QVERIFY2(!store::isPlainSqliteFile(folder + '/' + name), name);
        QVERIFY(store::isPlainSqliteFile(folder + "/backups/Mine.sqlite"));
        // A container starts with its random salt, which is '{' one time in
        // 256: the test asks that the text is no longer there in the clear.
        for (const char* name : {"workspace.json", "backups/copy.json"}) {
            QVERIFY(!fixtures::fileHead(folder + '/' + name, 1 << 20).contains(json));
            // Reading with the key must return the exact original text, so the contents were kept
            // and not merely hidden.
            QCOMPARE(store::readPrivateFile(folder + '/' + name, key), json);
        }
    }

    void linkedBackupsFolderIsRefused()
    {
        const QString folder = dir.filePath("linked");
        QDir().mkpath(folder);
        QDir().mkpath(dir.filePath("elsewhere"));
        QVERIFY(QFile::link(dir.filePath("elsewhere"), folder + "/backups"));
        // The target folder exists, so the refusal is due to the link itself and not to a missing
        // folder.
        QVERIFY_THROWS_EXCEPTION(std::runtime_error, store::protectDataFolder(folder, fixtures::key(6)));
    }
};

SHIYUAN_TEST(EncryptionMigrationTest)
#include "EncryptionMigrationTest.moc"
