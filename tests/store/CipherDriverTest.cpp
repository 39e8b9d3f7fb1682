/*
 * Runs SQL through Qt connections under the driver names QSQLCIPHER and QSQLITE and checks that
 * both give the same values, errors, options and statement lifetimes, and that keyed files are
 * unreadable without their key. The drivers are registered once before the first test, since
 * connections look them up by name. Tests open their connections through a scoped helper, on a
 * private in-memory database or on a file in one shared temporary directory. Any warning fails the
 * running test, so cleaning up a connection is itself under test.
 */
#include "store/CipherDriver.h"
#include "store/Protection.h"
#include "support/TestRegistry.h"

#include "StoreFixtures.h"

#include <QFileInfo>
#include <QRegularExpression>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QTemporaryDir>
#include <QTest>
#include <QUuid>

#include <sys/stat.h>

// One connection of the test, closed and removed at the end of the scope.
class TestConnection {
public:
    // The random name lets several connections live side by side in one test. Options are set
    // before opening because they take effect at open. A failed open is only recorded in opened,
    // so a test can expect it.
    TestConnection(const QString& driver, const QString& path, const QString& options = {})
        : name(QUuid::createUuid().toString())
    {
        db = QSqlDatabase::addDatabase(driver, name);
        db.setDatabaseName(path);
        db.setConnectOptions(options);
        opened = db.open();
    }
    ~TestConnection()
    {
        db.close();
        // removeDatabase warns while a QSqlDatabase still refers to the connection, and a warning
        // fails the test. The member therefore has to let go of it first.
        db = QSqlDatabase();
        QSqlDatabase::removeDatabase(name);
    }
    // Prepares, binds the values by position and executes. If prepare fails, nothing is executed
    // and the returned query is inactive with its error set, so callers check isActive() and
    // lastError() for both kinds of failure.
    QSqlQuery run(const QString& sql, const QVariantList& values = {})
    {
        QSqlQuery query(db);
        if (query.prepare(sql)) {
            for (const QVariant& value : values)
                query.addBindValue(value);
            query.exec();
        }
        return query;
    }

    QString name;
    QSqlDatabase db;
    bool opened = false;
};

class CipherDriverTest : public QObject {
    Q_OBJECT

private:
    // Shared by all tests and rows of this class, so file names carry the driver name or a name
    // unique to the test.
    QTemporaryDir dir;
    QString file(const QString& name) const { return dir.filePath(name); }
    static void driverRows()
    {
        QTest::addColumn<QString>("driver");
    }

private slots:
    void initTestCase()
    {
        // Must come before the first TestConnection; addDatabase finds a driver by its registered
        // name.
        store::registerWorkspaceDrivers();
        QVERIFY(dir.isValid());
    }
    // Runs before every test row, because Qt Test forgets the pattern when a test function ends.
    void init() { QTest::failOnWarning(QRegularExpression(".*")); }

