/*
 * Runs an update from check to hand-off. A check asks the account which channel applies, fetches
 * that channel's manifest and keeps a newer release in `pending`. A repeating timer then retries
 * the offer until the window, the account panels and the screen reader allow it. The dialog
 * downloads the installer in a nested event loop, and launching starts only after the dialog has
 * closed. Replies that arrive late are told apart by the account generation, the check serial and
 * the current manifest reply, so a change to one of these touches the whole chain.
 */
#include "app/DesktopUpdater.h"
#include "app/DataRoot.h"
#include "app/DownloadProgress.h"
#include "app/UpdateAccount.h"
#include "app/UpdateCache.h"
#include "app/ServiceEndpoints.h"
#include "account/ServiceHost.h"

#include "chartview/ActionGuard.h"
#include "chartview/EditorText.h"
#include "chartview/LateBox.h"
#include "chartview/ReadingText.h"
#include "chartview/WindowHold.h"
#include "chartview/WindowSizing.h"
#include "platform/Announcement.h"
#include "platform/ScreenReader.h"
#include "platform/UpdateHandOff.h"

#include <QApplication>
#include <QCryptographicHash>
#include <QDialog>
#include <QDialogButtonBox>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QJsonValue>
#include <QLabel>
#include <QMainWindow>
#include <QMessageBox>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QPushButton>
#include <QSaveFile>
#include <QStatusBar>
#include <QStyle>
#include <QTextBlock>
#include <QTextBlockFormat>
#include <QTextCursor>
#include <QTextEdit>
#include <QVBoxLayout>

#include <exception>
#include <stdexcept>

