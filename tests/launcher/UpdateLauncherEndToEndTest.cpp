/*
 * Judges an update hand-off from outside, by the launcher's exit code, its standard error and the
 * files left on disk. For each data row, handOff builds a Fixture, rearranges it as the row's
 * setup name says, and starts a sleeper whose process id the launcher must wait for. runLauncher
 * then runs the program in a controlled environment and returns what it observed. Logs written by
 * the two fake scripts show whether the installer ran and whether the program came back, and with
 * which arguments.
 */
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

#include <functional>

// Runs the real launcher program against a fake installer in a temporary
// roaming folder, with a sleep process standing for the running program and a
// fake program that records that it was started again (its folder and
// arguments).
namespace {

const QString notInstalled = QString::fromUtf8(launcher::notInstalledNotice);
const QString restart = QString::fromUtf8(launcher::restartNotice);

// A missing file reads as empty, so the tests check for existence separately where the difference
// matters.
QByteArray readAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The file is closed before it is made executable, since Linux will not run a script that is still
// open for writing.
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

// Holds the paths of one run, all below a temporary folder that is deleted with the fixture. The
// paths are empty until build has run, and build must succeed before they are used.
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
        // The default update cache, below the folder that runLauncher passes as XDG_DATA_HOME. A
        // release lies in a folder of its own inside it.
        updates = roaming + "/vemu/Shiyuan/Updates";
        release = updates + "/1.2.3";
        installer = release + "/Shiyuan-1.2.3-x64-setup.exe";
        program = root.filePath("app/Shiyuan");
        installerLog = root.filePath("installer.log");
        reopenedLog = root.filePath("reopened.log");
        // The fake installer logs its arguments one per line and ends with the wanted code. The
        // fake program logs its folder and then its arguments, through a .part file renamed at the
        // end, so that a test polling for the log finds it complete. Without arguments printf
        // still prints one blank line, which the comparison trims away.
        return QDir().mkpath(release) && QDir().mkpath(root.filePath("app"))
            && writeScript(installer, "printf '%s\\n' \"$@\" > '" + installerLog.toUtf8() + "'\nexit "
                                          + QByteArray::number(installerCode) + "\n")
            && writeScript(program, "{ pwd; printf '%s\\n' \"$@\"; } > '" + reopenedLog.toUtf8() + ".part' && mv '"
                                        + reopenedLog.toUtf8() + ".part' '" + reopenedLog.toUtf8() + "'\n");
    }

    QString sha256(const QString& path) const
    {
        return QString::fromLatin1(QCryptographicHash::hash(readAll(path), QCryptographicHash::Sha256).toHex());
    }
};

// The defaults stand for a launcher that did not end normally: no row expects -1, so such a run
// fails on its exit code.
struct Run {
    int exitCode = -1;
    QString errors;
    qint64 elapsed = 0;
};