    // Each row gives a bound value, the storage type the engine must report for it and the variant
    // that must come back. Integers and booleans return as qlonglong, and a null QString is stored
    // as NULL while an empty one stays text.
    void valuesRoundTrip_data()
    {
        QTest::addColumn<QString>("driver");
        QTest::addColumn<QVariant>("bound");
        QTest::addColumn<QString>("storedType");
        QTest::addColumn<QVariant>("readBack");
        for (const QString driver : {"QSQLCIPHER", "QSQLITE"}) {
            // Starts a row whose first column is the driver. It returns a pointer because a plain
            // auto return would drop the reference and try to copy the row, which Qt forbids.
            const auto row = [&driver](const char* name) {
                return &(QTest::newRow(qPrintable(driver + ": " + name)) << driver);
            };
            *row("text") << QVariant(QStringLiteral("六爻 text")) << "text" << QVariant(QStringLiteral("六爻 text"));
            *row("empty text") << QVariant(QStringLiteral("")) << "text" << QVariant(QStringLiteral(""));
            // Three characters with a zero in the middle; binding or reading up to the first zero
            // would leave just one.
            const QString zero = QStringLiteral("六") + QChar(0) + QStringLiteral("爻");
            *row("text with a zero character") << QVariant(zero) << "text" << QVariant(zero);
            *row("blob with zero bytes") << QVariant(QByteArray("a\0b", 3)) << "blob" << QVariant(QByteArray("a\0b", 3));
            *row("int") << QVariant(42) << "integer" << QVariant(qlonglong(42));
            *row("qint64") << QVariant(qint64(1709568000000)) << "integer" << QVariant(qlonglong(1709568000000));
            *row("bool") << QVariant(true) << "integer" << QVariant(qlonglong(1));
            *row("double") << QVariant(2.5) << "real" << QVariant(2.5);
            *row("invalid variant") << QVariant() << "null" << QVariant();
            *row("null string") << QVariant(QString()) << "null" << QVariant();
        }
    }
    void valuesRoundTrip()
    {
        QFETCH(QString, driver);
        QFETCH(QVariant, bound);
        QFETCH(QString, storedType);
        QFETCH(QVariant, readBack);
        TestConnection c(driver, ":memory:");
        QVERIFY(c.opened);
        // The column has no declared type, so SQLite applies no conversion and typeof() reports
        // what the driver really bound.
        QVERIFY(c.run("CREATE TABLE t(v)").isActive());
        QSqlQuery insert = c.run("INSERT INTO t VALUES(?)", {bound});
        QVERIFY2(insert.isActive(), qPrintable(insert.lastError().text()));
        QCOMPARE(insert.numRowsAffected(), 1);
        QSqlQuery select = c.run("SELECT v, typeof(v) FROM t");
        QVERIFY(select.next());
        QCOMPARE(select.value(1).toString(), storedType);
        if (readBack.isValid()) {
            // Types are compared separately because QVariant treats an int 42 and a qlonglong 42
            // as equal.
            QCOMPARE(select.value(0).typeId(), readBack.typeId());
            QCOMPARE(select.value(0), readBack);
            QVERIFY(!select.isNull(0));
        } else {
            // NULL must be visible through the query and the variant alike, and still convert to
            // an empty string and 0.
            QVERIFY(select.isNull(0));
            QVERIFY(select.value(0).isNull());
            QCOMPARE(select.value(0).toString(), QString());
            QCOMPARE(select.value(0).toInt(), 0);
        }
        QVERIFY(!select.next());
    }

    // The error column holds a fragment of the expected message, which leaves room for extra text
    // around it. A trailing semicolon with whitespace counts as one statement, while a second
    // statement is refused.
    void statementRules_data()
    {
        QTest::addColumn<QString>("driver");
        QTest::addColumn<QString>("sql");
        QTest::addColumn<QVariantList>("values");
        QTest::addColumn<QString>("error"); // empty: must succeed
        for (const QString driver : {"QSQLCIPHER", "QSQLITE"}) {
            const auto row = [&driver](const char* name) {
                return &(QTest::newRow(qPrintable(driver + ": " + name)) << driver);
            };
            *row("values match") << "INSERT INTO t VALUES(?,?)" << QVariantList{1, "a"} << "";
            *row("too few values") << "INSERT INTO t VALUES(?,?)" << QVariantList{1} << "Parameter count mismatch";
            *row("too many values") << "INSERT INTO t VALUES(?,?)" << QVariantList{1, 2, 3}
                                    << "Parameter count mismatch";
            *row("values without placeholders") << "SELECT 1" << QVariantList{1} << "Parameter count mismatch";
            *row("two statements") << "INSERT INTO t VALUES(1,1); DELETE FROM t" << QVariantList{}
                                   << "Unable to execute multiple statements at a time";
            *row("trailing semicolon") << "SELECT 1;  \n" << QVariantList{} << "";
            *row("syntax error") << "SELEC 1" << QVariantList{} << "syntax error";
            *row("trigger message") << "INSERT INTO t VALUES(-1,'x')" << QVariantList{} << "卦例和组必须在同一分类";
        }
    }
    void statementRules()
    {
        QFETCH(QString, driver);
        QFETCH(QString, sql);
        QFETCH(QVariantList, values);
        QFETCH(QString, error);
        TestConnection c(driver, ":memory:");
        QVERIFY(c.run("CREATE TABLE t(a,b)").isActive());
        // The trigger rejects negative values of a with a Chinese message, so that row also checks
        // that engine errors arrive as intact Unicode.
        QVERIFY(c.run("CREATE TRIGGER guard BEFORE INSERT ON t WHEN new.a < 0"
                      " BEGIN SELECT RAISE(ABORT,'卦例和组必须在同一分类'); END")
                    .isActive());
        QSqlQuery query = c.run(sql, values);
        if (error.isEmpty()) {
            QVERIFY2(query.isActive(), qPrintable(query.lastError().text()));
            return;
        }
        QVERIFY(!query.isActive());
        QVERIFY2(query.lastError().text().contains(error), qPrintable(query.lastError().text()));
        QCOMPARE(c.run("SELECT count(*) FROM t").next(), true);
        // For a row with one value and two placeholders, binding NULL to the gap would leave one
        // row here.
        QSqlQuery count = c.run("SELECT count(*) FROM t");
        QVERIFY(count.next());
        QCOMPARE(count.value(0).toInt(), 0); // the refused statement ran nothing
    }

