// A box that arrives by a timer or a late reply while other work of the program is up (an import's
// or an export's progress, the casting window) comes in front of it with the keyboard: Escape,
// typed on the keyboard, closes it, and the work then finishes. CTest runs this once more under a
// window manager, which stacks and focuses the windows as a desktop does.
#include "account/AccountApi.h"

#include "accountview/AccountPanels.h"
#include "accountview/Announcements.h"
#include "app/DesktopUpdater.h"
#include "app/controller/AccountApp.h"
#include "backup/PortableBackup.h"
#include "backup/PortableExport.h"
#include "casting/NewWindow.h"
#include "chartview/WindowHold.h"
#include "engine/ChartEngine.h"
#include "store/CipherDriver.h"
#include "store/Store.h"
#include "support/ModalAnswers.h"
#include "support/TestRegistry.h"
#include "support/WindowTest.h"

#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QJsonArray>
#include <QLineEdit>
#include <QPointer>
#include <QProcess>
#include <QProgressDialog>
#include <QPushButton>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <functional>
#include <memory>
#include <optional>

using namespace accounttest;
using shiyuan::test::findNamed;
using shiyuan::test::ModalAnswers;
using shiyuan::test::whenModal;

namespace {

// What became of the box: whether it was the active window with the keyboard, and whether Escape
// closed it.
struct BoxSeen {
    bool opened = false;
    bool active = false;
    bool closed = false;
    QString activeInstead;
};

bool hasKeyboard(const QWidget* box)
{
    const QWidget* focus = QApplication::focusWidget();
    return QApplication::activeWindow() == box && focus != nullptr && (focus == box || box->isAncestorOf(focus));
}

// Escape as the keyboard types it: under a window manager through the X server, to the window the
// desktop gave the keyboard.
void typeEscape()
{
    if (QGuiApplication::platformName() == QLatin1String("xcb")) {
        QProcess::execute(QStringLiteral("xdotool"), {QStringLiteral("key"), QStringLiteral("Escape")});
        return;
    }
    if (QWidget* focus = QApplication::focusWidget()) {
        QTest::keyClick(focus, Qt::Key_Escape);
    }
}

// With SHIYUAN_SCREEN_PICTURES=<folder> under an X server, the screen as it is now goes there as
// <name>.png, read from the X server as the walks' pictures are.
void pictureScreen(const QString& name)
{
    const QString folder = qEnvironmentVariable("SHIYUAN_SCREEN_PICTURES");
    if (folder.isEmpty() || QGuiApplication::platformName() != QLatin1String("xcb")) {
        return;
    }
    QString file = name;
    file.replace(QRegularExpression(QStringLiteral("[^A-Za-z0-9]+")), QStringLiteral("-"));
    QProcess::execute(QStringLiteral("python3"),
                      {QStringLiteral("-c"),
                       QStringLiteral("import sys; sys.path.insert(0, sys.argv[1]); import picture; picture.save(sys.argv[2])"),
                       QStringLiteral(SHIYUAN_WALK_DIR), folder + QLatin1Char('/') + file + QStringLiteral(".png")});
}

// Watches for the next modal window titled `title`; once it shows, waits for it to take the
// keyboard, types Escape and notes whether it closed. A box that stayed open is closed, so that the
// work goes on.
void watchBox(const QString& title, BoxSeen& seen)
{
    auto* poll = new QTimer(qApp);
    QObject::connect(poll, &QTimer::timeout, poll, [poll, title, &seen] {
        QWidget* found = nullptr;
        for (QWidget* top : QApplication::topLevelWidgets()) {
            if (top->isVisible() && top->isModal() && top->windowTitle() == title) {
                found = top;
            }
        }
        if (found == nullptr) {
            return;
        }
        poll->stop();
        poll->deleteLater();
        const QPointer<QWidget> box(found);
        seen.opened = true;
        seen.active = QTest::qWaitFor([&box] { return box.isNull() || hasKeyboard(box); }, 20000) && !box.isNull();
        pictureScreen(QString::fromLatin1(QTest::currentDataTag()));
        if (!seen.active && QApplication::activeWindow() != nullptr) {
            seen.activeInstead = QApplication::activeWindow()->windowTitle();
        }
        typeEscape();
        seen.closed = QTest::qWaitFor([&box] { return box.isNull() || !box->isVisible(); }, 20000);
        if (!box.isNull() && box->isVisible()) {
            static_cast<QDialog*>(box.data())->reject();
        }
    });
    poll->start(10);
}

QJsonObject notice()
{
    return {{"id", "3c9d2e71-5b4a-4f6e-8a1b-2c3d4e5f6a7b"},
            {"title", "服务说明"},
            {"paragraphs", QJsonArray{QJsonObject{{"text", "同步服务维护"}, {"style", "plain"}}}},
            {"signature", "蓍苑团队"},
            {"displayDate", "2024年5月1日"}};
}

// Runs `step` once, from the event loop, as soon as the backup work holds the program with its
// progress dialog made (shown or about to show itself).
void whenBackupWorks(QObject* context, const std::function<void()>& step)
{
    auto* poll = new QTimer(context);
    poll->setInterval(0);
    QObject::connect(poll, &QTimer::timeout, context, [poll, step] {
        for (QWidget* top : QApplication::topLevelWidgets()) {
            if (WindowHold::held() && qobject_cast<QProgressDialog*>(top) != nullptr
                && top->objectName() == QLatin1String("backupProgress")) {
                poll->stop();
                poll->deleteLater();
                step();
                return;
            }
        }
    });
    poll->start();
}

NewWindow* castingWindow()
{
    for (QWidget* top : QApplication::topLevelWidgets()) {
        if (auto* window = qobject_cast<NewWindow*>(top); window != nullptr && window->isVisible()) {
            return window;
        }
    }
    return nullptr;
}

struct Rig {
    QTemporaryDir dir;
    QString root = QDir(dir.path()).canonicalPath() + "/data";
    Loopback loopback;
    AccountApi server{loopback};
    std::shared_ptr<loopback::Exchange> heldUpdateCheck;
    std::unique_ptr<AccountApp> app;

