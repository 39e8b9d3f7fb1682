/*
 * Drives AccountControl through account switches, sign-out removal and account deletion, and
 * checks that each can be broken off and carried on from what is on disk. The kill cases start a
 * separate probe process that dies at a named step, start it again without one, then open a new
 * AccountControl on the same root and compare. Other cases stay in this process and stop by
 * throwing from a step observer. Each case works in its own numbered root under one temporary
 * directory, and a Store must be that of the active profile when a pending switch is completed.
 */
#include "AccountApi.h"
#include "FolderMerge.h"

#include "account/AccountControl.h"
#include "store/CipherDriver.h"
#include "store/CredentialStore.h"
#include "store/Store.h"
#include "support/ErrorText.h"
#include "support/TestRegistry.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QUuid>

using namespace accounttest;

namespace {

const QString stateError = "账号资料状态无法读取，原资料已保留。";

QJsonObject accountOf(const QString& id)
{
    return {{"id", id}, {"environment", "production"}, {"maskedPhone", "138****8000"}};
}

// The account goes into the session as its profile. beginSwitch refuses a session whose profile is
// another account, which switchAndKeyRefusals provokes with sessionOf(other).
QJsonObject sessionOf(const QJsonObject& account)
{
    const QDateTime now = QDateTime::currentDateTimeUtc();
    return {{"profile", account},
            {"accessToken", newToken()},
            {"refreshToken", newToken()},
            {"accessExpiresAt", isoMs(now.addSecs(3600))},
            {"refreshExpiresAt", isoMs(now.addSecs(86400))}};
}

// The defaults describe a probe that did not finish. An exitCode of -1 fails a check for 0 or 1,
// so an empty error must not be taken as success without looking at the exit code too.
struct ProbeRun {
    bool killed = false;
    int exitCode = -1;
    QString error;
};

// operation is "1" or "0" for a switch with or without the guest merge, or "remove" or "finish"
// for the two exits. An empty killAt lets the probe run to its end.
ProbeRun runProbe(const QString& root, const QString& operation, const QString& killAt)
{
    QProcess probe;
    probe.start(QStringLiteral(SHIYUAN_SWITCH_PROBE), {root, operation, killAt});
    ProbeRun run;
    // False after 60 seconds and also when the probe could not be started; the caller then sees
    // the defaults. QProcess kills a child that is still running when it is destroyed.
    if (!probe.waitForFinished(60000))
        return run;
    // A probe that ends by itself, even with an error code, is a normal exit. So killed stays
    // false if the named step was not reached, and the test fails there. After a kill the exit
    // code has no meaning.
    run.killed = probe.exitStatus() == QProcess::CrashExit;
    run.exitCode = probe.exitCode();
    run.error = QString::fromUtf8(probe.readAllStandardError());
    return run;
}

// A data root whose guest holds two folders and whose sign-in to the test
// account is recorded as a pending switch. Nothing stays open.
QString preparedRoot(const QString& parent, const QString& name)
{
    // canonicalPath resolves links and gives an empty string for a directory that does not exist,
    // so parent has to exist already.
    const QString root = QDir(parent).canonicalPath() + "/" + name;
    AccountControl control(root);
    {
        Store guest(root, nullptr, {});
        guest.addFolder("甲");
        guest.addFolder("乙");
    }
    const QJsonObject account = accountOf(accountId);
    storeWorkspaceKey(control, account, QByteArray(32, 'k'));
    // This records the switch and no more: its phase is "prepared" and the guest stays active
    // until completePending runs, here in the probe.
    control.beginSwitch(account, sessionOf(account));
    return root;
}

} // namespace

class ProfileSwitchTest : public QObject {
    Q_OBJECT

private:
    QTemporaryDir dir;
    // Qt Test uses one object for all slots and data rows, so the counter runs on and each call to
    // nextName gives a root not used before.
    int counter = 0;
    QString nextName() { return QString::number(++counter); }

