// One damaged row of the workspace on every road of the library: the program
// lives, the rest of the library stays reachable, and the user reads what
// could not be read. The damage is what a tool working on the workspace file
// can leave behind: a stored text replaced by a number beyond the reader's
// range (valid JSON to the database, not to the reader), a note whose text
// became bytes, and drafts of which one no longer reads and the last has no id.
#include "LibraryRoads.h"

#include "StoreFixtures.h"

#include "chartview/BrowserRole.h"
#include "chartview/RecordBrowser.h"
#include "store/Store.h"
#include "support/TestRegistry.h"
#include "support/ModalAnswers.h"
#include "support/WindowTest.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QSet>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include <memory>

using shiyuan::test::findNamed;

namespace {

// The library every row starts from. 甲 holds a1 and a2 in the collapsed case
// group 一组, a3 with a note, and a4; 乙 holds b1 and b2.
struct Library {
    QString damagedFolder;
    QString otherFolder;
    QStringList cases;
    QString group;
    QStringList others;
};

Library makeLibrary(Store& store)
{
    Library library;
    library.damagedFolder = store.addFolder(QStringLiteral("甲"));
    library.otherFolder = store.addFolder(QStringLiteral("乙"));
    for (int i = 1; i <= 4; ++i) {
        library.cases << store.addRecord(fixtures::newRecord(library.damagedFolder, QStringLiteral("问%1").arg(i)),
                QString(), QString(), false, QString());
    }
    for (int i = 1; i <= 2; ++i) {
        library.others << store.addRecord(fixtures::newRecord(library.otherFolder, QStringLiteral("别%1").arg(i)),
                QString(), QString(), false, QString());
    }
    library.group = store.joinGroup(library.cases[0], library.cases[1], false, QStringLiteral("一组"));
    store.saveNote(library.cases[2], QStringLiteral("批注"), QJsonObject());
    return library;
}

void damage(Store& store, const Library& library, const QString& kind)
{
    const QString beyond = QStringLiteral("UPDATE records SET payload=json_set(payload,'$.title',json('1e999')) WHERE id=?");
    if (kind == QLatin1String("folder")) {
        store.execute(QStringLiteral("UPDATE folders SET payload=json_set(payload,'$.note',json('1e999')) WHERE id=?"),
                {library.damagedFolder});
    } else if (kind == QLatin1String("case")) {
        store.execute(beyond, {library.cases[3]});
    } else if (kind == QLatin1String("group member")) {
        store.execute(beyond, {library.cases[0]});
    } else if (kind == QLatin1String("note")) {
        store.execute(QStringLiteral("UPDATE notes SET content=x'ff00fe' WHERE record=?"), {library.cases[2]});
    } else if (kind == QLatin1String("draft")) {
        // Three drafts of 甲: a sound one, one beyond the reader, and last one without its id.
        store.execute(QStringLiteral("INSERT INTO drafts(id,folder,payload) VALUES('a',?,?)"),
                {library.damagedFolder, QStringLiteral("{\"id\":\"a\",\"question\":\"草稿\"}")});
        store.execute(QStringLiteral("INSERT INTO drafts(id,folder,payload) VALUES('b',?,?)"),
                {library.damagedFolder, QStringLiteral("{\"id\":\"b\",\"question\":1e999}")});
        store.execute(QStringLiteral("INSERT INTO drafts(id,folder,payload) VALUES('c',?,?)"),
                {library.damagedFolder, QStringLiteral("{\"question\":\"草稿三\"}")});
    } else if (kind == QLatin1String("orphan note")) {
        // A note whose case went while foreign keys were off.
        store.execute(QStringLiteral("PRAGMA foreign_keys=OFF"));
        store.execute(QStringLiteral("INSERT INTO notes VALUES('orphan','gone','孤立的批注',"
                                     "'2024-01-01T00:00:00.000Z','2024-01-01T00:00:00.000Z')"));
        store.execute(QStringLiteral("PRAGMA foreign_keys=ON"));
    } else if (kind == QLatin1String("sync row")) {
        store.execute(QStringLiteral("INSERT INTO metadata VALUES('sync.local.history','{')"));
    } else if (kind.startsWith(QLatin1String("settings "))) {
        store.execute(QStringLiteral("INSERT OR REPLACE INTO metadata VALUES('portable.settings',?)"), {kind.mid(9)});
    }
}

bool stored(Store& store, const QString& id)
{
    return store.execute(QStringLiteral("SELECT 1 FROM records WHERE id=?"), {id}).next();
}

int rowOf(QListWidget* list, const QString& id)
{
    for (int i = 0; i < list->count(); ++i) {
        if (list->item(i)->data(BrowserRole::IdRole).toString() == id) {
            return i;
        }
    }
    return -1;
}

using Answers = shiyuan::test::ModalAnswers;

// Every text the window shows now: its visible labels, the rows of its
// visible lists with their second lines and spoken texts.
QStringList shownTexts(QWidget* window)
{
    QStringList texts;
    for (QLabel* label : window->findChildren<QLabel*>()) {
        if (label->isVisible()) {
            texts << label->text();
        }
    }
    for (QListWidget* list : window->findChildren<QListWidget*>()) {
        if (!list->isVisible()) {
            continue;
        }
        for (int i = 0; i < list->count(); ++i) {
            const QListWidgetItem* item = list->item(i);
            texts << item->text() << item->data(BrowserRole::SummaryRole).toString()
                  << item->data(Qt::AccessibleTextRole).toString();
        }
    }
    return texts;
}

} // namespace

