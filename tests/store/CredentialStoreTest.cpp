/*
 * Checks that CredentialStore gives back the secrets it was handed and refuses bad names, bad
 * sizes and files it cannot vouch for. The tests share one temporary directory and a master key
 * path that is set outside the class, by initTestCase. A test that plants files or switches that
 * path therefore has to undo it before the next one runs. Refusals by the store go through
 * expectFailure, which expects one common message whatever the cause. Profile keys are derived
 * without a store and report bad input with a different exception type.
 */
#include "platform/CredentialProtection.h"
#include "store/CredentialStore.h"
#include "support/TestRegistry.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <functional>
#include <stdexcept>

class CredentialStoreTest : public QObject {
    Q_OBJECT

private:
    QTemporaryDir dir;
    QString keyFile() const { return dir.filePath("config/keyring/master.key"); }
    QString credentials() const { return dir.filePath("root/credentials"); }

    // QFAIL and QCOMPARE return from this helper only, so the calling test carries on to its own
    // clean-up even though it is already marked as failed. An exception that is not a
    // runtime_error passes through to the caller.
    static void expectFailure(const std::function<void()>& action)
    {
        try {
            action();
            QFAIL("no failure");
        } catch (const std::runtime_error& error) {
            QCOMPARE(QString::fromUtf8(error.what()), QString::fromUtf8(store::credentialFailureMessage));
        }
    }

    // Works out the file name independently of the store: the SHA-256 of the UTF-8 key name in
    // hex. Tests use it to plant or damage the file that belongs to a given key.
    QString fileOf(const QString& key) const
    {
        return credentials() + '/'
            + QCryptographicHash::hash(key.toUtf8(), QCryptographicHash::Sha256).toHex() + ".protected";
    }

private slots:
    void initTestCase()
    {
        QVERIFY(dir.isValid());
        platform::setCredentialMasterKeyFile(keyFile());
    }
    void cleanupTestCase() { platform::setCredentialMasterKeyFile({}); }
    // Qt Test drops this setting at the end of each test function, so it is made again before
    // every function and data row. The pattern matches any warning text.
    void init() { QTest::failOnWarning(QRegularExpression(".*")); }

    void roundTripAndFiles()
    {
        const store::CredentialStore store(credentials());
        // The mask covers the owner, user, group and other bits. Only 0x7700 may remain, so group
        // and others have no access to the directory.
        QCOMPARE(QFileInfo(credentials()).permissions() & 0x7777,
                 QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner | QFileDevice::ReadUser
                     | QFileDevice::WriteUser | QFileDevice::ExeUser);
        QVERIFY(QDir(credentials()).isEmpty()); // nothing is written before the first secret
        QCOMPARE(store.read("installation"), std::nullopt);
        // Removing a key that was never written must pass without an exception.
        store.remove("installation");

        // The length is given because the constructor would otherwise stop at the zero byte and
        // keep 16 of the 27 bytes.
        const QByteArray secret("installation-id-\0-with-zero", 27);
        store.write("installation", secret);
        // The literal name pins the naming scheme itself, which a comparison with fileOf alone
        // would not do if both changed together. A single entry also shows that no visible
        // temporary file stays behind.
        QCOMPARE(QDir(credentials()).entryList(QDir::Files),
                 QStringList{"561f0a3d84e3c5cf22f379912b7513b40c4e08edd60dc8b936a407db52b9579c.protected"});
        const QString file = fileOf("installation");
        // The same mask as for the directory, without the execute bits: 0x6600 is expected.
        QCOMPARE(QFileInfo(file).permissions() & 0x7777,
                 QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadUser | QFileDevice::WriteUser);
        QFile blob(file);
        QVERIFY(blob.open(QIODevice::ReadOnly));
        const QByteArray stored = blob.readAll();
        QVERIFY(!stored.contains("installation")); // neither the secret nor the key name in the clear
        QCOMPARE(store.read("installation"), std::optional<QByteArray>(secret));

        // Writing to an existing key replaces its secret.
        store.write("installation", "second");
        QCOMPARE(store.read("installation"), std::optional<QByteArray>("second"));
        store.remove("installation");
        QCOMPARE(store.read("installation"), std::nullopt);
    }

