#include "app/controller/AccountApp.h"

#include "account/ProfileMerge.h"
#include "accountview/AccountPanels.h"
#include "app/StartProgress.h"
#include "app/UpdateCache.h"
#include "chartview/ActionGuard.h"
#include "chartview/EditorText.h"
#include "chartview/LateBox.h"
#include "chartview/ReadingText.h"
#include "chartview/WindowHold.h"
#include "chartview/WindowSizing.h"
#include "library/ListedNotice.h"
#include "mainwindow/MainWindow.h"
#include "platform/Announcement.h"
#include "platform/ScreenReader.h"
#include "platform/WindowActivation.h"
#include "store/RepairCopies.h"
#include "store/StartupRepair.h"
#include "store/Store.h"
#include "app/controller/RuntimeStatusFeed.h"
#include "sync/control/SyncRuntime.h"
#include "syncview/DataSyncDialog.h"

#include <QApplication>
#include <QDateTime>
#include <QHBoxLayout>
#include <QMainWindow>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTextEdit>
#include <QTimer>
#include <QVBoxLayout>

#include <exception>
#include <utility>

namespace {

const char* const setAsideMessage = "这台电脑上的账号凭据无法读取，已打开游客资料。该账号的本机资料保持不变，"
                                    "请登录原账号恢复。";
const char* const damagedStateMessage = "账号资料状态无法读取，已打开游客资料。原状态文件已另存在资料目录中"
                                        "（account-control.damaged-….json），各账号的本机资料保持不变，请登录原账号恢复。";
const char* const damagedDraftMessage = "上次未完成的排盘草稿已损坏，无法恢复，已将其移出。卦例与分类没有受到影响；"
                                        "移出前的资料副本保存在资料目录的“backups”文件夹中。";

// Quitting on the last window is off while windows are swapped, and on again
// on every way out.
class WindowSwap {
public:
    WindowSwap() { QApplication::setQuitOnLastWindowClosed(false); }
    ~WindowSwap() { QApplication::setQuitOnLastWindowClosed(true); }
    WindowSwap(const WindowSwap&) = delete;
    WindowSwap& operator=(const WindowSwap&) = delete;
};

// Server messages and account texts are shown as plain text, never as
// rich text. These boxes come after a late reply or at a window's first
// turn: over whatever modal window of the program is up by then.
void showBox(QWidget* parent, QMessageBox::Icon icon, const QString& title, const QString& text)
{
    showLateMessage(parent, icon, title, text);
}

// What the start-up repair did, line by line: where each thing went, and what was removed.
QString setAsideRowsMessage(const QStringList& rows, bool copyKept)
{
    return QStringLiteral("资料中有无法通过检查的内容，已作如下处理，其余资料照常打开：\n")
        + QStringLiteral("· ") + rows.join(QStringLiteral("\n· "))
        + (copyKept ? QStringLiteral("\n处理前的资料副本保存在资料目录的“backups”文件夹中，自本提示显示起保留 %1 天。")
                          .arg(store::repairCopyDays)
                    : QString());
}

QString messageOf(const std::exception& error)
{
    return userMessageOf(error, QStringLiteral("本机资料暂时无法打开，原资料已保留。"));
}

// A found update waits until the corner's account status has been heard.
class PanelsGate : public app::UpdateAnnouncementGate {
public:
    explicit PanelsGate(QPointer<AccountPanels>& corner)
        : panels(corner)
    {
    }
    bool signInAnnouncementSettled() const override
    {
        return panels && panels->statusAnnounced() && panels->statusAnnouncedAt().isValid()
            && panels->statusAnnouncedAt().elapsed() >= 1000;
    }

private:
    QPointer<AccountPanels>& panels;
};

} // namespace