class DamagedRowsTest : public QObject, protected LibraryRoads {
    Q_OBJECT

    Library library;
    // The entries of the last context menu.
    QStringList menu;

    // The window over the workspace as it is now, as after a start.
    void showWindow()
    {
        fixture->window.reset();
        fixture->window = std::make_unique<MainWindow>(store());
        fixture->window->show();
        fixture->window->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(fixture->window.get()));
        connect(fixture->window->statusBar(), &QStatusBar::messageChanged, this, [this](const QString& message) {
            if (!message.isEmpty()) {
                seen << message;
            }
        });
    }

    // Back to the folder list, as a user would get there by Alt+Up.
    void toRoot()
    {
        for (int step = 0; step < 5 && (window().currentListPage() != nullptr || !window().openFolder().isEmpty()); ++step) {
            window().goBack();
        }
        QVERIFY(window().currentListPage() == nullptr);
        QVERIFY(window().openFolder().isEmpty());
    }

    void select(const QString& id)
    {
        const int row = rowOf(list(), id);
        QVERIFY2(row >= 0, qPrintable(id));
        list()->setFocus();
        list()->setCurrentRow(row, QItemSelectionModel::ClearAndSelect);
    }

    // Enters a folder as a user does: its row selected, then Enter.
    void enter(const QString& folder)
    {
        window().activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&window()));
        toRoot();
        select(folder);
        QTest::keyClick(list(), Qt::Key_Return);
        QCOMPARE(window().openFolder(), folder);
    }

    // The row a road acts on in 甲: the damaged case, the header of the group
    // holding the damaged member, else the case with the note or the last case.
    QString targetRow(const QString& kind) const
    {
        if (kind == QLatin1String("group member")) {
            return library.group;
        }
        return kind == QLatin1String("note") ? library.cases[2] : library.cases[3];
    }

    // The right click of a mouse on a row: the menu's entries are kept, then
    // it is closed, or the entry named choose is taken.
    void contextMenu(const QString& id, const QString& choose = QString())
    {
        auto entries = std::make_shared<QStringList>();
        shiyuan::test::whenShown<QMenu>([entries, choose](QMenu* menu) {
            *entries = menuEntries(menu);
            for (QAction* action : menu->actions()) {
                if (!choose.isEmpty() && action->text() == choose) {
                    menu->setActiveAction(action);
                    QTest::keyClick(menu, Qt::Key_Return);
                    return;
                }
            }
            QTest::keyClick(menu, Qt::Key_Escape);
        });
        emit list()->customContextMenuRequested(list()->visualItemRect(list()->item(rowOf(list(), id))).center());
        QTRY_VERIFY(!entries->isEmpty());
        seen << *entries;
        menu = *entries;
    }

    void road(const QString& name, const QString& kind)
    {
        const bool atRoot = kind == QLatin1String("folder") || kind == QLatin1String("draft");
        const QString target = targetRow(kind);
        if (name == QLatin1String("open the folder")) {
            enter(library.damagedFolder);
            QCOMPARE(list()->count(), 3);
            select(library.group);
            QTest::keyClick(list(), Qt::Key_Right);
            QCOMPARE(list()->count(), 5);
        } else if (name == QLatin1String("cut")) {
            enter(library.damagedFolder);
            select(target);
            QTest::keySequence(list(), QKeySequence::Cut);
            QVERIFY(window().cutPending());
            QVERIFY(seen.filter(QStringLiteral("已剪切")).size() == 1);
            // Pasted into 乙, where the cut cases then are.
            enter(library.otherFolder);
            QTest::keySequence(list(), QKeySequence::Paste);
            QCOMPARE(window().openFolder(), library.otherFolder);
            QVERIFY(!window().cutPending());
            QCOMPARE(store().recordIds(library.otherFolder, false).size(), kind == QLatin1String("group member") ? 4 : 3);
        } else if (name == QLatin1String("delete")) {
            const QString gone = atRoot ? library.damagedFolder : target;
            if (atRoot) {
                toRoot();
            } else {
                enter(library.damagedFolder);
            }
            select(gone);
            QTest::keyClick(list(), Qt::Key_Delete);
            QTRY_VERIFY(rowOf(list(), gone) < 0);
            if (atRoot) {
                QVERIFY(store().recordIds(library.damagedFolder, false).isEmpty());
            } else {
                QCOMPARE(store().recordIds(library.damagedFolder, false).size(), kind == QLatin1String("group member") ? 2 : 3);
            }
        } else if (name == QLatin1String("the list's menu")) {
            if (atRoot) {
                toRoot();
            } else {
                enter(library.damagedFolder);
            }
            const QString row = atRoot ? library.damagedFolder : target;
            select(row);
            contextMenu(row);
            QVERIFY2(menu.contains(QStringLiteral("删除")) || menu.contains(QStringLiteral("删除整组卦例")),
                    qPrintable(menu.join(QLatin1Char('|'))));
        } else if (name == QLatin1String("batch actions")) {
            enter(library.damagedFolder);
            window().selectAll();
            contextMenu(library.cases[2], QStringLiteral("复制卦例文本"));
            QTRY_VERIFY(!seen.filter(QStringLiteral("已复制")).isEmpty());
            QVERIFY(QApplication::clipboard()->text().contains(QStringLiteral("问3")));
        } else if (name == QLatin1String("search")) {
            toRoot();
            window().showSearchPage();
            auto* input = findNamed<QLineEdit>(&window(), "caseSearchInput");
            QVERIFY(input != nullptr);
            input->setFocus();
            input->setText(QStringLiteral("问"));
            auto* results = findNamed<QListWidget>(&window(), "searchResults");
            QTRY_VERIFY(results->isVisible() && results->count() > 0);
            QVERIFY(!shownTexts(&window()).filter(QStringLiteral("问3")).isEmpty());
        } else if (name == QLatin1String("statistics")) {
            toRoot();
            findNamed<QToolButton>(&window(), "caseStatistics")->click();
            auto* totals = findNamed<QListWidget>(&window(), "statisticsTotals");
            QVERIFY(totals != nullptr);
            QTRY_VERIFY(totals->isVisible());
            emit totals->itemActivated(totals->item(0));
            auto* records = findNamed<QListWidget>(&window(), "statisticsRecords");
            QTRY_COMPARE(records->count(), 6);
        } else if (name == QLatin1String("case documents")) {
            toRoot();
            window().exportCaseDocuments(library.damagedFolder, {});
        } else if (name == QLatin1String("backup export")) {
            toRoot();
            findNamed<QAction>(&window(), "exportBackup")->trigger();
        } else if (name == QLatin1String("start-up")) {
            fixture->window.reset();
            fixture->store.reset();
            fixture->store = std::make_unique<Store>(fixture->folder.path(), nullptr, QByteArray());
            showWindow();
            // A note whose case is gone comes back with a case made for it in a folder of its own.
            QCOMPARE(list()->count(), kind == QLatin1String("orphan note") ? 3 : 2);
            seen << shownTexts(&window());
            if (fixture->store->damagedDraftsSetAside()) {
                seen << QStringLiteral("草稿已移出");
            }
            seen << fixture->store->rowsSetAside();
            enter(library.damagedFolder);
            select(library.group);
            QTest::keyClick(list(), Qt::Key_Right);
            QCOMPARE(list()->count(), 5);
        }
    }

