#include "launcher/InstallerFile.h"
#include "launcher/LauncherNotice.h"
#include "launcher/LinuxLauncherPlatform.h"
#include "launcher/PathLinks.h"
#include "platform/ProcessHandOff.h"
#include "support/TestRegistry.h"

#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

namespace {

// A failed check in here returns only from this helper; the calling test is marked as failed but
// runs on.
void writeBytes(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(file.write(bytes), bytes.size());
}

std::string str(const QString& text)
{
    return text.toStdString();
}

} // namespace

class LinuxLauncherPlatformTest : public QObject {
    Q_OBJECT

private slots:
    void hashesFromTheOpenedFile()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath("setup.exe");
        writeBytes(path, "");
        launcher::InstallerFile file;
        QVERIFY(file.open(str(path)));
        // The SHA-256 of no bytes at all: an empty file is opened and hashed like any other.
        QCOMPARE(file.sha256Hex(), std::string("e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"));

        // Larger than one read buffer.
        writeBytes(path, QByteArray(200000, 'x'));
        // The same object is opened again without a close between, so open must replace the
        // earlier file and its hash.
        QVERIFY(file.open(str(path)));
        QCOMPARE(QString::fromStdString(file.sha256Hex()),
                 QString::fromLatin1(
                     QCryptographicHash::hash(QByteArray(200000, 'x'), QCryptographicHash::Sha256).toHex()));
        QVERIFY(file.unchangedAt(str(path)));
    }

    void refusesWhatIsNotAPlainFile()
    {
        QTemporaryDir dir;
        const QString target = dir.filePath("real.exe");
        writeBytes(target, "MZ");
        QVERIFY(QFile::link(target, dir.filePath("link.exe")));
        // Opening a FIFO for reading normally blocks until a writer appears. Nobody writes to this
        // one, so an open that waited would hang the test instead of failing it.
        QVERIFY(::mkfifo(QFile::encodeName(dir.filePath("fifo.exe")).constData(), 0600) == 0);
        launcher::InstallerFile file;
        QVERIFY(!file.open(str(dir.filePath("link.exe"))));
        QVERIFY(!file.open(str(dir.filePath("fifo.exe"))));
        QVERIFY(!file.open(str(dir.path())));
        QVERIFY(!file.open(str(dir.filePath("missing.exe"))));
        // After nothing but refused opens there is no file to hash, and the result is an empty
        // string rather than the hash of empty content.
        QCOMPARE(file.sha256Hex(), std::string());
    }

    void noticesAChangeAfterHashing()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath("setup.exe");
        writeBytes(path, "original");
        launcher::InstallerFile file;
        QVERIFY(file.open(str(path)));
        QVERIFY(!file.unchangedAt(str(path)));  // not hashed yet
        // Hashing is what gives unchangedAt something to compare with: the same call fails just
        // before this line and succeeds just after it.
        QVERIFY(!file.sha256Hex().empty());
        QVERIFY(file.unchangedAt(str(path)));

        // Written to in place.
        {
            // The inner block closes the file at its end, which flushes the added byte to disk
            // before unchangedAt looks.
            QFile append(path);
            QVERIFY(append.open(QIODevice::Append));
            append.write("!");
        }
        QVERIFY(!file.unchangedAt(str(path)));

        // Replaced by another file under the same name.
        QVERIFY(file.open(str(path)));
        QVERIFY(!file.sha256Hex().empty());
        // The opened file now holds "original!", nine bytes, and the replacement holds the same
        // nine. Comparing size or content would find no difference, so the check has to notice
        // that it is another file.
        writeBytes(dir.filePath("other"), "original!");
        // The system call replaces an existing file in one step, whereas QFile::rename refuses
        // when the target exists.
        QVERIFY(::rename(QFile::encodeName(dir.filePath("other")).constData(), QFile::encodeName(path).constData())
                == 0);
        QVERIFY(!file.unchangedAt(str(path)));

        // Replaced by a link to the opened file.
        QVERIFY(file.open(str(path)));
        QVERIFY(!file.sha256Hex().empty());
        QVERIFY(QFile::rename(path, dir.filePath("moved")));
        // Following this link leads to the very file that is open, with the same content and
        // identity. Only a check of the name itself, without following it, can see the change.
        QVERIFY(QFile::link(dir.filePath("moved"), path));
        QVERIFY(!file.unchangedAt(str(path)));
    }

    void linksAreRefusedFromTheTopDownward()
    {
        QTemporaryDir dir;
        QVERIFY(QDir(dir.path()).mkpath("real/Updates/release"));
        writeBytes(dir.filePath("real/Updates/release/setup.exe"), "MZ");
        QVERIFY(QFile::link(dir.filePath("real"), dir.filePath("linked")));
        // Both paths are taken relative to the temporary folder. The second is the top: it and
        // what lies below it on the way to the file are judged.
        const auto clear = [&](const char* path, const char* top) {
            return launcher::pathHasNoSymbolicLink(str(dir.filePath(path)), str(dir.filePath(top)));
        };
        QVERIFY(clear("real/Updates/release/setup.exe", "real/Updates"));
        // Folders that do not exist are not links, so a path with a missing part still passes.
        QVERIFY(clear("real/Updates/missing/setup.exe", "real/Updates"));
        // A linked folder above the top (a linked home folder) is not judged.
        QVERIFY(clear("linked/Updates/release/setup.exe", "linked/Updates"));
        // Links from the top downward are refused.
        QVERIFY(!clear("linked/Updates/release/setup.exe", "linked"));
        // The top is judged itself, even when it is the whole path.
        QVERIFY(!clear("linked", "linked"));
        // Collapsing the dots as text would give real/Updates/release/setup.exe, which passed
        // above. The path as written goes through a link, so it must be refused before any such
        // tidying.
        QVERIFY(!clear("linked/../real/Updates/release/setup.exe", "real/Updates"));
        QVERIFY(QFile::link(dir.filePath("real/Updates/release"), dir.filePath("real/Updates/other")));
        QVERIFY(!clear("real/Updates/other/setup.exe", "real/Updates"));
        // The same below the top: as text, other/.. cancels out and hides the link.
        QVERIFY(!clear("real/Updates/other/../release/setup.exe", "real/Updates"));
        // The root has no folder above it to walk up to, and it counts as clear.
        QVERIFY(launcher::pathHasNoSymbolicLink("/", "/"));
    }

    void waitsForTheProgramToEnd()
    {
        QProcess sleeper;
        sleeper.start("sleep", {"0.3"});
        QVERIFY(sleeper.waitForStarted());
        QElapsedTimer timer;
        timer.start();
        QVERIFY(platform::waitForProcessEnd(static_cast<unsigned long>(sleeper.processId()), 5000));
        // The bound lies below the 300 ms of the sleep because the timer starts only after the
        // sleeper is running.
        QVERIFY(timer.elapsed() >= 200);
        QVERIFY(sleeper.waitForFinished());
        // Gone already: no wait at all.
        timer.restart();
        QVERIFY(platform::waitForProcessEnd(static_cast<unsigned long>(sleeper.processId()), 5000));
        QVERIFY(timer.elapsed() < 4500); // not the whole 5 s wait
        // Read as a 32-bit pid_t this is -1, which names no single process; it has to count as
        // ended rather than use up the wait.
        QVERIFY(platform::waitForProcessEnd(0xFFFFFFFFul, 5000));
    }

    void givesUpOnAProgramThatKeepsRunning()
    {
        QProcess sleeper;
        sleeper.start("sleep", {"30"});
        QVERIFY(sleeper.waitForStarted());
        // The limit of 200 ms runs out long before the 30 s sleep ends, so the answer must be
        // false.
        QVERIFY(!platform::waitForProcessEnd(static_cast<unsigned long>(sleeper.processId()), 200));
        sleeper.kill();
        QVERIFY(sleeper.waitForFinished());
    }

    // Notices must never wait for a click where nobody can see the window.
    void noticesGoToAWindowOnlyWithADisplay_data()
    {
        QTest::addColumn<QByteArray>("qpa");
        QTest::addColumn<QByteArray>("display");
        QTest::addColumn<QByteArray>("wayland");
        QTest::addColumn<bool>("available");
        // A null QByteArray stands for a variable that is not set; the test recognises it with
        // isNull and unsets the variable.
        QTest::newRow("X display") << QByteArray() << QByteArray(":0") << QByteArray() << true;
        QTest::newRow("Wayland display") << QByteArray() << QByteArray() << QByteArray("wayland-0") << true;
        QTest::newRow("nothing named") << QByteArray() << QByteArray() << QByteArray() << false;
        // The chosen Qt platform outweighs the display: DISPLAY is set here, yet no window would
        // be seen.
        QTest::newRow("off screen") << QByteArray("offscreen") << QByteArray(":0") << QByteArray() << false;
        QTest::newRow("minimal") << QByteArray("minimal") << QByteArray(":0") << QByteArray() << false;
        QTest::newRow("xcb chosen") << QByteArray("xcb") << QByteArray(":0") << QByteArray() << true;
    }

    void noticesGoToAWindowOnlyWithADisplay()
    {
        QFETCH(QByteArray, qpa);
        QFETCH(QByteArray, display);
        QFETCH(QByteArray, wayland);
        QFETCH(bool, available);
        const QByteArray names[] = {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"};
        const QByteArray values[] = {qpa, display, wayland};
        QByteArray saved[3];
        bool wasSet[3];
        for (int i = 0; i < 3; ++i) {
            // Kept apart from the value so that a variable that was set but empty is restored as
            // such and not removed.
            wasSet[i] = qEnvironmentVariableIsSet(names[i].constData());
            saved[i] = qgetenv(names[i].constData());
            if (values[i].isNull()) {
                qunsetenv(names[i].constData());
            } else {
                qputenv(names[i].constData(), values[i]);
            }
        }
        // The result is held until the environment is restored; comparing it here would skip the
        // restoring on a failure.
        const bool result = launcher::displayAvailable();
        for (int i = 0; i < 3; ++i) {
            if (wasSet[i]) {
                qputenv(names[i].constData(), saved[i]);
            } else {
                qunsetenv(names[i].constData());
            }
        }
        QCOMPARE(result, available);
    }

    void installerExitCodes_data()
    {
        QTest::addColumn<QString>("script");
        QTest::addColumn<int>("code");
        QTest::newRow("success") << "exit 0" << 0;
        // A Linux process passes on only the low eight bits, so the shell ends with 3010 & 0xFF =
        // 194. The waiting and the mapping together must turn that back into 3010.
        QTest::newRow("restart needed") << "exit 3010" << 3010;
        QTest::newRow("failure") << "exit 5" << 5;
        // The shell kills itself, so there is no exit code to pass on, and the result is the
        // general failure code 1.
        QTest::newRow("killed by a signal") << "kill -KILL $$" << 1;
    }

    void installerExitCodes()
    {
        QFETCH(QString, script);
        QFETCH(int, code);
        const platform::ProgramOutcome outcome = platform::runAndWait("/bin/sh", {"-c", str(script)});
        QCOMPARE(launcher::installerExitCode(outcome.started, outcome.exited, outcome.exitStatus), code);
    }

    void startsTheProgramInItsOwnFolder()
    {
        QTemporaryDir dir;
        QVERIFY(QDir(dir.path()).mkpath("app"));
        const QString log = dir.filePath("started.log");
        const QString program = dir.filePath("app/Shiyuan");
        QFile script(program);
        QVERIFY(script.open(QIODevice::WriteOnly));
        // The folder is written to a .part file that is then renamed, so the log appears only when
        // complete and the polling below cannot read half of it.
        script.write("#!/bin/sh\npwd > '" + log.toUtf8() + ".part' && mv '" + log.toUtf8() + ".part' '"
                     + log.toUtf8() + "'\n");
        // Linux refuses to execute a file that is still open for writing, so the script must be
        // closed before it is started.
        script.close();
        QVERIFY(script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));

        // A relative program path still names the program after the change of folder.
        const QString before = QDir::currentPath();
        QVERIFY(QDir::setCurrent(dir.path()));
        // Entering app first and then looking up app/Shiyuan would search for app/app/Shiyuan. The
        // path must be resolved against the caller's folder.
        const bool started = platform::startDetached("app/Shiyuan", {}, "app");
        // Restored before the result is checked, so that a failure does not leave the process in a
        // folder that is about to be deleted.
        QVERIFY(QDir::setCurrent(before));
        QVERIFY(started);
        // A detached program cannot be waited for like a child, so its log is polled for up to 10
        // s.
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(log), 10000);
        QFile result(log);
        QVERIFY(result.open(QIODevice::ReadOnly));
        QCOMPARE(result.readAll().trimmed(), QFile::encodeName(dir.filePath("app")));
        // A program that does not exist must be reported to the caller, although the start is
        // detached.
        QVERIFY(!platform::startDetached(str(dir.filePath("app/missing")), {}, str(dir.filePath("app"))));
    }

    void installerThatCannotStart()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath("setup.exe");
        writeBytes(path, "#!/bin/sh\nexit 0\n");  // not executable
        // The script would exit with 0 if it ran. The missing execute permission makes the start
        // itself fail, which must not look like a success: it maps to 1, as a death by signal
        // does.
        const platform::ProgramOutcome outcome = platform::runAndWait(str(path), {});
        QVERIFY(!outcome.started);
        QCOMPARE(launcher::installerExitCode(outcome.started, outcome.exited, outcome.exitStatus), 1);
    }
};

SHIYUAN_TEST(LinuxLauncherPlatformTest)
#include "LinuxLauncherPlatformTest.moc"
