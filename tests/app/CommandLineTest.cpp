#include "TestPaths.h"
#include "support/LoopbackService.h"
#include "support/TestRegistry.h"

#include <QDir>
#include <QElapsedTimer>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

namespace {

// A user of their own: home, data, configuration and runtime folders inside
// a temporary folder, with the old version's data and settings in place.
struct IsolatedUser {
    QTemporaryDir home;
    QString data;
    QString old;

    QProcessEnvironment environment() const
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("HOME", home.path());
        env.insert("XDG_DATA_HOME", data);
        env.insert("XDG_CONFIG_HOME", home.path() + "/config");
        env.insert("XDG_RUNTIME_DIR", home.path() + "/runtime");
        env.insert("QT_QPA_PLATFORM", "offscreen");
        return env;
    }

    IsolatedUser()
        : data(home.path() + "/share")
        , old(data + "/ShiyuanDesktopPreview")
    {
        QDir().mkpath(old);
        QDir().mkpath(home.path() + "/runtime");
        QFile::setPermissions(home.path() + "/runtime", QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        QFile account(old + "/account-control.json");
        if (account.open(QIODevice::WriteOnly)) {
            account.write(R"({"version":1,"installationId":"5b0f4f7e-9a57-4c1e-8d51-3f3c2a7b9e10",)"
                          R"("active":"guest","profiles":{},"sessionSlot":""})");
        }
        QSettings oldSettings(home.path() + "/config/Shiyuan/ShiyuanDesktopPreview.conf", QSettings::IniFormat);
        oldSettings.setValue("desktopFontSize", 13);
        oldSettings.setValue("theme", "paper");
        oldSettings.setValue("service/host", "127.0.0.1"); // copied into the new settings at the first start
    }

    // Starts the program, which keeps running with its window until stopped.
    void start(QProcess& process, const QStringList& arguments) const { start(process, arguments, environment()); }
    void start(QProcess& process, const QStringList& arguments, const QProcessEnvironment& env) const
    {
        shiyuan::test::pointIsolatedRunAtLoopback(arguments);
        process.setProcessEnvironment(env);
        process.start(QStringLiteral(SHIYUAN_BIN_DIR "/Shiyuan"), arguments);
    }

    int run(const QStringList& arguments) const
    {
        QProcess process;
        start(process, arguments);
        if (!process.waitForFinished(30000)) {
            process.kill();
            process.waitForFinished();
            return -1;
        }
        return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    }
};

// A PRAGMA value of a database file, read on a connection of the test's own;
// -1 while the file cannot be read.
qlonglong pragma(const QString& path, const char* name)
{
    qlonglong value = -1;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("check"));
        db.setDatabaseName(path);
        db.setConnectOptions(QStringLiteral("QSQLITE_OPEN_READONLY"));
        if (QFileInfo::exists(path) && db.open()) {
            QSqlQuery query(QStringLiteral("PRAGMA ") + QLatin1String(name), db);
            if (query.next()) {
                value = query.value(0).toLongLong();
            }
        }
        db.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("check"));
    return value;
}

// A running program, ended at the end of the test.
struct Running {
    QProcess process;
    ~Running()
    {
        process.kill();
        process.waitForFinished(10000);
    }
};

} // namespace

// Runs the real program: what a user sees for --version and --help.
class CommandLineTest : public QObject {
    Q_OBJECT

private slots:
    void versionAndHelp_data()
    {
        QTest::addColumn<QString>("option");
        QTest::addColumn<QString>("expected");
        QTest::newRow("version") << "--version" << "ShiyuanDesktopPreview 1.0.23\n";
        QTest::newRow("help in Chinese") << "--help" << "选项：";
        QTest::newRow("help lists the data folder") << "--help"
                                                    << "--data-dir <directory>  Use an isolated local preview data directory";
    }

