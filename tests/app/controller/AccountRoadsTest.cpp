/*
 * Drives the whole account life through a real AccountApp: signing in and out, merging guest data,
 * account deletion with its recovery, and start-up with unreadable credentials. App bundles a
 * temporary data folder, a loopback account server and the application, and can restart the
 * application on the same folder. Signing in takes two steps, verify for the server's answer and
 * switchAccount for the change of profile. Message boxes block their caller, so a BoxWatcher has
 * to exist before the call that opens one. The outcomes are read from the open store, the account
 * control records and the files on disk.
 */
#include "account/AccountApi.h"

#include "app/BackupProfileMerge.h"
#include "app/controller/AccountApp.h"
#include "mainwindow/MainWindow.h"
#include "platform/Announcement.h"
#include "store/CipherDriver.h"
#include "store/Store.h"
#include "support/TestRegistry.h"
#include "support/WindowTest.h"
#include "sync/control/SyncRuntime.h"

#include <QApplication>
#include <QDir>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTextEdit>
#include <QTimer>
#include <QUuid>

using namespace accounttest;

namespace {

// What a box showed, copied while it was open. The format is kept so that a test can check that
// text is shown as plain text.
struct Box {
    QString title;
    QString text;
    Qt::TextFormat format;
};

// Reads and closes every message box that opens while it lives; question
// boxes get the answer given.
class BoxWatcher {
public:
    explicit BoxWatcher(QMessageBox::StandardButton answer = QMessageBox::Ok)
    {
        // A modal box runs its own event loop, in which this timer still fires. That is how the
        // box gets closed while the code that opened it is waiting. Other modal widgets are left
        // alone.
        QObject::connect(&timer, &QTimer::timeout, [this, answer] {
            if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
                seen.append({box->windowTitle(), box->text(), box->textFormat()});
                box->done(answer);
            }
        });
        timer.start(10);
    }
    QList<Box> seen;

private:
    QTimer timer;
};

// Finds a button by its exact text and returns null when there is none, so callers check the
// result before use.
QPushButton* buttonOf(QWidget* window, const QString& text)
{
    for (QPushButton* button : window->findChildren<QPushButton*>()) {
        if (button->text() == text)
            return button;
    }
    return nullptr;
}

// Members are destroyed in reverse order: the application goes before the loopback server whose
// network manager it was given, and the temporary folder goes last.
struct App {
    QTemporaryDir dir;
    QString root;
    Loopback loopback;
    AccountApi server{loopback};
    std::unique_ptr<AccountApp> app;
    QObject context;

    App()
    {
        // canonicalPath resolves symbolic links but gives an empty string for a path that does not
        // exist. It is therefore taken from the temporary folder, and "/data" is added afterwards.
        root = QDir(dir.path()).canonicalPath() + "/data";
        open();
    }
    // Also serves as a restart. Call app.reset() first: the assignment builds the new application
    // before it releases the old one, so two would otherwise work on the same folder.
    void open()
    {
        app = std::make_unique<AccountApp>(root, nullptr, loopback.manager.get());
        app->start();
    }
    // Gets the server's answer without changing the profile. Tests that need their own
    // switchAccount call use this step alone.
    bool verify()
    {
        Caught caught;
        app->accountService().verify("13800138000", "123456", true, &context, caught.callback());
        return caught.wait() && caught.reply->succeeded();
    }
    // Signs in without merging guest data. Success is judged by the session that exists
    // afterwards, not by the server's answer alone.
    bool signIn()
    {
        if (!verify())
            return false;
        app->switchAccount(false);
        return !app->accountService().session().isEmpty();
    }
    QString accountFolder() const { return root + "/accounts/" + profileId; }
};

} // namespace

class AccountRoadsTest : public QObject {
    Q_OBJECT

private:
    QTemporaryDir settings;

private slots:
    void initTestCase()
    {
        // Registers the compiled-in resources by hand, which is needed when they are linked from a
        // static library.
        Q_INIT_RESOURCE(shiyuan);
        // Done once, before the first App opens a store.
        store::registerWorkspaceDrivers();
        QVERIFY(settings.isValid());
        useTestHost(settings.path());
    }

    void cleanup() { shiyuan::test::closeAllWindows(); }