    // Also supplies the rows of three later tests, which need nothing but the driver name.
    void connectOptions_data()
    {
        driverRows();
        QTest::newRow("QSQLCIPHER") << "QSQLCIPHER";
        QTest::newRow("QSQLITE") << "QSQLITE";
    }
    void connectOptions()
    {
        QFETCH(QString, driver);
        const QString path = file(driver + "-options.sqlite");
        {
            // The inner scope closes the writer before the file is inspected and opened again. The
            // two options are separated by a semicolon and a space, so parsing has to tolerate the
            // space.
            TestConnection writer(driver, path, "QSQLITE_BUSY_TIMEOUT=250; QSQLITE_OPEN_URI");
            QVERIFY(writer.opened);
            QVERIFY(writer.run("CREATE TABLE t(a)").isActive());
        }
        struct stat st {};
        QCOMPARE(::stat(QFile::encodeName(path).constData(), &st), 0);
        // The mask drops the file type bits and leaves the permissions; 0600 is read and write for
        // the owner alone.
        QCOMPARE(int(st.st_mode & 0777), 0600); // new databases are private to their owner

        TestConnection reader(driver, path, "QSQLITE_OPEN_READONLY");
        QVERIFY(reader.opened);
        QSqlQuery write = reader.run("INSERT INTO t VALUES(1)");
        QVERIFY(!write.isActive());
        QVERIFY(write.lastError().text().contains("readonly"));

        // The path is absolute, so the prefix yields three slashes and an empty host. Here the
        // read-only mode comes from the URI query, not from a connect option.
        TestConnection uri(driver, "file://" + path + "?mode=ro", "QSQLITE_OPEN_URI");
        QVERIFY(uri.opened);
        QVERIFY(uri.run("SELECT * FROM t").isActive());
        QVERIFY(!uri.run("INSERT INTO t VALUES(1)").isActive());

        // A read-only open must not create the file, so the failure has to show at open and leave
        // nothing on disk.
        TestConnection missing(driver, file("missing.sqlite"), "QSQLITE_OPEN_READONLY");
        QVERIFY(!missing.opened);
        QVERIFY(missing.db.isOpenError());
        QVERIFY(!missing.db.lastError().text().isEmpty());
        QVERIFY(!QFileInfo::exists(file("missing.sqlite")));
    }