    void keyNamesAndSizes_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<int>("size");
        QTest::addColumn<bool>("accepted");
        // The limits are tested on both sides: 160 characters pass and 161 fail, 524288 bytes pass
        // and 524289 fail, and neither name nor secret may be empty.
        QTest::newRow("upper-case letter") << "Key.A" << 10 << false;
        QTest::newRow("161 characters") << QString(161, 'k') << 10 << false;
        QTest::newRow("160 characters") << QString(160, 'k') << 10 << true;
        QTest::newRow("empty name") << "" << 10 << false;
        QTest::newRow("slash") << "a/b" << 10 << false;
        // The shape of a real profile key: 12 characters of prefix and 64 of digest make 76, well
        // within the limit.
        QTest::newRow("profile key") << "key.account_" + QString(64, 'a') << 32 << true;
        QTest::newRow("empty secret") << "size" << 0 << false;
        QTest::newRow("524288 bytes") << "size" << 524288 << true;
        QTest::newRow("524289 bytes") << "size" << 524289 << false;
    }
    void keyNamesAndSizes()
    {
        QFETCH(QString, key);
        QFETCH(int, size);
        QFETCH(bool, accepted);
        const store::CredentialStore store(credentials());
        const QByteArray secret(size, 's');
        if (accepted) {
            store.write(key, secret);
            QCOMPARE(store.read(key), std::optional<QByteArray>(secret));
            // Removed so that later rows using the same key name, such as "size", start without a
            // stored secret.
            store.remove(key);
        } else {
            expectFailure([&] { store.write(key, secret); });
        }
    }

    void unreadableFilesFail_data()
    {
        QTest::addColumn<QString>("situation");
        QTest::newRow("empty file") << "empty";
        QTest::newRow("file over 1 MiB") << "large";
        QTest::newRow("blob of another key") << "moved";
        QTest::newRow("damaged blob") << "damaged";
        QTest::newRow("symbolic link") << "link";
        QTest::newRow("other user's master key") << "other user";
        QTest::newRow("master key gone") << "no master key";
    }
    void unreadableFilesFail()
    {
        QFETCH(QString, situation);
        const store::CredentialStore store(credentials());
        store.write("a", "secret of a");
        const QString fileA = fileOf("a");
        const QString fileB = fileOf("b");
        // QFile::copy and QFile::link do not overwrite, so a file left at this path would make the
        // planting below fail.
        QFile::remove(fileB);
        // Most rows plant a file where the blob of "b" would be; rows that leave the blob of "a"
        // in place read "a" instead.
        QString readKey = "b";
        if (situation == "empty" || situation == "large") {
            QFile f(fileB);
            QVERIFY(f.open(QIODevice::WriteOnly));
            // 1048577 is one byte more than 1 MiB; the other row leaves the file with no bytes at
            // all.
            f.write(QByteArray(situation == "large" ? 1048577 : 0, 'x'));
        } else if (situation == "moved") {
            // The blob itself is intact, so the refusal has to come from its being bound to the
            // key name it was written for.
            QVERIFY(QFile::copy(fileA, fileB));
        } else if (situation == "damaged") {
            QFile f(fileA);
            QVERIFY(f.open(QIODevice::ReadWrite));
            // One bit flipped, so the byte always differs from what the blob held.
            QVERIFY(f.seek(14));
            const char held = f.read(1).at(0);
            // Reading the byte moved the position on to 15; the changed byte has to go back to 14.
            QVERIFY(f.seek(14));
            f.write(QByteArray(1, char(held ^ 0x01)));
            readKey = "a";
        } else if (situation == "link") {
            QVERIFY(QFile::link(fileA, fileB));
        } else {
            // The data root reaches another user (or machine): another master
            // key, or none at all.
            platform::setCredentialMasterKeyFile(dir.filePath("other-user/keyring/master.key"));
            if (situation == "other user")
                store.write("unrelated", "makes the other user's key");
            readKey = "a";
        }
        expectFailure([&] { store.read(readKey); });
        // Reached even when expectFailure has recorded a failure. The original key path must be
        // back before the next row writes "a" again.
        platform::setCredentialMasterKeyFile(keyFile());
        QFile::remove(fileB);
        store.remove("a");
    }

    void linkedDirectoryIsRefused()
    {
        QVERIFY(QDir().mkpath(dir.filePath("real")));
        QVERIFY(QFile::link(dir.filePath("real"), dir.filePath("linked")));
        // The link leads to an existing directory, and the constructor alone has to throw; no read
        // or write is tried.
        expectFailure([&] { store::CredentialStore linked(dir.filePath("linked")); });
    }

    void profileKeys_data()
    {
        QTest::addColumn<QString>("account");
        QTest::addColumn<QString>("environment");
        QTest::addColumn<QString>("profile"); // empty: refused
        // One value for both spellings: the case of the account id must not lead to two different
        // profiles.
        const QString expected = "account_6961d29d9781a3a36b2803c8de5fcfec9ce9b4dcc6d5f12f3b1114914946f1e1";
        QTest::newRow("upper case") << "8F14E45F-CEEA-467A-9575-0A2F2C3F2B1C" << "production" << expected;
        QTest::newRow("lower case") << "8f14e45f-ceea-467a-9575-0a2f2c3f2b1c" << "production" << expected;
        QTest::newRow("other environment") << "8f14e45f-ceea-467a-9575-0a2f2c3f2b1c" << "staging" << "";
        // The version is the first digit of the third group, 6 here instead of 4. In the next row
        // the first digit of the fourth group is c, outside the 8 to b range of the standard UUID
        // variant.
        QTest::newRow("version 6") << "8f14e45f-ceea-667a-9575-0a2f2c3f2b1c" << "production" << "";
        QTest::newRow("variant") << "8f14e45f-ceea-467a-c575-0a2f2c3f2b1c" << "production" << "";
        QTest::newRow("braces") << "{8f14e45f-ceea-467a-9575-0a2f2c3f2b1c}" << "production" << "";
    }
    void profileKeys()
    {
        QFETCH(QString, account);
        QFETCH(QString, environment);
        QFETCH(QString, profile);
        if (!profile.isEmpty()) {
            QCOMPARE(store::accountProfileKey(account, environment), profile);
            return;
        }
        // expectFailure does not fit here, since it catches runtime_error and this function throws
        // invalid_argument with a message of its own.
        try {
            store::accountProfileKey(account, environment);
            QFAIL("accepted");
        } catch (const std::invalid_argument& error) {
            QCOMPARE(QString::fromUtf8(error.what()), QStringLiteral("账号资料格式无效"));
        }
    }
};

SHIYUAN_TEST(CredentialStoreTest)
#include "CredentialStoreTest.moc"