namespace app {

namespace {

// In bytes. A manifest of exactly 65536 is still accepted; one byte more is refused.
constexpr qint64 manifestLimit = 65536;
constexpr int checkDeadlineMilliseconds = 60000;
constexpr const char* checkTitle = "检查更新";
constexpr const char* checkRunning = "正在检查更新…";
constexpr const char* checkUnavailable = "暂时无法检查更新，请稍后重试。";

QString text(const char* utf8)
{
    return QString::fromUtf8(utf8);
}

// The release folder and the files that go into it must not be links, and
// no folder between it and the cache folder may be one; folders above the
// cache folder are not the program's to judge.
bool prepareReleaseFolder(const QString& folder, const QString& cacheFolder, const QStringList& files)
{
    try {
        if (QFileInfo(folder).isSymLink())
            return false;
        // The links are checked before mkpath, so no folder is created through one. The exception
        // thrown for a link becomes a plain false here, and the caller shows its own message.
        rejectLinkedPath(folder, cacheFolder);
        if (!QDir().mkpath(folder))
            return false;
        for (const QString& file : files) {
            if (QFileInfo(file).isSymLink())
                return false;
        }
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

void styleButton(QPushButton* button, bool primary)
{
    button->setProperty("primaryAction", primary);
    // A style sheet rule that depends on a dynamic property is not applied again when the property
    // changes; unpolish and polish force that.
    button->style()->unpolish(button);
    button->style()->polish(button);
    // Without this, Enter pressed elsewhere in the dialog could trigger the button.
    button->setAutoDefault(false);
}

} // namespace

QNetworkRequest makeUpdateRequest(const QUrl& url)
{
    QNetworkRequest request(url);
    // A redirect therefore comes back as a 3xx reply, which both callers refuse because they
    // accept only status 200.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    request.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
    request.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
    request.setTransferTimeout(20000);
    return request;
}

void showReleaseNotes(QTextEdit* editor, const QString& notes)
{
    QString normalised = notes;
    // The pair must be replaced first; otherwise one Windows line end would turn into two newlines
    // and count as a blank line.
    normalised.replace(QStringLiteral("\r\n"), QStringLiteral("\n")).replace(QLatin1Char('\r'), QLatin1Char('\n'));
    QStringList lines;
    QList<int> blanksBefore;
    int blanks = 0;
    // Blank lines are counted, not kept: "A", two blank lines, "B", "C" gives the lines A, B, C
    // with the counts 0, 2, 0. Blank lines after the last text are dropped.
    for (const QString& line : normalised.split(QLatin1Char('\n'))) {
        if (line.trimmed().isEmpty()) {
            ++blanks;
            continue;
        }
        lines.append(line);
        blanksBefore.append(blanks);
        blanks = 0;
    }
    setEditorText(editor, lines.join(QLatin1Char('\n')));
    // With a line spacing of 20 the gap is 20 * 1.4 + 6 = 34, so a paragraph after two blank lines
    // gets a top margin of 68.
    const qreal gap = QFontMetricsF(editor->font()).lineSpacing() * 1.4 + 6;
    QTextCursor cursor(editor->document());
    int index = 0;
    // Block n of the document belongs to entry n of `blanksBefore`, because each kept line became
    // one block.
    for (QTextBlock block = editor->document()->begin(); block.isValid() && index < blanksBefore.size();
         block = block.next(), ++index) {
        QTextBlockFormat format = block.blockFormat();
        format.setTopMargin(gap * blanksBefore.at(index));
        cursor.setPosition(block.position());
        cursor.setBlockFormat(format);
    }
    editor->moveCursor(QTextCursor::Start);
}

DesktopUpdater::DesktopUpdater(UpdateAccount* service, QObject* parent, QNetworkAccessManager* network,
                               QString cache, TrustedKeys trusted)
    : QObject(parent),
      account(service),
      manager(network ? network : new QNetworkAccessManager(this)),
      cacheFolder(std::move(cache)),
      keys(std::move(trusted))
{
    // A named child, so that its falling due can be seen from outside.
    presenter.setParent(this);
    presenter.setObjectName(QStringLiteral("updateOfferPresenter"));
    // The timer repeats: while an offer is pending it tries to present it twice a second, until
    // the offer is shown or dropped.
    presenter.setInterval(500);
    automaticCheck.setSingleShot(true);
    checkDeadline.setSingleShot(true);
    checkDeadline.setInterval(checkDeadlineMilliseconds);
    connect(&automaticCheck, &QTimer::timeout, this, &DesktopUpdater::checkAutomatically);
    connect(&checkDeadline, &QTimer::timeout, this, &DesktopUpdater::checkTimedOut);
    connect(&presenter, &QTimer::timeout, this, &DesktopUpdater::presentPending);
    if (account)
        connect(account, &UpdateAccount::changed, this, &DesktopUpdater::accountChanged);
}

DesktopUpdater::~DesktopUpdater() = default;

quint64 DesktopUpdater::currentGeneration() const
{
    // Without an account the generation stays 0, so the comparisons against it hold and a
    // signed-out check runs through the same code.
    return account ? account->requestGeneration() : 0;
}

bool DesktopUpdater::signedIn() const
{
    return account && account->hasSession();
}

void DesktopUpdater::attach(QWidget* window, UpdateAnnouncementGate* accountPanels)
{
    mainWindow = window;
    panels = accountPanels;
    // A later call only replaces the window and the panels; the first automatic check is scheduled
    // once. The zero delay lets it run from the event loop after the caller has returned.
    if (attached)
        return;
    attached = true;
    automaticCheck.start(0);
}

void DesktopUpdater::checkAutomatically()
{
    if (dialogOpen || checking)
        return;
    if (pending) {
        presentPending();
        return;
    }
    check(false);
}

void DesktopUpdater::accountChanged()
{
    // The running check was started for another generation, so it is given up here. Its replies
    // may still arrive, but they fail the generation test and change nothing.
    if (checking && currentGeneration() != checkGeneration) {
        checking = false;
        checkDeadline.stop();
        clearCheckRunning();
    }
    // An offer found for the previous account state may belong to a channel that no longer
    // applies, so it is dropped and looked for again if somebody is signed in.
    pending.reset();
    presenter.stop();
    if (attached && signedIn())
        automaticCheck.start(0);
}

void DesktopUpdater::check(bool wanted)
{
    if (dialogOpen)
        return;
    if (checking) {
        // A click that joins a background check makes it interactive, so its outcome is reported.
        // The flag is never lowered here: a background request joining a user's check does not
        // silence it.
        interactive = interactive || wanted;
        if (wanted)
            showCheckRunning();
        return;
    }
    if (pending) {
        // Turning interactive lets a waiting offer skip the sign-in and screen reader conditions
        // in readyToPresent.
        interactive = interactive || wanted;
        presentPending();
        return;
    }
    interactive = wanted;
    checking = true;
    checkGeneration = currentGeneration();
    const quint64 generation = checkGeneration;
    const quint64 serial = ++checkSerial;
    // The deadline spans both requests, the account query and the manifest, not each one
    // separately.
    checkDeadline.start();
    if (wanted)
        showCheckRunning();
    if (!signedIn()) {
        requestManifest(false, generation);
        return;
    }
    account->requestAccount(this, [this, generation, serial](const QString& code, const QJsonObject& body) {
        // The generation alone is not enough: after a timeout the user can start a second check in
        // the same session, and the first answer would then request a second manifest.
        if (currentGeneration() != generation || serial != checkSerial || !checking)
            return;
        // The internal channel needs an answer without an error code and a JSON true. An error, a
        // missing field or the string "true" leads to the public channel.
        const bool internal = code.isEmpty() && body.value(QStringLiteral("internalUpdatesEnabled")) == QJsonValue(true);
        requestManifest(internal, generation);
    });
}

void DesktopUpdater::requestManifest(bool internal, quint64 generation)
{
    const QUrl url(QStringLiteral("https://") + serviceHost() + QStringLiteral("/update/windows")
                   + (internal ? QStringLiteral("/internal/latest.json") : QStringLiteral("/latest.json")));
    QNetworkReply* reply = manager->get(makeUpdateRequest(url));
    manifestReply = reply;
    // One byte above the limit leaves room for the byte that shows the manifest is too long.
    reply->setReadBufferSize(manifestLimit + 1);
    auto body = std::make_shared<QByteArray>();
    // Both handlers share this buffer and keep it alive. Going over the limit aborts the reply,
    // which also ends in the finished handler, where the size is tested again.
    connect(reply, &QNetworkReply::readyRead, this, [reply, body] {
        body->append(reply->readAll());
        if (body->size() > manifestLimit)
            reply->abort();
    });
    connect(reply, &QNetworkReply::finished, this, [this, reply, body, internal, generation] {
        handleManifestReply(reply, body, internal, generation);
    });
}

void DesktopUpdater::handleManifestReply(QNetworkReply* reply, const std::shared_ptr<QByteArray>& body,
                                         bool internal, quint64 generation)
{
    reply->deleteLater();
    // An outdated reply must leave before the lines below, since they would end a newer check and
    // stop its deadline.
    if (currentGeneration() != generation || reply != manifestReply)
        return;
    manifestReply = nullptr;
    checking = false;
    checkDeadline.stop();
    clearCheckRunning();
    if (!mainWindow)
        return;
    try {
        if (body->size() <= manifestLimit)
            body->append(reply->readAll());
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        // Tested before the general error case, because Qt reports a 404 as a network error too.
        // It means that the channel has no release yet, and a background check says nothing about
        // it.
        if (status == 404) {
            if (interactive)
                showLateMessage(mainWindow, QMessageBox::Information, text(checkTitle), text("当前渠道暂未发布更新。"));
            return;
        }
        // Thrown only to reach the catch below, so that this failure and one from reading the
        // manifest are reported alike, and only when the user asked.
        if (reply->error() != QNetworkReply::NoError || status != 200 || body->size() > manifestLimit)
            throw std::runtime_error(checkUnavailable);
        const UpdateRelease release = UpdateRelease::fromManifest(*body, internal, keys, QStringLiteral("windows"));
        if (!release.isNewerThanRunning()) {
            if (interactive)
                showLateMessage(mainWindow, QMessageBox::Information, text(checkTitle),
                                text("已是最新版本，当前版本 %1。").arg(runningReleaseLabel()));
            return;
        }
        pending = release;
        // Started before presentPending, because that call stops the timer once it takes the
        // offer. In the opposite order the timer would keep running with nothing left to offer.
        presenter.start();
        presentPending();
    } catch (const std::exception& error) {
        if (interactive)
            showLateMessage(mainWindow, QMessageBox::Warning, text(checkTitle), userMessageOf(error, text(checkTitle)));
    }
}

// A server that keeps sending a byte now and then never trips the idle
// timeout; the deadline ends the check all the same.
void DesktopUpdater::checkTimedOut()
{
    if (!checking)
        return;
    if (manifestReply) {
        // The reply ends at once as a network failure, reported by its handler.
        manifestReply->abort();
        return;
    }
    // No manifest reply exists yet, so the account query is what hangs. With `checking` cleared,
    // its late answer is ignored.
    failCheck(text(checkUnavailable));
}

void DesktopUpdater::failCheck(const QString& message)
{
    checking = false;
    checkDeadline.stop();
    clearCheckRunning();
    if (interactive && mainWindow)
        showLateMessage(mainWindow, QMessageBox::Warning, text(checkTitle), message);
}

// The user's click gets a word at once, also when it joins a check already
// under way; the outcome follows when the check ends.
void DesktopUpdater::showCheckRunning()
{
    if (!mainWindow)
        return;
    // The message has no timeout and stays until clearCheckRunning removes it, so the ways a check
    // can end have to call that.
    if (auto* window = qobject_cast<QMainWindow*>(mainWindow.data()))
        window->statusBar()->showMessage(text(checkRunning));
    platform::announce(mainWindow, text(checkRunning));
}

void DesktopUpdater::clearCheckRunning()
{
    auto* window = qobject_cast<QMainWindow*>(mainWindow.data());
    // Only the check's own text is removed; a message that another part has shown since then
    // stays.
    if (window && window->statusBar()->currentMessage() == text(checkRunning))
        window->statusBar()->clearMessage();
}

bool DesktopUpdater::readyToPresent() const
{
    // These conditions hold for a user's request as well: no second dialog, no offer over an open
    // modal window or popup, and none while the application is in the background.
    if (!pending || !mainWindow || dialogOpen || QApplication::activeModalWidget() || QApplication::activePopupWidget()
        || QGuiApplication::applicationState() != Qt::ApplicationActive)
        return false;
    if (interactive)
        return true;
    // An offer nobody asked for also waits until the sign-in announcement is over and the screen
    // reader is silent. Without panels it stays pending until the user asks.
    return panels && panels->signInAnnouncementSettled() && !platform::screenReaderSpeaking();
}

void DesktopUpdater::presentPending()
{
    // While a long read or save holds the window the offer waits, and comes
    // as soon as the hold is over.
    if (pending && WindowHold::held()) {
        if (!offerAfterHold) {
            offerAfterHold = true;
            WindowHold::afterHold(this, [this] {
                offerAfterHold = false;
                presentPending();
            });
        }
        return;
    }
    // The offer stays in `pending`, and the running timer tries again half a second later.
    if (!readyToPresent())
        return;
    // A copy is needed: the dialog runs an event loop in which accountChanged may reset `pending`.
    // `dialogOpen` is set for the same reason, as it keeps checks and offers from starting inside
    // that loop.
    const UpdateRelease release = *pending;
    pending.reset();
    presenter.stop();
    dialogOpen = true;
    try {
        showUpdateDialog(release);
    } catch (const std::exception&) {
        // The offer is made again at the next check; nothing is half done.
    }
    // Reached after an exception too; if the flag stayed set, every later check would return at
    // once.
    dialogOpen = false;
}

void DesktopUpdater::showUpdateDialog(const UpdateRelease& release)
{
    QWidget* parent = lateBoxOwner(mainWindow);
    // Remembered before the dialog takes the focus, and guarded because the widget may be
    // destroyed while the dialog is open.
    const QPointer<QWidget> previousFocus = parent ? parent->focusWidget() : nullptr;

    QDialog dialog(parent);
    dialog.setWindowTitle(text("发现新版本"));
    dialog.setObjectName(QStringLiteral("desktopUpdateDialog"));
    auto* layout = new QVBoxLayout(&dialog);
    layout->setContentsMargins(20, 16, 20, 16);
    layout->setSpacing(12);

    auto* log = new ReadingText(&dialog);
    log->setObjectName(QStringLiteral("desktopUpdateLog"));
    log->setFrameShape(QFrame::NoFrame);
    log->setProperty("syqPlainReading", true);
    log->setProperty("syqSuppressReadingRole", true);
    log->setProperty("syqReadingContext", dialog.windowTitle());
    layout->addWidget(log, 1);
    const QString channelWord = release.channel == QStringLiteral("internal") ? text(" 内测版") : QString();
    // The three-argument arg() fills the places in one pass, so a "%1" within the notes is shown
    // as it is. The blank line after the version becomes spacing in showReleaseNotes.
    showReleaseNotes(log, text("版本 %1%2\n\n%3").arg(release.label(), channelWord, release.notesText.trimmed()));

    auto* status = new QLabel(&dialog);
    status->setObjectName(QStringLiteral("updateDownloadStatus"));
    status->hide();
    layout->addWidget(status);

    auto* progress = new DownloadProgress(&dialog);
    progress->setObjectName(QStringLiteral("updateDownloadProgress"));
    progress->setRange(0, 100);
    progress->setAccessibleName(text("下载进度"));
    progress->setValue(0);
    progress->hide();
    layout->addWidget(progress);

    auto* buttons = new QDialogButtonBox(&dialog);
    QPushButton* download = buttons->addButton(text("下载并安装"), QDialogButtonBox::AcceptRole);
    QPushButton* later = buttons->addButton(text("稍后"), QDialogButtonBox::RejectRole);
    styleButton(download, true);
    styleButton(later, false);
    download->setMinimumWidth(download->fontMetrics().horizontalAdvance(text("下载并安装")) + 48);
    download->setMinimumHeight(download->fontMetrics().height() + 16);
    layout->addWidget(buttons);

    bool downloading = false;
    QString releaseFolder;
    // This button has two roles. During a download the click must not close the dialog here; a
    // connection made in downloadInstaller turns the same click into a cancellation.
    connect(later, &QPushButton::clicked, &dialog, [&] {
        if (!downloading)
            dialog.reject();
    });
    connect(download, &QPushButton::clicked, &dialog, [&] {
        if (downloading)
            return;
        downloading = true;
        download->setEnabled(false);
        later->setText(text("取消下载"));
        progress->setValue(0);
        progress->show();
        status->setText(text("正在下载更新…"));
        status->show();
        // Blocks in a nested event loop while the dialog stays responsive, so this click handler
        // returns only when the download has ended. An empty result means that it failed or was
        // cancelled, and the buttons go back to their first state for another try.
        releaseFolder = downloadInstaller(release, &dialog, progress, status, later);
        downloading = false;
        if (!releaseFolder.isEmpty()) {
            dialog.accept();
            return;
        }
        download->setEnabled(true);
        later->setText(text("稍后"));
        // When the user closed the dialog to stop the download, there is no visible status left to
        // announce.
        if (dialog.isVisible())
            platform::announce(status, status->text());
    });

    QWidget::setTabOrder(log, download);
    QWidget::setTabOrder(download, later);
    resizeWindowToScreen(&dialog, QSize(560, 390));
    log->setFocus(Qt::OtherFocusReason);
    QTimer::singleShot(0, log, [log] { log->setFocus(Qt::OtherFocusReason); });

    // The release and the folder are captured by value, because a hold may end long after this
    // method and its caller's copy are gone.
    if (execLateBox(dialog) == QDialog::Accepted && !releaseFolder.isEmpty()) {
        // A hold that began during the download is over before the window closes.
        WindowHold::afterHold(this, [this, release, releaseFolder] { launchInstaller(release, releaseFolder); });
        return;
    }
    // The focus goes back only within an active window, so closing the dialog does not pull the
    // user out of another one.
    if (previousFocus && previousFocus->window()->isActiveWindow())
        previousFocus->setFocus(Qt::OtherFocusReason);
}

QString DesktopUpdater::cacheFolderInUse() const
{
    return cacheFolder.isEmpty() ? updatesDirectory() : cacheFolder;
}

QString DesktopUpdater::releaseFolderOf(const UpdateRelease& release) const
{
    // Releases with different labels get folders of their own, so their installers do not
    // overwrite each other.
    return cacheFolderInUse() + QLatin1Char('/') + release.label();
}

QString DesktopUpdater::downloadInstaller(const UpdateRelease& release, QDialog* dialog, DownloadProgress* progress,
                                          QLabel* status, QPushButton* cancel)
{
    const QString folder = releaseFolderOf(release);
    const QString installerPath = folder + QLatin1Char('/') + release.installerFileName();
    const QString launcherCopy = folder + QLatin1Char('/') + QLatin1String(platform::updateLauncherFileName);
    if (!prepareReleaseFolder(folder, cacheFolderInUse(), {installerPath, launcherCopy})) {
        status->setText(text("无法创建更新缓存目录。"));
        return {};
    }
    // The data goes to a temporary file, and the installer path is replaced only by commit(). A
    // broken or cancelled download thus never appears under the final name.
    QSaveFile installer(installerPath);
    if (!installer.open(QIODevice::WriteOnly)) {
        status->setText(text("无法保存安装包，请检查磁盘空间。"));
        return {};
    }
    QCryptographicHash hash(QCryptographicHash::Sha256);
    qint64 received = 0;
    bool failed = false;
    bool cancelled = false;
    QNetworkReply* reply = manager->get(makeUpdateRequest(release.installerUrl));
    reply->setReadBufferSize(1048576);
    const auto takeChunk = [&] {
        if (failed || !reply->isOpen())
            return;
        const QByteArray chunk = reply->readAll();
        if (chunk.isEmpty())
            return;
        received += chunk.size();
        // The size is tested before writing, so no more than the announced number of bytes reaches
        // the disk.
        if (received > release.sizeBytes || installer.write(chunk) != chunk.size()) {
            failed = true;
            reply->abort();
            return;
        }
        hash.addData(chunk);
        // With 30,000,000 of 80,000,000 bytes received this gives 37. The product, 3,000,000,000,
        // exceeds a 32-bit int but is computed as qint64. The size cannot be zero here, since a
        // non-empty chunk would already have failed the test above.
        progress->setValue(int(received * 100 / release.sizeBytes));
    };
    QEventLoop loop;
    const auto stop = [&] {
        cancelled = true;
        reply->abort();
    };
    const QMetaObject::Connection cancelConnection = connect(cancel, &QPushButton::clicked, &loop, stop);
    const QMetaObject::Connection finishConnection = connect(dialog, &QDialog::finished, &loop, stop);
    connect(reply, &QNetworkReply::readyRead, &loop, takeChunk);
    connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    // If the reply has already finished, no further signal would end the loop, and exec() would
    // never return.
    if (!reply->isFinished())
        loop.exec();
    // Disconnected once the transfer is over, so that a later click or the closing dialog cannot
    // mark a finished download as cancelled.
    disconnect(cancelConnection);
    disconnect(finishConnection);
    // Picks up what was still buffered when the reply finished; without it the size and the hash
    // could miss the last bytes.
    takeChunk();
    reply->deleteLater();

    // Tested first, because the abort also leaves a network error that would otherwise be shown as
    // a failed download.
    if (cancelled) {
        installer.cancelWriting();
        status->setText(text("已取消下载"));
        return {};
    }
    const int statusCode = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    // toHex() yields lower-case digits and the comparison is exact, so the release must carry its
    // hash in lower case. The size test also catches a transfer that ended early.
    const bool verified = !failed && reply->error() == QNetworkReply::NoError && statusCode == 200
        && received == release.sizeBytes && QString::fromLatin1(hash.result().toHex()) == release.sha256;
    // commit() is reached only when everything matches; if it fails itself, the same message is
    // shown.
    if (!verified || !installer.commit()) {
        installer.cancelWriting();
        status->setText(text("安装包下载或校验失败，请重试。"));
        return {};
    }
    // QFile::copy does not overwrite, so a launcher left from an earlier attempt has to go first.
    QFile::remove(launcherCopy);
    const QString launcher =
        QCoreApplication::applicationDirPath() + QLatin1Char('/') + QLatin1String(platform::updateLauncherFileName);
    if (!QFile::copy(launcher, launcherCopy)) {
        status->setText(text("无法启动安装助手，请重试。"));
        return {};
    }
    status->setText(text("下载完成，正在准备安装…"));
    return folder;
}

void DesktopUpdater::launchInstaller(const UpdateRelease& release, const QString& folder)
{
    const QString installerPath = folder + QLatin1Char('/') + release.installerFileName();
    const QString launcher = folder + QLatin1Char('/') + QLatin1String(platform::updateLauncherFileName);
    const bool quitOnLastWindow = QGuiApplication::quitOnLastWindowClosed();
    // Closing the main window would otherwise end the application before the launcher has been
    // started.
    QGuiApplication::setQuitOnLastWindowClosed(false);
    // The window can refuse to close. The update is then given up with the old quit setting
    // restored, and the downloaded installer stays in the cache.
    if (!mainWindow || !mainWindow->close()) {
        QGuiApplication::setQuitOnLastWindowClosed(quitOnLastWindow);
        return;
    }
    QProcess handOff;
    handOff.setProgram(launcher);
    // The launcher receives the installer's path and expected hash, this process's id and the path
    // of the running program, in that order.
    handOff.setArguments({installerPath, release.sha256, QString::number(QCoreApplication::applicationPid()),
                          QCoreApplication::applicationFilePath()});
    handOff.setWorkingDirectory(folder);
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // An inherited value is removed first, so the launcher sees the variable only when this run
    // was given its own data root.
    environment.remove(QLatin1String(platform::isolatedDataRootVariable));
    if (!isolatedDataRoot.isEmpty())
        environment.insert(QLatin1String(platform::isolatedDataRootVariable),
                           QDir::cleanPath(QFileInfo(isolatedDataRoot).absoluteFilePath()));
    handOff.setProcessEnvironment(environment);
    // The launcher is detached and outlives this process. If it does not start, the window just
    // closed is shown again, so the user can go on working.
    if (handOff.startDetached()) {
        quitAction();
    } else {
        mainWindow->show();
        showLateMessage(mainWindow, QMessageBox::Warning, text("更新未完成"), text("无法启动安装程序，请重试。"));
    }
    QGuiApplication::setQuitOnLastWindowClosed(quitOnLastWindow);
}

} // namespace app
