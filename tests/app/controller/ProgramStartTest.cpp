#include "app/controller/AccountApp.h"
#include "app/controller/ProgramStart.h"
#include "app/UpdateFixtures.h"
#include "app/controller/SoundBoard.h"
#include "chartview/LateBox.h"
#include "engine/ChartEngine.h"
#include "mainwindow/MainWindow.h"
#include "store/CipherDriver.h"
#include "store/Store.h"
#include "support/LoopbackService.h"
#include "support/TestRegistry.h"
#include "support/WindowTest.h"

#include <QAction>
#include <QDialog>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFontInfo>
#include <QResource>
#include <QJsonArray>
#include <QJsonDocument>
#include <QListWidget>
#include <QLockFile>
#include <QProgressDialog>
#include <QPushButton>
#include <QRegularExpression>
#include <QSettings>
#include <QSignalSpy>
#include <QSoundEffect>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTest>
#include <QTextEdit>
#include <QThread>
#include <QTimer>
#include <QUrl>

#include <atomic>
#include <functional>

using shiyuan::test::findNamed;

namespace {

QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void writeFile(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
}

// Runs statements on a plain database file of the test's own.
QVariant sqlite(const QString& path, const QStringList& statements)
{
    QVariant last;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("side"));
        db.setDatabaseName(path);
        if (db.open()) {
            for (const QString& statement : statements) {
                QSqlQuery query(db);
                query.exec(statement);
                if (query.next()) {
                    last = query.value(0);
                }
            }
        }
        db.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("side"));
    return last;
}

// Runs the program in this process with the arguments; while its event loop
// runs, during is called once the first top-level window of that class shows.
// A run that does not end within 30 s is stopped. With a network manager of
// the test's own the run talks through it, to the service its settings name.
int runWith(const QStringList& arguments, const std::function<void(QWidget*)>& during = {},
            QNetworkAccessManager* network = nullptr)
{
    QTimer watch;
    QTimer stop;
    stop.setSingleShot(true);
    QObject::connect(&stop, &QTimer::timeout, [] { QCoreApplication::exit(99); });
    stop.start(30000);
    if (during) {
        QObject::connect(&watch, &QTimer::timeout, [&watch, &during] {
            const QWidgetList windows = QApplication::topLevelWidgets();
            for (QWidget* window : windows) {
                if (window->isVisible() && qobject_cast<QMainWindow*>(window) != nullptr) {
                    watch.stop();
                    during(window);
                    return;
                }
            }
        });
        watch.start(20);
    }
    if (network == nullptr) {
        shiyuan::test::pointIsolatedRunAtLoopback(arguments);
    }
    QStringList all = {QStringLiteral("Shiyuan")};
    all += arguments;
    const int code = app::runProgram(*qApp, all, network);
    QApplication::setQuitOnLastWindowClosed(true);
    return code;
}

// What the first window of a run over the data root showed: its class, the
// library's rows and the message boxes that came within wait ms (answered).
struct FirstWindow {
    int code = 0;
    QString windowClass;
    QStringList rows;
    std::vector<shiyuan::test::SeenBox> boxes;
};

FirstWindow runOnce(const QString& root, int wait)
{
    FirstWindow seen;
    seen.code = runWith({"--data-dir", root}, [&](QWidget* window) {
        shiyuan::test::MessageBoxCatcher catcher;
        seen.windowClass = QString::fromLatin1(window->metaObject()->className());
        if (auto* list = findNamed<QListWidget>(window, "browser")) {
            for (int row = 0; row < list->count(); ++row) {
                seen.rows << list->item(row)->text();
            }
        }
        catcher.waitForBoxes(1, wait);
        seen.boxes = catcher.seen();
        window->close();
    });
    return seen;
}

// A folder and a note whose case is gone (written with the foreign keys off): the next start
// repairs the library.
void addAnOrphanNote(const QString& root)
{
    {
        Store store(root, nullptr, QByteArray());
        store.addFolder(QStringLiteral("旧卦例"));
    }
    sqlite(root + "/workspace.sqlite",
            {"PRAGMA foreign_keys=OFF",
                    "INSERT INTO notes VALUES('0a0b8c1e-5d7a-4c3b-9e1f-0a2b3c4d5e60','1a0b8c1e-5d7a-4c3b-9e1f-0a2b3c4d5e60','批注','2024-01-01T00:00:00.000Z','2024-01-01T00:00:00.000Z')"});
}

} // namespace

