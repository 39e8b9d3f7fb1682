// While the folders of a large library are read beside the window, or a move of a folder waits
// for the store, no action starts: a press through the accessibility layer, a change of the store
// and a key in another window, all made during the wait, are answered after it (the key not at
// all, as under a modal dialog), and the list and the pages agree afterwards. A message box that
// something else opens meanwhile can be closed, and the wait then ends.
#include "MainWindowFixture.h"

#include "backup/PortableBackup.h"
#include "backup/PortableExport.h"
#include "casting/NewWindow.h"
#include "chartview/BrowserRole.h"
#include "chartview/RecordBrowser.h"
#include "chartview/WindowHold.h"
#include "engine/ChartEngine.h"
#include "store/CipherDriver.h"
#include "store/Store.h"
#include "support/ModalAnswers.h"
#include "support/TestRegistry.h"
#include "support/WindowTest.h"

#include <QAccessible>
#include <QApplication>
#include <QProgressDialog>
#include <QDeadlineTimer>
#include <QJsonArray>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include <atomic>
#include <chrono>
#include <functional>
#include <optional>
#include <thread>

#include <sqlcipher/sqlite3.h>

using shiyuan::test::findNamed;

namespace {

// Holds every statement that runs beside the window's thread until released: the window then
// surely waits, answering its events, while a test acts in the wait.
class AsideGate {
public:
    explicit AsideGate(Store& store)
        : db(static_cast<store::CipherDriver*>(store.connection().driver())->connection())
        , window(std::this_thread::get_id())
    {
        sqlite3_progress_handler(db, 1, &AsideGate::step, this);
    }
    ~AsideGate() { sqlite3_progress_handler(db, 0, nullptr, nullptr); }

    std::atomic<bool> released{false};

private:
    static int step(void* data)
    {
        auto* gate = static_cast<AsideGate*>(data);
        const QDeadlineTimer deadline(20000);
        while (std::this_thread::get_id() != gate->window && !gate->released && !deadline.hasExpired()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return 0;
    }

    sqlite3* db;
    std::thread::id window;
};

// Runs `work` once, from the event loop, as soon as a hold stands.
void whenHeld(QObject* context, const std::function<void()>& work)
{
    auto* poll = new QTimer(context);
    poll->setInterval(0);
    QObject::connect(poll, &QTimer::timeout, context, [poll, work] {
        if (WindowHold::held()) {
            poll->stop();
            poll->deleteLater();
            work();
        }
    });
    poll->start();
}

QString addCase(Store& store, const QString& folder)
{
    const QJsonObject snapshot = engine::computeChart(QJsonObject{
            {QStringLiteral("time"), QStringLiteral("2024-01-01T12:00:00")},
            {QStringLiteral("lines"), QJsonArray{7, 8, 9, 7, 6, 7}}});
    return store.addRecord(QJsonObject{{QStringLiteral("folder"), folder}, {QStringLiteral("question"), QStringLiteral("问宅")},
                                   {QStringLiteral("snapshot"), snapshot}},
            QString(), QString(), false, QString());
}

int rowOf(const RecordBrowser* list, const QString& id)
{
    for (int i = 0; i < list->count(); ++i) {
        if (list->item(i)->data(BrowserRole::IdRole).toString() == id) {
            return i;
        }
    }
    return -1;
}

// The text of a folder's row, empty when it is not listed.
QString textOf(const RecordBrowser* list, const QString& id)
{
    const int row = rowOf(list, id);
    return row < 0 ? QString() : list->item(row)->text();
}

// Presses a menu's item through the accessibility layer, as a screen reader's user may.
void pressItem(QMenu* menu, QAction* action)
{
    QAccessibleInterface* items = QAccessible::queryAccessibleInterface(menu);
    for (int i = 0; i < items->childCount(); ++i) {
        QAccessibleInterface* item = items->child(i);
        if (item->text(QAccessible::Name) == action->text().remove(QLatin1Char('&'))) {
            item->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
            return;
        }
    }
    QFAIL("menu item not found");
}

// Counts the timer events that reach an object, held or not: installed after the holds, it sees
// them before the holds' filter does.
class TimersSeen : public QObject {
public:
    explicit TimersSeen(const QObject* target)
        : target(target)
    {
        qApp->installEventFilter(this);
    }
    ~TimersSeen() override { qApp->removeEventFilter(this); }

    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched == target && event->type() == QEvent::Timer) {
            ++seen;
        }
        return false;
    }

    int seen = 0;

private:
    const QObject* target;
};

