/*
 * Runs the whole program against a loopback account server and checks the account corner, the
 * login, device and deletion dialogs, the spoken sync status, the announcements and the Tab order.
 * Each test builds a Rig, which holds a temporary data folder, the server and the AccountApp.
 * Dialogs run event loops of their own, so a test first arms a watcher (whenModal, whenNamed,
 * TitledBox or MessageBoxCatcher) and then triggers the dialog; the watcher's action works inside
 * that loop and has to end it. Opening an account replaces the main window, so widgets are looked
 * up afresh through Rig after a sign-in.
 */
#include "account/AccountApi.h"

#include "account/AccountControl.h"
#include "account/DeviceInfo.h"
#include "account/SyncStatusFeed.h"
#include "accountview/AccountPanels.h"
#include "accountview/Announcements.h"
#include "accountview/StatusButtons.h"
#include "app/controller/AccountApp.h"
#include "chartview/WindowHold.h"
#include "engine/ChartEngine.h"
#include "mainwindow/MainWindow.h"
#include "platform/Announcement.h"
#include "store/CipherDriver.h"
#include "store/Store.h"
#include "support/FocusMark.h"
#include "support/TestRegistry.h"
#include "support/WindowTest.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QDir>
#include <QInputDialog>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QScopeGuard>
#include <QRadioButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBrowser>
#include <QTimer>

#include <optional>

using namespace accounttest;
using shiyuan::test::findNamed;
using shiyuan::test::MessageBoxCatcher;
using shiyuan::test::savePicture;
using shiyuan::test::whenModal;

namespace {

// Bare lower-case form of the id. The device test lists it wrapped in braces and then expects this
// form in the request paths, so it also serves as the filter for the requests about that device.
const QString otherDevice = "5c0ffee0-1234-4abc-8def-0123456789ab";

// Builds one entry of the server's device list. The current flag is a QJsonValue rather than a
// bool so that a test can send a wrongly typed one, such as the string "true".
QJsonObject device(const QString& id, const QJsonValue& current, const QString& name)
{
    // lastSeenAt is in UTC, so a test that compares the displayed time has to convert it to local
    // time first.
    return {{"id", id},          {"current", current},         {"displayName", name},
            {"model", "Windows 电脑"}, {"systemVersion", "11 23H2（内部版本 22631.2861）"}, {"platform", "windows"},
            {"appVersion", "1.0.23"}, {"lastSeenAt", "2024-05-01T08:30:00.000Z"}};
}

// Builds an announcement as the server sends it. The second paragraph carries markup that has to
// show literally, and the destination with its button label gives the dialog the action button
// that leads a guest to the sign-in.
QJsonObject notice(const QString& id, const QString& title)
{
    return {{"id", id},
            {"title", title},
            {"paragraphs", QJsonArray{QJsonObject{{"text", "第一段\n第二行"}, {"style", "number"}},
                                      QJsonObject{{"text", "<i>不是斜体</i>"}, {"style", "indent"}}}},
            {"signature", "蓍苑团队"},
            {"displayDate", "2024年5月1日"},
            {"destination", "data-sync"},
            {"buttonLabel", "去登录"}};
}

// Lets every call queued so far run: the corner's steps after a window's event are queued calls.
void runQueuedCalls()
{
    // Qt delivers posted events of equal priority in the order they were posted, so once this call
    // has run, those queued before it have run too. Calls that these queue in their turn are not
    // covered.
    bool reached = false;
    QMetaObject::invokeMethod(qApp, [&reached] { reached = true; }, Qt::QueuedConnection);
    QTRY_VERIFY(reached);
}

// A sync controller as the corner sees it.
class FakeFeed : public SyncStatusFeed {
public:
    // The fields are the answers of the overrides below and are set directly by a test. The corner
    // learns of a change only when report() or finish() emits a signal. These first values give
    // the accessible name "自动同步已开启\n尚未同步".
    QString status = "自动同步已开启";
    QString last = "尚未同步";
    QString modeText = "automatic";
    QString failure;
    bool inFlight = false;
    QStringList ids;
    QString statusText() const override { return status; }
    QString lastSyncText() const override { return last; }
    QString mode() const override { return modeText; }
    QString failureMessage() const override { return failure; }
    bool runInFlight() const override { return inFlight; }
    QStringList reviewIds() const override { return ids; }
    // Sets both texts before emitting, since listeners read them back during the signal. inFlight
    // and ids are left as they are, so a test sets those first; leaving out the message clears the
    // previous failure.
    void report(const QString& text, const QString& message = {})
    {
        status = text;
        failure = message;
        emit changed();
    }
    // Signals the end of a run without touching the status text; announce says whether the end may
    // be spoken.
    void finish(bool announce) { emit completed(announce); }
};

// Runs action on the visible window of that object name once it shows
// (inside its own event loop when it is modal); the action must close it.
void whenNamed(const QString& name, std::function<void(QWidget*)> action)
{
    // Owned by the application and not by the caller, because the window often shows after
    // whenNamed() has returned. The timer goes on polling, in nested event loops as well, until a
    // match is found, so whatever the action captures by reference has to live until then.
    auto* poll = new QTimer(qApp);
    QObject::connect(poll, &QTimer::timeout, poll, [poll, name, action = std::move(action)] {
        for (QWidget* top : QApplication::topLevelWidgets()) {
            // "QInputDialog" is matched by type instead of by object name; other names are
            // compared with the object name.
            const bool named = name == "QInputDialog" ? qobject_cast<QInputDialog*>(top) != nullptr
                                                      : top->objectName() == name;
            if (top->isVisible() && named) {
                // Stopped before the action runs: the action may spin the event loop itself, and a
                // further tick there would run it a second time.
                poll->stop();
                // A plain delete would destroy the lambda that is running. The deferred deletion
                // also waits until control is back in the loop that delivered this tick, so it
                // does not happen in a loop nested inside the action.
                poll->deleteLater();
                action(top);
                // Leaves at once, because the action closes windows and the remaining pointers of
                // the list may no longer be valid.
                return;
            }
        }
    });
    poll->start(10);
}

// Answers the first message box of that title with the button and keeps its
// text; boxes of other titles are left to other watchers.
class TitledBox {
public:
    // Starts watching on construction. The connection belongs to the timer member, so the watch
    // ends with this object, which therefore has to stay in scope until the box has been answered.
    TitledBox(const QString& title, QMessageBox::StandardButton button)
    {
        QObject::connect(&timer, &QTimer::timeout, [this, title, button] {
            for (QWidget* top : QApplication::topLevelWidgets()) {
                auto* box = qobject_cast<QMessageBox*>(top);
                // Once a box has been seen, later ones of the same title are left alone as well,
                // so text keeps the wording of the first.
                if (seen || box == nullptr || !box->isVisible() || box->windowTitle() != title)
                    continue;
                seen = true;
                text = box->text();
                // The click is queued so that this slot returns before the box closes; seen and
                // text are already set by the time the code that opened the box goes on.
                QMetaObject::invokeMethod(box->button(button), &QAbstractButton::click, Qt::QueuedConnection);
            }
        });
        timer.start(10);
    }
    // Tests wait on this flag before they read text, which is empty until then.
    bool seen = false;
    QString text;

private:
    QTimer timer;
};

// A dialog whose checks failed is closed, so the test goes on to report.
auto closeOnFailure(QWidget* dialog)
{
    // A failing QCOMPARE or QVERIFY returns from the watcher's lambda only, and the dialog's loop
    // would go on without end; the guard closes it on the way out. The result has to be kept in a
    // named variable, or it would run at once. The QPointer covers a dialog already destroyed by
    // then.
    return qScopeGuard([dialog = QPointer<QWidget>(dialog)] {
        if (QTest::currentTestFailed() && dialog)
            dialog->close();
    });
}

// Ticks the consequences in the open deletion dialog and asks for a code;
// gives the confirm button, which the code's arrival enables.
QPushButton* askForDeletionCode(QWidget* dialog)
{
    // The order matters: the button that sends the code stays disabled until the consequences are
    // ticked. The function returns without waiting for the server, so callers wait for the
    // returned button to become enabled.
    findNamed<QCheckBox>(dialog, "deletionConsequences")->click();
    findNamed<QPushButton>(dialog, "deletionSendCode")->click();
    return findNamed<QPushButton>(dialog, "deletionConfirm");
}

// Members are destroyed in reverse order, and the program depends on that: app goes first while
// its network manager and server still exist, and the temporary directory is removed last.
struct Rig {
    QTemporaryDir dir;
    QString root;
    Loopback loopback;
    AccountApi server{loopback};
    // Held by pointer so that a test can simulate a restart: reset it, then call open() again on
    // the same root.
    std::unique_ptr<AccountApp> app;

