// The guest merge with the program's own merge services: a child process
// completes the pending switch after a sign-in and is killed at each step;
// the next run finishes it, and the account then holds exactly the guest's
// content while the guest keeps only what stays with it.
#include "BackupFixture.h"
#include "account/AccountApi.h"

#include "account/AccountControl.h"
#include "backup/PortableExport.h"
#include "backup/PortableBackup.h"
#include "backup/PortableImport.h"
#include "store/CipherDriver.h"
#include "store/Store.h"
#include "store/TemporaryBackups.h"
#include "support/TestRegistry.h"

#include <QDir>
#include <QProcess>
#include <QRegularExpression>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTest>

using namespace accounttest;

namespace {

const QString tarotKey = "portable.tarot.ndjson.7f2b8c1e-5d7a-4c3b-9e1f-0a2b3c4d5e6f";

struct ProbeRun {
    bool killed = false;
    int exitCode = -1;
    QString error;
};

ProbeRun runProbe(const QString& root, bool merge, const QString& killAt)
{
    QProcess probe;
    probe.start(QStringLiteral(SHIYUAN_MERGE_PROBE), {root, merge ? "1" : "0", killAt});
    ProbeRun run;
    if (!probe.waitForFinished(120000))
        return run;
    run.killed = probe.exitStatus() == QProcess::CrashExit;
    run.exitCode = probe.exitCode();
    run.error = QString::fromUtf8(probe.readAllStandardError());
    return run;
}

QJsonObject accountOf()
{
    return {{"id", accountId}, {"environment", "production"}, {"maskedPhone", "138****8000"}};
}

QJsonObject sessionOf(const QJsonObject& account)
{
    const QDateTime now = QDateTime::currentDateTimeUtc();
    return {{"profile", account},
            {"accessToken", newToken()},
            {"refreshToken", newToken()},
            {"accessExpiresAt", isoMs(now.addSecs(3600))},
            {"refreshExpiresAt", isoMs(now.addSecs(86400))}};
}

QStringList backupNames(const QString& folder)
{
    return QDir(folder + "/backups").entryList({"*.sqlite", "*.partial"}, QDir::Files, QDir::Name);
}

} // namespace

class GuestMergeTest : public QObject {
    Q_OBJECT

    QTemporaryDir dir;
    int counter = 0;

    // A guest with the backup tests' sample content and a tarot item, signed
    // in to the test account: the switch is pending. Returns the guest's
    // merge fingerprint.
    QString prepare(const QString& root)
    {
        AccountControl control(root);
        QString fingerprint;
        {
            Store guest(root, nullptr, {});
            backupfix::seedSample(guest);
            guest.execute("INSERT INTO metadata VALUES(?,?)",
                          {tarotKey, "{\"id\":\"7f2b8c1e-5d7a-4c3b-9e1f-0a2b3c4d5e6f\",\"kind\":\"folder\","
                                     "\"parentId\":null,\"data\":{},\"schemaVersion\":1,\"createdAt\":1,"
                                     "\"updatedAt\":2}"});
            fingerprint = mergeFingerprint(guest);
        }
        const QJsonObject account = accountOf();
        storeWorkspaceKey(control, account, QByteArray(32, 'k'));
        control.beginSwitch(account, sessionOf(account));
        return fingerprint;
    }

    QString nextRoot() { return QDir(dir.path()).canonicalPath() + "/" + QString::number(++counter); }

    // The switch committed: the account active, its workspace holding the
    // guest's content (no tarot), the guest cleared but for its tarot item,
    // the recovery copies completed and gone.
    static void expectMerged(const QString& root, const QString& fingerprint, bool copiesLeft = false)
    {
        AccountControl control(root);
        QVERIFY(control.pending().isEmpty());
        QCOMPARE(control.active(), profileId);
        const QString folder = control.profileDirectory(profileId);
        {
            Store account(folder, nullptr, control.profileKey(profileId));
            QCOMPARE(mergeFingerprint(account), fingerprint);
            QVERIFY(!account.execute("SELECT 1 FROM metadata WHERE key LIKE 'portable.tarot.ndjson.%'").next());
        }
        {
            Store guest(root, nullptr, {});
            QVERIFY(!hasPortableData(guest));
            QVERIFY(!guest.execute("SELECT 1 FROM records").next());
            QVERIFY(guest.execute("SELECT 1 FROM metadata WHERE key=?", {tarotKey}).next());
        }
        const QStringList copies = backupNames(folder);
        QCOMPARE(copies.size(), copiesLeft ? 2 : 0);
    }

private slots:
    void initTestCase()
    {
        QVERIFY(dir.isValid());
        store::registerWorkspaceDrivers();
    }

