/*
 * Checks that credential data is sealed under a master key file which is created on first sealing
 * and is refused once others could read it. Each test points the process-wide key path at its own
 * user folder inside one temporary directory, seals a blob, then changes one thing and expects
 * unsealing to give nothing. Sealing has to come before the tampering, since it is what brings the
 * key file and its folder into being.
 */
#include "platform/CredentialProtection.h"
#include "support/TestRegistry.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

class CredentialProtectionTest : public QObject {
    Q_OBJECT

private:
    QTemporaryDir dir;
    // The test never creates the user or keyring folders itself, so a successful sealing also
    // shows that missing parents are made.
    QString keyFile(const QString& user) const { return dir.filePath(user + "/keyring/master.key"); }

private slots:
    void initTestCase() { QVERIFY(dir.isValid()); }
    // Runs after each test function and each data row. The key path is global to the process, so a
    // leftover override would leak into the next test.
    void cleanup() { platform::setCredentialMasterKeyFile({}); }

    void defaultKeyLivesInTheUserConfiguration()
    {
        QStandardPaths::setTestModeEnabled(true);
        const QString config = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
        QVERIFY(platform::credentialMasterKeyFile().startsWith(config + "/"));
        QStandardPaths::setTestModeEnabled(false);
    }

    void sealsUnderAPrivateMasterKey()
    {
        platform::setCredentialMasterKeyFile(keyFile("one"));
        // The input is longer than the 28 bytes that sealing adds to a text, so it is not refused
        // for being shorter than that.
        QVERIFY(!platform::unprotectCredentialData(QByteArray(40, 'x'), "e")); // never creates a key
        QVERIFY(!QFileInfo::exists(keyFile("one")));

        const auto blob = platform::protectCredentialData("secret", "prefix/name");
        QVERIFY(blob);
        // The 6 is the length of "secret"; the other 28 bytes are a fixed addition, giving 34 in
        // total.
        QCOMPARE(blob->size(), 12 + 6 + 16);
        QVERIFY(!blob->contains("secret"));
        QCOMPARE(QFileInfo(keyFile("one")).size(), 32);
        // The mask keeps the owner, user, group and other bits, so any group or other access would
        // break the equality.
        QCOMPARE(QFileInfo(keyFile("one")).permissions() & 0x7777,
                 QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadUser | QFileDevice::WriteUser);
        QCOMPARE(QFileInfo(dir.filePath("one/keyring")).permissions() & 0x0077, QFileDevice::Permissions());
        // Hidden files are listed too, so a temporary file left behind by the key's creation would
        // show up here.
        QCOMPARE(QDir(dir.filePath("one/keyring")).entryList(QDir::Files | QDir::Hidden), QStringList{"master.key"});

        // The second argument must match the one used for sealing: the same blob under
        // "prefix/other" gives nothing.
        QCOMPARE(platform::unprotectCredentialData(*blob, "prefix/name"), std::optional<QByteArray>("secret"));
        QVERIFY(!platform::unprotectCredentialData(*blob, "prefix/other"));
        QByteArray damaged = *blob;
        // Flipping one bit of byte 20 in the 34-byte blob must make the whole unsealing fail, not
        // return altered text.
        damaged[20] = char(damaged[20] ^ 1);
        QVERIFY(!platform::unprotectCredentialData(damaged, "prefix/name"));
        // Each sealing uses a fresh nonce.
        QVERIFY(*platform::protectCredentialData("secret", "prefix/name") != *blob);

        // Another user's master key cannot open it.
        platform::setCredentialMasterKeyFile(keyFile("two"));
        // Sealing first gives the second user a key, so the refusal below comes from a different
        // key and not from a missing one.
        QVERIFY(platform::protectCredentialData("x", "e"));
        QVERIFY(!platform::unprotectCredentialData(*blob, "prefix/name"));
    }

    void refusesKeysOthersCouldRead_data()
    {
        QTest::addColumn<QString>("problem");
        QTest::newRow("readable by the group") << "mode";
        QTest::newRow("symbolic link") << "link";
        QTest::newRow("wrong size") << "size";
        QTest::newRow("open folder") << "folder";
    }
    void refusesKeysOthersCouldRead()
    {
        QFETCH(QString, problem);
        // Rows share the temporary directory, so each needs its own user, such as "bad-mode", to
        // start with an undamaged key.
        const QString user = "bad-" + problem;
        platform::setCredentialMasterKeyFile(keyFile(user));
        const auto blob = platform::protectCredentialData("secret", "e");
        QVERIFY(blob);
        const QString key = keyFile(user);
        if (problem == "mode") {
            QVERIFY(QFile::setPermissions(key, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup));
        } else if (problem == "link") {
            // The link leads to the very same key with its content and mode unchanged, so being a
            // link is the sole reason to refuse it.
            QVERIFY(QFile::rename(key, key + ".real"));
            QVERIFY(QFile::link(key + ".real", key));
        } else if (problem == "size") {
            QFile f(key);
            // Appending one byte makes the key 33 bytes long instead of 32 and leaves its
            // permissions alone.
            QVERIFY(f.open(QIODevice::Append));
            f.write("x");
        } else {
            // The key file keeps its own mode here; it is the folder around it that others may now
            // list and enter.
            QVERIFY(QFile::setPermissions(QFileInfo(key).absolutePath(),
                                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner
                                              | QFileDevice::ReadOther | QFileDevice::ExeOther));
        }
        QVERIFY(!platform::unprotectCredentialData(*blob, "e"));
        // Sealing must fail as well, rather than quietly replace the bad key, which would leave
        // older blobs unreadable.
        QVERIFY(!platform::protectCredentialData("secret", "e"));
    }
};

SHIYUAN_TEST(CredentialProtectionTest)
#include "CredentialProtectionTest.moc"