    // After a finished switch: the account active and signed in with the
    // operation's slot, its workspace holding what it should, nothing left
    // half done.
    static void expectSwitched(const QString& root, const QStringList& accountFolders, const QStringList& guestFolders)
    {
        // A new AccountControl has to read its state from the root, so these checks see what the
        // probe saved and nothing remembered in this process.
        AccountControl control(root);
        QVERIFY(control.pending().isEmpty());
        QCOMPARE(control.active(), profileId);
        const QString slot = control.state().value("sessionSlot").toString();
        QVERIFY(slot.startsWith("session."));
        QCOMPARE(control.session().value("profile").toObject().value("id"), QJsonValue(accountId));
        {
            Store account(control.profileDirectory(profileId), nullptr, control.profileKey(profileId));
            QCOMPARE(folderNames(account), accountFolders);
        }
        {
            Store guest(root, nullptr, {});
            QCOMPARE(folderNames(guest), guestFolders);
        }
        // Copies are written under a .partial name first; a finished switch must have left none of
        // them behind.
        const QDir backups(control.profileDirectory(profileId) + "/backups");
        QVERIFY(backups.entryList({"*.partial"}, QDir::Files).isEmpty());
    }

private slots:
    void initTestCase()
    {
        // Done here because initTestCase runs before the other slots, which open stores.
        store::registerWorkspaceDrivers();
        QVERIFY(dir.isValid());
    }

    // A kill at each step of a guest merge, then a restart: the switch ends
    // with the guest's folders in the account once, the guest cleared.
    void guestMergeSurvivesAKillAtEveryStep_data()
    {
        QTest::addColumn<QString>("step");
        for (const char* step : {"imported", "copyWritten", "copied", "guestCleared", "sourceFinished", "committed"})
            QTest::newRow(step) << QString::fromLatin1(step);
    }

    void guestMergeSurvivesAKillAtEveryStep()
    {
        QFETCH(QString, step);
        const QString root = preparedRoot(dir.path(), nextName());
        // The kill must really have happened: a first run that simply finished would make the
        // second run prove nothing.
        const ProbeRun killed = runProbe(root, "1", step);
        QVERIFY2(killed.killed, qPrintable(killed.error));
        // The restart answers the merge question no longer: the saved flag holds.
        const ProbeRun resumed = runProbe(root, step == "imported" || step == "copyWritten" ? "1" : "0", {});
        QCOMPARE(resumed.error, QString());
        QCOMPARE(resumed.exitCode, 0);
        // folderNames sorts by code unit, and 乙 (U+4E59) comes before 甲 (U+7532), so the expected
        // order is the reverse of the order in which preparedRoot adds them. A folder imported
        // twice would appear twice and fail the comparison.
        expectSwitched(root, {"乙", "甲"}, {});
    }

    void plainSwitchSurvivesAKillAtEveryStep_data()
    {
        QTest::addColumn<QString>("step");
        for (const char* step : {"copied", "sourceFinished", "committed"})
            QTest::newRow(step) << QString::fromLatin1(step);
    }

    // The mirror image of the merge case: the first run declines, the second agrees. The account
    // must stay without folders and the guest must keep both.
    void plainSwitchSurvivesAKillAtEveryStep()
    {
        QFETCH(QString, step);
        const QString root = preparedRoot(dir.path(), nextName());
        QVERIFY(runProbe(root, "0", step).killed);
        QCOMPARE(runProbe(root, "1", {}).exitCode, 0);  // the saved "merge": false wins
        expectSwitched(root, {}, {"乙", "甲"});
    }

    void partlyWrittenCopyIsNeverReused()
    {
        const QString root = preparedRoot(dir.path(), nextName());
        // At "imported" the folders are in the account but the copy of the guest is not finished,
        // so the second run still has to make one.
        QVERIFY(runProbe(root, "1", "imported").killed);
        // What a copy cut short leaves behind.
        QString backups;
        {
            AccountControl control(root);
            backups = control.profileDirectory(profileId) + "/backups";
            // The operation id is part of the copy's file name, so the leftover has to carry the
            // id of this very switch to get in the way of the second run.
            const QString operation = control.pending().value("operation").toString();
            QDir().mkpath(backups);
            QFile partial(backups + "/merged-source-" + operation + ".sqlite.partial");
            QVERIFY(partial.open(QIODevice::WriteOnly));
            // These are the first 15 bytes of an SQLite header: the leftover looks like the start
            // of a database but cannot be used as one.
            partial.write("SQLite format 3");
        }
        QCOMPARE(runProbe(root, "1", {}).exitCode, 0);
        expectSwitched(root, {"乙", "甲"}, {});
    }