    void versionAndHelp()
    {
        QFETCH(QString, option);
        QFETCH(QString, expected);
        QProcess process;
        process.start(QStringLiteral(SHIYUAN_BIN_DIR "/Shiyuan"), {option});
        QVERIFY(process.waitForFinished(30000));
        QCOMPARE(process.exitStatus(), QProcess::NormalExit);
        QCOMPARE(process.exitCode(), 0);
        const QString output = QString::fromUtf8(process.readAllStandardOutput());
        QVERIFY2(output.contains(expected), qPrintable(output));
    }

    void unknownOptionFailsWithQtsMessage()
    {
        QProcess process;
        process.start(QStringLiteral(SHIYUAN_BIN_DIR "/Shiyuan"), {QStringLiteral("--no-such-option")});
        QVERIFY(process.waitForFinished(30000));
        QCOMPARE(process.exitCode(), 1);
        QVERIFY(QString::fromUtf8(process.readAllStandardError())
                    .contains(QStringLiteral("ShiyuanDesktopPreview: 未知选项“no-such-option”。")));
    }

    void isolatedRunOpensItsOwnWorkspaceAndStaysSingle()
    {
        IsolatedUser user;
        const QString isolated = user.home.path() + "/preview";
        Running first;
        user.start(first.process, {"--data-dir", isolated});
        const QString workspace = isolated + "/workspace.sqlite";
        // The workspace is ready (made and upgraded to the current schema) while the program runs.
        QTRY_COMPARE_WITH_TIMEOUT(pragma(workspace, "user_version"), 5LL, 20000);
        QCOMPARE(pragma(workspace, "application_id"), 1398359106LL);
        QCOMPARE(first.process.state(), QProcess::Running);
        // A second start on the same folder hands over to the first and ends.
        QCOMPARE(user.run({"--data-dir", isolated + "/"}), 0);
        QCOMPARE(first.process.state(), QProcess::Running);
        QVERIFY(!QFileInfo::exists(user.data + "/vemu"));
        QVERIFY(!QFileInfo::exists(user.old + "/migrated-to-roaming"));
    }

    // A computer without sound: the program starts and runs without a word
    // on the terminal.
    void aStartWithoutSoundIsQuiet()
    {
        IsolatedUser user;
        const QString isolated = user.home.path() + "/preview";
        Running program;
        QProcessEnvironment environment = user.environment();
        environment.insert("PULSE_SERVER", "unix:" + user.home.path() + "/no-sound-server");
        user.start(program.process, {"--data-dir", isolated}, environment);
        // The sounds are made before the workspace is opened.
        QTRY_COMPARE_WITH_TIMEOUT(pragma(isolated + "/workspace.sqlite", "user_version"), 5LL, 20000);
        QTest::qWait(1000);
        QCOMPARE(program.process.state(), QProcess::Running);
        // The test's off-screen platform notes what it cannot do with a
        // window; a desktop's platform has nothing of that to say.
        QStringList said =
            QString::fromUtf8(program.process.readAllStandardError()).split('\n', Qt::SkipEmptyParts);
        said.removeIf([](const QString& line) { return line.startsWith("This plugin does not support"); });
        QCOMPARE(said, QStringList());
    }

    void defaultRunMigratesDataAndSettings()
    {
        IsolatedUser user;
        const QString root = user.data + "/vemu/Shiyuan";
        {
            Running program;
            user.start(program.process, {});
            QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(root + "/workspace.lock"), 20000);
        }
        QVERIFY(QFileInfo(root + "/account-control.json").isFile());
        QVERIFY(QFileInfo(root + "/PreviousVersion/migrated-to-roaming").isFile());
        QVERIFY(!QFileInfo::exists(user.old));
        const QSettings settings(user.data + "/vemu/Shiyuan.ini", QSettings::IniFormat);
        QCOMPARE(settings.value("desktopFontSize").toInt(), 13);
        QCOMPARE(settings.value("theme").toString(), QStringLiteral("paper"));
    }
};

SHIYUAN_TEST(CommandLineTest)
#include "CommandLineTest.moc"