    void finishedStatementsDoNotHoldTheDatabase_data() { connectOptions_data(); }
    // DETACH fails while a statement is still reading the attached database, and VACUUM fails
    // while any other statement is active. The queries below end in different ways, by reading to
    // the end, by finish() and by a single-row answer, and each has to release its statement while
    // its QSqlQuery lives on.
    void finishedStatementsDoNotHoldTheDatabase()
    {
        QFETCH(QString, driver);
        TestConnection c(driver, ":memory:");
        QVERIFY(c.run("ATTACH DATABASE ? AS incoming", {file(driver + "-attached.sqlite")}).isActive());
        QVERIFY(c.run("CREATE TABLE incoming.t(a)").isActive());
        QSqlQuery insert = c.run("INSERT INTO incoming.t VALUES(1),(2)");
        QCOMPARE(insert.numRowsAffected(), 2);
        QSqlQuery readAll = c.run("SELECT a FROM incoming.t");
        while (readAll.next()) {
        }
        QSqlQuery readOne = c.run("SELECT a FROM incoming.t ORDER BY a");
        QVERIFY(readOne.next());
        QCOMPARE(readOne.value(0).toInt(), 1);
        // Stops after the first of two rows; without this the statement would stay active and
        // block the detach.
        readOne.finish();
        QSqlQuery version = c.run("PRAGMA user_version");
        QVERIFY(version.next()); // one-row answer: done after its first row

        // All four queries are still alive here.
        QSqlQuery detach = c.run("DETACH DATABASE incoming");
        QVERIFY2(detach.isActive(), qPrintable(detach.lastError().text()));
        QSqlQuery vacuum = c.run("VACUUM INTO ?", {file(driver + "-vacuum.sqlite")});
        QVERIFY2(vacuum.isActive(), qPrintable(vacuum.lastError().text()));
        QVERIFY(QFileInfo::exists(file(driver + "-vacuum.sqlite")));
    }

    void closeWithLiveQueries_data() { connectOptions_data(); }
    void closeWithLiveQueries()
    {
        QFETCH(QString, driver);
        const QString path = file(driver + "-close.sqlite");
        // On the heap so that the connection can be deleted while the query declared later is
        // still in scope.
        auto* c = new TestConnection(driver, path);
        QVERIFY(c->run("CREATE TABLE t(a)").isActive());
        QVERIFY(c->run("INSERT INTO t VALUES(1),(2),(3)").isActive());
        QSqlQuery open = c->run("SELECT a FROM t");
        // One of three rows is read, so the statement is in the middle of its result when the
        // connection closes.
        QVERIFY(open.next());
        // The cast reaches the engine handle, and it has to succeed for QSQLITE as well, so both
        // names must create this driver class.
        auto* driverObject = dynamic_cast<store::CipherDriver*>(c->db.driver());
        QVERIFY(driverObject);
        c->db.close();
        QVERIFY(!c->db.isOpen());
        QVERIFY(!driverObject->connection()); // the engine handle really closed
        // A query whose connection is gone must report no more rows instead of touching the closed
        // handle.
        QVERIFY(!open.next());
        delete c; // removes the connection without a warning; the query outlives it
        QVERIFY(!open.next());
        QVERIFY(QFile::remove(path));
    }

    void numRowsAffectedCountsOnlyTheStatement()
    {
        TestConnection c("QSQLCIPHER", ":memory:");
        QVERIFY(c.run("CREATE TABLE t(a)").isActive());
        QVERIFY(c.run("CREATE TABLE log(a)").isActive());
        QVERIFY(c.run("CREATE TRIGGER t_log AFTER UPDATE ON t BEGIN INSERT INTO log VALUES(new.a); END").isActive());
        QVERIFY(c.run("INSERT INTO t VALUES(1),(2),(3)").isActive());
        // Rows 1 and 2 change and the trigger adds two log rows; counting those too would give 4.
        QCOMPARE(c.run("UPDATE t SET a=a+10 WHERE a<3").numRowsAffected(), 2);
        QCOMPARE(c.run("DELETE FROM t WHERE a=99").numRowsAffected(), 0);
    }

    // Mixes BEGIN and ROLLBACK sent as SQL with the driver's own transaction calls on one
    // connection, so the driver has to follow the engine's real state.
    void rawAndDriverTransactions()
    {
        TestConnection c("QSQLCIPHER", ":memory:");
        QVERIFY(c.run("CREATE TABLE t(a)").isActive());
        QVERIFY(c.run("BEGIN").isActive());
        QVERIFY(c.run("INSERT INTO t VALUES(1)").isActive());
        QVERIFY(c.run("ROLLBACK").isActive());
        // SQLite refuses a BEGIN inside a transaction, so this also shows that the raw ROLLBACK
        // ended the first one.
        QVERIFY(c.db.transaction());
        QVERIFY(c.run("INSERT INTO t VALUES(2)").isActive());
        QVERIFY(c.db.commit());
        // No transaction is open any more, so a second commit must fail and leave an error text.
        QVERIFY(!c.db.commit());
        QVERIFY(!c.db.lastError().text().isEmpty());
        QSqlQuery rows = c.run("SELECT group_concat(a) FROM t");
        QVERIFY(rows.next());
        // A rollback that had no effect would have given two values here.
        QCOMPARE(rows.value(0).toString(), QString("2"));
    }