// The program's run, in this process: start-up, the first window, failures
// and shutdown.
class ProgramStartTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        Q_INIT_RESOURCE(shiyuan);
        store::registerWorkspaceDrivers();
    }

    void cleanup() { shiyuan::test::closeAllWindows(); }

    void freshStartOpensTheGuestWorkspace()
    {
        QTemporaryDir dir;
        const QString root = dir.path() + "/data";
        QString settingsFile;
        QString family;
        QString windowClass;
        QStringList found;
        const int code = runWith({"--data-dir", root}, [&](QWidget* window) {
            windowClass = QString::fromLatin1(window->metaObject()->className());
            settingsFile = QSettings().fileName();
            family = QApplication::font().family() + " " + QString::number(QApplication::font().pointSize()) + " "
                + QFontInfo(QApplication::font()).family();
            for (const char* name : {"mainNavigation", "browser", "recordContent", "accountStatus"}) {
                if (findNamed(window, QString::fromLatin1(name)) != nullptr) {
                    found << QString::fromLatin1(name);
                }
            }
            shiyuan::test::savePicture(window, "first-window");
            window->close();
        });
        QCOMPARE(code, 0);
        QCOMPARE(windowClass, QStringLiteral("MainWindow"));
        QCOMPARE(found.size(), 4);
        QCOMPARE(settingsFile, root + "/settings/vemu/Shiyuan.ini");
        // The application font's family is answered by the embedded interface font.
        QCOMPARE(family, QStringLiteral("Microsoft YaHei UI 11 WenQuanYi Micro Hei"));
        const QResource font(QStringLiteral(":/fonts/interface.ttc"));
        QVERIFY(font.isValid() && font.compressionAlgorithm() == QResource::NoCompression);
        QCOMPARE(sqlite(root + "/workspace.sqlite", {"PRAGMA user_version"}).toInt(), 5);
        QCOMPARE(sqlite(root + "/workspace.sqlite", {"PRAGMA application_id"}).toLongLong(), 1398359106LL);
        const QJsonObject control = QJsonDocument::fromJson(readFile(root + "/account-control.json")).object();
        QCOMPARE(control.value("active").toString(), QStringLiteral("guest"));
        // Everything is closed again: the next run opens the same data.
        QCOMPARE(runWith({"--data-dir", root}, [](QWidget* window) { window->close(); }), 0);
    }

    void startUpFailuresEndTheRun_data()
    {
        QTest::addColumn<bool>("holdLock");
        QTest::addColumn<QByteArray>("control");
        QTest::addColumn<QString>("message");
        QTest::newRow("account file of another version") << false << QByteArray(R"({"version":2})")
                                                         << "账号资料状态无法读取，原资料已保留。";
        QTest::newRow("account data held elsewhere") << true << QByteArray() << "账号资料已在另一个蓍苑窗口中打开。";
    }

    void startUpFailuresEndTheRun()
    {
        QFETCH(bool, holdLock);
        QFETCH(QByteArray, control);
        QFETCH(QString, message);
        QTemporaryDir dir;
        const QString root = dir.path() + "/data";
        QDir().mkpath(root);
        if (!control.isEmpty()) {
            writeFile(root + "/account-control.json", control);
        }
        QLockFile other(root + "/account-control.lock");
        if (holdLock) {
            QVERIFY(other.tryLock(0));
        }
        shiyuan::test::MessageBoxCatcher boxes;
        QCOMPARE(runWith({"--data-dir", root}), 1);
        QCOMPARE(boxes.seen().size(), std::size_t(1));
        QCOMPARE(boxes.seen().front().title, QStringLiteral("蓍苑无法启动"));
        QCOMPARE(boxes.seen().front().text, message);
        QCOMPARE(boxes.seen().front().icon, QMessageBox::Critical);
        if (!control.isEmpty()) {
            QCOMPARE(readFile(root + "/account-control.json"), control);
        }
        QVERIFY(!QFile::exists(root + "/workspace.sqlite"));
    }

    void unopenableWorkspaceShowsTheErrorWindowUntilRetried()
    {
        QTemporaryDir dir;
        const QString root = dir.path() + "/data";
        QDir().mkpath(root);
        const QString workspace = root + "/workspace.sqlite";
        sqlite(workspace, {"PRAGMA application_id=1398359106", "PRAGMA user_version=6", "CREATE TABLE later(x)"});
        QString title;
        QString text;
        QString textName;
        QString windowClass;
        int versionMeanwhile = 0;
        const int code = runWith({"--data-dir", root}, [&](QWidget* window) {
            title = window->windowTitle();
            windowClass = QString::fromLatin1(window->metaObject()->className());
            auto* view = window->findChild<QTextEdit*>();
            text = view->toPlainText();
            textName = view->accessibleName();
            QTRY_COMPARE(QApplication::focusWidget(), view);
            // The account button sits in the strip above the text, whole.
            auto* account = findNamed<QWidget>(window, "accountStatus");
            QVERIFY(account != nullptr && account->isVisible());
            const int textTop = view->mapTo(window, QPoint(0, 0)).y();
            QTRY_VERIFY2(account->y() >= 0 && account->geometry().bottom() < textTop,
                         qPrintable(QStringLiteral("button %1..%2, text from %3")
                                        .arg(account->y()).arg(account->geometry().bottom()).arg(textTop)));
            versionMeanwhile = sqlite(workspace, {"PRAGMA user_version"}).toInt();
            shiyuan::test::savePicture(window, "start-up-error");
            QFile::remove(workspace);
            QFile::remove(workspace + "-wal");
            QFile::remove(workspace + "-shm");
            QPushButton* retry = nullptr;
            for (QPushButton* button : window->findChildren<QPushButton*>()) {
                if (button->text() == QStringLiteral("重试")) {
                    retry = button;
                }
            }
            QVERIFY(retry != nullptr);
            QTest::mouseClick(retry, Qt::LeftButton);
            // The retry opens the main window in its place; closing it ends the run.
            QWidget* main = shiyuan::test::waitForWindow(
                [](QWidget* w) { return qobject_cast<MainWindow*>(w) != nullptr; });
            QVERIFY(main != nullptr);
            main->close();
        });
        QCOMPARE(code, 0);
        QCOMPARE(title, QStringLiteral("蓍苑"));
        QCOMPARE(windowClass, QStringLiteral("QMainWindow"));
        QCOMPARE(textName, QStringLiteral("本机资料"));
        QCOMPARE(text, QStringLiteral("资料库版本不支持，请使用对应版本的软件"));
        QCOMPARE(versionMeanwhile, 6);
        QCOMPARE(sqlite(workspace, {"PRAGMA user_version"}).toInt(), 5);
    }

    // One damaged row never keeps the library closed. A draft is scratch: one
    // that no longer reads (here a question too large for the reader) or has
    // no id is taken out after a safety copy, and the user is told once. A
    // folder whose own data no longer reads is listed all the same. A note
    // whose case is gone gets a case again in a folder made for it. (In a
    // guest's library sync rows are bookkeeping of nothing: they go.) The
    // repair's copy stays until its notice has been shown, and 30 days after.
    void aDamagedRowNeverKeepsTheLibraryClosed_data()
    {
        QTest::addColumn<QStringList>("damage");
        QTest::addColumn<QString>("notice");  // what the user is told once; empty for nothing
        QTest::addColumn<QString>("copies");  // the safety copy's name pattern under "backups"; empty for none
        QTest::addColumn<int>("setAside");    // how many of the rows written go
        QTest::addColumn<QStringList>("folders");
        const QStringList folders{"旧卦例", "新卦例"};
        // The repair's notice ends by saying where its copy is and for how long.
        const QString copyKept = QStringLiteral("\n处理前的资料副本保存在资料目录的“backups”文件夹中，自本提示显示起保留 30 天。");
        const QString repairCopy = QStringLiteral("before-repair-*.sqlite");
        const QString drafts = QStringLiteral("上次未完成的排盘草稿已损坏，无法恢复，已将其移出。卦例与分类没有受到影响；"
                                              "移出前的资料副本保存在资料目录的“backups”文件夹中。");
        QTest::newRow("a draft beyond the reader")
                << QStringList{R"(INSERT INTO drafts(id,folder,payload) VALUES('current',NULL,'{"id":"current","question":1e999}'))"}
                << drafts << "before-single-draft-*.sqlite" << 1 << folders;
        QTest::newRow("two drafts, the last without its id")
                << QStringList{R"(INSERT INTO drafts(id,folder,payload) VALUES('first',NULL,'{"id":"first","question":"一"}'))",
                           R"(INSERT INTO drafts(id,folder,payload) VALUES('second',NULL,'{"question":"二"}'))"}
                << drafts << "before-single-draft-*.sqlite" << 1 << folders;
        QTest::newRow("a folder beyond the reader")
                << QStringList{R"(UPDATE folders SET payload=json_set(payload,'$.note',json('1e999')) WHERE name='旧卦例')"}
                << QString() << QString() << 0 << folders;
        QTest::newRow("a note whose case is gone, and a damaged sync row")
                << QStringList{"PRAGMA foreign_keys=OFF",
                           "INSERT INTO notes VALUES('0a0b8c1e-5d7a-4c3b-9e1f-0a2b3c4d5e60','1a0b8c1e-5d7a-4c3b-9e1f-0a2b3c4d5e60','批注','2024-01-01T00:00:00.000Z','2024-01-01T00:00:00.000Z')",
                           "INSERT INTO metadata VALUES('sync.outbox.zeduza.0000000000000001','{}')"}
                << QStringLiteral("资料中有无法通过检查的内容，已作如下处理，其余资料照常打开：\n"
                                  "· 1 条批注（所属卦例已不存在）已保留，在分类“找回的卦例”中为其新建了 1 条卦例\n"
                                  "· 已删除 1 条同步记录（不影响本机资料）") + copyKept
                << repairCopy << 1 << QStringList{"旧卦例", "新卦例", "找回的卦例"};
        // A note whose time gives no chart gets its case all the same.
        const QString rebuilt = QStringLiteral("资料中有无法通过检查的内容，已作如下处理，其余资料照常打开：\n"
                                               "· 1 条批注（所属卦例已不存在）已保留，在分类“找回的卦例”中为其新建了 1 条卦例");
        QTest::newRow("a note dated 9999-12-31 whose case is gone")
                << QStringList{"PRAGMA foreign_keys=OFF",
                           "INSERT INTO notes VALUES('0a0b8c1e-5d7a-4c3b-9e1f-0a2b3c4d5e60','1a0b8c1e-5d7a-4c3b-9e1f-0a2b3c4d5e60','批注','9999-12-31T00:00:00.000Z','9999-12-31T00:00:00.000Z')"}
                << rebuilt + copyKept << repairCopy << 0 << QStringList{"旧卦例", "新卦例", "找回的卦例"};
        // A note whose case id a tool stored as bytes: bytes of text name the case, other bytes get a new id.
        QTest::newRow("a note whose case id is bytes of text")
                << QStringList{"PRAGMA foreign_keys=OFF",
                           "INSERT INTO notes VALUES('0a0b8c1e-5d7a-4c3b-9e1f-0a2b3c4d5e60',x'31613062386331652d356437612d346333622d396531662d306132623363346435653630','批注','2024-01-01T00:00:00.000Z',"
                           "'2024-01-01T00:00:00.000Z')"}
                << QString(rebuilt).replace("：\n", "：\n· 1 条批注中的编号被其他工具以字节存储，已按其文字读取（内容未变）\n")
                           + copyKept
                << repairCopy << 0 << QStringList{"旧卦例", "新卦例", "找回的卦例"};
        QTest::newRow("a note whose case id is bytes of no text")
                << QStringList{"PRAGMA foreign_keys=OFF",
                           "INSERT INTO notes VALUES('0a0b8c1e-5d7a-4c3b-9e1f-0a2b3c4d5e60',x'ff00fe','批注','2024-01-01T00:00:00.000Z',"
                           "'2024-01-01T00:00:00.000Z')"}
                << QString(rebuilt).replace("：\n", "：\n· 1 条批注所属卦例的编号无法读取，为其新建的卦例使用了新编号\n")
                           + copyKept
                << repairCopy << 0 << QStringList{"旧卦例", "新卦例", "找回的卦例"};
        // The settings row is written again with the members that read.
        QTest::newRow("a settings row cut short")
                << QStringList{R"(INSERT OR REPLACE INTO metadata VALUES('portable.settings','{"showNaJia":true,"x":'))"}
                << QStringLiteral("资料中有无法通过检查的内容，已作如下处理，其余资料照常打开：\n"
                                  "· 本机设置中无法读取的项已删除（按默认值）") + copyKept
                << repairCopy << 1 << folders;
    }

    void aDamagedRowNeverKeepsTheLibraryClosed()
    {
        QFETCH(QStringList, damage);
        QFETCH(QString, notice);
        QFETCH(QString, copies);
        QFETCH(int, setAside);
        QFETCH(QStringList, folders);
        QTemporaryDir dir;
        const QString root = dir.path() + "/data";
        QCOMPARE(runWith({"--data-dir", root}, [](QWidget* window) { window->close(); }), 0);
        {
            Store store(root, nullptr, QByteArray());
            store.addFolder(QStringLiteral("旧卦例"));
            store.addFolder(QStringLiteral("新卦例"));
        }
        const QString workspace = root + "/workspace.sqlite";
        const int drafts = damage.filter("INTO drafts").size();
        sqlite(workspace, damage);
        QCOMPARE(sqlite(workspace, {"SELECT COUNT(*) FROM drafts"}).toInt(), drafts);
        // The notice is posted before the window is seen here, so a run
        // without one has nothing to wait for.
        const FirstWindow first = runOnce(root, notice.isEmpty() ? 200 : 5000);
        QCOMPARE(first.code, 0);
        QCOMPARE(first.windowClass, QStringLiteral("MainWindow"));
        QCOMPARE(first.rows, folders);
        if (notice.isEmpty()) {
            QVERIFY(first.boxes.empty());
            return;
        }
        QCOMPARE(first.boxes.size(), std::size_t(1));
        QCOMPARE(first.boxes.front().title, QStringLiteral("提示"));
        // A name in quotes is joined so that the box never breaks it.
        QCOMPARE(first.boxes.front().text, keepQuotedWhole(notice));
        // What went is kept in the safety copy, where there is one.
        const QString count = QStringLiteral("SELECT (SELECT COUNT(*) FROM drafts)+(SELECT COUNT(*) FROM notes)+"
                                             "(SELECT COUNT(*) FROM metadata WHERE key LIKE 'sync.%' OR "
                                             "(key='portable.settings' AND NOT json_valid(value)))");
        const int written = damage.filter("INSERT").size();
        QCOMPARE(sqlite(workspace, {count}).toInt(), written - setAside);
        const QStringList kept = QDir(root + "/backups").entryList({copies.isEmpty() ? "*.sqlite" : copies}, QDir::Files);
        QCOMPARE(kept.size(), copies.isEmpty() ? 0 : 1);
        for (const QString& copy : kept) {
            QCOMPARE(sqlite(root + "/backups/" + copy, {count}).toInt(), written);
        }
        // Told once: the next start says nothing.
        const FirstWindow next = runOnce(root, 200);
        QCOMPARE(next.code, 0);
        QCOMPARE(next.windowClass, QStringLiteral("MainWindow"));
        QVERIFY(next.boxes.empty());
    }

    // What keeps the repair from making its safety copy (a registry of the backups folder that
    // does not read, or a "backups" that is a link) is renamed beside it and named; the repair
    // goes on and the library opens. Where a link led is not touched.
    void unreadableBookkeepingNeverKeepsTheLibraryClosed_data()
    {
        QTest::addColumn<QString>("damaged");  // what under the data folder is damaged
        QTest::addColumn<QString>("line");     // the notice's line naming it; "*" stands for the time
        QTest::newRow("temporary copies' registry not JSON")
                << "backups/.temporary-backups"
                << "“backups”文件夹中的临时备份登记无法读取，已改名为“.temporary-backups.damaged-*”（其中登记的副本不再自动清理）";
        QTest::newRow("temporary copies' registry a folder")
                << "backups/.temporary-backups/"
                << "“backups”文件夹中的临时备份登记无法读取，已改名为“.temporary-backups.damaged-*”（其中登记的副本不再自动清理）";
        QTest::newRow("user exports' registry not JSON")
                << "backups/.user-exports"
                << "“backups”文件夹中的用户备份登记无法读取，已改名为“.user-exports.damaged-*”（文件夹中的文件均未删除）";
        QTest::newRow("backups a link")
                << "backups"
                << "资料目录中的“backups”是一个链接，已改名为“backups.link-*”（链接指向的文件未动），"
                   "资料恢复副本改存在新建的“backups”文件夹中";
    }

    void unreadableBookkeepingNeverKeepsTheLibraryClosed()
    {
        QFETCH(QString, damaged);
        QFETCH(QString, line);
        QTemporaryDir dir;
        const QString root = dir.path() + "/data";
        QCOMPARE(runWith({"--data-dir", root}, [](QWidget* window) { window->close(); }), 0);
        addAnOrphanNote(root);
        const QString elsewhere = dir.path() + "/elsewhere";
        writeFile(elsewhere + "/mine.txt", "用户的文件");
        if (damaged == QLatin1String("backups")) {
            QVERIFY(QDir(root + "/backups").removeRecursively());
            QVERIFY(QFile::link(elsewhere, root + "/backups"));
        } else if (damaged.endsWith('/')) {
            QVERIFY(QDir().mkpath(root + "/" + damaged));
        } else {
            writeFile(root + "/" + damaged, "{");
        }
        const FirstWindow first = runOnce(root, 5000);
        QCOMPARE(first.code, 0);
        QCOMPARE(first.windowClass, QStringLiteral("MainWindow"));
        QCOMPARE(first.rows, (QStringList{"旧卦例", "找回的卦例"}));
        QCOMPARE(first.boxes.size(), std::size_t(1));
        // Quoted names carry invisible joiners that keep them on one line; the words are read without them.
        const QStringList lines = QString(first.boxes.front().text)
                                          .remove(QChar(0x2060))
                                          .replace(QChar(0x00A0), QChar(' '))
                                          .split('\n');
        QVERIFY2(lines.filter(QRegularExpression(QRegularExpression::wildcardToRegularExpression(
                                      "· " + line)))
                         .size() == 1,
                qPrintable(first.boxes.front().text));
        // The thing set aside is there under its new name, and the link's target as it was.
        const QString name = QFileInfo(damaged.chopped(damaged.endsWith('/') ? 1 : 0)).fileName();
        const QString parent = QFileInfo(root + "/" + damaged.chopped(damaged.endsWith('/') ? 1 : 0)).path();
        QCOMPARE(QDir(parent).entryList({name + ".*-*"}, QDir::AllEntries | QDir::Hidden | QDir::System).size(), 1);
        QCOMPARE(readFile(elsewhere + "/mine.txt"), QByteArray("用户的文件"));
        QCOMPARE(QDir(elsewhere).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), QStringList{"mine.txt"});
        QVERIFY(QFileInfo(root + "/backups").isDir() && !QFileInfo(root + "/backups").isSymLink());
        QCOMPARE(QDir(root + "/backups").entryList({"before-repair-*.sqlite"}, QDir::Files).size(), 1);
    }

    // What keeps the repair from making its safety copy never keeps the library closed: the
    // library opens as it is and the start says what is in the way and what frees it; once it is
    // freed, the next start repairs.
    void aRepairThatCannotCopyOpensTheLibraryAndSaysWhy_data()
    {
        QTest::addColumn<QString>("obstacle");
        QTest::addColumn<QString>("said");
        QTest::newRow("\"backups\" a file") << "file" << "但资料目录中的“backups”是一个文件，不是文件夹。";
        QTest::newRow("\"backups\" read-only") << "read-only" << "但资料目录中的“backups”文件夹不允许写入。";
    }

    void aRepairThatCannotCopyOpensTheLibraryAndSaysWhy()
    {
        QFETCH(QString, obstacle);
        QFETCH(QString, said);
        QTemporaryDir dir;
        const QString root = dir.path() + "/data";
        QCOMPARE(runWith({"--data-dir", root}, [](QWidget* window) { window->close(); }), 0);
        addAnOrphanNote(root);
        const QString backups = root + "/backups";
        QDir(backups).removeRecursively();
        if (obstacle == QLatin1String("file")) {
            writeFile(backups, "用户的文件");
        } else {
            QVERIFY(QDir().mkpath(backups));
            QVERIFY(QFile::setPermissions(backups, QFileDevice::ReadOwner | QFileDevice::ExeOwner));
        }
        const FirstWindow first = runOnce(root, 5000);
        QCOMPARE(first.code, 0);
        QCOMPARE(first.windowClass, QStringLiteral("MainWindow"));
        QCOMPARE(first.rows, QStringList{"旧卦例"});
        QCOMPARE(first.boxes.size(), std::size_t(1));
        const QString text = QString(first.boxes.front().text).remove(QChar(0x2060)).replace(QChar(0x00A0), QChar(' '));
        QVERIFY2(text.contains(said) && text.contains(QStringLiteral("下次启动时会自动处理")), qPrintable(text));
        // Told at every start until the way is free; then the repair runs.
        QCOMPARE(runOnce(root, 5000).boxes.size(), std::size_t(1));
        if (obstacle == QLatin1String("file")) {
            QVERIFY(QFile::remove(backups));
        } else {
            QVERIFY(QFile::setPermissions(backups, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
        }
        const FirstWindow freed = runOnce(root, 5000);
        QCOMPARE(freed.rows, (QStringList{"旧卦例", "找回的卦例"}));
        QCOMPARE(freed.boxes.size(), std::size_t(1));
        QVERIFY2(freed.boxes.front().text.contains(QStringLiteral("已保留")), qPrintable(freed.boxes.front().text));
    }

    // A long repair shows the start's progress, as other long work does: while it runs, the
    // window "startProgress" says what the open does and the program keeps answering. Its cancel
    // stops the open with nothing of the repair written; the start then says so and offers a
    // retry, which repairs.
    void aLongRepairShowsTheStartsProgress_data()
    {
        QTest::addColumn<QString>("heldAt");  // the repair's step the open waits at until the window is seen
        QTest::addColumn<QString>("shown");
        QTest::addColumn<bool>("cancel");
        QTest::newRow("while the rows are mended") << "applied" << "正在打开本机资料（处理无法通过检查的内容）" << false;
        QTest::newRow("cancelled after the copy") << "copied" << "正在打开本机资料（保留资料恢复副本）" << true;
    }

    void aLongRepairShowsTheStartsProgress()
    {
        QFETCH(QString, heldAt);
        QFETCH(QString, shown);
        QFETCH(bool, cancel);
        QTemporaryDir dir;
        const QString root = dir.path() + "/data";
        QCOMPARE(runWith({"--data-dir", root}, [](QWidget* window) { window->close(); }), 0);
        addAnOrphanNote(root);
        const QString before = sqlite(root + "/workspace.sqlite", {"SELECT group_concat(id) FROM records"}).toString();
        // The repair waits at its step (beside the window's thread) until the window has been seen
        // there, 20 s at most; meanwhile a timer of the window's thread looks for it.
        std::atomic<bool> seen{false};
        QString label;
        Store::observeRepairSteps([&](const QString& step) {
            if (step != heldAt) {
                return;
            }
            QElapsedTimer waited;
            waited.start();
            while (!seen && waited.elapsed() < 20000) {
                QThread::msleep(10);
            }
        });
        QTimer look;
        QObject::connect(&look, &QTimer::timeout, [&] {
            for (QWidget* window : QApplication::topLevelWidgets()) {
                auto* progress = qobject_cast<QProgressDialog*>(window);
                if (progress && progress->objectName() == QLatin1String("startProgress") && progress->isVisible()
                        && !seen) {
                    label = progress->labelText();
                    if (cancel) {
                        progress->findChild<QPushButton*>()->click();
                    }
                    seen = true;
                }
            }
        });
        look.start(20);
        QString errorText;
        const int code = runWith({"--data-dir", root}, [&](QWidget* window) {
            auto* text = window->findChild<QTextEdit*>();
            if (qobject_cast<MainWindow*>(window) == nullptr && text != nullptr) {
                errorText = text->toPlainText();
            }
            window->close();
        });
        look.stop();
        Store::observeRepairSteps({});
        QCOMPARE(code, 0);
        QVERIFY(seen);
        QCOMPARE(label, shown);
        for (QWidget* window : QApplication::topLevelWidgets()) {
            QVERIFY(window->objectName() != QLatin1String("startProgress") || !window->isVisible());
        }
        if (!cancel) {
            QCOMPARE(errorText, QString());
            return;
        }
        QCOMPARE(errorText, QStringLiteral("已停止打开本机资料，原资料未改动。"));
        QCOMPARE(sqlite(root + "/workspace.sqlite", {"SELECT group_concat(id) FROM records"}).toString(), before);
        const FirstWindow again = runOnce(root, 5000);
        QCOMPARE(again.rows, (QStringList{"旧卦例", "找回的卦例"}));
    }

    // An account state file cut short never hides the guest library: the
    // file is kept beside, the guest profile opens with its folders, and the
    // user is told once. (A state file of another version is still refused.)
    void aDamagedAccountFileOpensTheGuestLibrary()
    {
        QTemporaryDir dir;
        const QString root = dir.path() + "/data";
        QCOMPARE(runWith({"--data-dir", root}, [](QWidget* window) { window->close(); }), 0);
        {
            Store store(root, nullptr, QByteArray());
            store.addFolder(QStringLiteral("旧卦例"));
        }
        const QString controlFile = root + "/account-control.json";
        const QByteArray whole = readFile(controlFile);
        const QByteArray cut = whole.left(whole.size() / 2);
        writeFile(controlFile, cut);
        const FirstWindow first = runOnce(root, 5000);
        QCOMPARE(first.code, 0);
        QCOMPARE(first.windowClass, QStringLiteral("MainWindow"));
        QCOMPARE(first.rows, QStringList{"旧卦例"});
        QCOMPARE(first.boxes.size(), std::size_t(1));
        QCOMPARE(first.boxes.front().title, QStringLiteral("提示"));
        QCOMPARE(first.boxes.front().text,
                QStringLiteral("账号资料状态无法读取，已打开游客资料。原状态文件已另存在资料目录中"
                               "（account-control.damaged-….json），各账号的本机资料保持不变，请登录原账号恢复。"));
        const QJsonObject state = QJsonDocument::fromJson(readFile(controlFile)).object();
        QCOMPARE(state.value("active").toString(), QStringLiteral("guest"));
        // The installation keeps its id.
        QCOMPARE(state.value("installationId"), QJsonDocument::fromJson(whole).object().value("installationId"));
        const QStringList kept = QDir(root).entryList({"account-control.damaged-*.json"}, QDir::Files);
        QCOMPARE(kept.size(), 1);
        QCOMPARE(readFile(root + "/" + kept.front()), cut);
        const FirstWindow next = runOnce(root, 200);
        QCOMPARE(next.code, 0);
        QVERIFY(next.boxes.empty());
    }

    void losingTheForegroundWritesPendingEdits()
    {
        QTemporaryDir dir;
        AccountApp account(dir.path());
        account.start();
        Store* store = account.currentStore();
        QVERIFY(store != nullptr);
        const QString folder = store->addFolder(QStringLiteral("甲"));
        const QString id = store->addRecord(
            QJsonObject{{"folder", folder}, {"question", "问"},
                        {"snapshot", engine::computeChart(QJsonObject{{"time", "2024-01-01T12:00:00"},
                                                                      {"lines", QJsonArray{7, 7, 7, 7, 7, 9}}})}},
            QString(), QString(), false, QString());
        store->setRecordField(id, QStringLiteral("question"), QStringLiteral("改过的问"));
        QSignalSpy saved(store, &Store::saveStateChanged);
        emit qApp->applicationStateChanged(Qt::ApplicationActive);
        QCOMPARE(saved.size(), 0);
        emit qApp->applicationStateChanged(Qt::ApplicationInactive);
        QCOMPARE(saved.size(), 1);
        QCOMPARE(saved.front().at(1).toString(), QStringLiteral("已保存"));
    }

    void activationBringsTheWindowOrItsDialogForward()
    {
        QTemporaryDir dir;
        AccountApp account(dir.path());
        account.start();
        QWidget* window = account.window();
        QVERIFY(qobject_cast<MainWindow*>(window) != nullptr);
        window->showMinimized();
        account.activate();
        QVERIFY(!window->isMinimized());
        QVERIFY(window->isVisible());
        QWidget* activeDuringDialog = nullptr;
        QDialog dialog(window);
        shiyuan::test::whenModal([&](QWidget* modal) {
            window->activateWindow();
            account.activate();
            QTest::qWait(50);
            activeDuringDialog = QApplication::activeWindow();
            static_cast<QDialog*>(modal)->reject();
        });
        dialog.exec();
        QCOMPARE(activeDuringDialog, &dialog);
    }

    void soundsPlayThroughTheAudioOutput_data()
    {
        QTest::addColumn<bool>("output");
        QTest::newRow("with an audio output") << true;
        QTest::newRow("without one") << false;
    }

    // The four sounds are Qt sound effects of the embedded WAVs; the first
    // successful sync always sounds, later ones only when announced. Where
    // there is no audio output nothing plays and nothing complains.
    void soundsPlayThroughTheAudioOutput()
    {
        QFETCH(bool, output);
        QTemporaryDir dir;
        AccountApp account(dir.path());
        SoundBoard sounds(account, nullptr, [output] { return output; });
        const QList<QSoundEffect*> effects = sounds.findChildren<QSoundEffect*>();
        // Without an output not even the sound effects are made.
        QCOMPARE(effects.size(), output ? 4 : 0);
        QStringList played;
        for (QSoundEffect* effect : effects) {
            QCOMPARE(effect->source(), QUrl("qrc:/audio/" + effect->objectName() + ".wav"));
            QTRY_COMPARE(effect->status(), QSoundEffect::Ready);
            QObject::connect(effect, &QSoundEffect::playingChanged, effect, [effect, &played] {
                if (effect->isPlaying()) {
                    played << effect->objectName();
                }
            });
        }
        emit account.syncCompleted(false);
        emit account.syncCompleted(false);
        emit account.syncCompleted(true);
        emit account.syncAttentionRequired();
        emit account.syncFailed();
        emit account.announcementShown();
        const QStringList expected{"sync_complete", "sync_complete", "sync_attention", "sync_failed", "announcement"};
        QCOMPARE(played, output ? expected : QStringList());
    }

    // A run on its own data root downloads an update into that root's
    // "Updates" folder, tells the launcher about the root and never creates
    // the default data root.
    void anIsolatedRunKeepsItsUpdateUnderItsDataRoot()
    {
        QTemporaryDir dir;
        const QByteArray previousDataHome = qgetenv("XDG_DATA_HOME");
        qputenv("XDG_DATA_HOME", QFile::encodeName(dir.filePath("share")));
        const QString defaultRoot = dir.filePath("share/vemu/Shiyuan");
        const QString root = dir.filePath("data");
        {
            QSettings settings(root + "/settings/vemu/Shiyuan.ini", QSettings::IniFormat);
            settings.setValue("service/host", updatetest::serviceHost);
            settings.setValue("update/signingKey", QString::fromLatin1(updatetest::testPublicKey().toHex()));
        }
        updatetest::LoopbackServer server;
        server.routes.insert("/update/windows/latest.json",
                             updatetest::Route{200, updatetest::signedManifest(), {}, 0});
        server.routes.insert("/update/windows/releases/149/Shiyuan-1.0.24-149-x64-setup.exe",
                             updatetest::Route{200, updatetest::installerBytes(), {}, 0});
        updatetest::RoutingManager network(server.port());
        // The user asks through the Help menu and installs what is offered.
        QTimer offer;
        QObject::connect(&offer, &QTimer::timeout, [&offer] {
            for (QWidget* widget : QApplication::topLevelWidgets()) {
                if (widget->objectName() == "desktopUpdateDialog" && widget->isVisible()) {
                    for (QPushButton* button : widget->findChildren<QPushButton*>()) {
                        if (button->text() == QStringLiteral("下载并安装")) {
                            offer.stop();
                            button->click();
                            return;
                        }
                    }
                }
            }
        });
        offer.start(20);
        const int code = runWith({"--data-dir", root}, [](QWidget* window) {
            window->activateWindow();
            for (QAction* action : window->findChildren<QAction*>()) {
                if (action->text() == QStringLiteral("检查更新")) {
                    action->trigger();
                }
            }
            shiyuan::test::savePicture(window, "update-check-running");
        }, &network);
        qputenv("XDG_DATA_HOME", previousDataHome);
        QCOMPARE(code, 0);
        const QString release = root + "/Updates/1.0.24-149";
        QCOMPARE(readFile(release + "/Shiyuan-1.0.24-149-x64-setup.exe"), updatetest::installerBytes());
        QTRY_VERIFY_WITH_TIMEOUT(readFile(release + "/launched.txt").endsWith("data-dir:" + QFile::encodeName(root) + "\n"),
                                 10000);
        const QList<QByteArray> launched = readFile(release + "/launched.txt").split('\n');
        QCOMPARE(launched.value(1), QFile::encodeName(release + "/Shiyuan-1.0.24-149-x64-setup.exe"));
        QVERIFY(!QFileInfo::exists(defaultRoot));
    }
};

SHIYUAN_TEST(ProgramStartTest)
#include "ProgramStartTest.moc"
