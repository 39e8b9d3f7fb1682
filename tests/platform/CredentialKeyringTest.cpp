/*
 * Tests where the credential key lives and when it moves, by running a separate probe program
 * inside a throwaway desktop session. Each test builds its own session and may then start a bus
 * and, after it, a keyring daemon. Every probe run is a new process that gets the session's
 * environment as it stands at that moment, so whatever carries over between two runs sits in the
 * key file or in the keyring. Results come back as an exit code and trimmed standard output, with
 * sealed and opened data as hex text.
 */
#include "support/TestRegistry.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

namespace {

struct ProbeResult {
    // Stays -1 when the probe timed out or crashed, so such a run matches neither the 0 nor the 2
    // the tests look for.
    int exitCode = -1;
    QByteArray output;
};

// A private desktop session for the credential probe: its own home, runtime
// folder and configuration, optionally a session bus (which activates
// nothing) and a keyring daemon unlocked with a test password. Nothing of the
// machine's own session is visible to it.
class DesktopSession {
public:
    DesktopSession()
    {
        for (const char* folder : {"home", "run", "data", "config"})
            QDir().mkpath(root.filePath(folder));
        // The runtime folder must belong to its user alone, as the XDG base directory rules
        // require.
        QFile::setPermissions(root.filePath("run"), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        environment.insert("HOME", root.filePath("home"));
        environment.insert("XDG_RUNTIME_DIR", root.filePath("run"));
        environment.insert("XDG_DATA_HOME", root.filePath("data"));
        environment.insert("XDG_CONFIG_HOME", root.filePath("config"));
        // The environment starts as a copy of the machine's own, so these have to go; otherwise
        // the probe could reach the real session bus even in tests that start none.
        for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "DBUS_SESSION_BUS_ADDRESS"})
            environment.remove(name);
    }
    ~DesktopSession()
    {
        // The keyring is a client of the bus, so it is stopped first. Both are ended here, before
        // the members are destroyed and the temporary folder is deleted under them.
        for (QProcess* process : {keyring.get(), bus.get()}) {
            if (process && process->state() != QProcess::NotRunning) {
                process->kill();
                process->waitForFinished(5000);
            }
        }
    }

    QString keyFile() const { return root.filePath("config/vemu/shiyuan-keyring/master.key"); }

    bool startBus()
    {
        const QString socket = root.filePath("run/bus");
        QFile config(root.filePath("bus.conf"));
        if (!config.open(QIODevice::WriteOnly))
            return false;
        // No service folders: a name on this bus is there only if a test
        // started its owner.
        config.write(QStringLiteral("<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\" "
                                    "\"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                                    "<busconfig><type>session</type><listen>unix:path=%1</listen><auth>EXTERNAL</auth>"
                                    "<policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
                                    "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n")
                         .arg(socket)
                         .toUtf8());
        // Closing flushes the text to disk, so the daemon started next reads a complete
        // configuration.
        config.close();
        bus = std::make_unique<QProcess>();
        bus->setProcessEnvironment(environment);
        bus->start("dbus-daemon", {"--nofork", "--print-address", "--config-file=" + config.fileName()});
        // The printed address serves only as the sign that the bus is up; its text is not read,
        // since the socket path is already known.
        if (!bus->waitForReadyRead(10000))
            return false;
        // Set only now, so processes started earlier do not get it: startBus has to come before
        // startKeyring, which copies the environment.
        environment.insert("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + socket);
        return true;
    }

    bool startKeyring()
    {
        keyring = std::make_unique<QProcess>();
        keyring->setProcessEnvironment(environment);
        keyring->start("gnome-keyring-daemon", {"--foreground", "--unlock", "--components=secrets"});
        if (!keyring->waitForStarted(10000))
            return false;
        keyring->write("test-password");
        // The daemon reads the password from standard input up to its end, so the channel must be
        // closed for the unlocking to go on.
        keyring->closeWriteChannel();
        // A started process need not have its service on the bus yet, so the probe is asked until
        // it names the service as the key's place. The waits alone add up to 100 x 100 ms, about
        // 10 seconds, before giving up.
        for (int attempt = 0; attempt < 100; ++attempt) {
            if (probe({"where", keyFile()}).output.trimmed() == "service")
                return true;
            QTest::qWait(100);
        }
        return false;
    }

    ProbeResult probe(const QStringList& arguments) const
    {
        QProcess process;
        process.setProcessEnvironment(environment);
        process.start(SHIYUAN_CREDENTIAL_PROBE, arguments);
        if (!process.waitForFinished(30000)) {
            process.kill();
            process.waitForFinished();
            return {};
        }
        // An exit code means nothing after a crash, so a crash is reported as -1 too.
        return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
                process.readAllStandardOutput().trimmed()};
    }

    // Seals data; an empty result when refused.
    QByteArray seal(const QByteArray& data) const
    {
        // Hex carries any bytes intact through the command line. The last argument is the entropy,
        // and open passes the same one, so what is sealed here can be opened there.
        const ProbeResult result = probe({"seal", keyFile(), data.toHex(), "prefix/key.one"});
        return result.exitCode == 0 ? result.output : QByteArray();
    }
    ProbeResult open(const QByteArray& hexBlob) const { return probe({"open", keyFile(), hexBlob, "prefix/key.one"}); }

private:
    // Declared first and so destroyed last, after both process objects.
    QTemporaryDir root;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    std::unique_ptr<QProcess> bus;
    std::unique_ptr<QProcess> keyring;
};

