/*
 * Drives a real updater against a loopback server, a fake account and a shown window, and checks
 * what the user sees, what lands on disk and whether the installer is handed off. Each test first
 * puts its routes and account state in place and then calls startUpdater(), because attaching the
 * window already sets off an automatic check. The update dialog and the message boxes are handled
 * from polling timers, which keep running while a click or a modal box holds up the test's own
 * code. The quit action only sets a flag, so the test process outlives a hand-off.
 */
#include "UpdateFixtures.h"
#include "support/TestRegistry.h"

#include "app/DesktopUpdater.h"
#include "app/DownloadProgress.h"
#include "app/UpdateAccount.h"
#include "chartview/WindowHold.h"
#include "platform/Announcement.h"
#include "platform/UpdateHandOff.h"

#include <QAccessible>
#include <QApplication>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QMainWindow>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QScreen>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSignalSpy>
#include <QSslServer>
#include <QStatusBar>
#include <QTextBlock>
#include <QTemporaryDir>
#include <QTest>
#include <QTextEdit>

#include <functional>

using namespace updatetest;

namespace {

const QString manifestPath = "/update/windows/latest.json";
const QString internalManifestPath = "/update/windows/internal/latest.json";
// Build 149 appears again in releaseFolder() and in the expected launcher lines; a change of
// release in the fixtures has to reach all of them.
const QString installerPath = "/update/windows/releases/149/Shiyuan-1.0.24-149-x64-setup.exe";

// Answers account requests with whatever the test has put in its fields, either from the event
// loop or when the test itself calls pendingAnswer.
class FakeAccount : public app::UpdateAccount {
public:
    bool session = false;
    quint64 generation = 1;
    // Code and body are read when the answer is delivered, not when it is requested, so a change
    // made in between still takes effect.
    QString replyCode;
    QJsonObject replyBody;
    // Set to false, it leaves the answer in pendingAnswer, which lets a test deliver it late,
    // after a deadline or a sign-out.
    bool answerAtOnce = true;
    int requests = 0;
    // Holds the answer to the latest request only, as each request replaces it. It is empty until
    // the first request, and calling it then would throw.
    std::function<void()> pendingAnswer;

    bool hasSession() const override { return session; }
    quint64 requestGeneration() const override { return generation; }
    void requestAccount(QObject* context, AccountReply reply) override
    {
        ++requests;
        // The QPointer turns null when the requester is destroyed, so a late answer to an object
        // that is gone does nothing.
        pendingAnswer = [this, context = QPointer<QObject>(context), reply] {
            if (context)
                reply(replyCode, replyBody);
        };
        // The zero timer delivers the answer from the event loop, so the caller has returned from
        // requestAccount() before its reply runs.
        if (answerAtOnce)
            QTimer::singleShot(0, this, [this] { pendingAnswer(); });
    }
    void change()
    {
        // Raised before the signal, so that a slot asking for requestGeneration() already gets the
        // new number.
        ++generation;
        emit changed();
    }
};

// Stays open whatever asks it to close, and counts the attempts, so a test can tell a refused
// close from one that was not tried.
class RefusingWindow : public QMainWindow {
public:
    int refused = 0;

protected:
    void closeEvent(QCloseEvent* event) override
    {
        ++refused;
        event->ignore();
    }
};

struct Box {
    QString title;
    QString text;
};

// Reads and closes every message box that opens while it lives.
class BoxWatcher {
public:
    // A message box run modally blocks the code that opened it, but its event loop still serves
    // this timer, which looks every 10 ms and closes the box from inside.
    BoxWatcher()
    {
        QObject::connect(&timer, &QTimer::timeout, [this] {
            // The cast gives null for the update dialog, which is modal but no QMessageBox, so the
            // watcher leaves that one alone.
            if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
                // Title and text are copied before done(), since the box may not outlive it.
                seen.append({box->windowTitle(), box->text()});
                box->done(QMessageBox::Ok);
            }
        });
        timer.start(10);
    }
    // Declared before the timer and so destroyed after it: no tick can append to a list that is
    // gone.
    QList<Box> seen;

private:
    QTimer timer;
};