    void readsForwardOnly()
    {
        TestConnection c("QSQLCIPHER", ":memory:");
        QSqlQuery query(c.db);
        // Has to be set before exec, as it decides how the result is read.
        query.setForwardOnly(true);
        QVERIFY(query.exec("SELECT 1 UNION ALL SELECT 2 UNION ALL SELECT 3"));
        QVERIFY(query.isSelect());
        QVERIFY(query.next());
        QVERIFY(query.next());
        QCOMPARE(query.value(0).toInt(), 2);
        // Positions count from zero, so the second row is at 1.
        QCOMPARE(query.at(), 1);
        QVERIFY(query.next());
        QVERIFY(!query.next());
        // An unnamed column takes its name from the expression in the first SELECT, and the record
        // stays readable after the last row.
        QCOMPARE(query.record().fieldName(0), QString("1"));
    }

    void bothNamesRunTheEncryptingEngine_data() { connectOptions_data(); }
    void bothNamesRunTheEncryptingEngine()
    {
        QFETCH(QString, driver);
        TestConnection c(driver, ":memory:");
        QSqlQuery version = c.run("PRAGMA cipher_version");
        QVERIFY(version.next());
        QVERIFY(!version.value(0).toString().isEmpty());
        // Checks that JSON and window functions are built in; $.a[1] counts from zero and picks 2
        // from [1,2]. The row number only has to be accepted.
        QSqlQuery json = c.run("SELECT json_extract('{\"a\":[1,2]}','$.a[1]'), row_number() OVER ()");
        QVERIFY(json.next());
        QCOMPARE(json.value(0).toInt(), 2);
    }

    // Writes the same sample with and without a key. The plain copy is the control: the header and
    // the text searched for must be found there, otherwise their absence from the keyed file would
    // prove nothing.
    void keyedFilesAreEncrypted()
    {
        const QString keyed = file("keyed.sqlite");
        const QString plain = file("plain.sqlite");
        fixtures::makeSampleDatabase(keyed, fixtures::key(1));
        fixtures::makeSampleDatabase(plain);
        QCOMPARE(fixtures::fileHead(plain), fixtures::plainHeader);
        const QByteArray head = fixtures::fileHead(keyed, 4096);
        QCOMPARE(head.size(), 4096);
        QVERIFY(!head.startsWith("SQLite format 3"));
        QVERIFY(!fixtures::fileHead(keyed, 1 << 20).contains(QStringLiteral("名称1").toUtf8()));
        QVERIFY(fixtures::fileHead(plain, 1 << 20).contains(QStringLiteral("名称1").toUtf8()));

        // Through the driver alone: a wrong key cannot read the file.
        TestConnection wrong("QSQLITE", keyed);
        // Opening succeeds even without the key, because SQLite does not read the file's contents
        // until the first statement needs them.
        QVERIFY(wrong.opened);
        auto* driver = dynamic_cast<store::CipherDriver*>(wrong.db.driver());
        // The x'...' form hands SQLCipher the key as hex bytes instead of a passphrase. It must be
        // applied before the first read.
        const QByteArray wrongKey = "x'" + fixtures::key(2).toHex() + "'";
        QVERIFY(driver->applyKeyText(wrongKey.constData(), int(wrongKey.size())));
        // Capture starts just before the failing read, since the engine must report the wrong key
        // through the query's error and print nothing to stderr.
        fixtures::StderrCapture stderrText;
        QSqlQuery read = wrong.run("SELECT count(*) FROM sqlite_master");
        QVERIFY(!read.isActive());
        QVERIFY(read.lastError().text().contains("file is not a database"));
        QCOMPARE(stderrText.stop(), QByteArray());
    }
};

// The moc output is included after this because the Q_OBJECT class is declared in a source file
// and not in a header.
SHIYUAN_TEST(CipherDriverTest)
#include "CipherDriverTest.moc"
