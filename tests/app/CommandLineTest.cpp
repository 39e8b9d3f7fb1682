#include "support/TestRegistry.h"

#include <QProcess>
#include <QTest>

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
};

SHIYUAN_TEST(CommandLineTest)
#include "CommandLineTest.moc"
