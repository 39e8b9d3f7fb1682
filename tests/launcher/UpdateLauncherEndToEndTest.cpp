#include "launcher/UpdateLauncher.h"
#include "support/TestRegistry.h"

#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <QTest>

// Runs the real launcher program against a fake installer in a temporary
// roaming folder, with a sleep process standing for the running program and a
// fake program that records that it was started again.
namespace {

const QString notInstalled = QString::fromUtf8(launcher::notInstalledNotice);
const QString restart = QString::fromUtf8(launcher::restartNotice);

QByteArray readAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool writeScript(const QString& path, const QByteArray& body)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        return false;
    }
    file.write("#!/bin/sh\n" + body);
    file.close();
    return file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup
                               | QFile::ExeGroup);
}

struct Fixture {
    QTemporaryDir root;
    QString roaming;
    QString updates;
    QString release;
    QString installer;
    QString program;
    QString installerLog;
    QString reopenedLog;

    bool build(int installerCode)
    {
        roaming = root.filePath("roaming");
        updates = roaming + "/vemu/Shiyuan/Updates";
        release = updates + "/1.2.3";
        installer = release + "/Shiyuan-1.2.3-x64-setup.exe";
        program = root.filePath("app/Shiyuan");
        installerLog = root.filePath("installer.log");
        reopenedLog = root.filePath("reopened.log");
        return QDir().mkpath(release) && QDir().mkpath(root.filePath("app"))
            && writeScript(installer, "printf '%s\\n' \"$@\" > '" + installerLog.toUtf8() + "'\nexit "
                                          + QByteArray::number(installerCode) + "\n")
            && writeScript(program, "pwd > '" + reopenedLog.toUtf8() + ".part' && mv '" + reopenedLog.toUtf8()
                                        + ".part' '" + reopenedLog.toUtf8() + "'\n");
    }

    QString sha256(const QString& path) const
    {
        return QString::fromLatin1(QCryptographicHash::hash(readAll(path), QCryptographicHash::Sha256).toHex());
    }
};

struct Run {
    int exitCode = -1;
    QString errors;
    qint64 elapsed = 0;
};

Run runLauncher(const QString& roaming, const QStringList& arguments)
{
    QProcess launcherProcess;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("XDG_DATA_HOME", roaming);
    environment.insert("QT_QPA_PLATFORM", "offscreen");
    launcherProcess.setProcessEnvironment(environment);
    QElapsedTimer timer;
    timer.start();
    launcherProcess.start(SHIYUAN_UPDATE_SHORTWAIT, arguments);
    Run run;
    if (!launcherProcess.waitForFinished(30000) || launcherProcess.exitStatus() != QProcess::NormalExit) {
        return run;
    }
    run.exitCode = launcherProcess.exitCode();
    run.errors = QString::fromUtf8(launcherProcess.readAllStandardError()).trimmed();
    run.elapsed = timer.elapsed();
    return run;
}

} // namespace

class UpdateLauncherEndToEndTest : public QObject {
    Q_OBJECT

private slots:
    void handOff_data()
    {
        QTest::addColumn<int>("installerCode");
        QTest::addColumn<QString>("setup");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<bool>("installerRan");
        QTest::addColumn<bool>("installed");
        QTest::addColumn<bool>("reopened");
        QTest::addColumn<QString>("notice");

        // A Linux process passes only the low eight bits of its exit code.
        QTest::newRow("installed") << 0 << "" << 0 << true << true << false << "";
        QTest::newRow("installed, restart needed") << 3010 << "" << (3010 & 0xFF) << true << true << false << restart;
        QTest::newRow("installer failed") << 5 << "" << 5 << true << false << true << notInstalled;
        QTest::newRow("wrong hash") << 0 << "wrongHash" << 2 << false << false << false << notInstalled;
        QTest::newRow("installer directly in the cache") << 0 << "inCache" << 2 << false << false << false
                                                         << notInstalled;
        QTest::newRow("installer outside the cache") << 0 << "outside" << 2 << false << false << false
                                                     << notInstalled;
        QTest::newRow("release folder is a link") << 0 << "linkedRelease" << 2 << false << false << false
                                                  << notInstalled;
        QTest::newRow("installer is a link") << 0 << "linkedInstaller" << 2 << false << false << false
                                             << notInstalled;
        QTest::newRow("program still running") << 0 << "stillRunning" << 3 << false << false << false
                                               << notInstalled;
    }

    void handOff()
    {
        QFETCH(int, installerCode);
        QFETCH(QString, setup);
        QFETCH(int, exitCode);
        QFETCH(bool, installerRan);
        QFETCH(bool, installed);
        QFETCH(bool, reopened);
        QFETCH(QString, notice);

        Fixture fixture;
        QVERIFY(fixture.build(installerCode));
        QString hash = fixture.sha256(fixture.installer);
        QString installerPath = fixture.installer;
        QString kept = fixture.installer;  // the file that must survive a refusal
        if (setup == "wrongHash") {
            hash = QString(64, '0');
        } else if (setup == "inCache") {
            installerPath = fixture.updates + "/Shiyuan-1.2.3-x64-setup.exe";
            QVERIFY(QFile::rename(fixture.installer, installerPath));
            kept = installerPath;
        } else if (setup == "outside") {
            QVERIFY(QDir().mkpath(fixture.roaming + "/elsewhere/1.2.3"));
            installerPath = fixture.roaming + "/elsewhere/1.2.3/Shiyuan-1.2.3-x64-setup.exe";
            QVERIFY(QFile::rename(fixture.installer, installerPath));
            kept = installerPath;
        } else if (setup == "linkedRelease") {
            QVERIFY(QFile::link(fixture.release, fixture.updates + "/1.2.4"));
            installerPath = fixture.updates + "/1.2.4/Shiyuan-1.2.3-x64-setup.exe";
        } else if (setup == "linkedInstaller") {
            installerPath = fixture.release + "/Shiyuan-1.2.4-x64-setup.exe";
            QVERIFY(QFile::link(fixture.installer, installerPath));
        }

        QProcess sleeper;
        sleeper.start("sleep", {setup == "stillRunning" ? "30" : "0.3"});
        QVERIFY(sleeper.waitForStarted());
        const Run run = runLauncher(fixture.roaming, {installerPath, hash, QString::number(sleeper.processId()),
                                                      fixture.program});
        sleeper.kill();
        sleeper.waitForFinished();

        QCOMPARE(run.exitCode, exitCode);
        QCOMPARE(run.errors, notice);
        QCOMPARE(QFile::exists(fixture.installerLog), installerRan);
        if (installerRan) {
            QCOMPARE(readAll(fixture.installerLog), QByteArray("/SP-\n/SILENT\n/NORESTART\n/SYQUPDATE=1\n"));
        }
        if (setup == "stillRunning") {
            QVERIFY(run.elapsed >= SHIYUAN_UPDATE_SHORTWAIT_MS - 100);
        }
        QCOMPARE(QFile::exists(fixture.release + "/installed.ok"), installed);
        if (installed) {
            QCOMPARE(readAll(fixture.release + "/installed.ok"), QByteArray("\x31\x0A"));
        }
        QCOMPARE(QFile::exists(kept), !installed);
        if (reopened) {
            QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(fixture.reopenedLog), 10000);
            QCOMPARE(readAll(fixture.reopenedLog).trimmed(), QFile::encodeName(fixture.root.filePath("app")));
        } else {
            QTest::qWait(200);
            QVERIFY(!QFile::exists(fixture.reopenedLog));
        }
    }
};

SHIYUAN_TEST(UpdateLauncherEndToEndTest)
#include "UpdateLauncherEndToEndTest.moc"