    void guestEditAfterTheCopyStopsTheMerge()
    {
        const QString root = preparedRoot(dir.path(), nextName());
        // At "copied" the copy is complete and the guest not yet cleared, the gap in which an edit
        // would be lost if the guest were emptied without another look.
        QVERIFY(runProbe(root, "1", "copied").killed);
        {
            Store guest(root, nullptr, {});
            guest.addFolder("丙");
        }
        const ProbeRun refused = runProbe(root, "1", {});
        QCOMPARE(refused.exitCode, 1);
        // All of standard error is compared, so the probe has to write the bare message, without a
        // line feed or other output.
        QCOMPARE(refused.error, QString("本机资料已变化，请重新确认合并。"));
        AccountControl control(root);
        // The refusal leaves the switch pending in the phase it had reached, and the guest keeps
        // its folders, the late one included.
        QCOMPARE(control.pending().value("phase"), QJsonValue("copied"));
        Store guest(root, nullptr, {});
        // 丙 is U+4E19 and sorts before the other two.
        QCOMPARE(folderNames(guest), (QStringList{"丙", "乙", "甲"}));
    }

    void signingInAgainToTheActiveAccountOnlyCommits()
    {
        const QString root = QDir(dir.path()).canonicalPath() + "/" + nextName();
        AccountControl control(root);
        const QJsonObject account = accountOf(accountId);
        storeWorkspaceKey(control, account, QByteArray(32, 'k'));
        control.beginSwitch(account, sessionOf(account));
        {
            Store guest(root, nullptr, {});
            // The guest is still the active profile here, so it is the guest's store that has to
            // be passed.
            control.completePending(guest, false, {}, nullptr);
        }
        const QString firstSlot = control.state().value("sessionSlot").toString();
        // Without removal the stored session goes but the account stays the active profile. That
        // is why the second completePending takes the account's store.
        control.signOut(false);
        QVERIFY(!control.credentialStore().read(firstSlot).has_value());
        QJsonObject renamed = account;
        renamed.insert("maskedPhone", "139****0000");
        control.beginSwitch(renamed, sessionOf(renamed));
        Store accountStore(control.profileDirectory(profileId), nullptr, control.profileKey(profileId));
        QStringList phases;
        // The merge flag is true, yet "committed" is the one phase reported: the target is already
        // active, so there is no guest content to import or copy.
        control.completePending(accountStore, true, [&](const QString& p) { phases << p; }, nullptr);
        QCOMPARE(phases, QStringList{"committed"});
        // The commit also refreshes the saved profile, so a changed phone mask shows up after
        // signing in again.
        QCOMPARE(control.activeProfile().value("maskedPhone"), QJsonValue("139****0000"));
        QVERIFY(!control.session().isEmpty());
    }

    void switchAndKeyRefusals()
    {
        const QString root = QDir(dir.path()).canonicalPath() + "/" + nextName();
        AccountControl control(root);
        const QJsonObject account = accountOf(accountId);
        const QJsonObject other = accountOf(QUuid::createUuid().toString(QUuid::WithoutBraces));
        // A different key for a profile is never stored over the first.
        storeWorkspaceKey(control, account, QByteArray(32, 'k'));
        QCOMPARE(shiyuan::test::errorOf([&] { storeWorkspaceKey(control, account, QByteArray(32, 'x')); }),
                 stateError);
        // A key has to be 32 bytes long; 31 is refused with the same message as a differing key.
        QCOMPARE(shiyuan::test::errorOf([&] { storeWorkspaceKey(control, account, QByteArray(31, 'k')); }),
                 stateError);
        QCOMPARE(control.credentialStore().read("key." + profileId), std::optional(QByteArray(32, 'k')));
        // Account and session of different profiles.
        QCOMPARE(shiyuan::test::errorOf([&] { control.beginSwitch(account, sessionOf(other)); }), stateError);
        control.beginSwitch(account, sessionOf(account));
        const QString operation = control.pending().value("operation").toString();
        // Starting the same switch again keeps its operation id, so files and markers named after
        // that id still belong to it.
        control.beginSwitch(account, sessionOf(account));
        QCOMPARE(control.pending().value("operation").toString(), operation);
        QCOMPARE(shiyuan::test::errorOf([&] { control.beginSwitch(other, sessionOf(other)); }),
                 QString("请先登录原账号完成本机资料处理，再切换账号。"));
        // The store given must be the active profile's.
        Store elsewhere(root + "/elsewhere", nullptr, {});
        // The refusal comes before any work is done, as the phase checked next is still
        // "prepared".
        QCOMPARE(shiyuan::test::errorOf([&] { control.completePending(elsewhere, false, {}, nullptr); }), stateError);
        QCOMPARE(control.pending().value("phase"), QJsonValue("prepared"));
        // At this point a switch is pending and the guest is active; signOut throws instead of
        // dropping the pending switch.
        QCOMPARE(shiyuan::test::errorOf([&] { control.signOut(false); }), stateError);
    }