// Opens a message box as a timer's slot does (the update check's, say) and closes it `how`, as a
// user or the program would. False when the box stayed open: it is then hidden, which ends its
// wait, so that the test goes on.
bool boxCloses(QWidget* parent, const QString& how)
{
    QMessageBox box(QMessageBox::Warning, QStringLiteral("检查更新"), QStringLiteral("暂时无法连接更新服务。"),
                    QMessageBox::Ok, parent);
    bool stayed = false;
    QTimer::singleShot(0, &box, [&box, how] {
        if (how == QLatin1String("Escape")) {
            QTest::keyClick(&box, Qt::Key_Escape);
        } else if (how == QLatin1String("button")) {
            QTest::mouseClick(box.button(QMessageBox::Ok), Qt::LeftButton);
        } else {
            box.done(QMessageBox::Ok);
        }
    });
    // Only a box that stays open sees this.
    QTimer::singleShot(10000, &box, [&box, &stayed] {
        stayed = true;
        box.hide();
    });
    box.exec();
    return !stayed;
}

} // namespace

class WindowHoldTest : public QObject {
    Q_OBJECT

private slots:
    void cleanup() { shiyuan::test::closeAllWindows(); }

    void nothingStartsDuringAWait_data()
    {
        QTest::addColumn<QString>("wait");
        QTest::newRow("root read after Backspace") << QStringLiteral("read");
        QTest::newRow("folder move") << QStringLiteral("move");
    }

    void nothingStartsDuringAWait()
    {
        QFETCH(QString, wait);
        MainWindowFixture fixture;
        MainWindow* window = fixture.window.get();
        Store& store = *fixture.store;
        store.execute(QStringLiteral(
                "INSERT INTO folders(id,name,payload) WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i+1 FROM n "
                "WHERE i<1999) SELECT printf('f%04d',i),printf('分类%d',i),'{}' FROM n"));
        const QString caseId = addCase(store, QStringLiteral("f0000"));
        auto* list = findNamed<RecordBrowser>(window, "browser");
        window->refreshBrowser(QString(), false);
        QCOMPARE(list->count(), 2000);

        // Another window without a parent, active, whose Ctrl+N opens a casting window.
        window->openRecord(caseId);
        QWidget* record = shiyuan::test::waitForWindow([window](QWidget* top) { return top != window; });
        QVERIFY(record != nullptr);
        if (wait == QStringLiteral("read")) {
            list->setCurrentRow(0);
            window->activateItem(list->item(0));
            QCOMPARE(window->openFolder(), QStringLiteral("f0000"));
        }
        record->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(record));

        AsideGate gate(store);
        bool held = false;
        QWidget* pageInWait = nullptr;
        QWidget* castingInWait = nullptr;
        bool renamed = false;
        auto* statistics = findNamed<QToolButton>(window, "caseStatistics");
        whenHeld(window, [&] {
            held = true;
            QAccessible::queryAccessibleInterface(statistics)->actionInterface()->doAction(
                    QAccessibleActionInterface::pressAction());
            QTest::keyClick(record, Qt::Key_N, Qt::ControlModifier);
            pageInWait = window->currentListPage();
            castingInWait = MainWindowFixture::castingWindow();
            gate.released = true;
            store.renameFolder(QStringLiteral("f0002"), QStringLiteral("等待时改名"));
            renamed = true;
        });
        if (wait == QStringLiteral("read")) {
            window->goBack();
        } else {
            window->moveFolder(QStringLiteral("f0001"), 0);
        }
        QVERIFY(held);
        QCOMPARE(pageInWait, nullptr);
        QCOMPARE(castingInWait, nullptr);
        QVERIFY(renamed);
        QVERIFY(window->openFolder().isEmpty());
        if (wait == QStringLiteral("move")) {
            QCOMPARE(list->item(0)->data(BrowserRole::IdRole).toString(), QStringLiteral("f0001"));
        }

        // The press is answered after the wait: the statistics show, the list is hidden.
        QTRY_VERIFY(window->currentListPage() != nullptr);
        QVERIFY(window->currentListPage()->isVisible());
        QVERIFY(!list->isVisible());
        QCOMPARE(MainWindowFixture::castingWindow(), nullptr);

        // Back at the list, it follows the store: the folder renamed in the wait, one made now.
        QVERIFY(window->leaveStatistics());
        QCOMPARE(window->currentListPage(), nullptr);
        QVERIFY(list->isVisible());
        QTRY_COMPARE(textOf(list, QStringLiteral("f0002")), QStringLiteral("等待时改名"));
        const QString later = store.addFolder(QStringLiteral("之后新建"));
        QTRY_VERIFY(rowOf(list, later) >= 0);