    // Passing false leaves the program closed, so that a test can prepare the server's answers and
    // its watchers before the first window appears.
    explicit Rig(bool started = true)
    {
        // Symbolic links in the temporary path are resolved here, because tests compare root and
        // accountFolder() as plain text with the store's data directory.
        root = QDir(dir.path()).canonicalPath() + "/data";
        if (started)
            open();
    }
    // Can be called again after app.reset(). Without the reset the new program would be
    // constructed on the same folder while the old one still existed, since the assignment
    // destroys the old one last.
    void open()
    {
        // The loopback's network manager stays owned by the loopback. The pointer is assigned
        // before start(), so watchers that run in a nested event loop can already use window() and
        // the finders.
        app = std::make_unique<AccountApp>(root, nullptr, loopback.manager.get());
        app->start();
        activate();
    }
    void activate()
    {
        // Asks the program for its window on each call, since a sign-in or sign-out may have
        // replaced it. Tests call this again after such a change, because the spoken status
        // depends on the window being active.
        QWidget* window = app->window();
        QApplication::setActiveWindow(window);
        (void)QTest::qWaitForWindowActive(window);
    }
    // This and the finders below look things up anew each time. A widget pointer kept across a
    // sign-in may belong to the window that was replaced.
    QWidget* window() const { return app->window(); }
    AccountPanels* panels() const { return app->accountPanels(); }
    QPushButton* accountButton() const { return findNamed<QPushButton>(window(), "accountStatus"); }
    SyncStatusButton* syncButton() const { return findNamed<SyncStatusButton>(window(), "cloudSyncStatus"); }
    QMenu* accountMenu() const { return findNamed<QMenu>(window(), "accountMenu"); }
    // Triggers the account menu's entry of that text, rebuilt as on opening.
    void menuEntry(const QString& text)
    {
        panels()->refreshMenu();
        for (QAction* action : accountMenu()->actions()) {
            if (action->text() == text) {
                action->trigger();
                // Returns right after the trigger, which may run a modal dialog to its end or
                // replace the window whose actions are being walked.
                return;
            }
        }
        // Ends this helper only; the calling test goes on to its next check.
        QFAIL(qPrintable("no entry " + text));
    }
    // Gives the menu as comparable texts: a separator without text becomes "|", a separator with
    // text is listed by that text, and a disabled entry gets "(off)" appended. An enabled "退出登录"
    // stays as it is.
    QStringList menuTexts()
    {
        panels()->refreshMenu();
        QStringList texts;
        for (QAction* action : accountMenu()->actions())
            texts.append(action->isSeparator() && action->text().isEmpty()
                             ? "|"
                             : action->text() + (action->isEnabled() ? "" : "(off)"));
        return texts;
    }
    // Signs in through the login dialog; picture names a screenshot of it.
    void signInByDialog(const QString& picture = {})
    {
        // Armed before the click at the end, because the login dialog runs inside that click. The
        // account opens after the dialog, so callers wait for signedIn() themselves.
        whenModal([picture](QWidget* dialog) {
            const auto bail = closeOnFailure(dialog);
            QCOMPARE(dialog->objectName(), QString("accountLoginDialog"));
            auto* phone = findNamed<QLineEdit>(dialog, "accountPhone");
            auto* code = findNamed<QLineEdit>(dialog, "accountCode");
            auto* send = findNamed<QPushButton>(dialog, "sendLoginCode");
            // Focus arrives with the window's activation, which may come a little after the dialog
            // is visible, hence the retry.
            QTRY_VERIFY(phone->hasFocus());
            // The trailing letter has to be dropped by the field: "13800138000x" leaves the eleven
            // digits.
            QTest::keyClicks(phone, "13800138000x");
            QCOMPARE(phone->text(), QString("13800138000"));
            // Return in the phone field moves on to the code field instead of submitting the form.
            QTest::keyClick(phone, Qt::Key_Return);
            QVERIFY(code->hasFocus());
            send->click();
            // Whole seconds are shown: 60, or 59 once a millisecond has passed.
            QTRY_VERIFY(send->text() == "60秒后重发" || send->text() == "59秒后重发");
            QVERIFY(!send->isEnabled());
            QCOMPARE(findNamed<QLabel>(dialog, "loginStatus")->text(), QString("验证码已发送，2分钟内有效"));
            QTest::keyClicks(code, "123456");
            if (!picture.isEmpty())
                savePicture(dialog, picture);
            // With the code filled in, Return submits the form just as the button does.
            QTest::keyClick(code, Qt::Key_Return);
        });
        accountButton()->click();
    }
    // The session object is empty while nobody is signed in, even when the workspace of an account
    // stays open after a sign-out.
    bool signedIn() const { return !app->accountService().session().isEmpty(); }
    // Workspace of the test account, below root. The guest's workspace is root itself, so
    // comparing the store's directory with either tells which profile is open.
    QString accountFolder() const { return root + "/accounts/" + profileId; }
};

QStringList announced()
{
    // Copies the spoken texts into a QStringList so that tests can count, filter and compare them.
    // The list grows until platform::clearAccessibleNotices() is called.
    QStringList texts;
    for (const QString& text : platform::announcedTexts())
        texts.append(text);
    return texts;
}

// A folder "家宅" holding one case, "问宅".
void addHomeCase(Store& store)
{
    // The folder comes first because the record refers to it by the id that addFolder() returns.
    const QString folder = store.addFolder("家宅");
    store.addRecord(QJsonObject{{"folder", folder}, {"question", "问宅"},
                                {"snapshot", engine::computeChart(QJsonObject{
                                     {"time", "2024-01-01T12:00:00"}, {"lines", QJsonArray{7, 7, 8, 8, 9, 6}}})}},
                    QString(), QString(), false, QString());
}

} // namespace

// The account corner, its dialogs and the announcements in the running
// program, against the test account server.
class AccountWindowTest : public QObject {
    Q_OBJECT

private:
    // Lives as long as the test object, so the settings folder outlasts the single tests; each Rig
    // has a separate data folder of its own.
    QTemporaryDir settings;

private slots:
    // Qt Test calls this once before the first test. The drivers have to be registered before a
    // Rig opens a store.
    void initTestCase()
    {
        // Resources linked in from a static library are not registered by themselves; this macro
        // does it and may be used only outside a namespace.
        Q_INIT_RESOURCE(shiyuan);
        store::registerWorkspaceDrivers();
        QVERIFY(settings.isValid());
        useTestHost(settings.path());
    }

    // Qt Test calls this after each test function and each data row, failed ones included, so a
    // window left open by one does not reach the next.
    void cleanup() { shiyuan::test::closeAllWindows(); }

