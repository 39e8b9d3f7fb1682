// Where the data root keeps a file of the start's own (the account state and its lock, the
// settings file) and another program left a named pipe, the start never waits on it: the pipe is
// set aside under a name of its own and named, and the library opens. Each start runs in a
// process of its own, which a start that waits for ever cannot hold past its watchdog.
#include "account/AccountControl.h"
#include "app/DataRoot.h"
#include "app/SettingsFile.h"
#include "platform/PathEntries.h"
#include "store/CipherDriver.h"
#include "store/Store.h"
#include "support/ChildProcess.h"
#include "support/TestRegistry.h"

#include <QDir>
#include <QFileInfo>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

#include <optional>

#include <sys/stat.h>

namespace {

// The start's first steps over a data root, as the program takes them: what it sets aside, the
// settings, the account state, the active profile's library. Tells "aside …" per line and then
// "opened" or "failed …".
int startOver(const QStringList& arguments)
{
    const QString root = arguments.at(0);
    store::registerWorkspaceDrivers();
    try {
        for (const QString& line :
                app::setAsideSpecialEntries(root, root + QStringLiteral("/settings/vemu/Shiyuan.ini"))) {
            childprocess::report("aside " + line.toUtf8());
        }
        app::configureSettings(root, true);
        QSettings().value(QStringLiteral("desktopFontSize"));
        AccountControl control(root, true);
        Store store(control.profileDirectory(control.active()), nullptr, QByteArray());
        childprocess::report("opened");
    } catch (const std::exception& error) {
        childprocess::report(QByteArray("failed ") + error.what());
    }
    return 0;
}

} // namespace

SHIYUAN_TEST_CHILD(startOver)

class StartEntriesTest : public QObject {
    Q_OBJECT

private slots:
    void theStartNeverWaitsOnANamedPipe_data()
    {
        QTest::addColumn<QString>("entry");
        QTest::newRow("the account state") << "account-control.json";
        QTest::newRow("the account state's lock") << "account-control.lock";
        QTest::newRow("the settings file") << "settings/vemu/Shiyuan.ini";
    }

    void theStartNeverWaitsOnANamedPipe()
    {
        QFETCH(QString, entry);
        QTemporaryDir dir;
        const QString root = dir.path() + "/data";
        {
            // A first start leaves the data root as the program keeps it.
            childprocess::Child first(QStringLiteral("startOver"), {root});
            QCOMPARE(first.next(60000), std::optional<QByteArray>("opened"));
        }
        const QString path = root + "/" + entry;
        QFile::remove(path);
        QVERIFY(QDir().mkpath(QFileInfo(path).path()));
        QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
        childprocess::Child start(QStringLiteral("startOver"), {root});
        QStringList told;
        while (const std::optional<QByteArray> line = start.next(20000)) {
            told << QString::fromUtf8(*line);
            if (!told.last().startsWith(QLatin1String("aside "))) {
                break;
            }
        }
        QVERIFY2(!told.isEmpty() && told.last() == QLatin1String("opened"), qPrintable(told.join('\n')));
        QVERIFY(platform::entryKind(path) != platform::EntryKind::Special);
        if (entry == QLatin1String("account-control.json")) {
            // Damage of the account state, set aside as such: the guest library opens and the user
            // is told (AccountControl::damagedStateSetAside).
            QCOMPARE(QDir(root).entryList({"account-control.damaged-special-*.json"}, QDir::System).size(), 1);
            return;
        }
        const QFileInfo place(path);
        const QStringList beside = QDir(place.path()).entryList({place.fileName() + ".damaged-*"}, QDir::System | QDir::Hidden);
        QCOMPARE(beside.size(), 1);
        QCOMPARE(told.filter(beside.first()).size(), 1);
    }
};

SHIYUAN_TEST(StartEntriesTest)
#include "StartEntriesTest.moc"