QByteArray fileBytes(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

class CredentialKeyringTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // A failure in initTestCase keeps QtTest from running the tests, so a missing daemon shows
        // up as this one message instead of many timeouts.
        QVERIFY2(!QStandardPaths::findExecutable("dbus-daemon").isEmpty(), "dbus-daemon is missing (scripts/setup)");
        QVERIFY2(!QStandardPaths::findExecutable("gnome-keyring-daemon").isEmpty(),
                 "gnome-keyring-daemon is missing (scripts/setup)");
    }

    void withoutAKeyringTheKeyIsAFile_data()
    {
        QTest::addColumn<bool>("withBus");
        QTest::newRow("no session bus") << false;
        QTest::newRow("a bus without a keyring") << true;
    }
    void withoutAKeyringTheKeyIsAFile()
    {
        QFETCH(bool, withBus);
        DesktopSession session;
        if (withBus)
            QVERIFY(session.startBus());
        // A bus on which nobody owns the keyring's service counts the same as no bus: the key goes
        // to the file.
        QCOMPARE(session.probe({"where", session.keyFile()}).output, QByteArray("file"));
        const QByteArray blob = session.seal("secret");
        QVERIFY(!blob.isEmpty());
        QCOMPARE(QFileInfo(session.keyFile()).size(), 32);
        QCOMPARE(session.open(blob).output, QByteArray("secret").toHex());
    }

    void theKeyringHoldsTheKey()
    {
        DesktopSession session;
        QVERIFY(session.startBus());
        QVERIFY(session.startKeyring());
        QVERIFY(session.open(QByteArray(40, 'a').toHex()).exitCode == 2); // a read never creates a key
        const QByteArray blob = session.seal("secret");
        QVERIFY(!blob.isEmpty());
        // "secret" has 6 bytes, so the blob has 34 in all, or 68 hex digits in the probe's output.
        QCOMPARE(QByteArray::fromHex(blob).size(), 12 + 6 + 16); // the same blob format as with a key file
        QVERIFY(!QFileInfo::exists(session.keyFile()));
        // Another process of the same login opens it; another entropy does not.
        QCOMPARE(session.open(blob).output, QByteArray("secret").toHex());
        // Calls the probe directly because open always passes "prefix/key.one".
        QCOMPARE(session.probe({"open", session.keyFile(), blob, "prefix/key.two"}).exitCode, 2);
    }

    void aKeyFileMovesIntoTheKeyring()
    {
        DesktopSession session;
        // Sealed before any bus exists, so the key is sure to start out as a file.
        const QByteArray before = session.seal("sealed before the keyring");
        QVERIFY(!before.isEmpty());
        QVERIFY(QFileInfo::exists(session.keyFile()));

        QVERIFY(session.startBus());
        QVERIFY(session.startKeyring());
        // This first open with a keyring present is what moves the key: the blob still opens, and
        // the file is gone afterwards.
        QCOMPARE(session.open(before).output, QByteArray("sealed before the keyring").toHex());
        QVERIFY(!QFileInfo::exists(session.keyFile()));
        // From now on the keyring alone opens old and new blobs.
        QCOMPARE(session.open(before).output, QByteArray("sealed before the keyring").toHex());
        const QByteArray after = session.seal("sealed after");
        QCOMPARE(session.open(after).output, QByteArray("sealed after").toHex());
        QVERIFY(!QFileInfo::exists(session.keyFile()));
    }

    void aLockedKeyringRefusesAndLosesNothing()
    {
        DesktopSession session;
        const QByteArray oldBlob = session.seal("old secret");
        // Kept to show later that the refused calls left the file byte for byte as it was.
        const QByteArray oldKey = fileBytes(session.keyFile());
        QCOMPARE(oldKey.size(), 32);

        QVERIFY(session.startBus());
        QVERIFY(session.startKeyring());
        QCOMPARE(session.probe({"lock"}).exitCode, 0);
        // Neither the move nor a new key happens, and the file is not used
        // behind the keyring's back.
        QCOMPARE(session.open(oldBlob).exitCode, 2);
        // An empty result stands for any exit code but 0, since seal drops the code.
        QCOMPARE(session.seal("new secret"), QByteArray());
        QCOMPARE(fileBytes(session.keyFile()), oldKey);
    }

    void aKeyInALockedKeyringIsNotReplaced()
    {
        DesktopSession session;
        QVERIFY(session.startBus());
        QVERIFY(session.startKeyring());
        const QByteArray blob = session.seal("secret");
        QVERIFY(!blob.isEmpty());
        QCOMPARE(session.probe({"lock"}).exitCode, 0);
        // Here the keyring holds the only key. A new one made in its place, or in a file, could
        // not open this blob, so both calls must refuse.
        QCOMPARE(session.open(blob).exitCode, 2);
        QCOMPARE(session.seal("other"), QByteArray());
        QVERIFY(!QFileInfo::exists(session.keyFile()));
    }
};

SHIYUAN_TEST(CredentialKeyringTest)
#include "CredentialKeyringTest.moc"