AccountApp::AccountApp(const QString& dataRoot, QObject* parent, QNetworkAccessManager* manager)
    : QObject(parent)
    , control(dataRoot, true)
    , service(control, this, manager)
    , notifications(&service, this)
    , announcements(dataRoot, &service, this, manager)
    , updates(service, this)
    , updater(std::make_unique<app::DesktopUpdater>(&updates, nullptr, manager, app::updatesDirectoryOf(dataRoot),
                                                    app::updateSigningKeys()))
    , transport(service, nullptr)
    , updateGate(std::make_unique<PanelsGate>(panels))
{
    stateSetAsideUntold = control.damagedStateSetAside();
    connect(&announcements, &Announcements::shown, this, &AccountApp::announcementShown);
    // Queued: the change that allows it (a refused deletion) is reported to its
    // dialog first, and a failure is shown outside the network answer.
    connect(&service, &AccountService::changed, this, &AccountApp::resumeSync, Qt::QueuedConnection);
    connect(&notifications, &AccountNotifications::announcementsInvalidated, &announcements, &Announcements::check);
    connect(&notifications, &AccountNotifications::syncInvalidated, this, [this] {
        if (runtime) {
            runtime->remoteChanged();
        }
    });
    connect(&notifications, &AccountNotifications::healthChanged, this, [this](bool healthy) {
        if (runtime) {
            runtime->setNotificationsHealthy(healthy);
        }
    });
    connect(qApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
        if (store && state != Qt::ApplicationActive) {
            store->flushEdits();
        }
    });
}

AccountApp::~AccountApp()
{
    notifications.setEnabled(false);
    runtime.reset();
    topWindow.reset();
    store.reset();
}

void AccountApp::start()
{
    if (std::exchange(stateSetAsideUntold, false)) {
        openingNotices.append(QString::fromUtf8(damagedStateMessage));
    }
    try {
        if (control.deletion().isEmpty()) {
            control.completeRemoval();
            openCurrent();
        } else {
            showDeletionRecovery(true);
        }
    } catch (const std::exception& error) {
        showStartupError(messageOf(error));
    }
}

void AccountApp::openProfileStore()
{
    const QString folder = control.profileDirectory(control.active());
    if (store && store->dataDirectory() == folder) {
        return;
    }
    QByteArray key;
    try {
        key = control.profileKey(control.active());
        // A stored session that cannot be read here also sets the account
        // aside (a data folder copied from elsewhere, a damaged record).
        control.session();
    } catch (const std::exception&) {
        if (control.active() == QLatin1String("guest") || !control.pending().isEmpty()
            || !control.deletion().isEmpty()) {
            throw;
        }
        // The account's folder stays untouched; the guest profile opens and
        // the user is told how to get the account's data back.
        control.setAsideActiveAccount();
        openingNotices.append(QString::fromUtf8(setAsideMessage));
        openProfileStore();
        return;
    }
    // The new store is owned here until it has taken the old one's place;
    // the old one is closed on every way out, also when the window cannot
    // be pointed at the new one.
    // A long open (a large file's checks, a repair of many rows) shows the start's progress.
    std::unique_ptr<Store> opened;
    {
        app::StartProgress progress(topWindow.get());
        opened = std::make_unique<Store>(folder, nullptr, key, progress.wait());
    }
    if (opened->damagedDraftsSetAside()) {
        openingNotices.append(QString::fromUtf8(damagedDraftMessage));
    }
    repairNotice.clear();
    if (!opened->rowsSetAside().isEmpty()) {
        repairNotice = setAsideRowsMessage(opened->rowsSetAside(), store::repairCopyKeptUntilShown(folder));
        openingNotices.append(repairNotice);
    }
    // Told at every start until the way is free and the repair has run.
    if (!opened->repairPostponed().isEmpty()) {
        openingNotices.append(opened->repairPostponed());
    }
    // The sync of the old profile works on the old store: it goes first.
    runtime.reset();
    std::unique_ptr<Store> previous = std::exchange(store, std::move(opened));
    if (auto* main = qobject_cast<MainWindow*>(topWindow.get())) {
        try {
            main->setStore(store.get());
        } catch (...) {
            topWindow.reset();
            throw;
        }
        // The corner outlives the switch with its window; it follows the store.
        if (panels) {
            panels->setStore(store.get());
        }
    }
}

void AccountApp::openCurrent()
{
    openProfileStore();
    try {
        service.restoreSession();
    } catch (const std::exception&) {
        service.clearSession();
    }
    openSyncRuntime();
    if (qobject_cast<MainWindow*>(topWindow.get()) != nullptr && panels) {
        panels->setSyncRuntime(statusFeed.data());
    } else {
        auto main = std::make_unique<MainWindow>(*store);
        topWindow = std::move(main);
        connectPanels();
        topWindow->show();
    }
    if (runtime) {
        runtime->setActive(true);
    }
    if (panels) {
        panels->refreshAccount();
    }
    notifications.setEnabled(true);
    QWidget* window = topWindow.get();
    if (!openingNotices.isEmpty()) {
        QTimer::singleShot(0, window, [this, window] {
            for (const QString& text : std::exchange(openingNotices, QStringList())) {
                showBox(window, QMessageBox::Information, QStringLiteral("提示"), text);
                // Once read, the repair's notice (kept in the workspace until then) is not told again.
                if (store && !repairNotice.isEmpty() && text == repairNotice) {
                    try {
                        store::repairNoticeShown(*store);
                    } catch (const std::exception&) {
                        // Not written: the next start tells it again.
                    }
                }
            }
        });
    }
    const QJsonObject notice = control.deletionNotice();
    if (!notice.isEmpty()) {
        QTimer::singleShot(0, window, [this, notice] { showDeletionNotice(notice); });
    }
}