QDialog* updateDialog()
{
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        // A closed dialog can still be among the top-level widgets, so only a visible one counts
        // as open.
        if (widget->objectName() == "desktopUpdateDialog" && widget->isVisible())
            return qobject_cast<QDialog*>(widget);
    }
    return nullptr;
}

// Finds a button by its exact text. Null means that no button carries the text now, which the
// cancel test uses to follow the change of labels.
QPushButton* dialogButton(QDialog* dialog, const QString& text)
{
    for (QPushButton* button : dialog->findChildren<QPushButton*>()) {
        if (button->text() == text)
            return button;
    }
    return nullptr;
}

// A file that is missing gives an empty list, just like an empty one, so tests can poll the size
// until the launcher has written its lines.
QStringList lines(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readAll()).split('\n', Qt::SkipEmptyParts);
}

} // namespace

// Each test gets a new cache, server, manager and account from init(); cleanup() ends the updater
// before these are replaced, as it was built on pointers to them.
class DesktopUpdaterTest : public QObject {
    Q_OBJECT

private:
    // One folder for the whole class, unlike the cache, which is new for each test.
    QTemporaryDir settings;
    std::unique_ptr<QTemporaryDir> cache;
    std::unique_ptr<LoopbackServer> server;
    std::unique_ptr<RoutingManager> manager;
    std::unique_ptr<FakeAccount> account;
    std::unique_ptr<QMainWindow> window;
    std::unique_ptr<app::DesktopUpdater> updater;
    bool quitCalled = false;

    // Call it after routes and account are set. A failed QVERIFY in here returns from this helper
    // only; the calling test goes on, with no updater made.
    void startUpdater(std::unique_ptr<QMainWindow> mainWindow = std::make_unique<QMainWindow>(),
                      const QString& cacheFolder = QString())
    {
        window = std::move(mainWindow);
        window->resize(400, 300);
        window->show();
        window->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(window.get()));
        updater = std::make_unique<app::DesktopUpdater>(account.get(), nullptr, manager.get(),
                                                        cacheFolder.isEmpty() ? cache->path() : cacheFolder,
                                                        app::makeTrustedKeys({{"windows-release-v1", testPublicKey()}}));
        // Set before attach(), so that no check can reach a hand-off while the quit action is not
        // yet the test's own.
        updater->setQuitAction([this] { quitCalled = true; });
        updater->attach(window.get(), nullptr);
    }

    // Holds for the default cache folder only; a test that passes its own folder to startUpdater()
    // has to build the path itself.
    QString releaseFolder() const { return cache->filePath("1.0.24-149"); }

    // Runs an interactive check that finds release 149, clicks its
    // download button and gives the dialog to inspect.
    void downloadThen(const std::function<void(QDialog*)>& inspect)
    {
        // Polling is needed because the dialog can open and run its own event loop before check()
        // returns. The callback presses the download button itself if it wants a download, and
        // must leave the dialog closed or about to close, or the last wait fails after 10 seconds.
        bool inspected = false;
        QTimer poll;
        QObject::connect(&poll, &QTimer::timeout, [&] {
            QDialog* dialog = updateDialog();
            if (!dialog || inspected)
                return;
            // Marked and stopped before inspect() runs: a download click inside it keeps the event
            // loop going, and a further tick would otherwise enter the callback a second time.
            inspected = true;
            poll.stop();
            inspect(dialog);
        });
        poll.start(10);
        updater->check(true);
        QTRY_VERIFY_WITH_TIMEOUT(inspected, 10000);
        QTRY_VERIFY_WITH_TIMEOUT(!updateDialog(), 10000);
    }