    // Goes through a refused sign-in first and then a successful one in the same window, which
    // shows that a refusal leaves the corner usable.
    void signInThroughTheLoginDialog()
    {
        Rig rig;
        QCOMPARE(rig.accountButton()->accessibleName(), QString("登录账号，未登录"));
        QCOMPARE(rig.syncButton()->primaryText(), QString("云同步已关闭"));

        // A refused code keeps the dialog open with the server's message, as plain text.
        rig.server.overrides["auth/sms/verify"] = [](const loopback::Request&,
                                                     const std::shared_ptr<loopback::Exchange>& ex) {
            ex->respond(400, json({{"code", "SMS_CODE_INVALID"}, {"message", "<b>验证码错误</b>"}}));
        };
        {
            MessageBoxCatcher boxes;
            whenModal([&](QWidget* dialog) {
                const auto bail = closeOnFailure(dialog);
                QTest::keyClicks(findNamed<QLineEdit>(dialog, "accountPhone"), "13800138000");
                QTest::keyClicks(findNamed<QLineEdit>(dialog, "accountCode"), "000000");
                findNamed<QPushButton>(dialog, "submitLogin")->click();
                QTRY_COMPARE(findNamed<QLabel>(dialog, "loginStatus")->text(), QString("<b>验证码错误</b>"));
                // Waits until the message box has been caught before the dialog is checked and
                // left, so that the refusal has been fully reported by then.
                QVERIFY(boxes.waitForBoxes(1));
                QVERIFY(dialog->isVisible());
                // The click below returns only when the dialog has ended, and a refused code does
                // not end it.
                static_cast<QDialog*>(dialog)->reject();
            });
            rig.accountButton()->click();
            QTRY_VERIFY(!boxes.seen().empty());
            QCOMPARE(boxes.seen().at(0).title, QString("提示"));
            // The status label has gone with the dialog, so no stale login form remains below the
            // window.
            QCOMPARE(findNamed<QLabel>(rig.window(), "loginStatus"), nullptr);
        }
        QVERIFY(!rig.signedIn());
        // The refusing handler stays in force until it is removed; the next sign-in would meet it
        // too.
        rig.server.overrides.clear();

        // Attached before the sign-in, because the signal comes while the current window's panels
        // still handle the login.
        QSignalSpy prepared(rig.panels(), &AccountPanels::loginPrepared);
        rig.signInByDialog("login-dialog");
        QCOMPARE(prepared.count(), 1);
        // The first argument is the merge decision. The guest's workspace holds nothing here, so
        // it is false and no question is asked.
        QCOMPARE(prepared.at(0).at(0).toBool(), false);
        QTRY_VERIFY(rig.signedIn());
        QCOMPARE(rig.app->currentStore()->dataDirectory(), rig.accountFolder());
        QCOMPARE(rig.accountButton()->accessibleName(), QString("138****8000"));
        // The masked number is given to screen readers alone; the button has no visible text.
        QCOMPARE(rig.accountButton()->text(), QString());
        // The profile's sync controller feeds the corner: sync is off until the user turns it on.
        QCOMPARE(rig.syncButton()->primaryText(), QString("云同步已关闭"));
        QVERIFY(rig.syncButton()->isEnabled());
        // The exact list also shows that no entry is disabled, since such an entry would end in
        // "(off)".
        QCOMPARE(rig.menuTexts(),
                 (QStringList{"138****8000", "数据与同步…", "设备管理…", "|", "退出登录", "注销账号…"}));
        // The account button opens the menu beside the rail at its first usable entry.
        rig.accountButton()->click();
        QTRY_VERIFY(rig.accountMenu()->isVisible());
        // The number at the top of the menu is passed over; the first entry that does something is
        // active.
        QCOMPARE(rig.accountMenu()->activeAction()->text(), QString("数据与同步…"));
        // The menu's left edge is compared in screen coordinates with the button's left edge, as
        // the two belong to different windows.
        QVERIFY(rig.accountMenu()->geometry().left() > rig.accountButton()->mapToGlobal(QPoint(0, 0)).x());
        savePicture(rig.accountMenu(), "account-menu");
        rig.accountMenu()->hide();
        // This device's description went to the server once the window reopened.
        QTRY_VERIFY(rig.loopback.server->requests.size() > 0
                    && std::any_of(rig.loopback.server->requests.begin(), rig.loopback.server->requests.end(), [](const auto& r) {
                           // The body is searched as raw text, so the check depends on compact
                           // JSON without a blank after the colon.
                           return r.method == "PATCH" && r.target.endsWith("auth/devices/current")
                               && r.body.contains("\"automatic\":true");
                       }));
    }

    // Each row states which sides hold data, the button to press, whether the question appears and
    // the resulting merge flag. For "guest into an empty account" the local data is merged without
    // a question, because there is nothing in the cloud it could mix with.
    void theMergeQuestionIsAskedOnlyWhenBothSidesHoldData_data()
    {
        QTest::addColumn<bool>("localData");
        QTest::addColumn<bool>("cloudData");
        QTest::addColumn<QString>("answer");
        QTest::addColumn<bool>("asked");
        QTest::addColumn<bool>("merge");
        QTest::newRow("nothing here") << false << true << "" << false << false;
        QTest::newRow("guest into an empty account") << true << false << "" << false << true;
        QTest::newRow("both, merged") << true << true << "合并数据" << true << true;
        QTest::newRow("both, kept apart") << true << true << "不合并" << true << false;
    }
    // Runs once per row with a fresh Rig and server, so data added for one row does not reach the
    // next.
    void theMergeQuestionIsAskedOnlyWhenBothSidesHoldData()
    {
        QFETCH(bool, localData);
        QFETCH(bool, cloudData);
        QFETCH(QString, answer);
        QFETCH(bool, asked);
        QFETCH(bool, merge);
        Rig rig;
        if (localData)
            rig.app->currentStore()->addFolder("本机分类");
        // Has to be set before the sign-in, during which the program finds out whether the account
        // already holds data.
        rig.server.hasData = cloudData;
        QSignalSpy prepared(rig.panels(), &AccountPanels::loginPrepared);
        std::vector<shiyuan::test::SeenBox> seen;
        {
            // Rows without an expected question still get a button to press. An unexpected
            // question is thus closed and shows up as a mismatch with asked, instead of blocking
            // the test.
            MessageBoxCatcher boxes(answer.isEmpty() ? "不合并" : answer, QMessageBox::Ok);
            rig.signInByDialog();
            // The question, when asked, is answered before the sign-in goes on.
            QTRY_COMPARE(prepared.count(), 1);
            // Copied out because the catcher ends with this block, while the checks follow after
            // it.
            seen = boxes.seen();
        }
        QCOMPARE(prepared.at(0).at(0).toBool(), merge);
        // Only the first box counts, and only by its title, so a box about something else is not
        // taken for the merge question.
        const bool question = !seen.empty() && seen.front().title == "合并本机数据";
        QCOMPARE(question, asked);
        if (question)
            QCOMPARE(seen.front().text, QString("是否将本机数据合并到当前账号？"));
    }

    // Walks through the three answers to the sign-out question in turn: cancel, keep the local
    // data, clear it. Each part starts from the state that the one before it left behind.
    void signOutAndSpokenStatus()
    {
        Rig rig;
        rig.signInByDialog();
        QTRY_VERIFY(rig.signedIn());
        rig.activate();
        platform::clearAccessibleNotices();

        // Cancel sends nothing and changes nothing.
        const qsizetype before = rig.loopback.server->requests.size();
        {
            MessageBoxCatcher cancel(QMessageBox::Cancel);
            rig.menuEntry("退出登录");
            QTRY_VERIFY(!cancel.seen().empty());
            QCOMPARE(cancel.seen().at(0).title, QString("退出登录"));
        }
        QVERIFY(rig.signedIn());
        QVERIFY(std::none_of(rig.loopback.server->requests.begin() + before, rig.loopback.server->requests.end(),
                             [](const auto& r) { return r.target.contains("auth/logout"); }));

        // Keeping the data: the account's workspace stays open, signed out.
        QSignalSpy prepared(rig.panels(), &AccountPanels::logoutPrepared);
        {
            MessageBoxCatcher keep("保留本机数据并退出", QMessageBox::Cancel);
            rig.menuEntry("退出登录");
            QTRY_COMPARE(prepared.count(), 1);
        }
        // The argument tells whether the local data is to be cleared; it is false for the button
        // that keeps it.
        QCOMPARE(prepared.at(0).at(0).toBool(), false);
        QTRY_VERIFY(!rig.signedIn());
        // Signing out this way ends the session but not the workspace: the store still points to
        // the account's folder.
        QCOMPARE(rig.app->currentStore()->dataDirectory(), rig.accountFolder());
        QCOMPARE(rig.accountButton()->accessibleName(), QString("登录账号，未登录"));
        QCOMPARE(rig.syncButton()->accessibleName(), QString("云同步已关闭\n未登录"));
        // The next activation of the window says "未登录" once.
        QApplication::setActiveWindow(nullptr);
        // The window was deactivated just before, so this is a real change of activation and not a
        // repetition that Qt would pass over.
        rig.activate();
        QTRY_COMPARE(announced().count("未登录"), 1);
        QApplication::setActiveWindow(nullptr);
        rig.activate();
        QCOMPARE(QApplication::activeWindow(), rig.window());
        // The announcement is a queued step. Without this wait the count could be read before a
        // second, unwanted one had its turn.
        runQueuedCalls();
        QCOMPARE(announced().count("未登录"), 1);

        // Clearing: the guest profile opens and the account's folder goes.
        rig.signInByDialog();
        QTRY_VERIFY(rig.signedIn());
        {
            MessageBoxCatcher clear("清除本机数据并退出", QMessageBox::Cancel);
            rig.menuEntry("退出登录");
            QTRY_VERIFY(!rig.signedIn());
        }
        // The guest profile opens in root first and the account's folder disappears afterwards, so
        // both are waited for in that order.
        QTRY_COMPARE(rig.app->currentStore()->dataDirectory(), rig.root);
        QTRY_VERIFY(!QFileInfo::exists(rig.accountFolder()));
    }