// isolatedRoot: the data root a run with "--data-dir" names to the launcher.
// afterNotice, when given, runs once the launcher has written its notice.
Run runLauncher(const QString& roaming, const QStringList& arguments, const QString& isolatedRoot,
                const std::function<void()>& afterNotice = {})
{
    QProcess launcherProcess;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("XDG_DATA_HOME", roaming);
    // A value inherited from the caller's environment would move the default runs to another data
    // root.
    environment.remove("SHIYUAN_DATA_DIR");
    if (!isolatedRoot.isEmpty()) {
        environment.insert("SHIYUAN_DATA_DIR", isolatedRoot);
    }
    // With this platform no display counts as available, so the notice goes to standard error,
    // where it can be read, and no window waits for a click.
    environment.insert("QT_QPA_PLATFORM", "offscreen");
    launcherProcess.setProcessEnvironment(environment);
    QElapsedTimer timer;
    timer.start();
    launcherProcess.start(SHIYUAN_UPDATE_SHORTWAIT, arguments);
    Run run;
    QByteArray errors;
    if (afterNotice) {
        // waitForReadyRead watches the current read channel, which is standard output by default,
        // and would miss the notice there.
        launcherProcess.setReadChannel(QProcess::StandardError);
        // The notice may arrive in pieces, so the text is gathered until it holds the whole
        // notice. The loop also ends when nothing comes for 30 s or the launcher has quit;
        // afterNotice then runs all the same.
        while (!errors.contains(launcher::notInstalledNotice) && launcherProcess.waitForReadyRead(30000)) {
            errors += launcherProcess.readAllStandardError();
        }
        afterNotice();
    }
    // waitForFinished returns false for a process that has already ended, so the state has to be
    // asked first.
    const bool ended = launcherProcess.state() == QProcess::NotRunning || launcherProcess.waitForFinished(30000);
    if (!ended || launcherProcess.exitStatus() != QProcess::NormalExit) {
        return run;
    }
    run.exitCode = launcherProcess.exitCode();
    // What the loop above already took from the channel comes first, then the rest. Trimming
    // removes the line end, so that the text can be compared with the bare notice.
    run.errors = QString::fromUtf8(errors + launcherProcess.readAllStandardError()).trimmed();
    run.elapsed = timer.elapsed();
    return run;
}

} // namespace