void AccountApp::openSyncRuntime()
{
    runtime.reset();
    if (service.session().isEmpty()) {
        return;
    }
    runtime = std::make_unique<synccontrol::SyncRuntime>(*store, transport, nullptr);
    runtime->setNotificationsHealthy(notifications.isHealthy());
    connect(runtime.get(), &synccontrol::SyncRuntime::completed, this, &AccountApp::syncCompleted);
    connect(runtime.get(), &synccontrol::SyncRuntime::attentionRequired, this, &AccountApp::syncAttentionRequired);
    connect(runtime.get(), &synccontrol::SyncRuntime::failed, this, &AccountApp::syncFailed);
    statusFeed = new RuntimeStatusFeed(runtime.get());
    if (panels) {
        panels->setSyncRuntime(statusFeed.data());
    }
}

// A recorded deletion stops the profile's sync; when the server refused it
// (a wrong code) the record is dropped and the same account goes on, so its
// sync starts again.
void AccountApp::resumeSync()
{
    if (!runtime || !runtime->sessionEnded() || !control.deletion().isEmpty() || service.session().isEmpty()
        || service.session().value(QStringLiteral("profile")).toObject().value(QStringLiteral("id")).toString()
            != runtime->accountId()) {
        return;
    }
    // The sync settings are read again: when they cannot be, the corner shows
    // that sync is unavailable and the user reads the real cause, over the
    // dialog that is still open when there is one.
    const bool resumed = guardAction(lateBoxOwner(topWindow.get()), QStringLiteral("无法恢复云同步"), [this] {
        openSyncRuntime();
        runtime->setActive(true);
    });
    if (!resumed && panels) {
        panels->setSyncRuntime(nullptr);
    }
}

void AccountApp::showDataSync()
{
    if (runtime && store && !service.session().isEmpty()) {
        showDataSyncDialog(topWindow.get(), *store, transport, *runtime);
    }
}

AccountPanels* AccountApp::accountPanels() const
{
    return panels.data();
}

void AccountApp::connectPanels()
{
    auto* window = qobject_cast<QMainWindow*>(topWindow.get());
    if (window == nullptr) {
        return;
    }
    panels = new AccountPanels(window, &control, &service, store.get(), window, platform::speakWithScreenReader);
    // Queued: the swaps run after the corner's own dialog code has returned,
    // and never inside the wait of long work, whose window and workspace
    // they replace.
    connect(
        panels, &AccountPanels::loginPrepared, this,
        [this](bool merge) { WindowHold::afterHold(this, [this, merge] { switchAccount(merge); }); },
        Qt::QueuedConnection);
    connect(
        panels, &AccountPanels::logoutPrepared, this,
        [this](bool clearLocal) { WindowHold::afterHold(this, [this, clearLocal] { logout(clearLocal); }); },
        Qt::QueuedConnection);
    connect(
        panels, &AccountPanels::deletionPrepared, this,
        [this] { WindowHold::afterHold(this, [this] { showDeletionRecovery(true); }); }, Qt::QueuedConnection);
    panels->setSyncRuntime(statusFeed.data());
    announcements.attach(window, panels);
    updater->attach(window, updateGate.get());
    if (auto* main = qobject_cast<MainWindow*>(window)) {
        connect(main, &MainWindow::updateRequested, updater.get(), [this] { updater->check(true); });
        connect(main, &MainWindow::announcementsRequested, &announcements, &Announcements::openList);
    }
    connect(panels, &AccountPanels::syncRequested, this, &AccountApp::showDataSync);
}

bool AccountApp::releaseWindow()
{
    if (auto* main = qobject_cast<MainWindow*>(topWindow.get())) {
        return main->closeWindows();
    }
    return !topWindow || topWindow->close();
}

