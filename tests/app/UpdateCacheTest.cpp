/*
 * Tests how downloaded releases are recognised and cleared from an update cache with one folder
 * per release. The first two tests check the naming rules for folders and installers; the others
 * fill a temporary cache with put() and compare it afterwards, mostly through listing().
 * app::cleanUpdatesAtStart handles releases without an installed.ok file, while
 * app::startUpdateCleanup handles those that have one and keeps working through the event loop
 * until the cache is gone.
 */
#include "support/TestRegistry.h"

#include "app/UpdateCache.h"
#include "platform/UpdateHandOff.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QPointer>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>

namespace {

const QByteArray windowsImage = QByteArray("MZ") + QByteArray(30, '\0');
// The literal is split because E is a hex digit: written as one string, the escape would run on
// and swallow it.
const QByteArray linuxImage = QByteArray("\x7f" "ELF") + QByteArray(30, '\0');
const QString launcher = QString::fromLatin1(platform::updateLauncherFileName);

// Fits folders named by a label such as 1.0.24-149. A folder like build149 has installers with a
// longer name, as the rows of installers_data show.
QString installerOf(const QString& folder)
{
    return "Shiyuan-" + folder + "-x64-setup.exe";
}

void put(const QString& path, const QByteArray& bytes, int daysOld = 0)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(bytes);
    // The bytes must be written out before the time is set, since a later write would make the
    // file look new again.
    file.flush();
    if (daysOld)
        QVERIFY(file.setFileTime(QDateTime::currentDateTimeUtc().addDays(-daysOld), QFileDevice::FileModificationTime));
}

// Gives one sorted line per release folder, such as "1.0.22-147: notes.txt". Hidden files are
// included, so leftovers cannot go unnoticed, and a missing cache gives an empty list.
QStringList listing(const QString& folder)
{
    QStringList names;
    QDir dir(folder);
    for (const QString& sub : dir.entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name)) {
        const QStringList files = QDir(dir.filePath(sub)).entryList(QDir::Files | QDir::Hidden, QDir::Name);
        names.append(sub + ": " + files.join(", "));
    }
    return names;
}

} // namespace

class UpdateCacheTest : public QObject {
    Q_OBJECT

private slots:
    // The remover is shared by the whole process. Resetting it on both sides keeps one test's
    // lambda, which refers to local variables, out of the next test.
    void init() { app::setCacheFileRemover({}); }
    void cleanup() { app::setCacheFileRemover({}); }

    void buildNumbers_data()
    {
        QTest::addColumn<QString>("folder");
        QTest::addColumn<int>("build");
        QTest::newRow("label") << "1.0.24-149" << 149;
        QTest::newRow("four groups") << "1.0.24.149" << 149;
        QTest::newRow("build folder") << "build149" << 149;
        // A result of 0 means that the name gives no build number. The highest number accepted is
        // 65535; one more gives 0 as well.
        QTest::newRow("two groups") << "1.0-149" << 0;
        QTest::newRow("leading zero") << "build0149" << 0;
        QTest::newRow("65535") << "build65535" << 65535;
        QTest::newRow("65536") << "build65536" << 0;
        QTest::newRow("other") << "downloads" << 0;
    }
    void buildNumbers()
    {
        QFETCH(QString, folder);
        QFETCH(int, build);
        QCOMPARE(app::buildNumberOfFolder(folder), build);
    }

    void installers_data()
    {
        QTest::addColumn<QString>("folder");
        QTest::addColumn<QString>("file");
        QTest::addColumn<bool>("installer");
        QTest::newRow("label") << "1.0.24-149" << "Shiyuan-1.0.24-149-x64-setup.exe" << true;
        QTest::newRow("label, other build") << "1.0.24-149" << "Shiyuan-1.0.24-150-x64-setup.exe" << false;
        QTest::newRow("build folder") << "build149" << "Shiyuan-1.0.24-build149-x64-setup.exe" << true;
        // 1490 begins with 149, so matching only the start of the number would wrongly accept this
        // file.
        QTest::newRow("build folder, other build") << "build149" << "Shiyuan-1.0.24-build1490-x64-setup.exe" << false;
        QTest::newRow("letter case") << "1.0.24-149" << "shiyuan-1.0.24-149-x64-setup.exe" << false;
    }
    void installers()
    {
        QFETCH(QString, folder);
        QFETCH(QString, file);
        QFETCH(bool, installer);
        QCOMPARE(app::isInstallerForFolder(folder, file), installer);
    }