        // The key dropped in the wait works in the same window now.
        record->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(record));
        QTest::keyClick(record, Qt::Key_N, Qt::ControlModifier);
        QTRY_VERIFY(MainWindowFixture::castingWindow() != nullptr);
    }

    // An import's progress is window-modal, and holds every window as a read does: a key in a
    // window without a parent, a press through the accessibility layer and a change of the store,
    // made while it stands, start nothing; its own cancel button still answers.
    void anImportsProgressHoldsEveryWindow()
    {
        MainWindowFixture fixture;
        MainWindow* window = fixture.window.get();
        Store& store = *fixture.store;
        const QString folder = store.addFolder(QStringLiteral("家宅"));
        const QString caseId = addCase(store, folder);
        auto* list = findNamed<RecordBrowser>(window, "browser");
        window->refreshBrowser(QString(), false);
        window->openRecord(caseId);
        QWidget* record = shiyuan::test::waitForWindow([window](QWidget* top) { return top != window; });
        QVERIFY(record != nullptr);
        record->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(record));
        {
            QProgressDialog progress(QStringLiteral("正在导入备份"), QStringLiteral("取消"), 0, 0, window);
            progress.setWindowModality(Qt::WindowModal);
            const WindowHold hold(&progress);
            progress.show();
            record->activateWindow();
            QVERIFY(QTest::qWaitForWindowActive(record));
            QTest::keyClick(record, Qt::Key_N, Qt::ControlModifier);
            QAccessible::queryAccessibleInterface(findNamed<QToolButton>(window, "caseStatistics"))
                    ->actionInterface()
                    ->doAction(QAccessibleActionInterface::pressAction());
            QAction* newChart = nullptr;
            QMenu* file = nullptr;
            for (QMenu* menu : window->findChildren<QMenu*>()) {
                for (QAction* action : menu->actions()) {
                    if (action->text() == QStringLiteral("开始排盘(&N)")) {
                        newChart = action;
                        file = menu;
                    }
                }
            }
            QVERIFY(newChart != nullptr);
            pressItem(file, newChart);
            store.renameFolder(folder, QStringLiteral("导入时改名"));
            QApplication::processEvents();
            QCOMPARE(MainWindowFixture::castingWindow(), nullptr);
            QCOMPARE(window->currentListPage(), nullptr);
            QCOMPARE(textOf(list, folder), QStringLiteral("家宅"));
            QTest::mouseClick(progress.findChild<QPushButton*>(), Qt::LeftButton);
            QVERIFY(progress.wasCanceled());
        }
        QTRY_VERIFY(window->currentListPage() != nullptr);
        QVERIFY(window->leaveStatistics());
        QTRY_COMPARE(textOf(list, folder), QStringLiteral("导入时改名"));
        QCOMPARE(MainWindowFixture::castingWindow(), nullptr);
    }

    // A menu item pressed through the accessibility layer would trigger at once: the menus' items
    // are off while the hold stands, then as the program last set them.
    void menuItemsAreOffWhileHeld()
    {
        QMainWindow other;
        QMenu* menu = other.menuBar()->addMenu(QStringLiteral("文件"));
        QAction* open = menu->addAction(QStringLiteral("打开"));
        QAction* turnedOff = menu->addAction(QStringLiteral("关闭"));
        QAction* turnedOn = menu->addAction(QStringLiteral("保存"));
        turnedOn->setEnabled(false);
        QMenu* sub = menu->addMenu(QStringLiteral("最近"));
        QAction* nested = sub->addAction(QStringLiteral("卦例"));
        int triggered = 0;
        for (QAction* action : {open, turnedOff, turnedOn, nested}) {
            connect(action, &QAction::triggered, [&triggered] { ++triggered; });
        }
        QAction* added = nullptr;
        other.show();
        {
            const WindowHold hold;
            pressItem(menu, open);
            pressItem(sub, nested);
            turnedOff->setEnabled(false);
            turnedOn->setEnabled(true);
            added = sub->addAction(QStringLiteral("新项"));
            for (QAction* action : {open, turnedOff, turnedOn, nested, added}) {
                QVERIFY2(!action->isEnabled(), qPrintable(action->text()));
            }
            // A menu item pressed that way triggers at once or never.
            QVERIFY(WindowHold::held());
            QCOMPARE(triggered, 0);
        }
        QVERIFY(open->isEnabled());
        QVERIFY(!turnedOff->isEnabled());
        QVERIFY(turnedOn->isEnabled());
        QVERIFY(nested->isEnabled());
        QVERIFY(added->isEnabled());
        QVERIFY(menu->menuAction()->isEnabled());
        pressItem(menu, open);
        QCOMPARE(triggered, 1);
    }

    // The hold's own dialog keeps its input; a button pressed through the accessibility layer
    // elsewhere clicks once the last hold has gone, and what waits for the hold runs in order.
    void theHoldKeepsOnlyItsOwnDialog()
    {
        QWidget other;
        auto* press = new QPushButton(QStringLiteral("按"), &other);
        int pressed = 0;
        connect(press, &QPushButton::clicked, [&pressed] { ++pressed; });
        QWidget own;
        auto* cancel = new QPushButton(QStringLiteral("取消"), &own);
        int cancelled = 0;
        connect(cancel, &QPushButton::clicked, [&cancelled] { ++cancelled; });
        other.show();
        own.show();
        QStringList order;
        {
            const WindowHold outer(&own);
            {
                const WindowHold inner;
                QTest::mouseClick(press, Qt::LeftButton);
                QTest::keyClick(press, Qt::Key_Space);
                QAccessible::queryAccessibleInterface(press)->actionInterface()->doAction(
                        QAccessibleActionInterface::pressAction());
                QTest::mouseClick(cancel, Qt::LeftButton);
                WindowHold::afterHold(&other, [&order] { order << QStringLiteral("一"); });
                WindowHold::afterHold(&other, [&order] { order << QStringLiteral("二"); });
            }
            // The press's click timer comes round with the outer hold alone standing.
            const TimersSeen timers(press);
            QTRY_VERIFY(timers.seen > 0);
            QVERIFY(WindowHold::held());
            QCOMPARE(pressed, 0);
            QVERIFY(order.isEmpty());
        }
        QCOMPARE(cancelled, 1);
        QTRY_COMPARE(pressed, 1);
        QTRY_COMPARE(order, QStringList({QStringLiteral("一"), QStringLiteral("二")}));
        WindowHold::afterHold(&other, [&order] { order << QStringLiteral("三"); });
        QCOMPARE(order.size(), 3);
    }

    void aBoxOpenedDuringAWaitCloses_data()
    {
        QTest::addColumn<QString>("wait");
        QTest::addColumn<QString>("how");
        for (const char* wait : {"folder read", "huge-row save", "import"}) {
            for (const char* how : {"Escape", "button", "done()"}) {
                QTest::addRow("%s, %s", wait, how) << QString::fromLatin1(wait) << QString::fromLatin1(how);
            }
        }
    }

    // A box that something else opens during a wait (a timer's) takes input, whatever holds the
    // program: it closes, the wait ends and the window answers.
    void aBoxOpenedDuringAWaitCloses()
    {
        QFETCH(QString, wait);
        QFETCH(QString, how);
        MainWindowFixture fixture;
        MainWindow* window = fixture.window.get();
        Store& store = *fixture.store;
        const QString caseId = addCase(store, store.addFolder(QStringLiteral("家宅")));
        QTemporaryDir files;
        const QString backup = files.filePath(QStringLiteral("library.syq"));
        if (wait == QLatin1String("folder read")) {
            store.execute(QStringLiteral(
                    "INSERT INTO folders(id,name,payload) WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i+1 "
                    "FROM n WHERE i<1999) SELECT printf('f%04d',i),printf('分类%d',i),'{}' FROM n"));
        } else if (wait == QLatin1String("import")) {
            exportPortable(store)->write(backup);
        } else if (wait == QLatin1String("huge-row save")) {
            store.execute(QStringLiteral("UPDATE records SET payload=json_set(payload,'$.padding',"
                                         "replace(hex(zeroblob(40000)),'0','卦')) WHERE id=?"),
                          {caseId});
        }

        // The import's own boxes are answered, all but the one opened in its wait.
        std::optional<shiyuan::test::ModalAnswers> answers;
        std::optional<AsideGate> gate;
        if (wait != QLatin1String("import")) {
            gate.emplace(store);
        }
        bool opened = false;
        bool closed = false;
        whenHeld(window, [&] {
            opened = true;
            if (gate) {
                gate->released = true;
            }
            answers.reset();
            closed = boxCloses(window, how);
            answers.emplace(backup);
        });
        if (wait == QLatin1String("folder read")) {
            window->refreshBrowser(QString(), false);
        } else if (wait == QLatin1String("huge-row save")) {
            store.saveJudgment(caseId, QStringLiteral("新断语"), QString());
        } else {
            answers.emplace(backup);
            findNamed<QAction>(window, "importBackup")->trigger();
        }
        QVERIFY2(opened, "nothing held the program");
        QVERIFY2(closed, "the box stayed open");
        QVERIFY(!WindowHold::held());
        answers.reset();
        gate.reset();

        auto* statistics = findNamed<QToolButton>(window, "caseStatistics");
        QTest::mouseClick(statistics, Qt::LeftButton);
        QTRY_VERIFY(window->currentListPage() != nullptr);
    }
};

SHIYUAN_TEST(WindowHoldTest)
#include "WindowHoldTest.moc"
