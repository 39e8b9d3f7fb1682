/*
 * Tests the conversion of a JSON file into a keyed database container at the same path, and the
 * reading of both forms. protectPrivateFile replaces the plain file, and readPrivateFile returns
 * the original bytes from either form, given the fitting key or an empty one for a plain file.
 * Inside the container, private_file holds one header row and chunks holds the content in numbered
 * pieces. The tests share one temporary folder, and refusals are recognised by one fixed message.
 * The database drivers are registered once before the tests, and no connection may be left open
 * after any of them.
 */
#include "store/CipherDriver.h"
#include "store/PrivateFile.h"
#include "store/Protection.h"
#include "store/ScopedConnection.h"
#include "support/TestRegistry.h"

#include "StoreFixtures.h"

#include <QCryptographicHash>
#include <QRegularExpression>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTest>

#include <stdexcept>

class PrivateFileTest : public QObject {
    Q_OBJECT

private:
    QTemporaryDir dir;
    // Files stay in the shared folder after a test, so the rising number keeps a later call from
    // meeting an earlier container.
    int counter = 0;

    // A JSON object text of exactly size bytes.
    static QByteArray jsonOfSize(int size)
    {
        QByteArray text = "{\"pad\":\"";
        // The opening takes 8 bytes and the closing 2, so a size of 70000 is filled with 69990
        // letters. The size must be at least 10 to come out exactly.
        text.append(QByteArray(size - text.size() - 2, 'a'));
        text.append("\"}");
        return text;
    }

    // The QFile closes when the function returns, so the bytes are on disk before the caller uses
    // the path.
    QString writeFile(const QByteArray& content)
    {
        const QString path = dir.filePath(QStringLiteral("private-%1.json").arg(++counter));
        QFile f(path);
        f.open(QIODevice::WriteOnly);
        f.write(content);
        return path;
    }

    // Accepts only a std::runtime_error with the exact protection message. Exceptions of unrelated
    // types pass through and are not counted as the expected refusal.
    static void expectFailure(const std::function<void()>& action)
    {
        try {
            action();
            QFAIL("no failure");
        } catch (const std::runtime_error& error) {
            QCOMPARE(QString::fromUtf8(error.what()), QString::fromUtf8(store::protectionFailureMessage));
        }
    }

private slots:
    void initTestCase()
    {
        store::registerWorkspaceDrivers();
        QVERIFY(dir.isValid());
    }
    // failOnWarning holds for the current test function only, so it is set again before each one.
    // The pattern matches every warning.
    void init() { QTest::failOnWarning(QRegularExpression(".*")); }
    // Lists the connections of the whole process, so one left open by a failed call shows up right
    // after the test that caused it.
    void cleanup() { QCOMPARE(QSqlDatabase::connectionNames(), QStringList()); }

    void containerRoundTrip()
    {
        const QByteArray content = jsonOfSize(70000);
        const QString path = writeFile(content);
        QCOMPARE(store::readPrivateFile(path, {}), content);
        store::protectPrivateFile(path, fixtures::key(7));
        QVERIFY(fixtures::fileHead(path) != content.left(16));
        // Owner and user flags are both expected, since Qt reports the current user's rights
        // beside the owner's. Any group or other right would make the numbers differ.
        QCOMPARE(int(QFileInfo(path).permissions() & 0x7777),
                 int(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadUser | QFileDevice::WriteUser));
        QCOMPARE(store::readPrivateFile(path, fixtures::key(7)), content);
        {
            // The container is opened as a database to check its layout. The queries are declared
            // after the connection and so are destroyed before it closes.
            store::ScopedConnection c(store::openProtectedDatabase(path, fixtures::key(7), true));
            QSqlQuery chunks = store::executeOn(c.db, "SELECT sequence,length(data) FROM chunks ORDER BY sequence");
            QList<int> sizes;
            while (chunks.next())
                sizes << chunks.value(1).toInt();
            // A full chunk holds 65536 bytes, and 70000 - 65536 leaves 4464 for the second.
            QCOMPARE(sizes, QList<int>({65536, 4464}));
            QSqlQuery header = store::executeOn(c.db, "SELECT version,length,digest FROM private_file");
            QVERIFY(header.next());
            QCOMPARE(header.value(0).toInt(), 1);
            QCOMPARE(header.value(1).toInt(), 70000);
            // The digest is the SHA-256 of the plain content, stored as lower-case hex text.
            QCOMPARE(header.value(2).toByteArray(), QCryptographicHash::hash(content, QCryptographicHash::Sha256).toHex());
        }
        // Protecting again leaves the container as it is.
        const QByteArray container = fixtures::fileHead(path, 1 << 20);
        store::protectPrivateFile(path, fixtures::key(7));
        QCOMPARE(fixtures::fileHead(path, 1 << 20), container);
        expectFailure([&] { store::readPrivateFile(path, fixtures::key(8)); });
        expectFailure([&] { store::readPrivateFile(path, {}); });
        // The names start with a dot, so without QDir::Hidden a leftover working file would go
        // unseen.
        QCOMPARE(QDir(dir.path()).entryList({".protect-*"}, QDir::AllEntries | QDir::Hidden), QStringList());
    }