    void removalStopsAtALinkBeforeDeletingAnything()
    {
        const QString root = QDir(dir.path()).canonicalPath() + "/" + nextName();
        AccountControl control(root);
        const QJsonObject account = accountOf(accountId);
        storeWorkspaceKey(control, account, QByteArray(32, 'k'));
        control.beginSwitch(account, sessionOf(account));
        {
            Store guest(root, nullptr, {});
            control.completePending(guest, false, {}, nullptr);
        }
        const QString folder = control.profileDirectory(profileId);
        QDir().mkpath(folder + "/backups/deep");
        // The link leads to the directory that holds the roots of the other cases. It sits two
        // levels down, so it is found only by looking through the whole tree.
        QVERIFY(QFile::link(dir.path(), folder + "/backups/deep/outside"));
        // Signing out with removal makes the guest active and notes the profile under "removal";
        // the files go later, in completeRemoval.
        control.signOut(true);
        QCOMPARE(control.active(), QString("guest"));
        QCOMPARE(shiyuan::test::errorOf([&] { control.completeRemoval(); }), stateError);
        // The database still being there shows that the tree is examined before the first file is
        // deleted. The note stays too, so the call can be repeated once the link is gone.
        QVERIFY(QFileInfo::exists(folder + "/workspace.sqlite"));
        QCOMPARE(control.state().value("removal"), QJsonValue(profileId));
        QVERIFY(QFile::remove(folder + "/backups/deep/outside"));
        control.completeRemoval();
        QVERIFY(!QFileInfo::exists(folder));
        QVERIFY(!control.credentialStore().read("key." + profileId).has_value());
        QVERIFY(!control.state().contains("removal"));
        QVERIFY(control.state().value("profiles").toObject().isEmpty());
    }

    // A stop after the "finalizing" save or in the middle of the wipe: the
    // next finish (either flag) completes the exit and writes the notice.
    void interruptedDeletionExitResumes_data()
    {
        QTest::addColumn<QString>("step");
        QTest::newRow("after finalizing") << "finalizing";
        QTest::newRow("after the wipe") << "wiped";
    }

    void interruptedDeletionExitResumes()
    {
        QFETCH(QString, step);
        const QString root = QDir(dir.path()).canonicalPath() + "/" + nextName();
        AccountControl control(root);
        const QJsonObject account = accountOf(accountId);
        storeWorkspaceKey(control, account, QByteArray(32, 'k'));
        control.beginSwitch(account, sessionOf(account));
        {
            Store guest(root, nullptr, {});
            control.completePending(guest, false, {}, nullptr);
        }
        control.beginDeletion(QUuid::createUuid().toString(QUuid::WithoutBraces), true);
        control.recordDeletionOutcome(control.deletion(), AccountReply{pendingDeletion(), {}, {}, 200});
        struct Stop : std::exception {};
        // Throwing from the observer leaves finishDeletion at exactly this step, in place of a
        // killed process.
        control.observeSteps([&step](const QString& reached) {
            if (reached == step)
                throw Stop();
        });
        QVERIFY_THROWS_EXCEPTION(Stop, control.finishDeletion(false));
        // The observer must go before the second attempt, or it would throw at the same step
        // again.
        control.observeSteps({});
        // Both stops leave the same phase, whether or not the wipe has run, so finishing again has
        // to cope with files that are already gone.
        QCOMPARE(control.deletion().value("phase"), QJsonValue("finalizing"));
        QCOMPARE(control.active(), QString("guest"));
        control.finishDeletion(true);
        QVERIFY(control.deletion().isEmpty());
        QVERIFY(!control.state().contains("removal"));
        QVERIFY(!QFileInfo::exists(root + "/accounts/" + profileId));
        QVERIFY(!control.credentialStore().read("key." + profileId).has_value());
        // The status comes from the outcome recorded above; a deletion finished without one ends
        // as "local_only_unknown" in the kill test below.
        QCOMPARE(control.deletionNotice().value("status"), QJsonValue("deletion_pending"));
        // Finished and saved: the state reads back.
        const QJsonObject saved = control.state();
        // If the file cannot be opened, the empty bytes parse to an empty object, which does not
        // equal the saved state.
        QCOMPARE(QJsonDocument::fromJson([&] {
                     QFile file(root + "/account-control.json");
                     return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
                 }()).object(),
                 saved);
    }

