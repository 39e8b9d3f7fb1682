/*
 * Tests the functions that open, key, copy and compare SQLite databases, with and without
 * encryption. Most tests build a sample database, do one thing that must succeed or be refused,
 * and then look at the file's bytes or rows to see what was left behind. An empty key stands for a
 * plain database throughout. Refusals have to carry the one fixed protection message, so tests
 * check for that text and not for details from the engine. Drivers are registered before the first
 * open, and after each test no connection may remain.
 */
#include "store/CipherDriver.h"
#include "store/Protection.h"
#include "store/ScopedConnection.h"
#include "support/TestRegistry.h"

#include "StoreFixtures.h"

#include <QDir>
#include <QRegularExpression>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTest>

#include <functional>
#include <stdexcept>

// A macro and not a function, so that a failure is reported at the line of the test, names the
// statement and leaves the test function itself. The do-while makes it a single statement, usable
// after an if without braces. Commas in the argument must stand inside parentheses, or the
// preprocessor would split it there.
#define EXPECT_PROTECTION_FAILURE(statement)                                                        \
    do {                                                                                            \
        try {                                                                                       \
            statement;                                                                              \
            QFAIL("no failure from " #statement);                                                   \
        } catch (const std::runtime_error& error) {                                                 \
            QCOMPARE(QString::fromUtf8(error.what()), QString::fromUtf8(store::protectionFailureMessage)); \
        }                                                                                           \
    } while (false)

class ProtectionTest : public QObject {
    Q_OBJECT

private:
    QTemporaryDir dir;
    QString file(const QString& name) const { return dir.filePath(name); }

    // Also serves as a test of a key: opening with a wrong one throws, so the count is reached
    // only with the right one.
    static qint64 countRows(const QString& path, const QByteArray& key)
    {
        store::ScopedConnection c(store::openProtectedDatabase(path, key, true));
        QSqlQuery q = store::executeOn(c.db, "SELECT count(*) FROM items");
        return q.next() ? q.value(0).toLongLong() : -1;
    }

private slots:
    void initTestCase()
    {
        store::registerWorkspaceDrivers();
        QVERIFY(dir.isValid());
    }
    void init() { QTest::failOnWarning(QRegularExpression(".*")); }
    void cleanup() { QCOMPARE(QSqlDatabase::connectionNames(), QStringList()); }

    void wrongKeyFailsQuietlyAndLeavesNoConnection()
    {
        const QString path = file("wrong-key.sqlite");
        fixtures::makeSampleDatabase(path, fixtures::key(1));
        const QByteArray before = fixtures::fileHead(path, 1 << 20);
        // Capturing begins after the sample is made, so only output from the three refused opens
        // is collected. It has to be empty: the engine may not print its own message beside the
        // exception.
        fixtures::StderrCapture stderrText;
        EXPECT_PROTECTION_FAILURE(store::openProtectedDatabase(path, fixtures::key(2), true));
        // The writable open matters for the byte comparison below, since it is the one that could
        // alter the file despite the wrong key.
        EXPECT_PROTECTION_FAILURE(store::openProtectedDatabase(path, fixtures::key(2), false));
        EXPECT_PROTECTION_FAILURE(store::openProtectedDatabase(path, QByteArray(), true));
        QCOMPARE(stderrText.stop(), QByteArray());
        QCOMPARE(QSqlDatabase::connectionNames(), QStringList());
        QCOMPARE(fixtures::fileHead(path, 1 << 20), before);
        QCOMPARE(countRows(path, fixtures::key(1)), 39);
    }

    void tamperedPageIsCaught()
    {
        const QString path = file("tampered.sqlite");
        fixtures::makeSampleDatabase(path, fixtures::key(1), 400);
        {
            QFile f(path);
            QVERIFY(f.open(QIODevice::ReadWrite));
            // Makes sure that the third page is complete, so the changed byte is inside the file
            // and does not extend it.
            QVERIFY(f.size() > 3 * 4096);
            // 2 * 4096 + 200 = 8392 lies in the third page, bytes 8192 to 12287. Opening the
            // database need not touch that page.
            f.seek(2 * 4096 + 200);
            // peek leaves the position where it is, so the write replaces the same byte. XOR with
            // a value other than zero is sure to change it.
            const char c = f.peek(1).at(0);
            f.write(QByteArray(1, char(c ^ 0x5a)));
        }
        fixtures::StderrCapture stderrText;
        // The failure may come from opening or from the integrity check; the test accepts either,
        // as long as the damage does not go unnoticed.
        EXPECT_PROTECTION_FAILURE({
            store::ScopedConnection c(store::openProtectedDatabase(path, fixtures::key(1), true));
            store::checkDatabaseIntegrity(c.db);
        });
        QCOMPARE(stderrText.stop(), QByteArray());
    }

    void keyLengths_data()
    {
        QTest::addColumn<int>("length");
        QTest::addColumn<bool>("accepted");
        // Exactly 32 bytes make a key. No bytes mean "no key" and are accepted, while one byte
        // less or more is refused.
        QTest::newRow("empty: stays plain") << 0 << true;
        QTest::newRow("31 bytes") << 31 << false;
        QTest::newRow("33 bytes") << 33 << false;
        QTest::newRow("32 bytes") << 32 << true;
    }
    void keyLengths()
    {
        QFETCH(int, length);
        QFETCH(bool, accepted);
        const QString path = file(QStringLiteral("length-%1.sqlite").arg(length));
        // Cuts or pads the sample key to the wanted length: 31 takes 31 bytes and adds none, 33
        // takes 32 and adds one 'k', 0 gives an empty key.
        const QByteArray key = fixtures::key(3).left(std::min(length, 32)) + QByteArray(std::max(0, length - 32), 'k');
        // The new file is opened without a key, so applyDatabaseKey is what decides its form. The
        // key has to come before the first table, while nothing has been written yet.
        store::ScopedConnection c(store::openProtectedDatabase(path, {}, false));
        if (accepted) {
            store::applyDatabaseKey(c.db, key);
        } else {
            EXPECT_PROTECTION_FAILURE(store::applyDatabaseKey(c.db, key));
        }
        // SQLite writes the header with the first change, so without a table there would be
        // nothing on disk to examine.
        store::executeOn(c.db, "CREATE TABLE t(a)");
        // Closed by hand, ahead of the end of scope, so that the file is complete before its first
        // bytes are read.
        store::closeDatabase(c.db);
        // A refused key was never given to the engine: the file is plain.
        QCOMPARE(fixtures::fileHead(path) == fixtures::plainHeader, length != 32);
    }

    void openingMissingFiles()
    {
        // A read-only open of a missing path must fail without creating the file; a writable open,
        // as below, creates it.
        EXPECT_PROTECTION_FAILURE(store::openProtectedDatabase(file("absent.sqlite"), fixtures::key(1), true));
        QVERIFY(!QFileInfo::exists(file("absent.sqlite")));
        {
            store::ScopedConnection c(store::openProtectedDatabase(file("created.sqlite"), fixtures::key(1), false));
            store::executeOn(c.db, "CREATE TABLE t(a)");
        }
        QVERIFY(QFileInfo::exists(file("created.sqlite")));
        // A new database may be read and written by its owner alone, the same rights that a
        // protected private file gets.
        QCOMPARE(int(QFileInfo(file("created.sqlite")).permissions() & 0x7777),
                 int(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadUser | QFileDevice::WriteUser));
    }

    void linkedAndOddPathsAreRefused_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("symbolic link to a database") << "link";
        // QFileInfo::exists follows links and answers false for this one, so a check by existence
        // alone would take the path for free and create a file at the link's destination.
        QTest::newRow("dangling symbolic link") << "dangling";
        QTest::newRow("directory") << "directory";
    }
    void linkedAndOddPathsAreRefused()
    {
        QFETCH(QString, kind);
        const QString target = file("link-target.sqlite");
        // The target is shared by all data rows, so only the first one builds it.
        if (!QFileInfo::exists(target))
            fixtures::makeSampleDatabase(target);
        const QString path = file("odd-" + kind);
        if (kind == "link")
            QVERIFY(QFile::link(target, path));
        else if (kind == "dangling")
            QVERIFY(QFile::link(file("nowhere"), path));
        else
            QVERIFY(QDir().mkpath(path));
        EXPECT_PROTECTION_FAILURE(store::refuseLinkedPath(path));
        EXPECT_PROTECTION_FAILURE(store::openProtectedDatabase(path, {}, true));
        // An odd path is an error here, not simply "not plain": a false result could be taken for
        // an encrypted database.
        EXPECT_PROTECTION_FAILURE(store::isPlainSqliteFile(path));
        // The source is sound in this call; the refusal concerns the path of the copy.
        EXPECT_PROTECTION_FAILURE(store::exportDatabaseCopy(target, {}, path, fixtures::key(1)));
        // A path where nothing exists must pass without an exception, because new files are
        // created at such paths.
        store::refuseLinkedPath(file("nothing-here"));
    }

    void plainFileTest_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<bool>("plain");
        // The length is given because the text contains a zero byte, at which the plain
        // constructor would stop. The header has 15 characters and the zero, 16 bytes in all, and
        // 12 more follow, making 28.
        QTest::newRow("header and more") << QByteArray("SQLite format 3\0rest of page", 28) << true;
        QTest::newRow("exact header") << QByteArray("SQLite format 3\0", 16) << true;
        // 15 bytes: the closing zero belongs to the header, so a file that ends just before it
        // does not count.
        QTest::newRow("header without zero") << QByteArray("SQLite format 3") << false;
        QTest::newRow("empty") << QByteArray() << false;
        QTest::newRow("other bytes") << QByteArray(4096, 'x') << false;
    }
    void plainFileTest()
    {
        QFETCH(QByteArray, content);
        QFETCH(bool, plain);
        // The tag of the data row becomes part of the name, so each row writes its own file.
        const QString path = file("header-" + QString::fromLatin1(QTest::currentDataTag()).replace(' ', '-'));
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(content);
        f.close();
        QCOMPARE(store::isPlainSqliteFile(path), plain);
    }

    void keyedCopies_data()
    {
        QTest::addColumn<QByteArray>("sourceKey");
        QTest::addColumn<QByteArray>("targetKey");
        QTest::newRow("plain to keyed") << QByteArray() << fixtures::key(1);
        QTest::newRow("keyed to other key") << fixtures::key(1) << fixtures::key(2);
        QTest::newRow("keyed to plain") << fixtures::key(1) << QByteArray();
        QTest::newRow("plain to plain") << QByteArray() << QByteArray();
    }
    void keyedCopies()
    {
        QFETCH(QByteArray, sourceKey);
        QFETCH(QByteArray, targetKey);
        const QString tag = QString::fromLatin1(QTest::currentDataTag()).replace(' ', '-');
        const QString source = file("copy-source-" + tag + ".sqlite");
        const QString target = file("copy-target-" + tag + ".sqlite");
        fixtures::makeSampleDatabase(source, sourceKey);
        store::exportDatabaseCopy(source, sourceKey, target, targetKey);
        QCOMPARE(store::isPlainSqliteFile(target), targetKey.isEmpty());
        // Reports differences by throwing, so returning at all means that the two databases match,
        // whatever their keys.
        store::compareDatabases(source, sourceKey, target, targetKey);
        QCOMPARE(countRows(target, targetKey), 39);
        if (!targetKey.isEmpty())
            EXPECT_PROTECTION_FAILURE(countRows(target, fixtures::key(9)));

        // An existing target is refused and left as it is.
        const QByteArray before = fixtures::fileHead(target, 1 << 20);
        // The same source and keys worked a moment ago, so only the existing target can be the
        // reason for this refusal.
        EXPECT_PROTECTION_FAILURE(store::exportDatabaseCopy(source, sourceKey, target, targetKey));
        QCOMPARE(fixtures::fileHead(target, 1 << 20), before);
    }

    void copyWithWrongSourceKeyFails()
    {
        const QString source = file("wrong-source.sqlite");
        fixtures::makeSampleDatabase(source, fixtures::key(1));
        // The key for the copy is the source's true key, so accepting it for the source by mistake
        // would let this call succeed.
        EXPECT_PROTECTION_FAILURE(
            store::exportDatabaseCopy(source, fixtures::key(2), file("wrong-source-copy.sqlite"), fixtures::key(1)));
    }

    void comparisonFindsDifferences_data()
    {
        QTest::addColumn<QString>("change");
        QTest::newRow("one value") << "UPDATE items SET score=score+1 WHERE id=7";
        // NULL and empty text are different values in SQLite, but both turn into an empty string
        // when read as text, so the comparison has to tell them apart.
        QTest::newRow("text null against empty") << "UPDATE items SET note='' WHERE note IS NULL AND id=1";
        // The cast keeps the bytes and changes only the storage class, so comparing bytes alone
        // would miss it.
        QTest::newRow("text against blob") << "UPDATE items SET data=CAST(data AS TEXT) WHERE id=5";
        QTest::newRow("missing row") << "DELETE FROM tags WHERE item=10";
        QTest::newRow("extra row") << "INSERT INTO tags VALUES(1,'extra')";
        // This row and the next two leave every table row alone; only the settings in the header
        // or the schema differ.
        QTest::newRow("user version") << "PRAGMA user_version=5";
        QTest::newRow("application id") << "PRAGMA application_id=7";
        QTest::newRow("schema") << "CREATE INDEX tags_tag ON tags(tag)";
    }
    void comparisonFindsDifferences()
    {
        QFETCH(QString, change);
        const QString tag = QString::fromLatin1(QTest::currentDataTag()).replace(' ', '-');
        const QString first = file("compare-a-" + tag + ".sqlite");
        const QString second = file("compare-b-" + tag + ".sqlite");
        fixtures::makeSampleDatabase(first);
        store::exportDatabaseCopy(first, {}, second, fixtures::key(4));
        // Shows that the databases match before the change, so the refusal at the end is due to
        // the change alone.
        store::compareDatabases(first, {}, second, fixtures::key(4));
        {
            store::ScopedConnection c(store::openProtectedDatabase(second, fixtures::key(4), false));
            QSqlQuery q = store::executeOn(c.db, change);
            QVERIFY(q.numRowsAffected() != 0 || change.startsWith("PRAGMA") || change.startsWith("CREATE"));
        }
        EXPECT_PROTECTION_FAILURE(store::compareDatabases(first, {}, second, fixtures::key(4)));
    }

    void executeOnBindsAndFails()
    {
        store::ScopedConnection c(store::openProtectedDatabase(file("execute.sqlite"), {}, false));
        store::executeOn(c.db, "CREATE TABLE t(a,b)");
        // Values are bound to the placeholders in order, and non-ASCII text must come back
        // unchanged.
        QSqlQuery insert = store::executeOn(c.db, "INSERT INTO t VALUES(?,?)", {1, QStringLiteral("一")});
        QCOMPARE(insert.numRowsAffected(), 1);
        QSqlQuery read = store::executeOn(c.db, "SELECT b FROM t WHERE a=?", {1});
        QVERIFY(read.isForwardOnly());
        QVERIFY(read.next());
        QCOMPARE(read.value(0).toString(), QStringLiteral("一"));
        // One value for two placeholders is refused and not filled up with NULL.
        EXPECT_PROTECTION_FAILURE(store::executeOn(c.db, "INSERT INTO t VALUES(?,?)", {1}));
        EXPECT_PROTECTION_FAILURE(store::executeOn(c.db, "SELECT * FROM missing"));
    }
};

SHIYUAN_TEST(ProtectionTest)
#include "ProtectionTest.moc"