private slots:
    void initTestCase() { useTestService(settings.path()); }

    void init()
    {
        cache = std::make_unique<QTemporaryDir>();
        // The server comes before the manager, which needs its port.
        server = std::make_unique<LoopbackServer>();
        manager = std::make_unique<RoutingManager>(server->port());
        account = std::make_unique<FakeAccount>();
        // A route holds the status, the body, an extra header line and the pause in milliseconds
        // between bytes. These two serve a good release; a test that wants something else replaces
        // them before startUpdater().
        server->routes.insert(manifestPath, Route{200, signedManifest(), {}, 0});
        server->routes.insert(installerPath, Route{200, installerBytes(), {}, 0});
        quitCalled = false;
    }
    void cleanup()
    {
        // The updater goes first because it works with the window. Qt Test runs cleanup() after a
        // failed test as well.
        updater.reset();
        window.reset();
    }

    void userChecksShowTheOutcome_data()
    {
        QTest::addColumn<Route>("manifest");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("text");
        const QString unavailable = "暂时无法检查更新，请稍后重试。";
        const QJsonObject old = manifestOfVersion("1.0.23");
        QJsonObject tampered = manifest();
        // The envelope is made from two manifests that differ in this one number, 149 against 150,
        // so the signature cannot fit and the user gets the signature message, not the general
        // one.
        tampered.insert("versionCode", 150);
        // A 404 has its own message: nothing is published on this channel, which is not a failure
        // to check.
        QTest::newRow("404") << Route{404, "", {}, 0} << "检查更新" << "当前渠道暂未发布更新。";
        QTest::newRow("redirect") << Route{302, "", "Location: https://update.test/other.json\r\n", 0} << "检查更新" << unavailable;
        // The body is a valid signed manifest, so only the status can cause the refusal.
        QTest::newRow("server error") << Route{500, signedManifest(), {}, 0} << "检查更新" << unavailable;
        // One byte more than 64 KiB: 65536 + 1.
        QTest::newRow("65537 bytes") << Route{200, QByteArray(65537, ' '), {}, 0} << "检查更新" << unavailable;
        QTest::newRow("tampered") << Route{200, envelope(manifest(), tampered), {}, 0} << "检查更新"
                                  << "无法验证更新签名，请稍后重试或从官方渠道重新下载安装。";
        QTest::newRow("not newer") << Route{200, signedManifest(old), {}, 0} << "检查更新" << "已是最新版本，当前版本 1.0.23-148。";
    }
    void userChecksShowTheOutcome()
    {
        QFETCH(Route, manifest);
        QFETCH(QString, title);
        QFETCH(QString, text);
        server->routes.insert(manifestPath, manifest);
        startUpdater();
        BoxWatcher boxes;
        // The automatic check after attaching shows nothing.
        QTRY_VERIFY(server->requested.size() == 1 && !updater->isChecking());
        // Fifty milliseconds give the watcher about five ticks to catch a box that should not be
        // there.
        QTest::qWait(50);
        QVERIFY(boxes.seen.isEmpty());

        updater->check(true);
        updater->check(true); // merged into the running check
        // Two calls, one box: the second call joins the first and does not report for itself.
        QTRY_COMPARE_WITH_TIMEOUT(boxes.seen.size(), 1, 10000);
        QCOMPARE(boxes.seen.first().title, title);
        QCOMPARE(boxes.seen.first().text, text);
        // One request from the automatic check and one from the user's; the merged call adds none.
        QCOMPARE(server->requested.size(), 2);
        QVERIFY(!updateDialog());
    }

    void downloadsVerifiesAndHandsOffToTheLauncher()
    {
        // A run on the default data root names no data root to the launcher,
        // whatever its own environment held.
        qputenv("SHIYUAN_DATA_DIR", "/elsewhere");
        startUpdater();
        QString log;
        downloadThen([&](QDialog* dialog) {
            // Copied inside the callback, because the dialog is gone once downloadThen() returns.
            log = dialog->findChild<QTextEdit*>("desktopUpdateLog")->toPlainText();
            QCOMPARE(dialog->windowTitle(), QString("发现新版本"));
            QVERIFY(dialog->findChild<QLabel*>("updateDownloadStatus")->isHidden());
            // Saves a picture only when the variable names a folder; an ordinary run skips this.
            if (const QString shots = qEnvironmentVariable("SHIYUAN_SCREENSHOTS"); !shots.isEmpty())
                dialog->grab().save(shots + "/update-dialog.png");
            dialogButton(dialog, "下载并安装")->click();
        });
        QCOMPARE(log, QString("版本 1.0.24-149\na\nb"));
        QVERIFY(quitCalled);
        const QString folder = releaseFolder();
        const QString installer = folder + "/Shiyuan-1.0.24-149-x64-setup.exe";
        // Cleared only now, so the variable stood during the whole hand-off, and cleared at all so
        // that later tests do not inherit it.
        qunsetenv("SHIYUAN_DATA_DIR");
        // The launcher is a process of its own and writes at its own pace, hence the wait for all
        // six lines before they are compared.
        QTRY_VERIFY_WITH_TIMEOUT(lines(folder + "/launched.txt").size() == 6, 10000);
        // In order: folder, installer, its SHA-256, this process's id, this program's path and the
        // data root. The folder is compared in canonical form, as a temporary path may lead
        // through a link. Nothing follows "data-dir:", although the environment said /elsewhere.
        QCOMPARE(lines(folder + "/launched.txt"),
                 (QStringList{QDir(folder).canonicalPath(), installer, installerSha256(),
                              QString::number(QCoreApplication::applicationPid()),
                              QCoreApplication::applicationFilePath(), "data-dir:"}));
        QFile file(installer);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), installerBytes());
        QVERIFY(!window->isVisible());
    }

    void badDownloadsLeaveNothing_data()
    {
        QTest::addColumn<Route>("installer");
        QByteArray wrong = installerBytes();
        // Same length, one byte changed: the size fits, so only the content can give it away.
        wrong[10] = 'x';
        QTest::newRow("one byte too many") << Route{200, installerBytes() + "x", {}, 0};
        // The installer of the fixtures is 64 bytes long, so 63 is one short and the row above
        // sends 65.
        QTest::newRow("one byte short") << Route{200, installerBytes().left(63), {}, 0};
        QTest::newRow("other content") << Route{200, wrong, {}, 0};
        // The right bytes under the wrong status must be refused too.
        QTest::newRow("404") << Route{404, installerBytes(), {}, 0};
        QTest::newRow("redirect") << Route{302, "", "Location: https://update.test/x.exe\r\n", 0};
    }
    void badDownloadsLeaveNothing()
    {
        QFETCH(Route, installer);
        server->routes.insert(installerPath, installer);
        startUpdater();
        QString status;
        bool downloadEnabled = false;
        downloadThen([&](QDialog* dialog) {
            // The click returns only when the download has ended, so the status read next is the
            // final one. The button then has its old text and is enabled again for another try.
            dialogButton(dialog, "下载并安装")->click();
            status = dialog->findChild<QLabel*>("updateDownloadStatus")->text();
            downloadEnabled = dialogButton(dialog, "下载并安装")->isEnabled();
            dialogButton(dialog, "稍后")->click();
        });
        QCOMPARE(status, QString("安装包下载或校验失败，请重试。"));
        QVERIFY(downloadEnabled);
        // Hidden files are listed too, so a partial download under a dotted name would show. A
        // folder that was not made gives the same empty list.
        QCOMPARE(QDir(releaseFolder()).entryList(QDir::Files | QDir::Hidden), QStringList());
        QVERIFY(!quitCalled);
        QVERIFY(window->isVisible());
    }

    void cancelStopsTheDownload()
    {
        // At 40 ms a byte the 64 bytes take about 2.5 seconds. The cancel after 300 ms comes when
        // some 7 bytes, roughly 11 percent, have arrived.
        server->routes.insert(installerPath, Route{200, installerBytes(), {}, 40});
        startUpdater();
        QString status;
        QString laterText;
        int progressAfterCancel = -1;
        downloadThen([&](QDialog* dialog) {
            auto* progress = dialog->findChild<app::DownloadProgress*>("updateDownloadProgress");
            // Started before the download click, which does not return until the download ends;
            // the timer fires inside that click. The dialog as context drops it if the dialog is
            // gone.
            QTimer::singleShot(300, dialog, [&, dialog, progress] {
                QCOMPARE(dialogButton(dialog, "取消下载") != nullptr, true);
                QVERIFY(progress->isVisible());
                QAccessibleInterface* access = QAccessible::queryAccessibleInterface(progress);
                QCOMPARE(access->role(), QAccessible::ProgressBar);
                // A screen reader gets the same percentage as the bar shows, as "11%" for a value
                // of 11.
                QCOMPARE(access->text(QAccessible::Value), QString::number(progress->value()) + "%");
                QVERIFY(access->state().readOnly);
                dialogButton(dialog, "取消下载")->click();
            });
            dialogButton(dialog, "下载并安装")->click();
            status = dialog->findChild<QLabel*>("updateDownloadStatus")->text();
            // The cancel button's place is taken by "稍后" again once the download has stopped.
            laterText = dialogButton(dialog, "稍后") ? "稍后" : "";
            progressAfterCancel = progress->value();
            dialog->reject();
        });
        QCOMPARE(status, QString("已取消下载"));
        QCOMPARE(laterText, QString("稍后"));
        QVERIFY(progressAfterCancel < 100);
        QCOMPARE(QDir(releaseFolder()).entryList(QDir::Files | QDir::Hidden), QStringList());
    }

    void linksAreRefusedFromTheCacheDownward_data()
    {
        QTest::addColumn<QString>("link");
        QTest::addColumn<bool>("downloaded");
        // A linked folder above the cache (a linked home folder) is fine.
        QTest::newRow("folder above the cache") << "home" << true;
        // This folder is the cache handed to the updater, so from here downward a link is refused
        // and nothing is downloaded.
        QTest::newRow("cache folder") << "home/data/Updates" << false;
        QTest::newRow("release folder") << "home/data/Updates/1.0.24-149" << false;
    }
    void linksAreRefusedFromTheCacheDownward()
    {
        QFETCH(QString, link);
        QFETCH(bool, downloaded);
        const QString real = cache->filePath("real");
        QVERIFY(QDir().mkpath(real));
        // Makes the parents of the link by dropping the last part: "home/data/Updates" gives
        // "home/data", and "home" gives the temporary folder itself.
        QVERIFY(QDir().mkpath(cache->filePath(link).section('/', 0, -2)));
        QVERIFY(QFile::link(real, cache->filePath(link)));
        const QString updates = cache->filePath("home/data/Updates");
        // Has to follow the link: with "home" linked, this makes data/Updates inside the real
        // folder. In the other rows the path is already there.
        QVERIFY(QDir().mkpath(updates));
        startUpdater(std::make_unique<QMainWindow>(), updates);
        QString status;
        downloadThen([&](QDialog* dialog) {
            dialogButton(dialog, "下载并安装")->click();
            status = dialog->findChild<QLabel*>("updateDownloadStatus")->text();
            // A finished download closes the dialog by itself; after a refusal it stays open and
            // has to be dismissed.
            if (dialog->isVisible())
                dialog->reject();
        });
        QCOMPARE(quitCalled, downloaded);
        QCOMPARE(status, downloaded ? QString("下载完成，正在准备安装…") : QString("无法创建更新缓存目录。"));
        QCOMPARE(QFileInfo::exists(updates + "/1.0.24-149/Shiyuan-1.0.24-149-x64-setup.exe"), downloaded);
    }

    void aStuckCheckEndsAtItsDeadline()
    {
        // A byte every 200 ms never trips the idle timeout.
        server->routes.insert(manifestPath, Route{200, signedManifest(), {}, 200});
        startUpdater();
        updater->setCheckDeadline(300);
        BoxWatcher boxes;
        // The click below must find the check still running, so the test waits until its request
        // has arrived.
        QTRY_VERIFY(server->requested.size() == 1);
        // Drops earlier notices, so the list compared below holds only what the click announced.
        platform::clearAccessibleNotices();
        // The user's click joins the running check and says so at once.
        updater->check(true);
        QCOMPARE(window->statusBar()->currentMessage(), QString("正在检查更新…"));
        QCOMPARE(platform::announcedTexts(), std::vector<QString>{"正在检查更新…"});
        // The automatic check alone would end in silence; the box comes because a user's click
        // joined it.
        QTRY_COMPARE_WITH_TIMEOUT(boxes.seen.size(), 1, 10000);
        QCOMPARE(boxes.seen.first().title, QString("检查更新"));
        QCOMPARE(boxes.seen.first().text, QString("暂时无法检查更新，请稍后重试。"));
        QVERIFY(!updater->isChecking());
        QCOMPARE(window->statusBar()->currentMessage(), QString());

        // Signed in, the account request may hang as well: the deadline
        // ends that check too, and its late answer requests nothing.
        account->session = true;
        // The request stays unanswered until the test calls pendingAnswer() after the deadline.
        account->answerAtOnce = false;
        const qsizetype before = server->requested.size();
        updater->check(true);
        QTRY_COMPARE_WITH_TIMEOUT(boxes.seen.size(), 2, 10000);
        QCOMPARE(boxes.seen.last().text, QString("暂时无法检查更新，请稍后重试。"));
        QVERIFY(!updater->isChecking());
        account->pendingAnswer();
        QTest::qWait(100);
        // Unchanged since before the check: the manifest is not fetched while the account is still
        // to answer, nor when its answer comes too late.
        QCOMPARE(server->requested.size(), before);
    }

    void theDialogReadsAndFitsLikeTheOthers()
    {
        startUpdater();
        // Values are copied out here, as the dialog and its document do not outlast
        // downloadThen().
        QFont font;
        QList<QTextBlockFormat> blocks;
        QSize size;
        QSize available;
        downloadThen([&](QDialog* dialog) {
            auto* log = dialog->findChild<QTextEdit*>("desktopUpdateLog");
            font = log->font();
            for (QTextBlock block = log->document()->begin(); block.isValid(); block = block.next())
                blocks.append(block.blockFormat());
            size = dialog->size();
            available = dialog->screen()->availableGeometry().size();
            dialog->reject();
        });
        // The reading-text style: 12 pt, loose lines; the blank line after
        // the version ("版本 …", "", "a", "b") becomes space above the notes.
        QCOMPARE(font.pointSize(), 12);
        QCOMPARE(blocks.size(), 3);
        // One loose line plus 6: with a line spacing of 20 the gap is 20 * 1.4 + 6 = 34. Only the
        // second block, the first note, gets it.
        const qreal gap = QFontMetricsF(font).lineSpacing() * 1.4 + 6;
        const QList<qreal> topMargins{0, gap, 0};
        for (int i = 0; i < blocks.size(); ++i) {
            QCOMPARE(blocks.at(i).lineHeightType(), int(QTextBlockFormat::ProportionalHeight));
            QCOMPARE(blocks.at(i).lineHeight(), 140.0);
            QCOMPARE(blocks.at(i).topMargin(), topMargins.at(i));
        }
        // Sized to the screen like the other dialogs (a small screen is one
        // of this test's runs).
        QCOMPARE(size, QSize(560, 390).boundedTo(available - QSize(16, 64)));
    }

    void aWindowThatRefusesToCloseStartsNoLauncher()
    {
        auto refusing = std::make_unique<RefusingWindow>();
        // Ownership moves to the updater's window in the next line; this pointer stays valid until
        // cleanup().
        const RefusingWindow* asked = refusing.get();
        startUpdater(std::move(refusing));
        BoxWatcher boxes;
        downloadThen([](QDialog* dialog) { dialogButton(dialog, "下载并安装")->click(); });
        // The hand-off asks the window to close first, and goes no further when it refuses.
        QTRY_VERIFY_WITH_TIMEOUT(asked->refused > 0, 20000);
        QVERIFY(!QFileInfo::exists(releaseFolder() + "/launched.txt"));
        // The launcher is already in place when the window is asked, so the missing launched.txt
        // shows that it was not run, not that it was not ready.
        QVERIFY(QFileInfo::exists(releaseFolder() + "/" + platform::updateLauncherFileName));
        QVERIFY(!quitCalled);
        QVERIFY(window->isVisible());
        QVERIFY(boxes.seen.isEmpty());
    }

    // A long read or save holds the window: the offer waits for its end and
    // comes then, and a download finished under a hold hands off after it.
    void anOfferAndItsHandOffWaitForAHold()
    {
        startUpdater();
        // The automatic check finds release 149; without account panels the offer waits.
        QTRY_VERIFY_WITH_TIMEOUT(updater->hasPendingRelease(), 10000);
        auto* presenter = updater->findChild<QTimer*>("updateOfferPresenter");
        QVERIFY(presenter != nullptr);
        // Counts the presenter's ticks, to prove below that it came round during the hold and
        // still kept the offer back.
        QSignalSpy presentings(presenter, &QTimer::timeout);
        auto hold = std::make_unique<WindowHold>();
        bool offered = false;
        bool offeredUnderHold = false;
        QTimer poll;
        QObject::connect(&poll, &QTimer::timeout, [&] {
            QDialog* dialog = updateDialog();
            if (!dialog || offered)
                return;
            offered = true;
            // Read before the new hold is taken in the next line, or it would be true whatever
            // happened.
            offeredUnderHold = WindowHold::held();
            // Taken before the click, so the whole download runs and ends under this second hold.
            hold = std::make_unique<WindowHold>();
            dialogButton(dialog, "下载并安装")->click();
        });
        poll.start(10);

        updater->check(true);
        QVERIFY2(!offered, "the offer came while the hold stood");
        QTRY_VERIFY_WITH_TIMEOUT(presentings.count() >= 1, 10000);
        QVERIFY(!offered && updater->hasPendingRelease());

        hold.reset();
        // The dialog closing means that the download is done; what follows is checked while the
        // second hold still stands.
        QTRY_VERIFY_WITH_TIMEOUT(offered && !updateDialog(), 20000);
        QVERIFY(!offeredUnderHold);
        QVERIFY(WindowHold::held());
        QVERIFY(QFileInfo::exists(releaseFolder() + "/" + platform::updateLauncherFileName));
        QVERIFY2(!quitCalled && window->isVisible(), "the window closed for the installer while the hold stood");
        // Everything up to the start of the launcher has happened, and only that step waits for
        // the hold.
        QVERIFY(!QFileInfo::exists(releaseFolder() + "/launched.txt"));

        hold.reset();
        QTRY_VERIFY_WITH_TIMEOUT(quitCalled, 10000);
        QVERIFY(!window->isVisible());
        QTRY_VERIFY_WITH_TIMEOUT(lines(releaseFolder() + "/launched.txt").size() == 6, 10000);
    }

    void theAccountChoosesTheChannel()
    {
        // An internal build needs only a higher build number.
        const QJsonObject internal = manifestOfVersion("1.0.23", "internal");
        server->routes.insert(internalManifestPath, Route{200, signedManifest(internal), {}, 0});
        // Set before startUpdater(), because the automatic check already asks the account for its
        // channel.
        account->session = true;
        account->replyBody = QJsonObject{{"internalUpdatesEnabled", true}};
        startUpdater();
        QTRY_VERIFY_WITH_TIMEOUT(server->requested.contains(internalManifestPath), 5000);
        QTRY_VERIFY(updater->hasPendingRelease()); // automatic: waits for the account panels

        // A failed account request falls back to the official channel.
        account->replyCode = "NETWORK";
        account->change();
        // Checked without waiting: the change of account drops the found release at once, before
        // the new check has an answer.
        QVERIFY(!updater->hasPendingRelease());
        // Exactly one, so the earlier check on the internal channel did not ask for the official
        // manifest as well.
        QTRY_VERIFY_WITH_TIMEOUT(server->requested.count(manifestPath) == 1, 5000);

        // Signing out while the account request is in flight: its late answer
        // requests nothing.
        account->answerAtOnce = false;
        // The running check must end first, or the next call would only join it and ask the
        // account nothing new.
        QTRY_VERIFY(!updater->isChecking());
        const qsizetype before = server->requested.size();
        updater->check(false);
        account->session = false;
        account->change();
        // The reply code is still NETWORK, which led to the official channel above. If this answer
        // were taken as current, another request would reach the server.
        account->pendingAnswer();
        QTest::qWait(100);
        QCOMPARE(server->requested.size(), before);
    }

    void checksRunOverVerifiedTls()
    {
        QTemporaryDir keys;
        QProcess openssl;
        openssl.setWorkingDirectory(keys.path());
        // Makes a self-signed certificate valid for one day, with the openssl program found on the
        // path. It names the IP address as an alternative name, because the client checks the
        // certificate against the address it connects to.
        openssl.start("openssl", {"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                                  "-nodes", "-keyout", "key.pem", "-out", "cert.pem", "-days", "1", "-subj",
                                  "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1"});
        QVERIFY(openssl.waitForFinished(30000) && openssl.exitCode() == 0);
        QFile certFile(keys.filePath("cert.pem"));
        QFile keyFile(keys.filePath("key.pem"));
        QVERIFY(certFile.open(QIODevice::ReadOnly) && keyFile.open(QIODevice::ReadOnly));
        const QSslCertificate certificate(certFile.readAll());
        auto tls = std::make_unique<QSslServer>();
        QSslConfiguration serverConfiguration = QSslConfiguration::defaultConfiguration();
        serverConfiguration.setLocalCertificate(certificate);
        serverConfiguration.setPrivateKey(QSslKey(keyFile.readAll(), QSsl::Ec));
        tls->setSslConfiguration(serverConfiguration);
        server = std::make_unique<LoopbackServer>(std::move(tls));
        // A 404 has its own message, so the test can tell an answer that came through TLS from a
        // failed handshake.
        server->routes.insert(manifestPath, Route{404, "", {}, 0});
        manager = std::make_unique<RoutingManager>(server->port(), true);
        startUpdater();
        BoxWatcher boxes;
        // The automatic check has to be over, so that the user's check below makes a connection of
        // its own.
        QTRY_VERIFY(!updater->isChecking());

        // Not trusted: the handshake fails and nothing is ignored.
        updater->check(true);
        QTRY_COMPARE_WITH_TIMEOUT(boxes.seen.size(), 1, 10000);
        QCOMPARE(boxes.seen.at(0).text, QString("暂时无法检查更新，请稍后重试。"));

        const QSslConfiguration original = QSslConfiguration::defaultConfiguration();
        QSslConfiguration trusting = original;
        trusting.addCaCertificate(certificate);
        // Applies to the whole process, so the original is put back as soon as the second box has
        // been seen.
        QSslConfiguration::setDefaultConfiguration(trusting);
        // Drops kept connections, so the next check makes a new handshake under the changed trust.
        manager->clearConnectionCache();
        updater->check(true);
        QTRY_COMPARE_WITH_TIMEOUT(boxes.seen.size(), 2, 10000);
        QSslConfiguration::setDefaultConfiguration(original);
        QCOMPARE(boxes.seen.at(1).text, QString("当前渠道暂未发布更新。"));
    }
};

SHIYUAN_TEST(DesktopUpdaterTest)
#include "DesktopUpdaterTest.moc"