void AccountApp::recoverFromFailure(const QString& message)
{
    const bool usable = store && topWindow
        && store->dataDirectory() == control.profileDirectory(control.active());
    if (usable) {
        topWindow->show();
        showBox(topWindow.get(), QMessageBox::Warning, QStringLiteral("提示"), message);
        return;
    }
    showStartupError(message);
}

void AccountApp::switchAccount(bool merge)
{
    const WindowSwap swap;
    try {
        if (!store) {
            openProfileStore();
        }
        if (!releaseWindow()) {
            return;
        }
        runtime.reset();
        service.clearSession();
        control.completePending(*store, merge, {}, profileMerge);
        openCurrent();
        // What the merge could not carry stayed with the guest: said, never dropped in silence.
        const QStringList leftOut = merge && profileMerge ? profileMerge->leftOut() : QStringList();
        if (!leftOut.isEmpty() && topWindow) {
            library::showListedNotice(topWindow.get(), QMessageBox::Information, QStringLiteral("合并完成"),
                                      QStringLiteral("本机资料已合并到账号。合并按备份的规则进行，以下内容没有合并或没有原样合并"
                                                     "（没有合并的仍保留在未登录时的本机资料中）："),
                                      leftOut);
        }
    } catch (const std::exception& error) {
        try {
            recoverFromFailure(messageOf(error));
        } catch (const std::exception& inner) {
            showStartupError(messageOf(inner));
        }
    }
}

void AccountApp::logout(bool clearLocal)
{
    const WindowSwap swap;
    try {
        if (clearLocal && !releaseWindow()) {
            return;
        }
        runtime.reset();
        control.signOut(clearLocal);
        service.clearSession();
        if (clearLocal) {
            openCurrent();
            control.completeRemoval();
        }
    } catch (const std::exception& error) {
        try {
            recoverFromFailure(messageOf(error));
        } catch (const std::exception& inner) {
            showStartupError(messageOf(inner));
        }
    }
}

void AccountApp::showStartupError(const QString& message)
{
    notifications.setEnabled(false);
    runtime.reset();
    service.clearSession();
    topWindow.reset();
    store.reset();
    auto window = std::make_unique<QMainWindow>();
    window->setWindowTitle(QStringLiteral("蓍苑"));
    auto* central = new QWidget(window.get());
    auto* layout = new QVBoxLayout(central);
    auto* text = new QTextEdit(central);
    text->setReadOnly(true);
    text->setTabChangesFocus(true);
    text->setAccessibleName(QStringLiteral("本机资料"));
    setEditorText(text, message);
    layout->addWidget(text);
    auto* retry = new QPushButton(QStringLiteral("重试"), central);
    layout->addWidget(retry);
    window->setCentralWidget(central);
    connect(retry, &QPushButton::clicked, this, [this] { QTimer::singleShot(0, this, &AccountApp::retryStart); });
    resizeWindowToScreen(window.get(), QSize(700, 420));
    topWindow = std::move(window);
    // The account menu stays usable from here.
    connectPanels();
    topWindow->show();
    text->setFocus(Qt::OtherFocusReason);
}

void AccountApp::retryStart()
{
    const WindowSwap swap;
    topWindow.reset();
    start();
}

void AccountApp::showDeletionRecovery(bool autoCheck)
{
    const WindowSwap swap;
    if (topWindow && !topWindow->close()) {
        return;
    }
    notifications.setEnabled(false);
    runtime.reset();
    topWindow.reset();
    store.reset();
    auto window = std::make_unique<QMainWindow>();
    window->setWindowTitle(QStringLiteral("蓍苑"));
    auto* central = new QWidget(window.get());
    auto* layout = new QVBoxLayout(central);
    auto* text = new ReadingText(central);
    text->setAccessibleName(QStringLiteral("注销结果核对"));
    text->setTabChangesFocus(true);
    setEditorText(text, QStringLiteral("正在核对上次注销结果。本机资料与恢复记录保持不变。"));
    layout->addWidget(text, 1);
    auto* buttons = new QHBoxLayout;
    auto* recheck = new QPushButton(QStringLiteral("重新核对结果"), central);
    auto* localExit = new QPushButton(QStringLiteral("仅完成本机退出"), central);
    buttons->addWidget(recheck);
    buttons->addWidget(localExit);
    layout->addLayout(buttons);
    window->setCentralWidget(central);
    connect(recheck, &QPushButton::clicked, this,
            [this, text, recheck, localExit] { recheckDeletion(text, recheck, localExit); });
    connect(localExit, &QPushButton::clicked, this, &AccountApp::confirmLocalExit);
    resizeWindowToScreen(window.get(), QSize(650, 400));
    topWindow = std::move(window);
    topWindow->show();
    recheck->setFocus(Qt::OtherFocusReason);
    if (autoCheck) {
        recheck->click();
    }
}