    // The changing actions happen inside the devices dialog, while the sign-out of all devices is
    // checked after its last button has been clicked. The requests are collected on the way and
    // compared at the end.
    void devicesAreListedRenamedAndSignedOut()
    {
        Rig rig;
        // Four entries go in and two come out. The first is kept although its id has braces, the
        // second is this computer, the third is dropped because its current flag is a string, and
        // the fourth because its id is not a UUID.
        rig.server.devices = {device("{" + otherDevice + "}", false, "书房电脑"),
                              device("b7c1a0f2-0000-4000-8000-000000000001", true, "这台电脑"),
                              device("b7c1a0f2-0000-4000-8000-000000000002", "true", "不列出"),
                              device("not-a-uuid", false, "也不列出")};
        rig.signInByDialog();
        QTRY_VERIFY(rig.signedIn());
        rig.activate();
        // The opened account describes this computer to the server.
        QTRY_VERIFY(!rig.loopback.server->seen().filter("PATCH /api/v1/auth/devices/current").isEmpty());

        QStringList sent;
        // Runs inside the later menuEntry("设备管理…") call, so the captured sent list is filled by
        // the time that call has returned.
        whenModal([&](QWidget* dialog) {
            const auto bail = closeOnFailure(dialog);
            auto* list = findNamed<QListWidget>(dialog, "accountDevices");
            auto* logout = findNamed<QPushButton>(dialog, "logoutSelectedDevice");
            auto* rename = findNamed<QPushButton>(dialog, "renameSelectedDevice");
            QTRY_COMPARE(list->count(), 2);
            QCOMPARE(list->currentRow(), 0);
            QVERIFY(list->hasFocus());
            // The expected time is computed with the machine's own time zone, so the check holds
            // wherever it runs: 08:30 UTC reads 16:30 at UTC+8.
            const QString seen = QDateTime::fromString("2024-05-01T08:30:00.000Z", Qt::ISODateWithMs)
                                     .toLocalTime()
                                     .toString("yyyy-MM-dd HH:mm");
            QCOMPARE(list->item(0)->text(), "书房电脑\n型号：Windows 电脑\n系统：Windows 11 23H2（内部版本 22631.2861）\n"
                                            "应用版本：1.0.23\n最近活跃："
                                                + seen);
            // This Linux computer is named as what it is, not by the
            // protocol's platform word.
            QCOMPARE(list->item(1)->text(), "这台电脑 当前设备\n型号：Linux 电脑\n系统：" + currentDevice().systemVersion
                                                + "\n应用版本：1.0.23\n最近活跃：" + seen);
            QVERIFY(!list->item(1)->text().contains("Windows"));
            QCOMPARE(logout->text(), QString("退出此设备"));
            savePicture(dialog, "devices-dialog");

            // A name of 65 characters is refused; one with spaces is simplified.
            {
                MessageBoxCatcher refused;
                whenNamed("QInputDialog", [](QWidget* input) {
                    // One character above the limit: 64 would be accepted, 65 are refused with the
                    // message below.
                    static_cast<QInputDialog*>(input)->setTextValue(QString(65, u'名'));
                    static_cast<QInputDialog*>(input)->accept();
                });
                rename->click();
                QTRY_VERIFY(!refused.seen().empty());
                QCOMPARE(refused.seen().at(0).text, QString("设备名称应为一至六十四个字符"));
            }
            whenNamed("QInputDialog", [](QWidget* input) {
                // Blanks at the ends are removed and runs inside are reduced to one, so the name
                // becomes "新的 书房".
                static_cast<QInputDialog*>(input)->setTextValue("  新的   书房 ");
                static_cast<QInputDialog*>(input)->accept();
            });
            rename->click();
            // Waits for the list to be usable again as well as for the new name, since the steps
            // after it work on the selected row.
            QTRY_VERIFY(list->isEnabled() && list->item(0)->text().startsWith("新的 书房\n"));
            QCOMPARE(list->currentRow(), 0);
            // Focus returns to the button the user pressed, so a keyboard user is not thrown to
            // another place by the renaming.
            QTRY_COMPARE(dialog->focusWidget(), rename);
            // Filtering by the other device's id leaves out the program's own description of this
            // computer. A single entry is expected at the end, which also shows that the refused
            // name of 65 characters was not sent.
            sent.append(rig.loopback.server->seen().filter("PATCH /api/v1/auth/devices/").filter(otherDevice));

            // Signing the other device out asks first.
            {
                // Has to be in place before the click, because the question opens within it.
                MessageBoxCatcher yes(QMessageBox::Yes);
                logout->click();
                QTRY_VERIFY(!yes.seen().empty());
                QCOMPARE(yes.seen().at(0).text, QString("“新的 书房”将需要重新登录，设备上的本地资料不会被远程删除。"));
                QTRY_COMPARE(list->count(), 1);
            }
            // With the other device gone, the remaining row is this computer, and the button's
            // wording follows the selection.
            QCOMPARE(logout->text(), QString("退出当前设备"));
            sent.append(rig.loopback.server->seen().filter("DELETE"));
            // This button is found by its visible text rather than by an object name, so a change
            // of its wording has to be followed here.
            for (QPushButton* button : dialog->findChildren<QPushButton*>()) {
                if (button->text() == "退出全部设备")
                    button->click();
            }
        });
        {
            // "退出全部设备" leads into the sign-out of every device; Cancel sends nothing.
            TitledBox everywhere("退出全部设备", QMessageBox::Cancel);
            // The devices dialog, with the watcher's whole lambda, runs within this call. The
            // question about all devices is answered by its title, so the catchers used inside the
            // dialog and this one do not get in each other's way.
            rig.menuEntry("设备管理…");
            QTRY_VERIFY(everywhere.seen);
            QVERIFY(everywhere.text.startsWith("全部设备都需要重新登录。"));
        }
        QCOMPARE(sent, (QStringList{"PATCH /api/v1/auth/devices/" + otherDevice,
                                    "DELETE /api/v1/auth/devices/" + otherDevice}));
        QVERIFY(rig.signedIn());
        QVERIFY(rig.loopback.server->seen().filter("auth/logout").isEmpty());
    }