    void mergeSurvivesAKillAtEveryStep_data()
    {
        QTest::addColumn<QString>("step");
        for (const char* step : {"imported", "copyWritten", "copied", "guestCleared", "sourceFinished", "committed"})
            QTest::newRow(step) << QString::fromLatin1(step);
    }

    void mergeSurvivesAKillAtEveryStep()
    {
        QFETCH(QString, step);
        const QString root = nextRoot();
        const QString fingerprint = prepare(root);
        const ProbeRun killed = runProbe(root, true, step);
        QVERIFY2(killed.killed, qPrintable(killed.error));
        const QString folder = AccountControl(root).profileDirectory(profileId);
        // Until the copies are completed after the commit, the account's copy
        // from before the import stays registered as a recovery copy, and so
        // does the guest's merged-source copy once written (registered right
        // after it is complete).
        const QStringList copies = backupNames(folder);
        QCOMPARE(copies.filter(QRegularExpression("^before-syq-.*\\.sqlite$")).size(), 1);
        QCOMPARE(copies.filter(QRegularExpression("^merged-source-.*\\.sqlite$")).size(),
                step == "imported" ? 0 : 1);
        const QJsonObject registry = readTemporaryBackups(folder + "/backups");
        QCOMPARE(registry.size(), copies.size() - (step == "copyWritten" ? 1 : 0));
        // The restart no longer asks: the flag saved with the phase holds,
        // and before it is saved the question is asked again.
        const bool askedAgain = step == "imported" || step == "copyWritten";
        const ProbeRun resumed = runProbe(root, askedAgain, {});
        QCOMPARE(resumed.error, QString());
        QCOMPARE(resumed.exitCode, 0);
        // A kill right after the commit leaves the two copies registered as
        // unfinished: they stay as recovery copies.
        expectMerged(root, fingerprint, step == "committed");
    }

    void differingItemStopsTheMergeWithNothingLost()
    {
        const QString root = nextRoot();
        prepare(root);
        // The account already holds the guest's content (a merge of the same
        // data made before), and the guest has since edited one case.
        {
            AccountControl control(root);
            Store guest(root, nullptr, {});
            Store account(control.profileDirectory(profileId), nullptr, control.profileKey(profileId));
            const std::unique_ptr<PortableBackup> earlier = exportPortable(guest);
            importPortable(account, *earlier, false, false, false);
            QSqlQuery first = guest.execute("SELECT id FROM records ORDER BY id LIMIT 1");
            QVERIFY(first.next());
            guest.setRecordField(first.value(0).toString(), "question", "后来改过的问题");
            QVERIFY(guest.flushEdits());
        }
        QString guestBefore;
        QString accountBefore;
        {
            AccountControl control(root);
            Store guest(root, nullptr, {});
            Store account(control.profileDirectory(profileId), nullptr, control.profileKey(profileId));
            guestBefore = mergeFingerprint(guest);
            accountBefore = mergeFingerprint(account);
        }
        const ProbeRun refused = runProbe(root, true, {});
        QCOMPARE(refused.exitCode, 1);
        QCOMPARE(refused.error, QString("本机与账号中存在内容不同的同一条资料，合并未完成，原资料已保留。"));
        AccountControl control(root);
        QCOMPARE(control.pending().value("phase"), QJsonValue("prepared"));
        QCOMPARE(control.active(), QString("guest"));
        Store guest(root, nullptr, {});
        Store account(control.profileDirectory(profileId), nullptr, control.profileKey(profileId));
        QCOMPARE(mergeFingerprint(guest), guestBefore);
        QCOMPARE(mergeFingerprint(account), accountBefore);
    }
};

SHIYUAN_TEST(GuestMergeTest)
#include "GuestMergeTest.moc"