private slots:
    void init()
    {
        startRoad();
        library = makeLibrary(store());
    }

    void cleanup() { endRoad(); }

    void cuttingADamagedCaseKeepsTheProgram_data()
    {
        QTest::addColumn<QString>("way");
        QTest::newRow("Ctrl+X on its group's header") << "key";
        QTest::newRow("剪切 of the header's menu") << "header menu";
        QTest::newRow("剪切 of the batch menu after 全选, the case on another page") << "batch menu";
    }

    // The cut marks its cases, names them in the status bar and lists the
    // folder again, the unreadable one as well; then the paste moves them.
    void cuttingADamagedCaseKeepsTheProgram()
    {
        QFETCH(QString, way);
        // A member of the collapsed group, or (behind 200 newer cases) a case of the second page.
        QString damaged = library.cases[0];
        if (way == QLatin1String("batch menu")) {
            for (int i = 0; i < 200; ++i) {
                store().addRecord(fixtures::newRecord(library.damagedFolder, QStringLiteral("又%1").arg(i)), QString(),
                        QString(), false, QString());
            }
            damaged = library.cases[3];
        }
        store().execute(QStringLiteral("UPDATE records SET payload=json_set(payload,'$.title',json('1e999')) WHERE id=?"),
                {damaged});
        showWindow();
        const int cut = way == QLatin1String("batch menu") ? store().recordCount(library.damagedFolder) : 2;
        Answers answers(output->filePath(QStringLiteral("answer")));
        enter(library.damagedFolder);
        QVERIFY(rowOf(list(), damaged) < 0);
        if (way == QLatin1String("key")) {
            select(library.group);
            QTest::keySequence(list(), QKeySequence::Cut);
        } else if (way == QLatin1String("header menu")) {
            select(library.group);
            contextMenu(library.group, QStringLiteral("剪切"));
        } else {
            window().selectAll();
            contextMenu(list()->item(0)->data(BrowserRole::IdRole).toString(), QStringLiteral("剪切"));
        }
        QVERIFY(window().isVisible());
        QVERIFY(answers.boxes.isEmpty());
        QVERIFY(window().cutPending());
        QCOMPARE(window().statusBar()->currentMessage(), QStringLiteral("已剪切 %1 条卦例，请到目标分类粘贴。").arg(cut));
        enter(library.otherFolder);
        QTest::keySequence(list(), QKeySequence::Paste);
        QTRY_COMPARE(store().recordIds(library.otherFolder, false).size(), cut + 2);
        QVERIFY(answers.boxes.isEmpty());
    }