    // Covers the full path of a deletion: consent, code, a refused confirmation, a second attempt
    // that succeeds, and the hand-over to the recovery window.
    void deletionGoesThroughItsDialog()
    {
        Rig rig;
        rig.signInByDialog();
        QTRY_VERIFY(rig.signedIn());
        rig.activate();
        QSignalSpy prepared(rig.panels(), &AccountPanels::deletionPrepared);
        // Collects the idempotency key of each confirmation request, to tell the second attempt
        // from the first and to match it with the stored request id.
        QStringList ids;
        whenModal([&](QWidget* widget) {
            const auto bail = closeOnFailure(widget);
            auto* dialog = static_cast<QDialog*>(widget);
            QCOMPARE(dialog->objectName(), QString("accountDeletionDialog"));
            auto* consent = findNamed<QCheckBox>(dialog, "deletionConsequences");
            auto* send = findNamed<QPushButton>(dialog, "deletionSendCode");
            auto* confirm = findNamed<QPushButton>(dialog, "deletionConfirm");
            auto* code = findNamed<QLineEdit>(dialog, "deletionCode");
            // The dialog opens its steps one after another: the tick enables sending, and only the
            // arrival of the code enables the confirmation.
            QVERIFY(!send->isEnabled() && !confirm->isEnabled());
            consent->click();
            QVERIFY(send->isEnabled() && !confirm->isEnabled());
            platform::clearAccessibleNotices();
            send->click();
            QTRY_VERIFY(confirm->isEnabled());
            QCOMPARE(announced(), QStringList{"注销专用验证码已发送，2分钟内有效"});
            QVERIFY(code->hasFocus());
            // The letter is dropped, which leaves the five digits "12345". That is one too few, so
            // the confirmation is answered with a spoken hint and no request goes out.
            QTest::keyClicks(code, "12a345");
            QCOMPARE(code->text(), QString("12345"));
            confirm->click();
            QCOMPARE(announced().last(), QString("请输入6位注销专用验证码"));
            // The field takes the 6 and drops the 7, because it holds no more than six digits.
            QTest::keyClicks(code, "67");
            QCOMPARE(code->text(), QString("123456"));
            // The request is held: the dialog cannot be closed meanwhile.
            std::shared_ptr<loopback::Exchange> held;
            // Keeps the exchange without answering it, so the dialog can be examined while the
            // request is under way. The handler stays in place and catches the second attempt too.
            rig.server.overrides["account/deletion/confirm"] = [&](const loopback::Request& request,
                                                                  const std::shared_ptr<loopback::Exchange>& ex) {
                ids.append(QString::fromLatin1(request.header("idempotency-key")));
                held = ex;
            };
            // Chooses to clear the local data; the choice is checked later as clearLocal in the
            // stored deletion record.
            for (QRadioButton* radio : dialog->findChildren<QRadioButton*>())
                if (radio->text() == "清空本机资料")
                    radio->click();
            QTest::keyClick(code, Qt::Key_Return);
            QTRY_VERIFY(held != nullptr);
            // The deletion is on record before the server has answered, so it is not forgotten if
            // the answer never comes.
            QVERIFY(!rig.app->accountControl().deletion().isEmpty());
            QTest::keyClick(dialog, Qt::Key_Escape);
            QVERIFY(dialog->isVisible());
            QVERIFY(!consent->isEnabled());
            // The server refuses the code: the user reads why and types it
            // again; the account goes on, its sync with it.
            held->respond(400, json({{"code", "DELETION_CODE_INVALID"}, {"message", "验证码错误"}}));
            // Dropped so that the wait for the second request cannot be satisfied by the first
            // one.
            held.reset();
            QTRY_VERIFY(code->isEnabled());
            QVERIFY(dialog->isVisible());
            auto* result = findNamed<QTextBrowser>(dialog, "deletionResult");
            QVERIFY(result->isVisible());
            QCOMPARE(result->toPlainText(), QString("验证码错误"));
            QCOMPARE(announced().last(), QString("验证码错误"));
            QVERIFY(code->hasFocus());
            // A definite refusal removes the record again; nothing is left for the recovery to
            // take up.
            QVERIFY(rig.app->accountControl().deletion().isEmpty());
            QTRY_VERIFY(rig.syncButton()->accessibleName().startsWith("云同步已关闭"));
            savePicture(dialog, "deletion-refused");

            // The right code goes out as a new request and ends the dialog.
            QTest::keyClicks(code, "654321");
            // The field holds exactly the new digits, so the refused code was cleared and the user
            // need not delete it.
            QCOMPARE(code->text(), QString("654321"));
            QTest::keyClick(code, Qt::Key_Return);
            QTRY_VERIFY(held != nullptr);
            QCOMPARE(ids.size(), 2);
            // A new code makes a new request and therefore needs a new key; with the old key a
            // server could treat it as a repetition of the refused one.
            QVERIFY(ids.at(1) != ids.at(0));
            held->respond(200, json(pendingDeletion()));
        });
        {
            MessageBoxCatcher boxes;
            rig.menuEntry("注销账号…");
            QTRY_COMPARE(prepared.count(), 1);
            QCOMPARE(rig.app->accountControl().deletion().value("clearLocal"), QJsonValue(true));
            // The stored request id is the key of the accepted attempt. value(1) gives an empty
            // string when the watcher ended early, where at(1) would stop the program.
            QCOMPARE(rig.app->accountControl().deletion().value("requestId").toString(), ids.value(1));
            // The server has confirmed the deletion, in contrast to "request_pending", which is
            // stored when the answer was lost.
            QCOMPARE(rig.app->accountControl().deletion().value("phase"), QJsonValue("server_committed"));
            // The recovery takes over and checks the result at once.
            QTRY_VERIFY(rig.app->window() != nullptr && rig.app->window()->windowTitle() == "蓍苑"
                        && qobject_cast<MainWindow*>(rig.app->window()) == nullptr);
        }
    }

    // A refused deletion gives the account back; when its sync settings can no
    // longer be read, the dialog still says why the code was refused, a box
    // names the real cause and the corner shows sync as unavailable.
    void unreadableSyncSettingsAfterARefusedDeletionAreNamed()
    {
        Rig rig;
        rig.signInByDialog();
        QTRY_VERIFY(rig.signedIn());
        // Waits until sync really exists for this account; otherwise finding none at the end would
        // prove nothing.
        QTRY_VERIFY(rig.app->syncRuntime() != nullptr);
        rig.activate();
        QString shown;
        whenModal([&](QWidget* dialog) {
            const auto bail = closeOnFailure(dialog);
            auto* confirm = askForDeletionCode(dialog);
            QTRY_VERIFY(confirm->isEnabled());
            std::shared_ptr<loopback::Exchange> held;
            rig.server.overrides["account/deletion/confirm"] = [&](const loopback::Request&,
                                                                  const std::shared_ptr<loopback::Exchange>& ex) {
                held = ex;
            };
            QTest::keyClicks(findNamed<QLineEdit>(dialog, "deletionCode"), "123456");
            confirm->click();
            QTRY_VERIFY(held != nullptr);
            // Written while the confirmation is held, so that the settings were readable when the
            // deletion began and no longer match when the refusal gives the account back. The
            // account id "x" is what produces the mismatch named in the box.
            rig.app->currentStore()->execute(
                "INSERT OR REPLACE INTO metadata(key,value) VALUES('sync.runtime','{\"version\":1,\"accountId\":\"x\"}')");
            // Created before the answer is released, since the box may open as soon as that answer
            // is handled. It goes by title, so another message would not be taken for this one.
            TitledBox box("无法恢复云同步", QMessageBox::Ok);
            held->respond(400, json({{"code", "DELETION_CODE_INVALID"}, {"message", "验证码错误"}}));
            QTRY_VERIFY(box.seen);
            shown = box.text;
            auto* result = findNamed<QTextBrowser>(dialog, "deletionResult");
            // The reason for the refusal stays readable in the dialog; the trouble with sync is
            // told separately in the box.
            QTRY_COMPARE(result->toPlainText(), QString("验证码错误"));
            static_cast<QDialog*>(dialog)->reject();
        });
        // The dialog runs inside this call, so shown is already filled when it is compared below.
        rig.menuEntry("注销账号…");
        QCOMPARE(shown, QString("同步设置与当前账号不一致"));
        QVERIFY(rig.app->accountControl().deletion().isEmpty());
        QVERIFY(rig.signedIn());
        // The sign-in survives although sync could not be restored: the session is kept, but no
        // sync controller exists until the settings can be read.
        QVERIFY(rig.app->syncRuntime() == nullptr);
        QCOMPARE(rig.syncButton()->primaryText(), QString("云同步暂不可用"));
        QVERIFY(!rig.syncButton()->isEnabled());
    }

    // A confirmation whose answer never arrives may have deleted the account:
    // the dialog ends and the recovery asks the server.
    void lostDeletionAnswerGoesToTheRecovery()
    {
        Rig rig;
        rig.signInByDialog();
        QTRY_VERIFY(rig.signedIn());
        rig.activate();
        QSignalSpy prepared(rig.panels(), &AccountPanels::deletionPrepared);
        // Set before the dialog opens, so that the confirmation is the request whose answer gets
        // lost.
        rig.server.loseDeletionConfirmations();
        whenModal([&](QWidget* dialog) {
            const auto bail = closeOnFailure(dialog);
            auto* confirm = askForDeletionCode(dialog);
            QTRY_VERIFY(confirm->isEnabled());
            QTest::keyClicks(findNamed<QLineEdit>(dialog, "deletionCode"), "654321");
            // The lambda does not close the dialog: the lost answer has to end it, or menuEntry()
            // below would not return.
            confirm->click();
        });
        rig.menuEntry("注销账号…");
        QTRY_COMPARE(prepared.count(), 1);
        // The outcome is unknown, so the record stays at the stage before the server's
        // confirmation, and the recovery window takes the place of the main window.
        QCOMPARE(rig.app->accountControl().deletion().value("phase"), QJsonValue("request_pending"));
        QTRY_VERIFY(rig.app->window() != nullptr && qobject_cast<MainWindow*>(rig.app->window()) == nullptr);
    }