class UpdateLauncherEndToEndTest : public QObject {
    Q_OBJECT

private slots:
    void handOff_data()
    {
        // The setup names are matched as text in handOff; an empty one leaves the fixture as
        // built. An empty notice means that standard error must stay empty.
        QTest::addColumn<int>("installerCode");
        QTest::addColumn<QString>("setup");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<bool>("installerRan");
        QTest::addColumn<bool>("installed");
        QTest::addColumn<bool>("reopened");
        QTest::addColumn<QString>("notice");

        // A Linux process passes only the low eight bits of its exit code.
        QTest::newRow("installed") << 0 << "" << 0 << true << true << false << "";
        // The fake installer and the launcher both lose the high bits: 3010 & 0xFF is 194. The
        // update still counts as installed, only with the restart notice in addition.
        QTest::newRow("installed, restart needed") << 3010 << "" << (3010 & 0xFF) << true << true << false << restart;
        // The installer's own code comes through. Its failure leaves no mark of success, and the
        // program is started again.
        QTest::newRow("installer failed") << 5 << "" << 5 << true << false << true << notInstalled;
        // A refusal also starts the program again, which quit for the update.
        QTest::newRow("wrong hash") << 0 << "wrongHash" << 2 << false << false << true << notInstalled;
        QTest::newRow("installer directly in the cache") << 0 << "inCache" << 2 << false << false << true
                                                         << notInstalled;
        QTest::newRow("installer outside the cache") << 0 << "outside" << 2 << false << false << true
                                                     << notInstalled;
        QTest::newRow("release folder is a link") << 0 << "linkedRelease" << 2 << false << false << true
                                                  << notInstalled;
        QTest::newRow("installer is a link") << 0 << "linkedInstaller" << 2 << false << false << true
                                             << notInstalled;
        QTest::newRow("update cache is a link") << 0 << "linkedCache" << 2 << false << false << true
                                                << notInstalled;
        // The program is started again only once the old one has gone.
        QTest::newRow("program still running") << 0 << "stillRunning" << 3 << false << false << false
                                               << notInstalled;
        // The launcher gives up waiting and writes its notice, and only then does the old program
        // end. It is started again after that, but the exit code stays 3 and the installer is not
        // run.
        QTest::newRow("program ends after the notice") << 0 << "endsAfterNotice" << 3 << false << false << true
                                                       << notInstalled;
        // Links above the update cache and above the program's folder are the
        // system's business (a linked home folder); its own folder is not.
        QTest::newRow("linked folder above the cache") << 0 << "linkedHome" << 0 << true << true << false << "";
        QTest::newRow("linked folder above the program") << 0 << "linkedAboveProgram" << 0 << true << true << false
                                                         << "";
        // The one refusal that does not bring the program back: its own folder is what was
        // refused, so nothing is started from it.
        QTest::newRow("program folder is a link") << 0 << "linkedProgramFolder" << 2 << false << false << false
                                                  << notInstalled;
        // A run on its own data root: the cache is under it, and the program
        // comes back on it.
        QTest::newRow("isolated run, installer failed") << 5 << "isolated" << 5 << true << false << true
                                                        << notInstalled;
        // The installer and its hash are right, but a run on its own data root accepts only the
        // cache below that root. The program still comes back on that root.
        QTest::newRow("isolated run, installer in the default cache") << 0 << "isolatedDefaultCache" << 2 << false
                                                                      << false << true << notInstalled;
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
        // Taken before the setups move files about; moving or linking leaves the content, and so
        // the hash, the same.
        QString hash = fixture.sha256(fixture.installer);
        QString installerPath = fixture.installer;
        QString kept = fixture.installer;  // the file that must survive a refusal
        QString roaming = fixture.roaming;
        QString program = fixture.program;
        QString isolatedRoot;
        // The folder where the mark of a finished installation is looked for; it changes only when
        // a setup moves the release itself.
        QString release = fixture.release;
        if (setup == "wrongHash") {
            // As long as a real SHA-256 in hex, 64 digits, but not the hash of this installer.
            hash = QString(64, '0');
        } else if (setup == "inCache") {
            // One level too high: inside the cache, but without a release folder around it.
            installerPath = fixture.updates + "/Shiyuan-1.2.3-x64-setup.exe";
            QVERIFY(QFile::rename(fixture.installer, installerPath));
            kept = installerPath;
        } else if (setup == "outside") {
            QVERIFY(QDir().mkpath(fixture.roaming + "/elsewhere/1.2.3"));
            // Folder and file are named just like a proper release, so only the place outside the
            // cache is wrong.
            installerPath = fixture.roaming + "/elsewhere/1.2.3/Shiyuan-1.2.3-x64-setup.exe";
            QVERIFY(QFile::rename(fixture.installer, installerPath));
            kept = installerPath;
        } else if (setup == "linkedRelease") {
            // The link leads to the genuine release inside the cache, with the right content and
            // hash. The refusal can come only from the link, and the real installer behind it must
            // survive.
            QVERIFY(QFile::link(fixture.release, fixture.updates + "/1.2.4"));
            installerPath = fixture.updates + "/1.2.4/Shiyuan-1.2.3-x64-setup.exe";
        } else if (setup == "linkedInstaller") {
            installerPath = fixture.release + "/Shiyuan-1.2.4-x64-setup.exe";
            QVERIFY(QFile::link(fixture.installer, installerPath));
        } else if (setup == "linkedCache") {
            // The cache is moved aside and a link takes its name. The installer path is unchanged
            // as text and still leads to the file, now through the link.
            QVERIFY(QFile::rename(fixture.updates, fixture.root.filePath("real-updates")));
            QVERIFY(QFile::link(fixture.root.filePath("real-updates"), fixture.updates));
        } else if (setup == "linkedHome") {
            // The data home and the installer path both go through the link, which lies above the
            // cache. The fixture's other paths reach the same files directly, so the checks below
            // need no change.
            roaming = fixture.root.filePath("linked-roaming");
            QVERIFY(QFile::link(fixture.roaming, roaming));
            installerPath = roaming + "/vemu/Shiyuan/Updates/1.2.3/Shiyuan-1.2.3-x64-setup.exe";
        } else if (setup == "linkedAboveProgram") {
            // A link to the temporary folder inside itself, so that linked-top/app/Shiyuan is the
            // same program with the link above its folder.
            QVERIFY(QFile::link(fixture.root.path(), fixture.root.filePath("linked-top")));
            program = fixture.root.filePath("linked-top/app/Shiyuan");
        } else if (setup == "linkedProgramFolder") {
            // Here the link is the program's own folder and not one above it, which is the
            // difference from the previous case.
            QVERIFY(QFile::link(fixture.root.filePath("app"), fixture.root.filePath("linked-app")));
            program = fixture.root.filePath("linked-app/Shiyuan");
        } else if (setup == "isolated") {
            isolatedRoot = fixture.root.filePath("isolated");
            // Under an isolated root the cache lies directly in Updates, without the vendor and
            // program folders of the default path.
            release = isolatedRoot + "/Updates/1.2.3";
            // Renaming needs the parent folder to exist, so Updates is created first and the
            // release is then moved in whole.
            QVERIFY(QDir().mkpath(isolatedRoot + "/Updates"));
            QVERIFY(QFile::rename(fixture.release, release));
            installerPath = release + "/Shiyuan-1.2.3-x64-setup.exe";
            kept = installerPath;
        } else if (setup == "isolatedDefaultCache") {
            isolatedRoot = fixture.root.filePath("isolated");
            // The isolated cache exists but stays empty; the installer is left in the default one.
            QVERIFY(QDir().mkpath(isolatedRoot + "/Updates"));
        }

        QProcess sleeper;
        const bool outlastsWait = setup == "stillRunning" || setup == "endsAfterNotice";
        // 30 s outlasts the launcher's shortened wait. The 0.3 s sleep ends within it, so the
        // other rows also start with a program that is still running.
        sleeper.start("sleep", {outlastsWait ? "30" : "0.3"});
        QVERIFY(sleeper.waitForStarted());
        std::function<void()> afterNotice;
        if (setup == "endsAfterNotice") {
            afterNotice = [&sleeper] {
                sleeper.kill();
                // Waiting here reaps the killed process, so that it has really gone and does not
                // linger as a zombie while the launcher looks for it.
                sleeper.waitForFinished();
            };
        }
        const Run run = runLauncher(roaming, {installerPath, hash, QString::number(sleeper.processId()), program},
                                    isolatedRoot, afterNotice);
        sleeper.kill();
        sleeper.waitForFinished();

        QCOMPARE(run.exitCode, exitCode);
        QCOMPARE(run.errors, notice);
        QCOMPARE(QFile::exists(fixture.installerLog), installerRan);
        if (installerRan) {
            // The installer must get exactly these switches in this order, one logged per line.
            QCOMPARE(readAll(fixture.installerLog), QByteArray("/SP-\n/SILENT\n/NORESTART\n/SYQUPDATE=1\n"));
        }
        if (outlastsWait) {
            // The launcher must have used up its wait before giving up; 100 ms are allowed for
            // imprecise timing.
            QVERIFY(run.elapsed >= SHIYUAN_UPDATE_SHORTWAIT_MS - 100);
        }
        QCOMPARE(QFile::exists(release + "/installed.ok"), installed);
        if (installed) {
            QCOMPARE(readAll(release + "/installed.ok"), QByteArray("\x31\x0A"));
        }
        // The installer file is removed after a successful installation and must still be there
        // after a refusal or a failure.
        QCOMPARE(QFile::exists(kept), !installed);
        if (reopened) {
            // The program runs on its own after the launcher has ended, so its log may appear
            // later.
            QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(fixture.reopenedLog), 10000);
            // In the program's folder, on the data root it ran on.
            QByteArrayList expected{QFile::encodeName(fixture.root.filePath("app"))};
            if (!isolatedRoot.isEmpty()) {
                expected << "--data-dir" << QFile::encodeName(isolatedRoot);
            }
            // An isolated run logs three lines: the folder, --data-dir and the root. A default run
            // leaves only the folder once the blank line is trimmed.
            QCOMPARE(readAll(fixture.reopenedLog).trimmed().split('\n'), expected);
        } else {
            // Absence cannot be waited for, so a program started by mistake gets 200 ms to leave
            // its log.
            QTest::qWait(200);
            QVERIFY(!QFile::exists(fixture.reopenedLog));
        }
    }
};

SHIYUAN_TEST(UpdateLauncherEndToEndTest)
#include "UpdateLauncherEndToEndTest.moc"
