/*
 * Checks that one process per data root becomes primary and that later ones pass it a request to
 * come forward. Some tests create several instances inside this process, while one runs a separate
 * probe program and reads the words it prints. Everything happens in a private runtime folder,
 * which must be in the environment before the first instance or probe starts, since child
 * processes inherit it.
 */
#include "platform/DesktopSingleInstance.h"
#include "support/TestRegistry.h"

#include <QDir>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <memory>
#include <vector>

namespace {

// The path of the helper program is fixed when the tests are built.
const QString probe = QStringLiteral(SHIYUAN_INSTANCE_PROBE);

// A probe process that became primary for its data root.
std::unique_ptr<QProcess> startPrimary(const QString& root)
{
    auto process = std::make_unique<QProcess>();
    process->start(probe, {root, QStringLiteral("60000")});
    if (!process->waitForStarted(10000)) {
        return nullptr;
    }
    QByteArray output;
    // Output can arrive in pieces, so it is gathered until a whole line is there. The loop also
    // ends when nothing comes for ten seconds or the process is gone.
    while (!output.contains('\n') && process->waitForReadyRead(10000)) {
        output += process->readAllStandardOutput();
    }
    if (output != "primary\n") {
        // A probe that did not become primary is ended and waited for, so that it neither lingers
        // nor holds a lock; the caller gets null.
        process->kill();
        process->waitForFinished();
        return nullptr;
    }
    return process;
}

struct ProbeResult {
    int exitCode = -1;
    QByteArray output;
};

// Runs a probe to its end and returns what it printed, unlike startPrimary, which hands back a
// process that is still running.
ProbeResult runProbe(const QString& root)
{
    QProcess process;
    process.start(probe, {root, QStringLiteral("0")});
    process.waitForFinished(15000);
    return {process.exitCode(), process.readAllStandardOutput()};
}

} // namespace

class DesktopSingleInstanceTest : public QObject {
    Q_OBJECT

    QTemporaryDir runtime;
    QTemporaryDir data;
    QByteArray savedRuntime;

private slots:
    void initTestCase()
    {
        QVERIFY(runtime.isValid());
        QVERIFY(data.isValid());
        savedRuntime = qgetenv("XDG_RUNTIME_DIR");
        // A runtime folder as long as one under a long temporary folder, so
        // the socket's path still fits where the system caps it.
        QString folder = runtime.path();
        if (folder.size() < 64) {
            // The result has 63 characters: a path of 20 gets a slash and 42 letters. Paths of 64
            // or more are used as they are.
            folder += QLatin1Char('/') + QString(62 - folder.size(), QLatin1Char('r'));
        }
        QVERIFY(QDir().mkpath(folder));
        QVERIFY(QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        // The variable is set for the whole process, so it is put back when all tests are done.
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(folder));
    }

    void cleanupTestCase()
    {
        // An unset variable and an empty one both read as empty here, and both end up unset.
        if (savedRuntime.isEmpty()) {
            qunsetenv("XDG_RUNTIME_DIR");
        } else {
            qputenv("XDG_RUNTIME_DIR", savedRuntime);
        }
    }

    void namesFollowTheDataRoot()
    {
        const QString root = data.path() + "/Root";
        QCOMPARE(platform::DesktopSingleInstance::instanceName(QString()), QStringLiteral("vemu.Shiyuan"));
        const QString name = platform::DesktopSingleInstance::instanceName(root);
        // A given root adds a dot and 24 characters to the base name, however long the path is.
        QCOMPARE(name.size(), QStringLiteral("vemu.Shiyuan.").size() + 24);
        // Different spellings of one folder must give one name, or two programs could run on the
        // same data.
        QCOMPARE(platform::DesktopSingleInstance::instanceName(root + "/"), name);
        QCOMPARE(platform::DesktopSingleInstance::instanceName(root + "/./"), name);
        const QString saved = QDir::currentPath();
        QDir::setCurrent(data.path());
        const QString relative = platform::DesktopSingleInstance::instanceName("Root");
        // The old working directory is restored before the comparison, so a failure there cannot
        // leave the other tests in the wrong folder.
        QDir::setCurrent(saved);
        QCOMPARE(relative, name);
        // Letter case tells folders apart on this file system.
        QVERIFY(platform::DesktopSingleInstance::instanceName(data.path() + "/root") != name);
    }

    void secondInstanceHandsActivationToTheFirst()
    {
        const QString root = data.path() + "/same";
        platform::DesktopSingleInstance first(root);
        QVERIFY(first.isPrimary());
        int activations = 0;
        first.setActivationHandler([&activations] { ++activations; });
        {
            // The trailing slash is deliberate: the second instance has to meet the first under
            // another spelling. It is destroyed at once, so its request must outlive it.
            platform::DesktopSingleInstance second(root + "/");
            QVERIFY(!second.isPrimary());
        }
        QTRY_COMPARE(activations, 1);

        platform::DesktopSingleInstance other(data.path() + "/other");
        QVERIFY(other.isPrimary());
        // Braces are needed: with round brackets this line would declare a function.
        platform::DesktopSingleInstance defaultRoot{QString()};
        QVERIFY(defaultRoot.isPrimary());
    }

    void requestsBeforeTheHandlerGiveOneCall()
    {
        const QString root = data.path() + "/pending";
        platform::DesktopSingleInstance first(root);
        QVERIFY(first.isPrimary());
        for (int i = 0; i < 3; ++i) {
            platform::DesktopSingleInstance later(root);
            QVERIFY(!later.isPrimary());
        }
        // Lets the event loop take in the three requests while there is still no handler to call.
        QTest::qWait(100);
        int activations = 0;
        first.setActivationHandler([&activations] { ++activations; });
        QTRY_COMPARE(activations, 1);
        // The check above passes at the first call, so a little more time is given for an unwanted
        // second one to show itself.
        QTest::qWait(50);
        QCOMPARE(activations, 1);

        // Three requests made in one go, without returning to the event loop, must also melt into
        // a single call: the count goes from 1 to 2.
        first.requestActivation();
        first.requestActivation();
        first.requestActivation();
        QTRY_COMPARE(activations, 2);
        QTest::qWait(50);
        QCOMPARE(activations, 2);
    }

    void twoProcessesWithTheSameRoot()
    {
        const QString root = data.path() + "/processes";
        auto primary = startPrimary(root);
        QVERIFY(primary != nullptr);

        const ProbeResult second = runProbe(root + "/");
        QCOMPARE(second.exitCode, 0);
        QCOMPARE(second.output, QByteArray("secondary\n"));
        QByteArray heard;
        // The word may come in pieces or after a delay, so reading goes on until it is complete or
        // ten seconds pass in silence.
        while (!heard.contains("activated") && primary->waitForReadyRead(10000)) {
            heard += primary->readAllStandardOutput();
        }
        QCOMPARE(heard, QByteArray("activated\n"));

        // Another data root, and the default one, run beside it.
        QCOMPARE(runProbe(data.path() + "/elsewhere").output, QByteArray("primary\n"));
        QCOMPARE(runProbe("-").output, QByteArray("primary\n"));

        // A primary that dies leaves its lock to the next process.
        primary->kill();
        // The successor may try only after the old process is really gone, as its lock is held
        // until then.
        QVERIFY(primary->waitForFinished(10000));
        platform::DesktopSingleInstance successor(root);
        QVERIFY(successor.isPrimary());
    }
};

SHIYUAN_TEST(DesktopSingleInstanceTest)
#include "DesktopSingleInstanceTest.moc"