    void signInAndSignOutSwapTheProfile()
    {
        App rig;
        QVERIFY(qobject_cast<MainWindow*>(rig.app->window()) != nullptr);
        QCOMPARE(rig.app->currentStore()->dataDirectory(), rig.root);
        // Connected before the sign-in, since a spy does not see signals sent earlier.
        QSignalSpy updateChanges(&rig.app->updateAccount(), &app::UpdateAccount::changed);
        QVERIFY(rig.signIn());
        QCOMPARE(rig.app->currentStore()->dataDirectory(), rig.accountFolder());
        QVERIFY(qobject_cast<MainWindow*>(rig.app->window()) != nullptr);
        QVERIFY(rig.app->updateAccount().hasSession());
        QVERIFY(updateChanges.count() > 0);
        // A signed-in profile has its sync, off until the user turns it on.
        QVERIFY(rig.app->syncRuntime() != nullptr);
        QCOMPARE(rig.app->syncRuntime()->status(), QString("云同步已关闭"));
        // Success is reported as an empty code, so the variable starts with another text.
        // Otherwise the wait below would pass before an answer had come.
        QString code = "unanswered";
        QJsonObject record;
        rig.app->updateAccount().requestAccount(&rig.context, [&](const QString& c, const QJsonObject& body) {
            code = c;
            record = body;
        });
        QTRY_COMPARE(code, QString());
        QCOMPARE(record.value("id"), QJsonValue(accountId));

        // Keeping the data: the account's workspace stays open, signed out.
        rig.app->logout(false);
        QVERIFY(rig.app->accountService().session().isEmpty());
        QVERIFY(rig.app->syncRuntime() == nullptr);
        QCOMPARE(rig.app->currentStore()->dataDirectory(), rig.accountFolder());
        QCOMPARE(rig.app->accountControl().active(), profileId);

        // Signing in to it again only commits; clearing goes back to the guest.
        QVERIFY(rig.signIn());
        // With true the local data of the account is removed as well: its folder is gone and the
        // guest profile is active again.
        rig.app->logout(true);
        QCOMPARE(rig.app->currentStore()->dataDirectory(), rig.root);
        QCOMPARE(rig.app->accountControl().active(), QString("guest"));
        QVERIFY(!QFileInfo::exists(rig.accountFolder()));
        QVERIFY(qobject_cast<MainWindow*>(rig.app->window()) != nullptr);
    }

    // No merge service has been set here, so switchAccount(true) cannot move the guest's folder.
    // The guest stays open with its data, and the pending record keeps the phase "prepared".
    void mergeWithoutTheBackupServicesKeepsTheGuest()
    {
        App rig;
        rig.app->currentStore()->addFolder("甲");
        QVERIFY(rig.verify());
        BoxWatcher boxes;
        rig.app->switchAccount(true);
        // Compared without waiting: the box was opened and closed inside switchAccount.
        QCOMPARE(boxes.seen.size(), 1);
        QCOMPARE(boxes.seen.at(0).text, QString("本机资料合并暂不可用，原资料已保留。"));
        QCOMPARE(rig.app->currentStore()->dataDirectory(), rig.root);
        // The unfinished switch stays on record, although no account folder has been created yet.
        QCOMPARE(rig.app->accountControl().pending().value("phase"), QJsonValue("prepared"));
        QCOMPARE(rig.app->currentStore()->folders().size(), 1);
        QVERIFY(!QFileInfo::exists(rig.accountFolder()));
    }

    // With the program's merge services the guest's folders move into the
    // account, which then opens; the guest keeps none of them.
    void mergeMovesTheGuestDataIntoTheAccount()
    {
        App rig;
        app::BackupProfileMerge merge;
        rig.app->setProfileMerge(&merge);
        rig.app->currentStore()->addFolder("甲");
        rig.app->currentStore()->addFolder("乙");
        QVERIFY(rig.verify());
        BoxWatcher boxes;
        rig.app->switchAccount(true);
        // A merge that succeeds finishes without a message, so a box here would point to a
        // failure.
        QCOMPARE(boxes.seen.size(), 0);
        QVERIFY(rig.app->accountControl().pending().isEmpty());
        QCOMPARE(rig.app->currentStore()->dataDirectory(), rig.accountFolder());
        QStringList names;
        for (const QJsonValue& folder : rig.app->currentStore()->folders())
            names.append(folder.toObject().value("name").toString());
        // The order of folders is not what is tested, so the names are sorted. By code unit 乙
        // (U+4E59) comes before 甲 (U+7532).
        names.sort();
        QCOMPARE(names, (QStringList{"乙", "甲"}));
        QVERIFY(!rig.app->accountService().session().isEmpty());
        // The application now has the account's store open, so the guest's is opened directly to
        // see what is left in it.
        Store guest(rig.root, nullptr, {});
        QVERIFY(guest.folders().isEmpty());
    }