    // Puts a FakeFeed in place of the real sync controller, so that each status can be produced on
    // demand and the spoken result checked directly.
    void syncStatusIsShownAndSpoken()
    {
        Rig rig;
        rig.signInByDialog();
        QTRY_VERIFY(rig.signedIn());
        rig.activate();
        // Declared after the Rig and therefore destroyed before it, which is why the panels are
        // detached from it at the end.
        FakeFeed feed;
        QTRY_COMPARE(QApplication::activeWindow(), rig.window());
        rig.panels()->setSyncRuntime(&feed);
        // Steps still queued from the activation could speak during the checks; they run here,
        // before the list of spoken texts is cleared.
        runQueuedCalls();
        platform::clearAccessibleNotices();
        SyncStatusButton* button = rig.syncButton();
        QVERIFY(button->isEnabled());
        QCOMPARE(button->accessibleName(), QString("自动同步已开启\n尚未同步"));
        QCOMPARE(rig.menuTexts().at(1), QString("数据与同步…"));

        // One report of the feed and what has to be heard. A null heard expects silence, which
        // differs from an empty text.
        struct Step {
            const char* status;
            const char* message;
            bool inFlight;
            QStringList reviews;
            const char* heard;  // null: nothing
        };
        // The order of the rows is part of the test, as the corner remembers what it last said.
        // "第一条" after "第一条" is silent while "第二条" is spoken under the same status; in the same way
        // {"r1"} repeated is silent and {"r1", "r2"} is spoken.
        const std::vector<Step> steps{
            {"网络连接异常", "无法连接", false, {}, "网络连接异常"},
            {"网络连接异常", "无法连接", false, {}, nullptr},          // remembered: once
            {"正在同步", "", true, {}, nullptr},                      // a run in flight: silent
            {"有待同步内容", "第一条", false, {}, "有待同步内容"},
            {"有待同步内容", "第一条", false, {}, nullptr},
            {"有待同步内容", "第二条", false, {}, "有待同步内容"},   // the detail changed
            {"同步需要处理", "", false, {"r1"}, "同步需要处理"},
            {"同步需要处理", "", false, {"r1"}, nullptr},
            {"同步需要处理", "", false, {"r1", "r2"}, "同步需要处理"}, // a new review
            {"已同步", "", false, {}, nullptr},                       // only a finished run says it
            {"自动同步已开启", "", false, {}, nullptr},
        };
        for (const Step& step : steps) {
            // Both are set before report(), because the corner reads them while that call emits
            // its signal.
            feed.inFlight = step.inFlight;
            feed.ids = step.reviews;
            platform::clearAccessibleNotices();
            feed.report(step.status, step.message);
            // Read without waiting: the announcement is made during the signal itself.
            const QStringList heard = announced();
            QCOMPARE(heard, step.heard ? QStringList{step.heard} : QStringList());
            // The button shows the new status even where nothing is spoken.
            QCOMPARE(button->primaryText(), QString(step.status));
        }
        platform::clearAccessibleNotices();
        // Only a completion that asks to be announced is spoken; this one does not, so the list
        // stays empty.
        feed.finish(false);
        QCOMPARE(announced(), QStringList());
        feed.finish(true);
        QCOMPARE(announced(), QStringList{"已同步"});
        // Another window in front: nothing is said.
        QWidget other;
        other.show();
        QApplication::setActiveWindow(&other);
        platform::clearAccessibleNotices();
        feed.report("网络连接异常", "无法连接");
        QCOMPARE(announced(), QStringList());
        // Click and F12 ask for the data and sync dialog.
        rig.activate();
        QSignalSpy requested(rig.panels(), &AccountPanels::syncRequested);
        int dialogs = 0;
        // Ends the dialog and counts it; used for two openings, by mouse and by key.
        const auto closeDataSync = [&dialogs](QWidget* dialog) {
            ++dialogs;
            static_cast<QDialog*>(dialog)->reject();
        };
        whenNamed("dataSyncDialog", closeDataSync);
        button->click();
        QTRY_COMPARE(dialogs, 1);
        rig.activate();
        // A watcher serves one window and then removes itself, so the second opening needs a new
        // one.
        whenNamed("dataSyncDialog", closeDataSync);
        QTest::keyClick(rig.window(), Qt::Key_F12);
        QCOMPARE(requested.count(), 2);
        QCOMPARE(dialogs, 2);
        // Detaches the feed while it still exists; as a local of this function it goes before the
        // Rig does.
        rig.panels()->setSyncRuntime(nullptr);
    }

    // Follows the guest's long polling for new announcements up to the sign-in, which has to end
    // it.
    void guestsWatchForNewAnnouncements()
    {
        Rig rig;
        const QJsonObject cursor{{"announcements", QString(64, 'c')}};
        rig.server.guestCursor = cursor;
        // A held poll is answered: the new cursor brings a check and the next
        // poll carries it.
        for (const auto& held : std::as_const(rig.server.heldPolls))
            held->respond(200, json({{"protocolVersion", 1}, {"cursor", cursor}}));
        // Gives the bodies of the polls in the order of their arrival. They are read from the
        // whole request log each time, so the size can be waited on.
        const auto polls = [&rig] {
            QList<QJsonObject> bodies;
            for (const loopback::Request& request : std::as_const(rig.loopback.server->requests))
                if (request.target.endsWith("announcements/notifications/poll"))
                    bodies.append(QJsonDocument::fromJson(request.body).object());
            return bodies;
        };
        QTRY_VERIFY(polls().size() >= 2);
        // The first poll knows no cursor yet and sends an empty object; the second carries the one
        // from the first answer.
        QCOMPARE(polls().at(0), (QJsonObject{{"cursor", QJsonObject()}}));
        QCOMPARE(polls().at(1), (QJsonObject{{"cursor", cursor}}));
        // Requests about announcements are made without an account here, so none of them may carry
        // an authorization header.
        QVERIFY(std::all_of(rig.loopback.server->requests.begin(), rig.loopback.server->requests.end(),
                            [](const loopback::Request& r) {
                                return !r.target.startsWith("/api/v1/announcements") || !r.has("authorization");
                            }));
        QTRY_VERIFY(!rig.loopback.server->seen().filter("GET /api/v1/announcements?platform=windows&build=").isEmpty());
        // Signed in, the account's notifications take over: the guest poll held open is
        // dropped, and no other starts.
        rig.server.guestCursor = QJsonObject();
        // A poll has to be open before the sign-in, or there would be nothing to drop. With it
        // held by the server, the count taken next is also stable.
        QTRY_VERIFY(!rig.server.heldPolls.isEmpty() && !rig.server.heldPolls.last()->gone());
        const qsizetype count = polls().size();
        rig.signInByDialog();
        QTRY_VERIFY(rig.signedIn());
        QTRY_VERIFY(std::all_of(rig.server.heldPolls.begin(), rig.server.heldPolls.end(),
                                [](const auto& held) { return held->gone(); }));
        // Gives a poll that might have been queued by the sign-in its chance to start before the
        // counts are compared.
        runQueuedCalls();
        QCOMPARE(polls().size(), count);
    }

