#include "support/TestRegistry.h"

#include <QDir>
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
            account.write("{}");
        }
        QSettings oldSettings(home.path() + "/config/Shiyuan/ShiyuanDesktopPreview.conf", QSettings::IniFormat);
        oldSettings.setValue("desktopFontSize", 13);
        oldSettings.setValue("theme", "paper");
    }

    int run(const QStringList& arguments) const
    {
        QProcess process;
        process.setProcessEnvironment(environment());
        process.start(QStringLiteral(SHIYUAN_BIN_DIR "/Shiyuan"), arguments);
        if (!process.waitForFinished(30000)) {
            return -1;
        }
        return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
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
        QTest::newRow("version") << "--version" << "ShiyuanDesktopPreview 1.0.23";
        QTest::newRow("help") << "--help" << "--data-dir <directory>";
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
        QVERIFY2(QString::fromUtf8(process.readAllStandardOutput()).contains(expected),
                 qPrintable(expected));
    }

    void unknownOptionFails()
    {
        QProcess process;
        process.start(QStringLiteral(SHIYUAN_BIN_DIR "/Shiyuan"), {QStringLiteral("--no-such-option")});
        QVERIFY(process.waitForFinished(30000));
        QVERIFY(process.exitCode() != 0);
    }

    void isolatedRunLeavesTheDefaultDataRootAlone()
    {
        IsolatedUser user;
        const QString isolated = user.home.path() + "/preview";
        QCOMPARE(user.run({"--data-dir", isolated}), 0);
        QVERIFY(!QFileInfo::exists(user.data + "/vemu"));
        QVERIFY(!QFileInfo::exists(user.old + "/migrated-to-roaming"));
        QVERIFY(QFileInfo(isolated).isDir());
    }

    void defaultRunMigratesDataAndSettings()
    {
        IsolatedUser user;
        QCOMPARE(user.run({}), 0);
        const QString root = user.data + "/vemu/Shiyuan";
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