void AccountApp::recheckDeletion(ReadingText* text, QPushButton* recheck, QPushButton* localExit)
{
    recheck->setEnabled(false);
    localExit->setEnabled(false);
    const QPointer<ReadingText> view(text);
    service.recoverDeletion(topWindow.get(), [this, view, recheck, localExit](const AccountReply& reply) {
        if (reply.succeeded()) {
            QTimer::singleShot(0, this, [this] { completeDeletion(false); });
            return;
        }
        if (!view) {
            return;
        }
        const QString text = QStringLiteral("暂时无法确认云端注销结果。恢复记录与本机资料保持不变，相关账号操作继续暂停。")
            + QLatin1Char('\n') + reply.message;
        setEditorText(view, text);
        // The awaited result is heard, not only shown.
        platform::announce(view, text, true);
        recheck->setEnabled(true);
        localExit->setEnabled(true);
        recheck->setFocus(Qt::OtherFocusReason);
    });
}

void AccountApp::confirmLocalExit()
{
    const bool clearLocal = control.deletion().value(QStringLiteral("clearLocal")) == QJsonValue(true);
    QMessageBox box(QMessageBox::Question, QStringLiteral("仅完成本机退出"),
                    QStringLiteral("此操作只完成本机退出，不会确认或取消云端注销。\n")
                        + (clearLocal ? QStringLiteral("将按此前选择清空该账号的本机资料。是否继续？")
                                      : QStringLiteral("本机资料将保留。是否继续？")),
                    QMessageBox::Yes | QMessageBox::No, topWindow.get());
    box.setDefaultButton(QMessageBox::No);
    box.setTextFormat(Qt::PlainText);
    if (box.exec() == QMessageBox::Yes) {
        QTimer::singleShot(0, this, [this] { completeDeletion(true); });
    }
}

void AccountApp::completeDeletion(bool localOnly)
{
    const WindowSwap swap;
    try {
        if (!control.deletion().isEmpty()) {
            control.finishDeletion(localOnly);
        }
        service.clearSession();
        topWindow.reset();
        start();
    } catch (const std::exception&) {
        showBox(topWindow.get(), QMessageBox::Warning, QStringLiteral("提示"),
                QStringLiteral("本机退出未能安全完成，恢复记录已保留"));
        showDeletionRecovery(false);
    }
}

void AccountApp::showDeletionNotice(const QJsonObject& notice)
{
    const QString status = notice.value(QStringLiteral("status")).toString();
    QString title = QStringLiteral("提示");
    QString text;
    if (status == QLatin1String("deletion_pending")) {
        title = QStringLiteral("注销申请已提交");
        const QDateTime grace
            = QDateTime::fromString(notice.value(QStringLiteral("graceExpiresAt")).toString(), Qt::ISODateWithMs);
        text = QStringLiteral("账号已进入注销宽限期，截止%1。宽限期内使用原手机号重新登录，可终止注销；"
                              "届满后云端资料将永久删除。")
                   .arg(grace.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm")));
    } else if (status == QLatin1String("cancelled")) {
        text = QStringLiteral("注销已终止。");
    } else if (status == QLatin1String("deleted")) {
        text = QStringLiteral("账号已注销。");
    } else {
        text = QStringLiteral("已完成本机退出。云端注销结果尚未确认，此操作不会确认或取消云端注销。");
    }
    text += notice.value(QStringLiteral("clearLocal")) == QJsonValue(true)
        ? QStringLiteral("\n本机资料已按您的选择清空。")
        : QStringLiteral("\n本机资料已按您的选择保留。");
    showBox(topWindow.get(), QMessageBox::Information, title, text);
    try {
        control.clearDeletionNotice();
    } catch (const std::exception&) {
        showBox(topWindow.get(), QMessageBox::Warning, QStringLiteral("提示"),
                QStringLiteral("结果确认尚未保存，请重试。"));
    }
}

void AccountApp::activate()
{
    if (!topWindow) {
        return;
    }
    if (topWindow->isMinimized()) {
        topWindow->setWindowState(topWindow->windowState() & ~Qt::WindowMinimized);
    }
    topWindow->show();
    QWidget* modal = QApplication::activeModalWidget();
    platform::bringToFront(modal != nullptr ? modal : topWindow.get());
}