    Rig()
    {
        // The update checks wait for the test's answer; everything else goes to the account server.
        loopback.handler = [this, api = loopback.handler](const loopback::Request& request,
                                                          const std::shared_ptr<loopback::Exchange>& exchange) {
            if (request.target.startsWith("/update/")) {
                heldUpdateCheck = exchange;
                return;
            }
            api(request, exchange);
        };
        app = std::make_unique<AccountApp>(root, nullptr, loopback.manager.get());
        app->start();
        Announcements::Timing quiet;
        quiet.presentWindowMs = -1;
        app->announcementFeed().setTiming(quiet);
        activate(app->window());
    }

    static void activate(QWidget* window)
    {
        window->activateWindow();
        (void)QTest::qWaitForWindowActive(window, 20000);
    }

    void signIn()
    {
        whenModal(
                [](QWidget* dialog) {
                    auto* phone = findNamed<QLineEdit>(dialog, "accountPhone");
                    QTest::keyClicks(phone, "13800138000");
                    findNamed<QPushButton>(dialog, "sendLoginCode")->click();
                    auto* code = findNamed<QLineEdit>(dialog, "accountCode");
                    (void)QTest::qWaitFor([dialog] {
                        return findNamed<QPushButton>(dialog, "sendLoginCode")->text().endsWith("秒后重发");
                    }, 20000);
                    QTest::keyClicks(code, "123456");
                    QTest::keyClick(code, Qt::Key_Return);
                },
                20000);
        findNamed<QPushButton>(app->window(), "accountStatus")->click();
    }
};

} // namespace

class LateBoxTest : public QObject {
    Q_OBJECT

private:
    QTemporaryDir settings;

private slots:
    void initTestCase()
    {
        Q_INIT_RESOURCE(shiyuan);
        store::registerWorkspaceDrivers();
        QVERIFY(settings.isValid());
        useTestHost(settings.path());
    }

    void cleanup() { shiyuan::test::closeAllWindows(); }

    void aLateBoxComesInFrontOfTheWork_data()
    {
        QTest::addColumn<QString>("box");
        QTest::addColumn<QString>("work");
        for (const char* box : {"update check failed", "announcement", "sync message"}) {
            for (const char* work : {"import", "export", "casting window"}) {
                QTest::addRow("%s over the %s", box, work) << QString::fromLatin1(box) << QString::fromLatin1(work);
            }
        }
    }

