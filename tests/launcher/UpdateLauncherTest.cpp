/*
 * Drives the launcher's update run against a fake platform and checks its exit code and the exact
 * sequence of platform calls. A test fills a FakePlatform, hands make() to runUpdateLauncher and
 * compares the log, so a call added, dropped or moved fails a row. The data functions build
 * expected logs from shared pieces: the leading checks, then what follows a refusal, a wait or an
 * installer run. Two further tests call parseProcessId and linkJudgedPaths directly, without the
 * fake.
 */
#include "launcher/LauncherPaths.h"
#include "launcher/UpdateLauncher.h"
#include "support/TestRegistry.h"

#include <QStringList>
#include <QTest>

#include <climits>

using launcher::LauncherPlatform;

namespace {

const QString updates = "/home/u/.local/share/vemu/Shiyuan/Updates";
const QString installer = updates + "/1.2.3/Shiyuan-1.2.3-x64-setup.exe";
const QString program = "/opt/shiyuan/Shiyuan";
// Has the 64 characters of a SHA-256 in hex. The fake platform returns the same text, so the good
// arguments match it unless a row alters one side.
const QString digest = QString(64, 'a');
const QString notInstalled = QString::fromUtf8(launcher::notInstalledNotice);
const QString restart = QString::fromUtf8(launcher::restartNotice);

// The positions matter, since with() replaces by index: 0 installer, 1 hash, 2 process id, 3
// program to start again.
QStringList goodArguments()
{
    return {installer, digest, "1234", program};
}

// Changes one of the four good arguments in a fresh copy, so a row differs from the good case in
// that argument alone. The index must be 0 to 3.
QStringList with(int index, const QString& value)
{
    QStringList arguments = goodArguments();
    arguments[index] = value;
    return arguments;
}

// Records every call in order; "fault" picks the one call that goes wrong.
struct FakePlatform {
    QStringList log;
    // Left empty, no callback fails. Callbacks log before they look at it, so the failing call
    // itself is in the expected log too.
    QString fault;
    int installerCode = 0;
    unsigned long waitedFor = 0;
    // Tells the two link checks apart: a path equal to this is the program, anything else counts
    // as the installer. It has to match the fourth argument of the run.
    QString programPath = program;

    // The callbacks capture this, so the FakePlatform must stay alive and in place for as long as
    // the returned platform is used.
    LauncherPlatform make()
    {
        LauncherPlatform p;
        p.updatesFolder = [this]() -> std::optional<std::string> {
            log << "updates";
            if (fault == "noRoaming") {
                return std::nullopt;
            }
            return updates.toStdString();
        };
        p.openInstaller = [this](const std::string&) {
            log << "open";
            return fault != "noOpen";
        };
        p.pathHasNoLink = [this](const std::string& path, const std::string& top) {
            const bool isInstaller = QString::fromStdString(path) != programPath;
            log << (isInstaller ? "link:installer" : "link:program");
            // Links are judged up to the update cache and the program's own folder.
            const QString expectedTop = isInstaller ? updates : programPath.section('/', 0, -2);
            // A wrong top does not fail here; it adds an entry no row expects, so the log
            // comparison fails. For "/opt/shiyuan/Shiyuan" the section call gives "/opt/shiyuan".
            if (QString::fromStdString(top) != expectedTop) {
                log << "judged up to " + QString::fromStdString(top);
            }
            return !(fault == (isInstaller ? "installerLink" : "programLink"));
        };
        p.installerSha256Hex = [this] {
            log << "sha";
            return fault == "shaFails" ? std::string() : digest.toStdString();
        };
        p.installerUnchanged = [this](const std::string&) {
            log << "unchanged";
            return fault != "changed";
        };
        // "stillRunning": the program never ends; "endsLate": it outlasts the
        // first wait only.
        p.waitForExit = [this](unsigned long id) {
            log << "wait";
            waitedFor = id;
            // The call is logged first, so the count includes it: with "endsLate" the first wait
            // counts 1 and returns false, the second counts 2 and returns true.
            return fault != "stillRunning" && (fault != "endsLate" || log.count("wait") > 1);
        };
        p.runInstaller = [this](const std::string& path, const std::vector<std::string>& switches) {
            log << "run:" + QString::fromStdString(path);
            const std::vector<std::string> expected{"/SP-", "/SILENT", "/NORESTART", "/SYQUPDATE=1"};
            // The switches must match in content and order. Otherwise -100 comes back, a code no
            // row expects.
            return switches == expected ? installerCode : -100;
        };
        p.closeInstaller = [this] { log << "close"; };
        p.removeFile = [this](const std::string& path) { log << "remove:" + QString::fromStdString(path); };
        p.writeFile = [this](const std::string& path, const std::string& content) {
            // Path and content are joined by "=", so "installed.ok=1\n" in a row means the file
            // installed.ok with the content "1\n".
            log << "write:" + QString::fromStdString(path) + "=" + QString::fromStdString(content);
        };
        p.notify = [this](const std::string& title, const std::string& text) {
            log << "notify:" + QString::fromStdString(title) + ":" + QString::fromStdString(text);
        };
        p.reopenProgram = [this](const std::string& path) { log << "reopen:" + QString::fromStdString(path); };
        return p;
    }
};

std::vector<std::string> toStd(const QStringList& list)
{
    std::vector<std::string> result;
    for (const QString& item : list) {
        result.push_back(item.toStdString());
    }
    return result;
}

// The platform calls made before the first wait, in their required order. A row's count into this
// list shows how far the run came before it was refused.
const QStringList checks{"updates", "open", "link:installer", "link:program", "sha"};

// For example, upTo(2, refused) is "updates", "open" and then the refusal steps.
QStringList upTo(int count, const QStringList& tail)
{
    return checks.mid(0, count) + tail;
}

} // namespace