    void tabTravelsTheWholeWindowInOrder()
    {
        Rig rig;
        QWidget* window = rig.window();
        runQueuedCalls();
        auto* rail = findNamed<QWidget>(window, "mainNavigation");
        QList<QWidget*> railWidgets;
        // Called by name through the meta-object, so the test does not need the rail's class. The
        // direct connection runs it at once, which the return value requires.
        QMetaObject::invokeMethod(rail, "focusWidgets", Qt::DirectConnection, Q_RETURN_ARG(QList<QWidget*>, railWidgets));
        railWidgets.first()->setFocus(Qt::TabFocusReason);
        QTRY_COMPARE(QApplication::focusWidget(), railWidgets.first());
        QStringList forward;
        // The limit ends the walk if the ring never comes back to its first stop; a failing check
        // then reports it instead of an endless loop.
        for (int i = 0; i < 40; ++i) {
            QWidget* now = QApplication::focusWidget();
            // Widgets without an object name are listed by their class name, so that a stop is not
            // lost from the comparison.
            forward.append(now->objectName().isEmpty() ? now->metaObject()->className() : now->objectName());
            QTest::keyClick(now, Qt::Key_Tab);
            // Stops when the focus is back at the start, so the list holds one round without the
            // first stop repeated.
            if (QApplication::focusWidget() == railWidgets.first())
                break;
        }
        qInfo() << forward;
        // The rail first (its categories, settings, account), then the working area
        // from the new-chart button with search and history right after it, and the
        // sync status button last before the ring closes.
        const qsizetype start = forward.indexOf("folderHomeNewChart");
        // The rail fills the places 0 to size - 1. With five rail widgets the account button is at
        // 4 and the new-chart button at 5.
        QCOMPARE(start, railWidgets.size());
        QCOMPARE(forward.at(start + 1), QString("searchCases"));
        QCOMPARE(forward.at(start + 2), QString("chartHistory"));
        QCOMPARE(forward.last(), QString("cloudSyncStatus"));
        QCOMPARE(forward.at(railWidgets.size() - 1), QString("accountStatus"));
        // Shift+Tab runs the same ring backwards.
        QStringList backward;
        // Starts from the first stop, where the forward walk ended. For a ring A, B, C the keys
        // reach C, B and A, and prepending them gives A, B, C again.
        for (int i = 0; i < forward.size(); ++i) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab, Qt::ShiftModifier);
            QWidget* now = QApplication::focusWidget();
            backward.prepend(now->objectName().isEmpty() ? now->metaObject()->className() : now->objectName());
        }
        QCOMPARE(backward, forward);
    }

    // The library's stops keep the order a reader sees, top to bottom, as
    // the listing shows and hides some of them: "新建分类" before the list at
    // the root, the filter row before it inside a folder, and again at the
    // root after the way there and back.
    void tabKeepsTheLibrarysReadingOrder()
    {
        Rig rig;
        QWidget* window = rig.window();
        addHomeCase(*rig.app->currentStore());
        auto* list = findNamed<QListWidget>(window, "browser");
        QTRY_COMPARE(list->count(), 1);
        // Reads one round of the ring from the new-chart button and keeps only the named stops, in
        // the order they come. Other stops become empty strings and are removed, so widgets in
        // between do not disturb the comparison.
        const auto stops = [window](const QStringList& names) {
            QStringList seen;
            for (QWidget* stop : shiyuan::test::tabRing(findNamed<QWidget>(window, "folderHomeNewChart"))) {
                seen << (names.contains(stop->objectName()) ? stop->objectName() : QString());
            }
            seen.removeAll(QString());
            return seen;
        };
        const QStringList atRoot{"caseStatistics", "newFolderButton", "browser"};
        // Inside a folder the button for a new folder gives way to the filter row, so the two
        // lists differ in their middle part.
        const QStringList inFolder{"caseStatistics", "recordGroupsOnly", "recordSort", "browser"};
        QCOMPARE(stops(atRoot), atRoot);

        list->setFocus(Qt::TabFocusReason);
        list->setCurrentRow(0);
        QTest::keyClick(list, Qt::Key_Return);
        // The list's accessible name changes with its contents, which makes it the sign that the
        // folder has really been opened.
        QTRY_COMPARE(list->accessibleName(), QString("家宅"));
        QCOMPARE(stops(inFolder), inFolder);

        list->setFocus(Qt::TabFocusReason);
        QTest::keyClick(list, Qt::Key_Backspace);
        QTRY_COMPARE(list->accessibleName(), QString("分类"));
        QCOMPARE(stops(atRoot), atRoot);
        // Goes in a second time: showing and hiding the same widgets again must not have moved
        // them in the ring.
        QTest::keyClick(list, Qt::Key_Return);
        QTRY_COMPARE(list->accessibleName(), QString("家宅"));
        QCOMPARE(stops(inFolder), inFolder);
    }

    // A case shown beside its folder's list is read right after the list and
    // keeps that place after the list gave way to another page for a while:
    // the ring is the same, the sync button and the rail in it, and Shift+Tab
    // retraces it.
    void theShownCaseKeepsItsPlaceInTheRing()
    {
        Rig rig;
        QWidget* window = rig.window();
        addHomeCase(*rig.app->currentStore());
        auto* list = findNamed<QListWidget>(window, "browser");
        QTRY_COMPARE(list->count(), 1);
        list->setFocus(Qt::TabFocusReason);
        list->setCurrentRow(0);
        QTest::keyClick(list, Qt::Key_Return);
        QTRY_COMPARE(list->accessibleName(), QString("家宅"));
        // True once the case's plate is on the screen beside the list; the ring is read only after
        // that.
        const auto shown = [window] {
            auto* time = findNamed<QWidget>(window, "plateTime");
            return time != nullptr && time->isVisible();
        };
        QTRY_VERIFY(shown());
        // Reads the ring from the list onwards, so both readings start at the same stop and can be
        // compared as they are.
        const auto ring = [list] {
            QStringList names;
            for (QWidget* stop : shiyuan::test::tabRing(list)) {
                names << (stop->objectName().isEmpty() ? QString::fromLatin1(stop->metaObject()->className())
                                                       : stop->objectName());
            }
            return names;
        };
        const QStringList first = ring();
        QCOMPARE(first.mid(0, 3), (QStringList{"browser", "plateTime", "recordQuestion"}));
        QVERIFY2(first.contains("cloudSyncStatus") && first.contains("folderHomeNewChart"), qPrintable(first.join(" → ")));

        // Opens the search page, which takes the place of the list for a while; Escape then brings
        // the list back.
        QTest::keyClick(window, Qt::Key_F, Qt::ControlModifier);
        QTRY_VERIFY(findNamed<QWidget>(window, "caseSearchInput") != nullptr
                && findNamed<QWidget>(window, "caseSearchInput")->hasFocus());
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
        QTRY_VERIFY(list->isVisible() && shown());
        // Steps queued by the change of page may still alter the order, so they run before the
        // ring is read again.
        runQueuedCalls();
        const QStringList again = ring();
        QVERIFY2(again == first, qPrintable(again.join(" → ")));
        QStringList back;
        // Takes as many steps back as the ring has stops. The result equals the first reading only
        // if the focus has returned to the list, so the walk checks that as well; from another
        // stop it would come out shifted.
        for (qsizetype step = 0; step < first.size(); ++step) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab, Qt::ShiftModifier);
            QWidget* now = QApplication::focusWidget();
            back.prepend(now->objectName().isEmpty() ? QString::fromLatin1(now->metaObject()->className())
                                                     : now->objectName());
        }
        QVERIFY2(back == first, qPrintable(back.join(" ← ")));
    }

    // A page that takes the library list's place keeps the whole window in
    // the Tab ring: from its first stop Tab comes round through the sync
    // button to the rail and the library tools, and Shift+Tab retraces it.
    void listPagesKeepTheWholeRing()
    {
        Rig rig;
        QWidget* window = rig.window();
        runQueuedCalls();
        const auto nameOf = [](QWidget* widget) {
            return widget->objectName().isEmpty() ? QString::fromLatin1(widget->metaObject()->className())
                                                  : widget->objectName();
        };
        // Each page with the key that opens it. The widgets are looked up when the function is
        // called, not when the table is built.
        const struct {
            const char* page;
            std::function<void()> open;
        } pages[] = {
            {"statistics", [window] { QTest::keyClick(findNamed<QWidget>(window, "caseStatistics"), Qt::Key_Space); }},
            {"search", [window] { QTest::keyClick(window, Qt::Key_F, Qt::ControlModifier); }},
            {"history", [window] { QTest::keyClick(findNamed<QWidget>(window, "chartHistory"), Qt::Key_Space); }},
        };
        for (const auto& page : pages) {
            page.open();
            // Waits for the list to be hidden, because the focus may still be in the library while
            // the page is being opened.
            QTRY_VERIFY(QApplication::focusWidget() != nullptr
                    && findNamed<QWidget>(window, "browser") != nullptr && !findNamed<QWidget>(window, "browser")->isVisible());
            // Whichever stop the page focuses first becomes the start of the ring.
            QWidget* first = QApplication::focusWidget();
            QStringList ring;
            for (QWidget* stop : shiyuan::test::tabRing(first)) {
                ring << nameOf(stop);
            }
            // Names the page in the failure message, since the loop's checks are otherwise the
            // same for the three pages.
            const QString said = QLatin1String(page.page) + QStringLiteral(": ") + ring.join(" → ");
            QVERIFY2(ring.contains("navigationSettings") && ring.contains("folderHomeNewChart"), qPrintable(said));
            // Reading the ring has to leave the focus at its start, or the walk backwards would
            // begin at another stop.
            QCOMPARE(nameOf(QApplication::focusWidget()), nameOf(first));
            QStringList back;
            for (qsizetype step = 0; step < ring.size(); ++step) {
                QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab, Qt::ShiftModifier);
                back.prepend(nameOf(QApplication::focusWidget()));
            }
            QVERIFY2(back == ring, qPrintable(said + QStringLiteral(" / ") + back.join(" ← ")));
            // Returns to the library before the next round, whose key goes to a library button or
            // to the whole window.
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
            QTRY_VERIFY(findNamed<QWidget>(window, "browser")->isVisible());
        }
    }

    // An announcement that opens while long work holds the program leads to the sign-in only once
    // the work is over: nothing it leads to replaces the window or its workspace in the work's wait.
    void anAnnouncementLeadsOnOnlyAfterTheHold()
    {
        Rig rig;
        Announcements::Timing noPresentations;
        // A negative value keeps announcements from opening by themselves, so the one presented
        // below is the only one.
        noPresentations.presentWindowMs = -1;
        rig.app->announcementFeed().setTiming(noPresentations);
        QWidget* window = rig.window();
        // Kept in an optional so that the hold can be ended in the middle of the test instead of
        // at its end.
        std::optional<WindowHold> hold(std::in_place);
        bool loginOpened = false;
        bool loginInTheHold = false;
        whenNamed("accountLoginDialog", [&](QWidget* login) {
            loginOpened = true;
            // Records whether the hold was still in force at the moment the sign-in opened; asking
            // later would always find it ended.
            loginInTheHold = WindowHold::held();
            static_cast<QDialog*>(login)->reject();
        });
        whenNamed("announcementDialog",
                  [](QWidget* dialog) { findNamed<QPushButton>(dialog, "announcementAction")->click(); });
        rig.app->announcementFeed().present(notice("5e6f7a8b-9c0d-4e1f-a2b3-c4d5e6f7a8b9", "服务说明"), window);
        // Two turns of the event loop: the way to the sign-in, asked for at once, has had its turn.
        bool turned = false;
        QTimer::singleShot(0, [&turned] { QTimer::singleShot(0, [&turned] { turned = true; }); });
        QTRY_VERIFY(turned);
        // The button has been pressed by now, yet the sign-in has not opened, and the same window
        // is still in place.
        QVERIFY(!loginOpened);
        QCOMPARE(rig.window(), window);
        // Ends the work. The sign-in that was asked for during the hold may open from here on.
        hold.reset();
        QTRY_VERIFY(loginOpened);
        QVERIFY(!loginInTheHold);
    }

    // Takes two announcements through three stages: the first opens by itself and is dismissed,
    // the second is opened from the list and left unread, and after a restart it is followed to
    // the sign-in.
    void announcementsAppearAreReadAndSurviveARestart()
    {
        Rig rig(false);
        const QString first = "0b6a3c57-2a3e-4c8b-9d55-3f0a1c2b4d6e";
        const QString second = "7d1e2f30-4a5b-4c6d-8e9f-a0b1c2d3e4f5";
        // Set while the program is still closed, so that the first check already finds both.
        rig.server.announcements = {notice(first, "<b>版本更新</b>"), notice(second, "服务说明")};
        // The first check comes 1.5 s after the window; the first unread one then
        // opens by itself at a quiet moment, in a loop of its own: the watcher
        // that reads and dismisses it is in place before anything can open.
        QString shownText;
        QString titleWhenShown;
        bool withAction = false;
        whenNamed("announcementDialog", [&](QWidget* dialog) {
            shownText = findNamed<QTextBrowser>(dialog, "announcementContent")->toPlainText();
            withAction = findNamed<QPushButton>(dialog, "announcementAction") != nullptr;
            // The menu's title is read while the dialog is open, to see that the unread count is
            // announced by then.
            titleWhenShown = findNamed<QMenu>(rig.window(), "announcementsHelp")->title();
            savePicture(dialog, "announcement");
            // Dismissing marks the announcement as read, in contrast to Escape further down.
            findNamed<QPushButton>(dialog, "announcementDismiss")->click();
        });
        rig.open();
        QSignalSpy shown(&rig.app->announcementFeed(), &Announcements::shown);
        auto* help = findNamed<QMenu>(rig.window(), "announcementsHelp");
        auto* action = findNamed<QAction>(rig.window(), "announcementsAction");
        // The first check alone takes 1.5 s and a quiet moment has to follow, so the wait is
        // longer than Qt Test's usual five seconds.
        QTRY_VERIFY_WITH_TIMEOUT(!shownText.isEmpty(), 8000);
        QVERIFY2(titleWhenShown.contains("条未读公告"), qPrintable(titleWhenShown));
        QCOMPARE(shown.count(), 1);
        // The service's markup shows literally.
        QVERIFY(shownText.startsWith("<b>版本更新</b>"));
        QVERIFY(shownText.contains("<i>不是斜体</i>"));
        QVERIFY(withAction);
        // Two were unread; the dismissed one no longer counts.
        QTRY_COMPARE(help->title(), QString("帮助(&H)，1条未读公告"));
        QVERIFY(rig.app->announcementFeed().isRead(first));

        // From the list: Escape leaves the second unread. No further automatic
        // presentation may open in between, and the watcher waits for the list
        // by name.
        Announcements::Timing noMorePresentations;
        // The negative window switches the automatic opening off. The object is used again after
        // the restart, since the new program starts with its own timing.
        noMorePresentations.presentWindowMs = -1;
        rig.app->announcementFeed().setTiming(noMorePresentations);
        whenNamed("announcementList", [&](QWidget* list) {
            const auto bail = closeOnFailure(list);
            auto* items = findNamed<QListWidget>(list, "announcementItems");
            QTRY_COMPARE(items->count(), 2);
            QCOMPARE(items->item(0)->text(), QString("<b>版本更新</b>\n2024年5月1日"));
            QCOMPARE(items->item(1)->text(), QString("服务说明，未读\n2024年5月1日"));
            items->setCurrentRow(1);
            // The list stays open until the dialog was really shown and left,
            // so no watcher outlives this part.
            bool escaped = false;
            // Armed before Return is pressed, as the announcement opens in response to that key.
            whenNamed("announcementDialog", [&escaped](QWidget* shownDialog) {
                QTest::keyClick(shownDialog, Qt::Key_Escape);
                escaped = true;
            });
            QTest::keyClick(items, Qt::Key_Return);
            QTRY_VERIFY_WITH_TIMEOUT(escaped, 8000);
            // Leaving with Escape keeps the mark "，未读" on the second entry.
            QTRY_VERIFY(items->count() == 2 && items->item(1)->text().contains("，未读"));
            static_cast<QDialog*>(list)->reject();
        });
        action->trigger();
        QVERIFY(!rig.app->announcementFeed().isRead(second));

        // A restart keeps what was read.
        rig.app.reset();
        // Opens the same data folder again, so what was read has to come from storage. The menu
        // and action pointers from before belong to the old window and are not used any more.
        rig.open();
        // This part opens the second one from the list itself.
        rig.app->announcementFeed().setTiming(noMorePresentations);
        QVERIFY(rig.app->announcementFeed().isRead(first));
        help = findNamed<QMenu>(rig.window(), "announcementsHelp");
        QTRY_COMPARE_WITH_TIMEOUT(help->title(), QString("帮助(&H)，1条未读公告"), 5000);
        // Its action, chosen from the list, closes the list and leads a guest to the sign-in.
        bool loginOpened = false;
        bool listClosed = false;
        // The three watchers are nested, each armed just before the step that opens its window:
        // the list, then the announcement, then the sign-in.
        whenNamed("announcementList", [&](QWidget* list) {
            auto* items = findNamed<QListWidget>(list, "announcementItems");
            QTRY_COMPARE(items->count(), 2);
            items->setCurrentRow(1);
            // The list may be destroyed before the sign-in opens. The QPointer then turns null,
            // which counts as closed just like a hidden window, and it is captured by value
            // because this lambda may have ended by then.
            const QPointer<QWidget> listWindow(list);
            whenNamed("announcementDialog", [&, listWindow](QWidget* again) {
                whenNamed("accountLoginDialog", [&, listWindow](QWidget* login) {
                    listClosed = listWindow.isNull() || !listWindow->isVisible();
                    loginOpened = true;
                    // A guest who leaves the sign-in stays a guest, yet the announcement whose
                    // action was used counts as read.
                    static_cast<QDialog*>(login)->reject();
                });
                findNamed<QPushButton>(again, "announcementAction")->click();
            });
            QTest::keyClick(items, Qt::Key_Return);
        });
        findNamed<QAction>(rig.window(), "announcementsAction")->trigger();
        QTRY_VERIFY_WITH_TIMEOUT(loginOpened, 8000);
        QVERIFY(listClosed);
        QTRY_VERIFY(rig.app->announcementFeed().isRead(second));
        // With nothing unread the title is back to its plain form, without a count.
        QTRY_COMPARE(help->title(), QString("帮助(&H)"));
    }
};

// Registers the class with the test program. Because a Q_OBJECT class is defined in this source
// file, its generated moc code has to be included after it.
SHIYUAN_TEST(AccountWindowTest)
#include "AccountWindowTest.moc"