    void aLateBoxComesInFrontOfTheWork()
    {
        QFETCH(QString, box);
        QFETCH(QString, work);
        Rig rig;
        QWidget* window = rig.app->window();
        const QString title = box == "update check failed" ? "检查更新" : box == "announcement" ? "公告" : "无法恢复云同步";
        if (box == "sync message") {
            // The sync settings turn unreadable while signed in: resuming after the session is read
            // again fails, and says so.
            rig.signIn();
            QTRY_VERIFY_WITH_TIMEOUT(rig.app->syncRuntime() != nullptr, 20000);
            window = rig.app->window();
            Rig::activate(window);
            rig.app->currentStore()->execute("INSERT OR REPLACE INTO metadata(key,value) "
                                             "VALUES('sync.runtime','{\"version\":1,\"accountId\":\"x\"}')");
        }
        Store& store = *rig.app->currentStore();
        const QString folder = store.addFolder("家宅");
        store.addRecord(QJsonObject{{"folder", folder}, {"question", "问宅"},
                                    {"snapshot", engine::computeChart(QJsonObject{
                                                         {"time", "2024-01-01T12:00:00"},
                                                         {"lines", QJsonArray{7, 7, 8, 8, 9, 6}}})}},
                        QString(), QString(), false, QString());
        QTemporaryDir files;
        const QString backup = files.filePath("library.syq");
        exportPortable(store)->write(backup);

        BoxSeen seen;
        const auto openBox = [&] {
            watchBox(title, seen);
            if (box == "update check failed") {
                // A check under way (the automatic one) is joined; else a new one is asked.
                if (!rig.app->desktopUpdater().isChecking()) {
                    rig.heldUpdateCheck.reset();
                }
                rig.app->desktopUpdater().check(true);
                (void)QTest::qWaitFor([&rig] { return rig.heldUpdateCheck != nullptr; }, 20000);
                rig.heldUpdateCheck->respond(500, "{}");
            } else if (box == "announcement") {
                rig.app->announcementFeed().present(notice(), rig.app->window());
            } else {
                rig.app->accountService().restoreSession();
            }
            // In the work's wait, until the box has come and gone.
            (void)QTest::qWaitFor([&seen] { return seen.closed || (seen.opened && !seen.active); }, 60000);
            (void)QTest::qWaitFor([&seen] { return seen.closed; }, 30000);
        };

        std::optional<ModalAnswers> answers;
        bool openedInWork = false;
        if (work == "casting window") {
            findNamed<QPushButton>(window, "folderHomeNewChart")->click();
            QTRY_VERIFY(castingWindow() != nullptr);
            NewWindow* casting = castingWindow();
            Rig::activate(casting);
            QTimer::singleShot(0, casting, [&] {
                openedInWork = QApplication::activeWindow() == casting;
                openBox();
            });
            QTRY_VERIFY_WITH_TIMEOUT(seen.closed || (seen.opened && !seen.active), 60000);
            QTRY_VERIFY(seen.closed);
            // The casting window has the keyboard again and goes on. Handing the keyboard back to
            // the window under a closed box is the window manager's part, so it is checked only
            // on the X server.
            if (QGuiApplication::platformName() == QLatin1String("xcb")) {
                QTRY_COMPARE(QApplication::activeWindow(), static_cast<QWidget*>(casting));
            }
            QVERIFY(castingWindow() == casting);
        } else {
            answers.emplace(work == "import" ? backup : files.filePath("out.syq"));
            whenBackupWorks(window, [&] {
                openedInWork = true;
                answers.reset();
                openBox();
                answers.emplace(work == "import" ? backup : files.filePath("out.syq"));
            });
            findNamed<QAction>(window, work == "import" ? "importBackup" : "exportBackup")->trigger();
            QTRY_VERIFY(!WindowHold::held());
            // The work has finished and said so.
            QTRY_VERIFY_WITH_TIMEOUT(answers->titles().contains(work == "import" ? "导入完成" : "备份完成"), 20000);
        }
        QVERIFY2(openedInWork, "the box did not open during the work");
        QVERIFY2(seen.opened, "no box opened");
        QVERIFY2(seen.active, qPrintable("the box did not get the keyboard; the active window was: " + seen.activeInstead));
        QVERIFY2(seen.closed, "Escape did not close the box");
    }
};

SHIYUAN_TEST(LateBoxTest)
#include "LateBoxTest.moc"