    void deletionRecoveryFinishesAndTellsOnce()
    {
        App rig;
        QVERIFY(rig.signIn());
        Caught confirmed;
        // The true after the new request id is the choice to clear the local data. It shows below
        // in the second line of the message and in the missing account folder.
        rig.app->accountService().confirmDeletion("654321", QUuid::createUuid().toString(QUuid::WithoutBraces), true,
                                                  &rig.context, confirmed.callback());
        QVERIFY(confirmed.wait());
        BoxWatcher boxes;
        rig.app->showDeletionRecovery(true);
        QTRY_VERIFY(qobject_cast<MainWindow*>(rig.app->window()) != nullptr);
        QTRY_COMPARE(boxes.seen.size(), 1);
        QCOMPARE(boxes.seen.at(0).title, QString("注销申请已提交"));
        // The deadline is converted to local time in the same way as the message, so the test
        // holds in other time zones. At UTC+8 it reads 2024-01-08 08:00.
        QCOMPARE(boxes.seen.at(0).text,
                 QString("账号已进入注销宽限期，截止%1。宽限期内使用原手机号重新登录，可终止注销；届满后云端资料将永久删除。"
                         "\n本机资料已按您的选择清空。")
                     .arg(QDateTime::fromString("2024-01-08T00:00:00.000Z", Qt::ISODateWithMs)
                              .toLocalTime()
                              .toString("yyyy-MM-dd HH:mm")));
        QCOMPARE(boxes.seen.at(0).format, Qt::PlainText);
        QCOMPARE(rig.app->accountControl().active(), QString("guest"));
        QVERIFY(rig.app->accountControl().deletionNotice().isEmpty());
        QVERIFY(!QFileInfo::exists(rig.accountFolder()));
        // Shown once: a new start has nothing to tell.
        rig.app.reset();
        rig.open();
        // 100 ms is about ten polls of the watcher, enough to catch a second notice if the restart
        // showed one.
        QTest::qWait(100);
        QCOMPARE(boxes.seen.size(), 1);
    }

    // The deletion request goes out but its answer is lost, so the client cannot know the result.
    // The test follows this open state through a restart, a failed check, a declined local exit
    // and an accepted one.
    void failedStatusCheckKeepsTheRecovery()
    {
        App rig;
        QVERIFY(rig.signIn());
        // Set before confirmDeletion, so that this very request loses its answer.
        rig.server.loseDeletionConfirmations();
        Caught lost;
        rig.app->accountService().confirmDeletion("654321", QUuid::createUuid().toString(QUuid::WithoutBraces),
                                                  false, &rig.context, lost.callback());
        QVERIFY(lost.wait());
        // The uncertain request is recorded, and this record makes the next start show the
        // recovery.
        QCOMPARE(rig.app->accountControl().deletion().value("phase"), QJsonValue("request_pending"));
        rig.server.overrides["account/deletion/status"] = [](const loopback::Request&,
                                                             const std::shared_ptr<loopback::Exchange>& ex) {
            // The message contains markup on purpose of the check below: read as HTML, the tags
            // would be missing from the plain text of the window.
            ex->respond(503, json({{"code", "MAINTENANCE"}, {"message", "<b>维护中</b>"}}));
        };
        // A start with a recorded deletion shows the recovery and checks at once.
        rig.app.reset();
        rig.open();
        QWidget* window = rig.app->window();
        QVERIFY(qobject_cast<MainWindow*>(window) == nullptr);
        QPushButton* recheck = buttonOf(window, "重新核对结果");
        QPushButton* localExit = buttonOf(window, "仅完成本机退出");
        QVERIFY(recheck && localExit);
        // Checked before the event loop runs again, while the status request is still open. The
        // two buttons become usable once its answer has arrived.
        QVERIFY(!recheck->isEnabled() && !localExit->isEnabled());
        QTRY_VERIFY(recheck->isEnabled() && localExit->isEnabled());
        auto* text = window->findChild<QTextEdit*>();
        QCOMPARE(text->toPlainText(), QString("暂时无法确认云端注销结果。恢复记录与本机资料保持不变，相关账号操作继续暂停。\n"
                                              "<b>维护中</b>"));
        QCOMPARE(rig.app->accountControl().deletion().value("phase"), QJsonValue("request_pending"));
        // The text shown is also announced, so the result of the check is not conveyed by the
        // window alone.
        QCOMPARE(platform::announcedTexts().back(), text->toPlainText());
        shiyuan::test::savePicture(window, "deletion-recovery");

        // Declined, nothing changes; accepted, the local exit finishes.
        {
            // The inner block ends this watcher before the next one starts. Two at once would
            // compete for the same boxes with different answers.
            BoxWatcher no(QMessageBox::No);
            localExit->click();
            QTRY_COMPARE(no.seen.size(), 1);
            QCOMPARE(no.seen.at(0).text,
                     QString("此操作只完成本机退出，不会确认或取消云端注销。\n本机资料将保留。是否继续？"));
        }
        // Leaves time for a wrongly started exit to replace the window before the pointers are
        // compared.
        QTest::qWait(50);
        QCOMPARE(rig.app->window(), window);
        BoxWatcher yes(QMessageBox::Yes);
        localExit->click();
        QTRY_VERIFY(qobject_cast<MainWindow*>(rig.app->window()) != nullptr);
        // Accepting brings two boxes, first the question and then the result, so the result is at
        // index 1.
        QTRY_COMPARE(yes.seen.size(), 2);
        QCOMPARE(yes.seen.at(1).text,
                 QString("已完成本机退出。云端注销结果尚未确认，此操作不会确认或取消云端注销。\n本机资料已按您的选择保留。"));
        // Only the session has ended. The account's profile stays active with its data, because
        // the deletion was requested with false for clearing.
        QCOMPARE(rig.app->accountControl().active(), profileId);
        QCOMPARE(rig.app->currentStore()->dataDirectory(), rig.accountFolder());
        QVERIFY(rig.app->accountService().session().isEmpty());
    }