// Qt Test runs each test slot once per row of the slot with the same name plus "_data". As the
// class is defined in a source file, its moc output is included after it.
class UpdateLauncherTest : public QObject {
    Q_OBJECT

private slots:
    // Expected codes: 2 for a refusal, 3 when the program outlasts the first wait, 0 for an
    // installed update.
    void checkOrder_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("fault");
        QTest::addColumn<int>("code");
        QTest::addColumn<QStringList>("log");

        const QString notice = "notify:蓍苑:" + notInstalled;
        // After the notice the program, which quits for the update, is
        // started again once it has gone.
        const QStringList refused{notice, "link:program", "wait", "reopen:" + program};
        // No second wait here: the run has already seen the program end before it refused.
        const QStringList refusedAfterWait{notice, "link:program", "reopen:" + program};
        // A program that still runs is never started a second time.
        const QStringList refusedWhileRunning{notice, "link:program", "wait"};
        const QString folder = updates + "/1.2.3";
        // Without a program path, or with one that fails its checks, there is
        // nothing to start again.
        QTest::newRow("three arguments") << goodArguments().mid(0, 3) << "" << 2 << QStringList{notice};
        // The count must be exactly four. With five, the program path is present but is still not
        // used to start anything.
        QTest::newRow("five arguments") << goodArguments() + QStringList{"x"} << "" << 2 << QStringList{notice};
        QTest::newRow("no roaming folder") << goodArguments() << "noRoaming" << 2 << upTo(1, refused);
        QTest::newRow("installer not openable") << goodArguments() << "noOpen" << 2 << upTo(2, refused);
        // The form of the hash and of the process id is judged after the installer is opened and
        // before any link check, hence a count of 2.
        QTest::newRow("hash text 63 long") << with(1, QString(63, 'a')) << "" << 2 << upTo(2, refused);
        QTest::newRow("process id 0") << with(2, "0") << "" << 2 << upTo(2, refused);
        QTest::newRow("process id without digits") << with(2, "abc") << "" << 2 << upTo(2, refused);
        QTest::newRow("installer behind a link") << goodArguments() << "installerLink" << 2 << upTo(3, refused);
        // "link:program" appears twice: once among the checks, and again before a restart. The
        // link is still there the second time, so nothing is started.
        QTest::newRow("program behind a link") << goodArguments() << "programLink" << 2
                                               << upTo(4, {notice, "link:program"});
        // Rules on the installer's location apply after both link checks and before hashing, hence
        // a count of 4 in this and the following location rows.
        QTest::newRow("installer directly in the cache")
            << with(0, updates + "/Shiyuan-1.2.3-x64-setup.exe") << "" << 2 << upTo(4, refused);
        QTest::newRow("installer two folders deep")
            << with(0, updates + "/1.2.3/x/Shiyuan-1.2.3-x64-setup.exe") << "" << 2 << upTo(4, refused);
        QTest::newRow("release folder ..")
            << with(0, updates + "/../Shiyuan-1.2.3-x64-setup.exe") << "" << 2 << upTo(4, refused);
        QTest::newRow("release folder .")
            << with(0, updates + "/./Shiyuan-1.2.3-x64-setup.exe") << "" << 2 << upTo(4, refused);
        QTest::newRow("cache written in another case")
            << with(0, "/Home/u/.local/share/vemu/Shiyuan/Updates/1.2.3/Shiyuan-1.2.3-x64-setup.exe") << ""
            << 2 << upTo(4, refused);
        QTest::newRow("relative installer path") << with(0, "1.2.3/Shiyuan-1.2.3-x64-setup.exe") << "" << 2
                                                 << upTo(4, refused);
        QTest::newRow("extension in capitals") << with(0, folder + "/Shiyuan-1.2.3-x64-setup.EXE") << "" << 2
                                               << upTo(4, refused);
        // The name is refused before the platform is asked about links again, so the notice is the
        // last entry.
        QTest::newRow("program name in another case") << with(3, "/opt/shiyuan/shiyuan") << "" << 2
                                                      << upTo(4, {notice});
        QTest::newRow("program of another name") << with(3, "/opt/shiyuan/Shiyuan.sh") << "" << 2
                                                 << upTo(4, {notice});
        QTest::newRow("hash in upper case") << with(1, QString(64, 'A')) << "" << 2 << upTo(5, refused);
        // One blank, 62 letters and one blank make 64 characters, so the length check passes and
        // the text is refused only after the digest is computed.
        QTest::newRow("hash with blanks") << with(1, " " + QString(62, 'a') + " ") << "" << 2
                                          << upTo(5, refused);
        QTest::newRow("digest not computed") << goodArguments() << "shaFails" << 2 << upTo(5, refused);
        // Two waits are expected, one before the installer would run and one after the notice.
        // Both fail, so there is no restart.
        QTest::newRow("program still running") << goodArguments() << "stillRunning" << 3
                                               << upTo(5, QStringList{"wait"} + refusedWhileRunning);
        QTest::newRow("program ends after the notice") << goodArguments() << "endsLate" << 3
                                                       << upTo(5, QStringList{"wait"} + refused);
        // The code stays 2, because the refusal came before the first regular wait; the failed
        // wait after the notice only prevents the restart.
        QTest::newRow("refused while the program still runs") << with(2, "abc") << "stillRunning" << 2
                                                              << upTo(2, refusedWhileRunning);
        QTest::newRow("installer changed while waiting")
            << goodArguments() << "changed" << 2 << upTo(5, QStringList{"wait", "unchanged"} + refusedAfterWait);
        // A dot element beside a real release folder is accepted, unlike "." as the release folder
        // itself. The path is passed on as written, and the marker path keeps the dot too.
        QTest::newRow("release folder written with a dot element")
            << with(0, folder + "/./Shiyuan-1.2.3-x64-setup.exe") << "" << 0
            << upTo(5, {"wait", "unchanged", "run:" + folder + "/./Shiyuan-1.2.3-x64-setup.exe", "close",
                        "remove:" + folder + "/./Shiyuan-1.2.3-x64-setup.exe",
                        "write:" + folder + "/./installed.ok=1\n"});
    }

    void checkOrder()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QString, fault);
        QFETCH(int, code);
        QFETCH(QStringList, log);
        FakePlatform fake;
        fake.fault = fault;
        // value(3) gives an empty string for the row with three arguments, where indexing would be
        // out of range.
        fake.programPath = arguments.value(3);
        QCOMPARE(launcher::runUpdateLauncher(toStd(arguments), fake.make()), code);
        QCOMPARE(fake.log, log);
    }

    void outcome_data()
    {
        QTest::addColumn<int>("installerCode");
        QTest::addColumn<QStringList>("tail");
        const QString folder = updates + "/1.2.3";
        const QStringList installed{"remove:" + installer, "write:" + folder + "/installed.ok=1\n"};
        const QStringList notInstalledTail{"notify:蓍苑:" + notInstalled, "link:program", "reopen:" + program};
        QTest::newRow("installed") << 0 << installed;
        // 3010 counts as installed: the same cleanup and marker, plus the restart notice.
        QTest::newRow("installed, restart needed") << 3010 << installed + QStringList{"notify:蓍苑:" + restart};
        QTest::newRow("installer failed") << 5 << notInstalledTail;
        QTest::newRow("installer not started") << 1 << notInstalledTail;
        // The installer's own 2 equals the launcher's refusal code, yet the log differs: the
        // installer was run and closed first.
        QTest::newRow("installer says 2") << 2 << notInstalledTail;
    }

    void outcome()
    {
        QFETCH(int, installerCode);
        QFETCH(QStringList, tail);
        FakePlatform fake;
        fake.installerCode = installerCode;
        // The installer's code is returned unchanged, including 3010 and the failures.
        QCOMPARE(launcher::runUpdateLauncher(toStd(goodArguments()), fake.make()), installerCode);
        const QStringList expected = checks + QStringList{"wait", "unchanged", "run:" + installer, "close"} + tail;
        QCOMPARE(fake.log, expected);
        QCOMPARE(fake.waitedFor, 1234ul);
    }

    void processIdFollowsTheCLibraryRules_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<qulonglong>("id");
        QTest::newRow("plain") << "4321" << qulonglong(4321);
        QTest::newRow("leading blanks") << "  \t42" << qulonglong(42);
        QTest::newRow("plus sign") << "+42" << qulonglong(42);
        QTest::newRow("stops at a non-digit") << "42abc" << qulonglong(42);
        QTest::newRow("no digits") << "abc" << qulonglong(0);
        QTest::newRow("empty") << "" << qulonglong(0);
        // The C library negates in the unsigned type, so -1 becomes ULONG_MAX. The column is
        // qulonglong because the width of unsigned long varies by platform.
        QTest::newRow("minus sign wraps") << "-1" << qulonglong(ULONG_MAX);
    }

    void processIdFollowsTheCLibraryRules()
    {
        QFETCH(QString, text);
        QFETCH(qulonglong, id);
        QCOMPARE(qulonglong(launcher::parseProcessId(text.toStdString())), id);
    }

    // The expected list starts with the path and climbs parent by parent up to and including the
    // top. Elements are cut off as text, so ".." is not resolved away.
    void linksAreJudgedFromTheTopDownward_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("top");
        QTest::addColumn<QStringList>("judged");
        const QString release = updates + "/1.2.3";
        QTest::newRow("installer in a release folder")
            << release + "/setup.exe" << updates << QStringList{release + "/setup.exe", release, updates};
        QTest::newRow("top written with a trailing separator")
            << release + "/setup.exe" << updates + "/" << QStringList{release + "/setup.exe", release, updates};
        QTest::newRow("program in its folder")
            << "/opt/shiyuan/Shiyuan" << "/opt/shiyuan" << QStringList{"/opt/shiyuan/Shiyuan", "/opt/shiyuan"};
        // Without the top among its parents there is no place to stop climbing, so no parent is
        // listed.
        QTest::newRow("outside the top: the path alone")
            << "/tmp/x/setup.exe" << updates << QStringList{"/tmp/x/setup.exe"};
        QTest::newRow("the top itself") << updates << updates << QStringList{updates};
        // The system follows "1.2.3" before it goes back up: it is judged.
        QTest::newRow("a folder that .. follows")
            << release + "/../1.2.3/setup.exe" << updates
            << QStringList{release + "/../1.2.3/setup.exe", release + "/../1.2.3", release + "/..", release,
                           updates};
        QTest::newRow("no top") << "Shiyuan" << "" << QStringList{"Shiyuan"};
    }

    void linksAreJudgedFromTheTopDownward()
    {
        QFETCH(QString, path);
        QFETCH(QString, top);
        QFETCH(QStringList, judged);
        QStringList result;
        for (const std::string& item : launcher::linkJudgedPaths(path.toStdString(), top.toStdString())) {
            result << QString::fromStdString(item);
        }
        QCOMPARE(result, judged);
    }
};

SHIYUAN_TEST(UpdateLauncherTest)
#include "UpdateLauncherTest.moc"