    // About one container in 250 starts with a salt byte '{': it must still be
    // read as the container, and protecting it again must leave it alone.
    void containerThatBeginsLikeJsonIsRead()
    {
        const QByteArray content("{\"a\":1}");
        for (int attempt = 0; attempt < 4000; ++attempt) {
            const QString path = writeFile(content);
            store::protectPrivateFile(path, fixtures::key(7));
            const QByteArray head = fixtures::fileHead(path, 1 << 20);
            // trimmed() drops 6 kinds of white space, so a head of white space followed by '{'
            // counts too. That turns 1 in 256 into 1 in 250, and 4000 misses in a row happen about
            // once in nine million runs.
            if (!head.trimmed().startsWith('{')) {
                QFile::remove(path);
                continue;
            }
            try {
                QCOMPARE(store::readPrivateFile(path, fixtures::key(7)), content);
                store::protectPrivateFile(path, fixtures::key(7));
            } catch (const std::exception& error) {
                QFAIL(error.what());
            }
            QCOMPARE(fixtures::fileHead(path, 1 << 20), head);
            expectFailure([&] { store::readPrivateFile(path, {}); });
            return;
        }
        QFAIL("no container began with '{'");
    }

    void damagedContainersAreRefused_data()
    {
        QTest::addColumn<QString>("damage");
        // Numbering starts at 0, so the two chunks become 0 and 2.
        QTest::newRow("sequence skips a number") << "UPDATE chunks SET sequence=2 WHERE sequence=1";
        // Upper case is the same hex number but another text, so the digest must match as text.
        QTest::newRow("digest differs") << "UPDATE private_file SET digest=upper(digest)";
        QTest::newRow("length too long") << "UPDATE private_file SET length=length+1";
        QTest::newRow("length too short") << "UPDATE private_file SET length=length-1";
        QTest::newRow("chunk shorter") << "UPDATE chunks SET data=substr(data,1,100) WHERE sequence=1";
        QTest::newRow("version 2") << "UPDATE private_file SET version=2";
        QTest::newRow("second header row") << "INSERT INTO private_file SELECT * FROM private_file";
        QTest::newRow("no header row") << "DELETE FROM private_file";
        // This chunk continues the numbering and adds no bytes, so length and digest still agree.
        // Only a rule against empty chunks catches it.
        QTest::newRow("empty chunk") << "INSERT INTO chunks VALUES(2,x'')";
    }
    void damagedContainersAreRefused()
    {
        QFETCH(QString, damage);
        // 70000 bytes are needed to get a chunk with sequence 1; with a single chunk, two of the
        // updates would match no row.
        const QString path = writeFile(jsonOfSize(70000));
        store::protectPrivateFile(path, fixtures::key(7));
        {
            // The change is made with the right key, so the database itself stays sound and only
            // the rows contradict each other. The block closes the connection before the file is
            // read.
            store::ScopedConnection c(store::openProtectedDatabase(path, fixtures::key(7), false));
            store::executeOn(c.db, damage);
        }
        expectFailure([&] { store::readPrivateFile(path, fixtures::key(7)); });
    }

    void plainFormsAndRefusals_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<bool>("valid");
        QTest::newRow("object") << QByteArray("{\"a\":1}") << true;
        // The white space has to come back too: the reader returns the bytes of the file, not JSON
        // written anew.
        QTest::newRow("leading white space") << QByteArray(" \n\t{\"a\":1}") << true;
        QTest::newRow("array") << QByteArray("[1,2]") << false;
        QTest::newRow("broken object") << QByteArray("{\"a\":") << false;
        QTest::newRow("empty") << QByteArray() << false;
    }
    void plainFormsAndRefusals()
    {
        QFETCH(QByteArray, content);
        QFETCH(bool, valid);
        const QString path = writeFile(content);
        if (valid) {
            QCOMPARE(store::readPrivateFile(path, {}), content);
            store::protectPrivateFile(path, fixtures::key(7));
            QCOMPARE(store::readPrivateFile(path, fixtures::key(7)), content);
        } else {
            expectFailure([&] { store::readPrivateFile(path, {}); });
            expectFailure([&] { store::protectPrivateFile(path, fixtures::key(7)); });
            // A file that cannot be protected must keep its content, as it may be the only copy.
            QCOMPARE(fixtures::fileHead(path, 1024), content);
        }
    }

    void linkedFileIsRefused()
    {
        const QString target = writeFile("{\"a\":1}");
        const QString link = dir.filePath("linked.json");
        QVERIFY(QFile::link(target, link));
        expectFailure([&] { store::readPrivateFile(link, {}); });
        expectFailure([&] { store::protectPrivateFile(link, fixtures::key(7)); });
        // The target is checked as well, because protecting through the link would have replaced
        // or rewritten a file elsewhere.
        QCOMPARE(fixtures::fileHead(target, 100), QByteArray("{\"a\":1}"));
    }
};

SHIYUAN_TEST(PrivateFileTest)
#include "PrivateFileTest.moc"