    void oldSessionLeftByAnInterruptedCommitGoesAtTheNextStart()
    {
        const QString root = QDir(dir.path()).canonicalPath() + "/" + nextName();
        QString firstSlot;
        {
            AccountControl control(root);
            const QJsonObject account = accountOf(accountId);
            storeWorkspaceKey(control, account, QByteArray(32, 'k'));
            control.beginSwitch(account, sessionOf(account));
            {
                Store guest(root, nullptr, {});
                control.completePending(guest, false, {}, nullptr);
            }
            firstSlot = control.state().value("sessionSlot").toString();
            control.beginSwitch(account, sessionOf(account));
            struct Stop : std::exception {};
            // At "committed" the state already names the new session slot while the old credential
            // still exists, which the two checks below confirm.
            control.observeSteps([](const QString& reached) {
                if (reached == "committed")
                    throw Stop();
            });
            Store accountStore(control.profileDirectory(profileId), nullptr, control.profileKey(profileId));
            QVERIFY_THROWS_EXCEPTION(Stop, control.completePending(accountStore, false, {}, nullptr));
            QVERIFY(control.state().value("sessionSlot").toString() != firstSlot);
            QVERIFY(control.credentialStore().read(firstSlot).has_value());
        }
        // Opening the root is enough to clear the old slot and its "retiredSessionSlot" entry: no
        // other call on control is made in between.
        AccountControl reopened(root);
        QVERIFY(!reopened.credentialStore().read(firstSlot).has_value());
        QVERIFY(!reopened.state().contains("retiredSessionSlot"));
        QVERIFY(!reopened.session().isEmpty());
    }

    // The wipe of a removed profile and the local exit of a deletion, each
    // killed at its steps and run again as the next start runs it.
    void removalAndDeletionExitSurviveAKill_data()
    {
        QTest::addColumn<QString>("operation");
        QTest::addColumn<QString>("step");
        QTest::newRow("sign-out wipe") << "remove" << "wiped";
        QTest::newRow("deletion, finalizing saved") << "finish" << "finalizing";
        QTest::newRow("deletion, wiped") << "finish" << "wiped";
    }

    void removalAndDeletionExitSurviveAKill()
    {
        QFETCH(QString, operation);
        QFETCH(QString, step);
        const QString root = QDir(dir.path()).canonicalPath() + "/" + nextName();
        {
            AccountControl control(root);
            const QJsonObject account = accountOf(accountId);
            storeWorkspaceKey(control, account, QByteArray(32, 'k'));
            control.beginSwitch(account, sessionOf(account));
            {
                Store guest(root, nullptr, {});
                control.completePending(guest, false, {}, nullptr);
            }
            // Both branches leave work for the probe: a noted removal, or a deletion that has
            // begun but has no outcome recorded. The block closes control before the probe opens
            // the same root.
            if (operation == "remove") {
                control.signOut(true);
            } else {
                control.beginDeletion(QUuid::createUuid().toString(QUuid::WithoutBraces), true);
            }
        }
        QVERIFY(runProbe(root, operation, step).killed);
        QCOMPARE(runProbe(root, operation, {}).exitCode, 0);
        AccountControl control(root);
        QCOMPARE(control.active(), QString("guest"));
        QVERIFY(!control.state().contains("removal"));
        QVERIFY(control.deletion().isEmpty());
        QVERIFY(control.state().value("profiles").toObject().isEmpty());
        QVERIFY(!QFileInfo::exists(root + "/accounts/" + profileId));
        QVERIFY(!control.credentialStore().read("key." + profileId).has_value());
        // With no server outcome recorded, the notice can speak for this computer alone.
        if (operation == "finish")
            QCOMPARE(control.deletionNotice().value("status"), QJsonValue("local_only_unknown"));
    }
};

SHIYUAN_TEST(ProfileSwitchTest)
#include "ProfileSwitchTest.moc"