private:
    // The table of roads and kinds of damage; each test function below runs
    // the rows of some roads (a test function runs within one watchdog span).
    static void addRows(const QStringList& names)
    {
        QTest::addColumn<QString>("road");
        QTest::addColumn<QString>("kind");
        // What the user reads of what could not be read; empty where the
        // road meets nothing it cannot read.
        QTest::addColumn<QString>("reads");
        const char* const kinds[] = {"folder", "case", "group member", "note", "draft"};
        const struct {
            const char* road;
            const char* reads[5];
        } roads[] = {
            {"open the folder", {"分类“甲”的资料已损坏", "无法读取的卦例", "无法读取的卦例", "", ""}},
            {"cut", {"", "无法读取的卦例", "", "", ""}},
            {"delete", {"删除分类“甲”及其中的4个卦例", "删除卦例“无法读取的卦例”", "删除所选 2 条卦例及其批注",
                               "删除卦例“问3”", "其中的旧草稿也会删除"}},
            {"the list's menu", {"分类资料已损坏", "无法读取：卦例资料已损坏", "", "", ""}},
            {"batch actions", {"", "1 条卦例资料已损坏，无法读取，未复制", "1 条卦例资料已损坏，无法读取，未复制", "", ""}},
            {"search", {"", "另有1条卦例资料已损坏，无法搜索", "另有1条卦例资料已损坏，无法搜索", "", ""}},
            {"statistics", {"", "无法读取的卦例", "无法读取的卦例", "", ""}},
            {"case documents", {"卦例文档已导出", "无法读取的卦例（分类：甲）", "无法读取的卦例（分类：甲）", "卦例文档已导出", "卦例文档已导出"}},
            {"backup export", {"分类“甲”的设置资料已损坏，无法读取，备份中按默认设置写出",
                                      "分类“甲”中有一条卦例的资料已损坏，无法读取，没有备份",
                                      "分类“甲”中有一条卦例的资料已损坏，无法读取，没有备份", "卦例「问3」的一条批注无法备份", "备份完成"}},
            {"start-up", {"分类资料已损坏", "无法读取的卦例", "无法读取的卦例", "", "草稿已移出"}},
        };
        for (const auto& road : roads) {
            for (int kind = 0; kind < 5 && names.contains(QString::fromUtf8(road.road)); ++kind) {
                QTest::addRow("%s, %s", road.road, kinds[kind])
                        << QString::fromUtf8(road.road) << QString::fromUtf8(kinds[kind])
                        << QString::fromUtf8(road.reads[kind]);
            }
        }
        // Rows that the opening itself mends, naming where each went.
        if (names.contains(QStringLiteral("start-up"))) {
            QTest::addRow("start-up, orphan note") << "start-up" << "orphan note" << "1 条批注（所属卦例已不存在）已保留，在分类“找回的卦例”中为其新建了 1 条卦例";
            QTest::addRow("start-up, sync row") << "start-up" << "sync row" << "1 条同步记录（不影响本机资料）";
            for (const char* settings : {"{", "[]", R"({"showNaJia":true,"changedLineIntensity":1e999})"}) {
                QTest::addRow("start-up, settings %s", settings)
                        << "start-up" << QStringLiteral("settings %1").arg(settings) << "本机设置中无法读取的项已删除（按默认值）";
            }
        }
    }

    void runRow()
    {
        QFETCH(QString, road);
        QFETCH(QString, kind);
        QFETCH(QString, reads);
        // Damaged while the program was closed: the window starts over it.
        damage(store(), library, kind);
        showWindow();
        {
            const QString file = road == QLatin1String("case documents") ? QStringLiteral("甲.docx")
                                                                         : QStringLiteral("备份.syq");
            Answers answers(output->filePath(file));
            this->road(road, kind);
            seen << answers.boxes;
        }
        if (QTest::currentTestFailed()) {
            return;
        }
        seen << shownTexts(&window());
        QVERIFY(window().isVisible());
        if (!reads.isEmpty()) {
            QVERIFY2(seen.join(QLatin1Char('\n')).contains(reads), qPrintable(seen.join(QLatin1Char('\n'))));
        }
        // The rest of the library stays reachable: 乙 with its cases, and the
        // sound case with the note by its title wherever it now is.
        enter(library.otherFolder);
        for (const QString& id : library.others) {
            QVERIFY(rowOf(list(), id) >= 0);
        }
        if (stored(store(), library.cases[2])) {
            enter(store().record(library.cases[2])[QStringLiteral("folder")].toString());
            QCOMPARE(list()->item(rowOf(list(), library.cases[2]))->text(), QStringLiteral("问3"));
        }
    }

private slots:
    void listRoadsLiveThroughADamagedRow_data() { addRows({"open the folder", "cut", "delete", "the list's menu"}); }
    void listRoadsLiveThroughADamagedRow() { runRow(); }

    void selectionAndPagesLiveThroughADamagedRow_data() { addRows({"batch actions", "search", "statistics"}); }
    void selectionAndPagesLiveThroughADamagedRow() { runRow(); }

    void exportsLiveThroughADamagedRow_data() { addRows({"case documents", "backup export"}); }
    void exportsLiveThroughADamagedRow() { runRow(); }

    void startUpLivesThroughADamagedRow_data() { addRows({"start-up"}); }
    void startUpLivesThroughADamagedRow() { runRow(); }
};

SHIYUAN_TEST(DamagedRowsTest)
#include "DamagedRowsTest.moc"