    void startTidyEmptiesUnconfirmedReleases()
    {
        QTemporaryDir root;
        const QString cache = root.filePath("Updates");
        // Build 147 is below the 148 passed to the tidy, so its programs go although they were
        // written just now.
        put(cache + "/1.0.22-147/" + installerOf("1.0.22-147"), windowsImage);
        put(cache + "/1.0.22-147/" + launcher, linuxImage);
        put(cache + "/1.0.22-147/notes.txt", "mine");
        put(cache + "/1.0.23-148/" + installerOf("1.0.23-148"), "not a program");
        put(cache + "/1.0.23-148/" + launcher, windowsImage, 30);
        put(cache + "/1.0.24-149/" + installerOf("1.0.24-149"), windowsImage);
        // Newer than 148 like build 149, but eight days old: the installer goes and its emptied
        // folder with it, which is why 1.0.25-150 is missing from the expected list.
        put(cache + "/1.0.25-150/" + installerOf("1.0.25-150"), windowsImage, 8);
        put(cache + "/1.0.21-146/" + installerOf("1.0.21-146"), windowsImage, 30);
        put(cache + "/1.0.21-146/installed.ok", "1\n");
        put(cache + "/1.0-149/" + installerOf("1.0-149"), windowsImage, 30);
        put(cache + "/downloads/" + launcher, windowsImage, 30);

        app::cleanUpdatesAtStart(cache, 148);

        QCOMPARE(listing(cache), (QStringList{
                                     "1.0-149: " + installerOf("1.0-149"),             // build 0: never touched
                                     "1.0.21-146: " + installerOf("1.0.21-146") + ", installed.ok", // confirmed: not the start tidy's
                                     "1.0.22-147: notes.txt",                          // only programs of the folder go
                                     "1.0.23-148: " + installerOf("1.0.23-148"),       // not a program: stays
                                     "1.0.24-149: " + installerOf("1.0.24-149"),       // newer and recent: kept to install
                                     "downloads: " + launcher,
                                 }));
    }

    void confirmedReleasesGoOnceTheirFilesAreFree()
    {
        QTemporaryDir root;
        const QString cache = root.filePath("Updates");
        put(cache + "/1.0.24-149/" + installerOf("1.0.24-149"), windowsImage);
        put(cache + "/1.0.24-149/" + launcher, linuxImage);
        put(cache + "/1.0.24-149/installed.ok", "1\n");
        put(cache + "/1.0.25-150/" + installerOf("1.0.25-150"), windowsImage);
        put(cache + "/1.0.25-150/keep.txt", "mine");
        put(cache + "/1.0.25-150/installed.ok", "1\n");

        bool launcherRunning = true;
        // Imitates a launcher that is still running and cannot be deleted. The flag is declared
        // before parent, so a cleanup owned by parent is destroyed before the flag it reads.
        app::setCacheFileRemover([&](const QString& path) {
            if (launcherRunning && path.endsWith("/" + launcher))
                return false;
            return QFile::remove(path);
        });
        QObject parent;
        const QPointer<app::UpdateCleanup> cleanup = app::startUpdateCleanup(&parent, cache);
        QVERIFY(cleanup);
        QVERIFY(cleanup->retrying());
        // No event loop has run yet, so the first pass happens inside startUpdateCleanup. The
        // marker installed.ok stays as long as another file remains beside it.
        QCOMPARE(listing(cache), (QStringList{"1.0.24-149: " + launcher + ", installed.ok",
                                               "1.0.25-150: installed.ok, keep.txt"}));

        launcherRunning = false;
        // The waiting macro runs the event loop, which lets the retry happen. The 149 folder then
        // disappears, while keep.txt still holds the other one.
        QTRY_COMPARE_WITH_TIMEOUT(listing(cache), QStringList{"1.0.25-150: installed.ok, keep.txt"}, 5000);
        QVERIFY(cleanup);
        QVERIFY(!cleanup->retrying()); // an unrelated file is no reason to retry

        // Retrying has ended by now, yet the cleanup must still notice that the foreign file is
        // gone and finish the folder.
        QVERIFY(QFile::remove(cache + "/1.0.25-150/keep.txt"));
        QTRY_VERIFY_WITH_TIMEOUT(!QFileInfo::exists(cache), 5000);
        QTRY_VERIFY_WITH_TIMEOUT(!cleanup, 5000); // gone with the folder
    }

    void aLinkedCacheIsLeftAlone()
    {
        QTemporaryDir root;
        const QString real = root.filePath("real");
        put(real + "/1.0.22-147/" + installerOf("1.0.22-147"), windowsImage);
        const QString cache = root.filePath("Updates");
        QVERIFY(QFile::link(real, cache));
        app::cleanUpdatesAtStart(cache, 148);
        // Build 147 would be cleared from a real cache folder, as in the tidy test above; behind a
        // link it has to stay.
        QVERIFY(QFileInfo::exists(real + "/1.0.22-147/" + installerOf("1.0.22-147")));
        QObject parent;
        const QPointer<app::UpdateCleanup> cleanup = app::startUpdateCleanup(&parent, cache);
        // The QPointer turns null when the cleanup object is deleted, so this waits for it to give
        // up by itself while parent is still alive.
        QTRY_VERIFY(!cleanup);
    }
};

SHIYUAN_TEST(UpdateCacheTest)
#include "UpdateCacheTest.moc"