    void unreadableAccountCredentialOpensTheGuest_data()
    {
        QTest::addColumn<bool>("keyLost");
        QTest::newRow("workspace key missing") << true;
        QTest::newRow("session record damaged") << false;
    }

    // Damages one of two stored secrets between two starts. In both cases the guest profile opens
    // and the account's workspace file stays on disk, so that a new sign-in can bring it back.
    void unreadableAccountCredentialOpensTheGuest()
    {
        QFETCH(bool, keyLost);
        App rig;
        QVERIFY(rig.signIn());
        rig.app->currentStore()->addFolder("账号的");
        AccountControl& control = rig.app->accountControl();
        // Copied before the restart, because the reference to the control ends with the
        // application. The slot name is needed again afterwards.
        const QString slot = control.state().value("sessionSlot").toString();
        // Removing the key leaves the session record intact, and the other branch damages the
        // record but leaves the key. The two losses are thus tested apart.
        if (keyLost)
            control.credentialStore().remove("key." + profileId);
        else
            control.credentialStore().write(slot, "not a record");
        rig.app.reset();
        // In place before the start, which may already open the message.
        BoxWatcher boxes;
        rig.open();
        QVERIFY(qobject_cast<MainWindow*>(rig.app->window()) != nullptr);
        QCOMPARE(rig.app->currentStore()->dataDirectory(), rig.root);
        QTRY_COMPARE(boxes.seen.size(), 1);
        QCOMPARE(boxes.seen.at(0).text,
                 QString("这台电脑上的账号凭据无法读取，已打开游客资料。该账号的本机资料保持不变，请登录原账号恢复。"));
        QCOMPARE(rig.app->accountControl().active(), QString("guest"));
        // The account is still listed although the guest is active, while its session slot has
        // been emptied.
        QVERIFY(rig.app->accountControl().state().value("profiles").toObject().contains(profileId));
        QVERIFY(!rig.app->accountControl().credentialStore().read(slot).has_value());
        QVERIFY(QFileInfo::exists(rig.accountFolder() + "/workspace.sqlite"));

        // Signing in to the original account brings its data back.
        QVERIFY(rig.signIn());
        QCOMPARE(rig.app->currentStore()->dataDirectory(), rig.accountFolder());
        // The folder added before the damage is readable again, also in the row where the
        // workspace key had been removed.
        QCOMPARE(rig.app->currentStore()->folders().size(), 1);
    }
};

SHIYUAN_TEST(AccountRoadsTest)
#include "AccountRoadsTest.moc"
