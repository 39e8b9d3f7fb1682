// The search and casting-history pages of the main window, driven through
// the real store: searching as the user types, opening results, the history
// cards and their actions, and a failing store that loses nothing.
#include "MainWindowFixture.h"

#include "chartview/DesktopTheme.h"
#include "engine/ChartEngine.h"
#include "chartview/BrowserRole.h"
#include "chartview/RecordBrowser.h"
#include "platform/Announcement.h"
#include "store/Store.h"
#include "support/TestRegistry.h"
#include "support/WindowTest.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDateTime>
#include <QDialog>
#include <QDialogButtonBox>
#include <QJsonArray>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QTest>
#include <QTextEdit>
#include <QTimer>

using shiyuan::test::findNamed;
using shiyuan::test::MessageBoxCatcher;

namespace {

// Builds the snapshot stored with a case or an entry. The time is fixed and the engine computes
// the rest, so a test picks only the lines, and two calls with the same lines ask for the same
// chart.
QJsonObject chart(const QJsonArray& lines = {7, 8, 9, 7, 6, 7})
{
    return engine::computeChart(
            QJsonObject{{QStringLiteral("time"), QStringLiteral("2024-01-01T12:00:00")}, {QStringLiteral("lines"), lines}});
}

// Returns the new record's id. The empty argument after the JSON object is where historyCards
// passes a history id, so a case added here belongs to no history entry.
QString addCase(Store& store, const QString& folder, const QString& question)
{
    return store.addRecord(QJsonObject{{QStringLiteral("folder"), folder}, {QStringLiteral("question"), question},
                                   {QStringLiteral("snapshot"), chart()}},
            QString(), QString(), false, QString());
}

// Returns the history id that the entry's row later carries as "historyId". The judgment starts
// empty, so a judgment found in the store afterwards was written by the window under test.
QString addEntry(Store& store, const QString& question, const QJsonArray& lines = {7, 8, 9, 7, 6, 7})
{
    return store.appendHistory(QJsonObject{{QStringLiteral("question"), question},
            {QStringLiteral("judgment"), QString()}, {QStringLiteral("source"), QStringLiteral("manual")},
            {QStringLiteral("snapshot"), chart(lines)}});
}

// Reduces each row to the part before its first line break, so the checks compare titles without
// the lines below them. A row without a break is kept whole.
QStringList firstLines(QListWidget* list)
{
    QStringList lines;
    for (int i = 0; i < list->count(); ++i) {
        lines << list->item(i)->text().section(QLatin1Char('\n'), 0, 0);
    }
    return lines;
}

// In the result and history lists IdRole holds a JSON object, while the library browser keeps a
// plain string there. The key is "id" for search results and "historyId" for history cards.
// Without a match the result is -1, for which QListWidget::item() gives null.
int rowWithId(QListWidget* list, const QString& id, const char* key = "id")
{
    for (int i = 0; i < list->count(); ++i) {
        if (list->item(i)->data(BrowserRole::IdRole).toJsonObject().value(QLatin1String(key)).toString() == id) {
            return i;
        }
    }
    return -1;
}

// Chooses the entry of the next popup menu by keyboard; its entries and
// their enabled states are kept in seen.
void chooseMenuEntry(const QString& text, QStringList* seen = nullptr)
{
    // Has to be armed before the click that opens the menu, because callers read seen as soon as
    // click() returns. The text is captured by copy since the lambda runs after this function has
    // returned; seen is a bare pointer, so the caller's list must still exist then.
    shiyuan::test::whenShown<QMenu>([text, seen](QMenu* menu) {
        for (QAction* action : menu->actions()) {
            if (seen != nullptr) {
                *seen << action->text() + (action->isEnabled() ? QString() : QStringLiteral("(disabled)"));
            }
            // setActiveAction only highlights the entry; the Return key sent below is what
            // triggers it. An empty text ends in Escape instead, so a test can list the entries
            // without running one.
            if (action->text() == text) {
                menu->setActiveAction(action);
            }
        }
        QTest::keyClick(menu, text.isEmpty() ? Qt::Key_Escape : Qt::Key_Return);
    });
}

void breakHistory(Store& store)
{
    // A SQLite trigger answers one kind of statement, hence three of them; for INSERT the name
    // becomes broken_history_INSERT. ABORT undoes the statement and reports the message, which the
    // tests then look for in the warning. Reading the history still works. The triggers stay until
    // a test drops them by these names, and entries must be added before they exist.
    for (const char* op : {"INSERT", "UPDATE", "DELETE"}) {
        store.execute(QStringLiteral("CREATE TEMP TRIGGER broken_history_%1 BEFORE %1 ON history BEGIN SELECT "
                                     "RAISE(ABORT, '磁盘已满'); END")
                              .arg(QLatin1String(op)));
    }
}

// Keeps the store's own order, newest entry first, so a comparison checks both which entries are
// left and how they are sorted.
QStringList historyIds(Store& store)
{
    QStringList ids;
    for (const QJsonValue& row : store.history()) {
        ids << row[QStringLiteral("historyId")].toString();
    }
    return ids;
}

// Rejects, and keeps the title of, every dialog other than a message box
// that opens while it lives: a step that should have stopped went on.
class OtherDialogs {
public:
    OtherDialogs()
    {
        // A modal dialog blocks the code that opened it but runs an event loop of its own, in
        // which this timer still fires. That lets the poll close a dialog the test itself could
        // not reach. The timer is a member, so polling ends with the object.
        QObject::connect(&poll, &QTimer::timeout, [this] {
            for (QWidget* top : QApplication::topLevelWidgets()) {
                auto* dialog = qobject_cast<QDialog*>(top);
                // Message boxes are left to MessageBoxCatcher, which answers and records them. The
                // title is taken before reject(), which hides the dialog and keeps the next poll
                // from listing it again.
                if (dialog != nullptr && dialog->isVisible() && qobject_cast<QMessageBox*>(dialog) == nullptr) {
                    titles << dialog->windowTitle();
                    dialog->reject();
                }
            }
        });
        poll.start(10);
    }

    QStringList titles;

private:
    QTimer poll;
};

} // namespace

// Each test builds a fixture with its own window and store, and cleanup() closes the windows left
// open after it. Qt Test runs the private slots and feeds a test from the slot of the same name
// ending in _data; openSearch and type stand outside the slots so that they are not run as tests.
class ListPagesTest : public QObject {
    Q_OBJECT

    struct Search {
        // The pointers are borrowed from the page's widget tree and are good only while those
        // widgets exist; nothing here deletes them.
        QLineEdit* input;
        RecordBrowser* results;
        QLabel* status;
        QComboBox* folders;
        QCheckBox* groupsOnly;
        QTextEdit* examples;
    };

    Search openSearch(MainWindow& window)
    {
        findNamed<QAbstractButton>(&window, "searchCases")->click();
        QWidget* page = findNamed(&window, "searchPage");
        // The combo and the check box are looked up by type alone, so this relies on each being
        // the first of its kind in the page. The other widgets are found by object name.
        return Search{findNamed<QLineEdit>(page, "caseSearchInput"), findNamed<RecordBrowser>(page, "searchResults"),
                findNamed<QLabel>(page, "caseSearchStatus"), page->findChild<QComboBox*>(),
                page->findChild<QCheckBox*>(), findNamed<QTextEdit>(page, "caseSearchExamples")};
    }

    void type(Search& search, const QString& text)
    {
        // The new text must differ from the current one, or QLineEdit reports no change and no
        // search starts. The results have to hide at once: otherwise the rows of the previous
        // query would satisfy the wait below before the delayed search had run. A failed check
        // returns from this helper only, not from the calling test.
        search.input->setText(text);
        QVERIFY(search.results->isHidden());
        QVERIFY(QTest::qWaitFor([&] { return !search.results->isHidden(); }, 2000));
    }

private slots:
    void cleanup() { shiyuan::test::closeAllWindows(); }

    void searchingAsTheUserTypes()
    {
        MainWindowFixture f;
        Store& store = *f.store;
        const QString work = store.addFolder(QStringLiteral("事业"));
        const QString life = store.addFolder(QStringLiteral("生活"));
        const QString single = addCase(store, work, QStringLiteral("换工作"));
        const QString raise = addCase(store, work, QStringLiteral("加薪"));
        const QString interview = addCase(store, work, QStringLiteral("面试"));
        // The group joins two of the three cases in 事业 and leaves 换工作 on its own, so the searches
        // below meet both a lone case and a grouped one.
        const QString group = store.joinGroup(interview, raise, false, QStringLiteral("跳槽组"));
        const QString moving = addCase(store, life, QStringLiteral("换工作搬家"));
        // Puts 生活 first although it was created second, so the folder choices checked below can
        // tell the library's order from the order of creation.
        store.setFolderOrder({life, work});

        Search search = openSearch(*f.window);
        QVERIFY(search.input->hasFocus());
        QVERIFY(!search.examples->isHidden());
        QVERIFY(search.results->isHidden() && search.folders->isHidden() && search.groupsOnly->isHidden());
        QCOMPARE(search.examples->toPlainText().split(QLatin1Char('\n')).first(), QStringLiteral("试试这样搜索"));

        type(search, QStringLiteral("换工作"));
        QCOMPARE(search.status->text(), QStringLiteral("找到2条卦例"));
        QCOMPARE(firstLines(search.results), (QStringList{"换工作搬家，生活", "换工作，事业"}));
        QStringList choices;
        for (int i = 0; i < search.folders->count(); ++i) {
            choices << search.folders->itemText(i);
        }
        // The folders of the cases found, in the library's order.
        QCOMPARE(choices, (QStringList{"全部分类（2条）", "生活（1条）", "事业（1条）"}));
        // A chosen folder drops the suffix.
        search.folders->setCurrentIndex(1);
        // Choice 0 is all folders, so index 1 is 生活. Its one case is listed without "，生活", and the
        // filter applies at once, with no wait.
        QCOMPARE(firstLines(search.results), QStringList{"换工作搬家"});

        // A member of a group comes with its header and its ordinal.
        type(search, QStringLiteral("加薪"));
        QCOMPARE(search.folders->currentIndex(), 0); // 生活 has nothing now
        QCOMPARE(search.status->text(), QStringLiteral("找到1条卦例，1个卦例组"));
        // The header counts the whole group: 2 cases, although only 加薪 matches the query and the
        // status line reports 1.
        QCOMPARE(search.results->item(0)->text(), QStringLiteral("卦例组，跳槽组，共2条卦例，分类：事业"));
        // The ordinal is read from the row rather than fixed, since the check is that text and
        // role agree. With ordinal 2 the row must start with "2，加薪".
        QVERIFY(search.results->item(1)->text().startsWith(QStringLiteral("，加薪").prepend(
                QString::number(search.results->item(1)->data(BrowserRole::OrdinalRole).toInt()))));

        // Return searches at once and moves to the results; a case opens in its own window.
        QSignalSpy opened(f.window.get(), &MainWindow::openRecordRequested);
        // No wait stands between the text and the checks, so Return itself must run the search and
        // show the results; a search still on its delay would leave the list without focus.
        search.input->setText(QStringLiteral("搬家"));
        QTest::keyClick(search.input, Qt::Key_Return);
        QVERIFY(search.results->hasFocus());
        search.results->setCurrentRow(0);
        auto* content = findNamed<QStackedWidget>(f.window.get(), "recordContent");
        QVERIFY(content->currentIndex() != 0); // the selected case is previewed
        // The Edit menu lends the page's action while the focus is in the
        // page, then the selected case's management.
        auto* edit = f.window->findChild<QMenu*>(QStringLiteral("editMenu"));
        // The signal is emitted by hand so that the menu fills itself as it would on opening,
        // without a popup that would block the test.
        emit edit->aboutToShow();
        QCOMPARE(menuEntries(edit), QStringList({"打开搜索结果", "—", "剪切", "添加到已有卦例或卦例组", "应验状态"}));
        QAction* openAction = edit->actions().first();
        QCOMPARE(openAction->text(), QStringLiteral("打开搜索结果"));
        QVERIFY(openAction->isEnabled());
        openAction->trigger();
        QCOMPARE(opened.count(), 1);
        QWidget* recordWindow = shiyuan::test::waitForWindowTitled(QStringLiteral("换工作搬家 — 蓍苑"));
        QVERIFY(recordWindow != nullptr);
        // The spy is emptied so that the next activation counts from zero. Its one signal is also
        // what the id check further down reads.
        opened.clear();
        emit search.results->itemActivated(search.results->item(0));
        QCOMPARE(opened.count(), 1);
        // The open window comes forward; no second one opens.
        int windows = 0;
        // Counts the visible top-level windows that share the record window's title; a second
        // window for the same case would make it 2.
        for (QWidget* top : QApplication::topLevelWidgets()) {
            windows += top->isVisible() && top->windowTitle() == recordWindow->windowTitle() ? 1 : 0;
        }
        QCOMPARE(windows, 1);
        recordWindow->close();
        // The record window had taken activation. The main window needs it back because hasFocus()
        // is true only for a widget in the active window, and focus is checked again below.
        f.window->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(f.window.get()));
        QCOMPARE(opened.first().first().toString(), moving);
        QVERIFY(findNamed(f.window.get(), "searchPage") != nullptr);

        // A store change runs the search again with fresh blocks, keeping the selection.
        addCase(store, life, QStringLiteral("再次搬家"));
        // Nothing is typed here: the added case matches the query still in the input, so the list
        // grows from 1 row to 2 only if the store change starts the search again.
        QVERIFY(QTest::qWaitFor([&] { return search.results->count() == 2; }, 2000));
        QCOMPARE(search.results->currentItem()->data(BrowserRole::IdRole).toJsonObject()[QStringLiteral("id")].toString(),
                moving);

        // Find while the page shows keeps the query.
        QTest::keySequence(f.window.get(), QKeySequence::Find);
        QCOMPARE(search.input->text(), QStringLiteral("搬家"));
        QVERIFY(search.input->hasFocus());

        // A group header opens its folder with the group expanded and selected.
        type(search, QStringLiteral("跳槽"));
        // Neither member's question contains 跳槽; only the group's name does. The match brings the
        // whole group, a header and two members, which makes 3 rows.
        QCOMPARE(search.results->count(), 3);
        emit search.results->itemActivated(search.results->item(0));
        QVERIFY(f.window->currentListPage() == nullptr);
        QCOMPARE(f.window->openFolder(), work);
        auto* browser = findNamed<RecordBrowser>(f.window.get(), "browser");
        QVERIFY(browser->hasFocus());
        // The browser's IdRole is a plain string, so it is compared directly, unlike the JSON
        // object of the result rows.
        QCOMPARE(browser->currentItem()->data(BrowserRole::IdRole).toString(), group);
        QCOMPARE(browser->currentItem()->data(BrowserRole::ExpandedRole).toBool(), true);
        Q_UNUSED(single);
    }

    void nothingFoundIsSaidOnce()
    {
        MainWindowFixture f;
        const QString folder = f.store->addFolder(QStringLiteral("分类"));
        addCase(*f.store, folder, QStringLiteral("换工作"));
        Search search = openSearch(*f.window);
        type(search, QStringLiteral("换工作"));
        // Drops the notices of the first, successful search, so the count below covers only what
        // is said from the filter onwards.
        platform::clearAccessibleNotices();
        // The only case found is in no group, so this filter empties the list without a change of
        // the query.
        search.groupsOnly->setChecked(true);
        QCOMPARE(search.results->count(), 0);
        QVERIFY(!findNamed(search.results, "searchEmptyHint")->isHidden());
        QCOMPARE(search.results->accessibleDescription(), QStringLiteral("无结果"));
        QVERIFY(search.status->isHidden());
        // A new folder changes the store and so repeats the search with the same empty result. The
        // pause gives that second run time to speak, and the notice must still have been given
        // only once.
        f.store->addFolder(QStringLiteral("另一个"));
        QTest::qWait(500);
        auto said = platform::announcedTexts();
        QCOMPARE(std::count(said.begin(), said.end(), QStringLiteral("无结果")), 1);
        search.groupsOnly->setChecked(false);
        QCOMPARE(search.results->count(), 1);
        QVERIFY(!search.status->isHidden());

        // Clearing the input shows the examples and resets the filters.
        search.groupsOnly->setChecked(true);
        search.input->clear();
        QVERIFY(!search.examples->isHidden());
        QVERIFY(!search.groupsOnly->isChecked() && search.groupsOnly->isHidden());

        // Backspace in the empty input leaves the page.
        QTest::keyClick(search.input, Qt::Key_Backspace);
        QVERIFY(f.window->currentListPage() == nullptr);
        QVERIFY(findNamed<RecordBrowser>(f.window.get(), "browser")->isVisibleTo(f.window.get()));
    }

    void historyCards()
    {
        MainWindowFixture f;
        Store& store = *f.store;
        findNamed<QAbstractButton>(f.window.get(), "chartHistory")->click();
        QWidget* page = findNamed(f.window.get(), "historyPage");
        auto* list = findNamed<RecordBrowser>(page, "historyList");
        QVERIFY(list->hasFocus());
        QVERIFY(!findNamed(list, "historyEmptyHint")->isHidden());
        QCOMPARE(list->accessibleDescription(), QStringLiteral("暂无排盘历史"));
        QVERIFY(!findNamed<QPushButton>(page, "clearHistory")->isEnabled());
        QVERIFY(!findNamed<QPushButton>(page, "historyActions")->isEnabled());

        const QString folder = store.addFolder(QStringLiteral("事业"));
        // One entry has no question, and the next has a line break in it. They cover the two ways
        // a card gets its title: from the hexagram line, or from the question with the break shown
        // as a space.
        const QString unnamed = addEntry(store, QString(), {7, 7, 7, 7, 7, 9});
        const QString asked = addEntry(store, QStringLiteral("问\n考试"));
        // Passing the entry's id ties this case to it. That makes the card count as saved and
        // gives it the folder's name as its badge.
        store.addRecord(QJsonObject{{QStringLiteral("folder"), folder}, {QStringLiteral("question"), QStringLiteral("问考试")},
                                {QStringLiteral("snapshot"), chart()}},
                asked, QString(), false, QString());
        // The page is already open and nothing waits here, so the list must follow the store's
        // changes directly. The rows are then found by id, because two entries added in the same
        // millisecond may come in either order.
        QCOMPARE(list->count(), 2);
        QVERIFY(findNamed(list, "historyEmptyHint")->isHidden());
        QListWidgetItem* saved = list->item(rowWithId(list, asked, "historyId"));
        QListWidgetItem* plain = list->item(rowWithId(list, unnamed, "historyId"));
        QCOMPARE(saved->text(), QStringLiteral("问 考试"));
        QCOMPARE(saved->data(BrowserRole::BadgeRole).toString(), QStringLiteral("事业"));
        const QString spoken = saved->data(Qt::AccessibleTextRole).toString();
        QVERIFY2(spoken.startsWith(QStringLiteral("已保存，问 考试，")) && spoken.endsWith(QStringLiteral("，事业")),
                qPrintable(spoken));
        QVERIFY(!spoken.contains(QStringLiteral(" → ")) && !spoken.contains(QStringLiteral("、")));
        // The badge follows the folder's name.
        store.renameFolder(folder, QStringLiteral("工作"));
        // Both items are fetched again after the rename, since a refresh may rebuild the rows and
        // leave older item pointers dangling.
        saved = list->item(rowWithId(list, asked, "historyId"));
        QCOMPARE(saved->data(BrowserRole::BadgeRole).toString(), QStringLiteral("工作"));
        plain = list->item(rowWithId(list, unnamed, "historyId"));
        // Without a question the hexagram line is the title.
        QVERIFY(plain->text().contains(QStringLiteral(" → ")));
        QVERIFY(plain->data(BrowserRole::SummaryRole).toString().isEmpty());
        QVERIFY(plain->data(BrowserRole::BadgeRole).toString().isEmpty());
        // The card's time is Beijing time, as every other date, not the machine's clock.
        const QDateTime recorded = QDateTime::fromString(
                plain->data(BrowserRole::IdRole).toJsonObject()[QStringLiteral("historyTime")].toString(),
                Qt::ISODateWithMs);
        QVERIFY(recorded.isValid());
        // 28800 seconds are 8 hours, added to the UTC time. An entry recorded at 2024-01-01 20:30
        // UTC must read 2024年1月2日 04:30, whatever the machine's time zone.
        QCOMPARE(plain->data(BrowserRole::DateRole).toString(),
                recorded.toUTC().addSecs(28800).toString(QStringLiteral("yyyy年M月d日 HH:mm")));

        // The selected entry shows in the content column and stays selected across refreshes.
        list->setCurrentRow(rowWithId(list, unnamed, "historyId"), QItemSelectionModel::ClearAndSelect);
        auto* content = findNamed<QStackedWidget>(f.window.get(), "recordContent");
        QCOMPARE(content->currentWidget()->objectName(), QStringLiteral("historyDetail"));
        QVERIFY(findNamed<QPushButton>(page, "historyActions")->isEnabled());
        addEntry(store, QStringLiteral("新的"));
        QCOMPARE(list->count(), 3);
        QCOMPARE(list->currentItem()->data(BrowserRole::IdRole).toJsonObject()[QStringLiteral("historyId")].toString(),
                unnamed);
        // The current row and the selection are separate in Qt's views, so a refresh could restore
        // one and lose the other; both are checked.
        QVERIFY(list->currentItem()->isSelected());

        // Enter opens the entry in its own window.
        QSignalSpy opened(f.window.get(), &MainWindow::openHistoryRequested);
        emit list->itemActivated(list->currentItem());
        QCOMPARE(opened.count(), 1);
        QCOMPARE(opened.first().first().toString(), unnamed);
        // The window is found by its object name, because this entry has no question from which
        // the test could build the title.
        QWidget* historyWindow = shiyuan::test::waitForWindow(
                [](QWidget* w) { return w->objectName() == QLatin1String("historyWindow"); });
        QVERIFY(historyWindow != nullptr);
        QVERIFY(historyWindow->windowTitle().endsWith(QStringLiteral(" — 排盘历史 — 蓍苑")));
        historyWindow->close();
        f.window->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(f.window.get()));

        // Escape leaves the page and its preview.
        QTest::keyClick(list, Qt::Key_Escape);
        QVERIFY(f.window->currentListPage() == nullptr);
        // deleteLater() takes effect only when the event loop runs. Sending the deferred deletions
        // now makes sure the lookup below does not find a preview that is already on its way out.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(findNamed(f.window.get(), "historyDetail") == nullptr);
    }

    void pendingJudgmentIsWrittenBeforeBigSteps_data()
    {
        // "close" and "switch" are handled by name in the test's run lambda. The other values are
        // object names of actions in the window, which it finds and triggers.
        QTest::addColumn<QString>("step");
        QTest::newRow("closing the window") << "close";
        QTest::newRow("profile switch") << "switch";
        QTest::newRow("导出备份") << "exportBackup";
        QTest::newRow("导入备份") << "importBackup";
    }

    // A judgment typed into the history page's detail is written before the
    // window closes, the profile changes or a backup runs; when it cannot be
    // written the step stops with the warning and the text stays.
    void pendingJudgmentIsWrittenBeforeBigSteps()
    {
        QFETCH(QString, step);
        MainWindowFixture f;
        Store& store = *f.store;
        MainWindow& window = *f.window;
        const QString entry = addEntry(store, QStringLiteral("问行程"));
        findNamed<QAbstractButton>(&window, "chartHistory")->click();
        auto* list = findNamed<RecordBrowser>(&window, "historyList");
        list->setCurrentRow(0, QItemSelectionModel::ClearAndSelect);
        auto* judgment = findNamed<QTextEdit>(&window, "historyJudgment");
        judgment->setFocus();
        // Goes into the editor without leaving it, so the text is still unsaved when the step
        // starts. The store is broken only after this, as the entry itself had to be added first.
        judgment->insertPlainText(QStringLiteral("三日内成行"));
        breakHistory(store);
        // Triggering an action returns nothing, so the backup steps always give false. For them
        // the proof that the step stopped lies in the single warning and the empty list of other
        // dialogs, not in the returned value.
        const auto run = [&] {
            if (step == QLatin1String("close")) {
                return window.close();
            }
            if (step == QLatin1String("switch")) {
                return window.closeWindows(); // what the controller asks before a switch
            }
            findNamed<QAction>(&window, step)->trigger();
            return false;
        };
        {
            // Both watchers must exist before run(), because the warning is a modal box that opens
            // and has to be answered while run() is still executing.
            MessageBoxCatcher boxes;
            OtherDialogs others;
            QVERIFY(!run());
            QVERIFY(boxes.waitForBoxes(1));
            // Leaves room for about five polls of OtherDialogs, so a second box or a backup dialog
            // that opens late is still noticed.
            QTest::qWait(50);
            QCOMPARE(boxes.seen().size(), std::size_t(1));
            QCOMPARE(boxes.seen().front().title, QStringLiteral("断语保存失败"));
            QVERIFY(boxes.seen().front().text.contains(QStringLiteral("磁盘已满")));
            QCOMPARE(others.titles, QStringList());
        }
        QVERIFY(window.isVisible());
        QCOMPARE(judgment->toPlainText(), QStringLiteral("三日内成行"));
        for (const char* op : {"INSERT", "UPDATE", "DELETE"}) {
            store.execute(QStringLiteral("DROP TRIGGER broken_history_%1").arg(QLatin1String(op)));
        }
        // With the triggers gone, closing and switching are tried again and must now succeed. The
        // judgment kept in the editor has to reach the same entry, so the failed attempt neither
        // lost nor duplicated it.
        if (step == QLatin1String("close") || step == QLatin1String("switch")) {
            QVERIFY(step == QLatin1String("close") ? window.close() : window.closeWindows());
            QCOMPARE(store.history().at(0)[QStringLiteral("historyId")].toString(), entry);
            QCOMPARE(store.history().at(0)[QStringLiteral("judgment")].toString(), QStringLiteral("三日内成行"));
        }
    }

    void altArrowsGoBackFromEveryPage_data()
    {
        QTest::addColumn<QString>("page");
        QTest::addColumn<QString>("focus");
        // The key travels as an int and is cast back to Qt::Key in the test. The focus targets
        // include a line edit and a text editor, which handle arrow keys themselves, so the window
        // must get Alt+arrow ahead of them.
        QTest::addColumn<int>("key");
        QTest::newRow("search input, Alt+Up") << "searchCases" << "caseSearchInput" << int(Qt::Key_Up);
        QTest::newRow("history list, Alt+Left") << "chartHistory" << "historyList" << int(Qt::Key_Left);
        QTest::newRow("history judgment, Alt+Up") << "chartHistory" << "historyJudgment" << int(Qt::Key_Up);
        QTest::newRow("statistics modes, Alt+Left") << "caseStatistics" << "statisticsModes" << int(Qt::Key_Left);
    }

    // Alt+Up and Alt+Left leave a list page wherever the focus is in the window.
    void altArrowsGoBackFromEveryPage()
    {
        QFETCH(QString, page);
        QFETCH(QString, focus);
        QFETCH(int, key);
        MainWindowFixture f;
        addEntry(*f.store, QStringLiteral("问行程"));
        findNamed<QAbstractButton>(f.window.get(), page)->click();
        QVERIFY(f.window->currentListPage() != nullptr);
        // findNamed gives null on the pages without a history list. On the history page the
        // selected entry brings up the detail that contains historyJudgment, which one data row
        // needs as its focus target.
        if (auto* list = findNamed<RecordBrowser>(f.window.get(), "historyList")) {
            list->setCurrentRow(0, QItemSelectionModel::ClearAndSelect);
        }
        QWidget* target = findNamed(f.window.get(), focus);
        target->setFocus();
        QTest::keyClick(target, Qt::Key(key), Qt::AltModifier);
        QVERIFY(f.window->currentListPage() == nullptr);
        QVERIFY(findNamed<RecordBrowser>(f.window.get(), "browser")->isVisible());
    }

    void f3ReachesTheListOfEveryPage_data()
    {
        QTest::addColumn<QString>("page");
        QTest::addColumn<QString>("query");
        QTest::addColumn<QString>("focus");
        QTest::newRow("statistics") << "caseStatistics" << "" << "statisticsModes";
        // Before a search the result list is hidden, so here the input is expected to take the
        // focus in its place.
        QTest::newRow("search, nothing typed") << "searchCases" << "" << "caseSearchInput";
        QTest::newRow("search with results") << "searchCases" << "行程" << "searchResults";
        QTest::newRow("history") << "chartHistory" << "" << "historyList";
    }

    // F3 puts the focus on the list of the page shown in the library column.
    void f3ReachesTheListOfEveryPage()
    {
        QFETCH(QString, page);
        QFETCH(QString, query);
        QFETCH(QString, focus);
        MainWindowFixture f;
        const QString folder = f.store->addFolder(QStringLiteral("出行"));
        addCase(*f.store, folder, QStringLiteral("问行程"));
        addEntry(*f.store, QStringLiteral("问行程"));
        findNamed<QAbstractButton>(f.window.get(), page)->click();
        if (!query.isEmpty()) {
            findNamed<QLineEdit>(f.window.get(), "caseSearchInput")->setText(query);
            auto* results = findNamed<RecordBrowser>(f.window.get(), "searchResults");
            // Both conditions are needed: a hidden list cannot take the focus, and the list has to
            // hold the result before F3 is pressed.
            QVERIFY(QTest::qWaitFor([results] { return results->isVisible() && results->count() > 0; }, 2000));
        }
        // The focus starts on a widget that none of the data rows expects, so a key that did
        // nothing could not pass.
        QWidget* elsewhere = findNamed(f.window.get(), "folderHomeNewChart");
        elsewhere->setFocus();
        QTest::keyClick(elsewhere, Qt::Key_F3);
        QVERIFY(QApplication::focusWidget() != nullptr);
        QCOMPARE(QApplication::focusWidget()->objectName(), focus);
    }

    void historyActionsGoThroughTheStore()
    {
        MainWindowFixture f;
        Store& store = *f.store;
        // Entries of one millisecond list in the order of their random ids: a user's never share one.
        const QString oldest = addEntry(store, QStringLiteral("一"));
        QTest::qSleep(3);
        const QString middle = addEntry(store, QStringLiteral("二"));
        QTest::qSleep(3);
        const QString newest = addEntry(store, QStringLiteral("三"));
        f.window->history();
        QWidget* page = findNamed(f.window.get(), "historyPage");
        auto* list = findNamed<RecordBrowser>(page, "historyList");
        auto* actions = findNamed<QPushButton>(page, "historyActions");
        list->setCurrentRow(rowWithId(list, middle, "historyId"), QItemSelectionModel::ClearAndSelect);

        // A failing store: the warning names the action, nothing is lost.
        breakHistory(store);
        {
            MessageBoxCatcher boxes;
            // Deleting one entry asks no question, so the only box is the failure itself. The menu
            // choice is armed first because click() opens the menu.
            chooseMenuEntry(QStringLiteral("删除历史"));
            actions->click();
            QVERIFY(boxes.waitForBoxes(1));
            QCOMPARE(boxes.seen()[0].title, QStringLiteral("操作失败"));
            QCOMPARE(boxes.seen()[0].text, QStringLiteral("磁盘已满"));
        }
        {
            // Clearing does ask, so two boxes come: the question, answered Yes, and then the
            // failure at index 1.
            MessageBoxCatcher boxes(QMessageBox::Yes);
            findNamed<QPushButton>(page, "clearHistory")->click();
            QVERIFY(boxes.waitForBoxes(2));
            QCOMPARE(boxes.seen()[1].title, QStringLiteral("清空失败"));
        }
        QCOMPARE(historyIds(store), (QStringList{newest, middle, oldest}));
        QCOMPARE(list->count(), 3);
        for (const char* op : {"INSERT", "UPDATE", "DELETE"}) {
            store.execute(QStringLiteral("DROP TRIGGER broken_history_%1").arg(QLatin1String(op)));
        }

        // Deleting selects the row that takes its place.
        platform::clearAccessibleNotices();
        QStringList entries;
        // The middle of three entries goes. The oldest moves up from row 2 to row 1 and must
        // become the current one.
        chooseMenuEntry(QStringLiteral("删除历史"), &entries);
        actions->click();
        QCOMPARE(entries, (QStringList{"查看排盘", "保存为卦例", "添加到已有卦例或卦例组", "删除历史"}));
        QCOMPARE(historyIds(store), (QStringList{newest, oldest}));
        QCOMPARE(list->currentItem()->data(BrowserRole::IdRole).toJsonObject()[QStringLiteral("historyId")].toString(),
                oldest);
        QCOMPARE(platform::announcedTexts().back(), QStringLiteral("已删除历史"));

        // Clearing asks first; No keeps everything.
        {
            MessageBoxCatcher boxes(QMessageBox::No);
            findNamed<QPushButton>(page, "clearHistory")->click();
            QVERIFY(boxes.waitForBoxes(1));
            QCOMPARE(boxes.seen()[0].text, QStringLiteral("将清空全部排盘历史，已保存的卦例不受影响。此操作无法撤销。"));
        }
        QCOMPARE(historyIds(store).size(), 2);
        {
            MessageBoxCatcher boxes(QMessageBox::Yes);
            findNamed<QPushButton>(page, "clearHistory")->click();
            QVERIFY(boxes.waitForBoxes(1));
        }
        QVERIFY(historyIds(store).isEmpty());
        QCOMPARE(list->count(), 0);
        QCOMPARE(platform::announcedTexts().back(), QStringLiteral("已清空历史"));
    }

    void savingAnEntryAsACase()
    {
        MainWindowFixture f;
        Store& store = *f.store;
        const QString entry = addEntry(store, QStringLiteral("问搬家"));
        f.window->history();
        QWidget* page = findNamed(f.window.get(), "historyPage");
        auto* list = findNamed<RecordBrowser>(page, "historyList");
        list->setCurrentRow(0, QItemSelectionModel::ClearAndSelect);

        // With no folder, OK waits for "新建分类".
        shiyuan::test::whenModal([](QWidget* dialog) {
            auto* box = dialog->findChild<QDialogButtonBox*>();
            QVERIFY(!box->button(QDialogButtonBox::Ok)->isEnabled());
            static_cast<QDialog*>(dialog)->reject();
        });
        f.window->saveHistoryAsCase(entry, f.window.get());
        QCOMPARE(store.recordCount(QString()), 0);

        const QString other = store.addFolder(QStringLiteral("其他"));
        const QString target = store.addFolder(QStringLiteral("生活"));
        platform::clearAccessibleNotices();
        shiyuan::test::whenModal([](QWidget* dialog) {
            QCOMPARE(dialog->windowTitle(), QStringLiteral("选择分类"));
            auto* folders = findNamed<QComboBox>(dialog, "historyFolderChoice");
            QCOMPARE(folders->count(), 2);
            // Index 1 is 生活, the folder created second. Choosing it over the first entry shows
            // that the choice is used and not just a default; the counts of both folders confirm
            // it.
            folders->setCurrentIndex(1);
            static_cast<QDialog*>(dialog)->accept();
        });
        f.window->saveHistoryAsCase(entry, f.window.get());
        QCOMPARE(store.recordCount(other), 0);
        QCOMPARE(store.recordCount(target), 1);
        const QJsonObject row = store.history().first().toObject();
        QCOMPARE(row[QStringLiteral("caseFolder")].toString(), target);
        // The notice may arrive after the call has returned and need not be the last one, so the
        // whole list is searched for up to 2 seconds.
        QVERIFY(QTest::qWaitFor([] {
            const auto said = platform::announcedTexts();
            return std::find(said.begin(), said.end(), QStringLiteral("已保存")) != said.end();
        }, 2000));
        list = findNamed<RecordBrowser>(findNamed(f.window.get(), "historyPage"), "historyList");
        QCOMPARE(list->currentItem()->data(BrowserRole::BadgeRole).toString(), QStringLiteral("生活"));

        // A saved entry offers its case instead, and no dialog when saved again.
        QStringList entries;
        chooseMenuEntry(QString(), &entries);
        findNamed<QPushButton>(findNamed(f.window.get(), "historyPage"), "historyActions")->click();
        QCOMPARE(entries, (QStringList{"查看排盘", "查看卦例", "添加到已有卦例或卦例组", "删除历史"}));
        // No dialog handler is armed this time: a folder dialog would stay open and hold up the
        // test. The count of 1 shows that no second case was made.
        f.window->saveHistoryAsCase(entry, f.window.get());
        QCOMPARE(store.recordCount(target), 1);

        // Once its case is in a group, the entry cannot join another.
        const QString mate = addCase(store, target, QStringLiteral("同伴"));
        store.joinGroup(row[QStringLiteral("caseId")].toString(), mate, false, QStringLiteral("一组"));
        // chooseMenuEntry appends to the list, so the earlier entries must go before index 2 can
        // mean the third entry of this menu.
        entries.clear();
        chooseMenuEntry(QString(), &entries);
        findNamed<QPushButton>(findNamed(f.window.get(), "historyPage"), "historyActions")->click();
        QCOMPARE(entries[2], QStringLiteral("添加到已有卦例或卦例组(disabled)"));
    }

    void addingAnEntryToACaseGroup()
    {
        MainWindowFixture f;
        Store& store = *f.store;
        const QString folder = store.addFolder(QStringLiteral("事业"));
        const QString target = addCase(store, folder, QStringLiteral("目标卦例"));
        const QString entry = addEntry(store, QStringLiteral("问升职"));
        f.window->history();
        QWidget* page = findNamed(f.window.get(), "historyPage");
        auto* list = findNamed<RecordBrowser>(page, "historyList");
        list->setCurrentRow(0, QItemSelectionModel::ClearAndSelect);
        QSignalSpy opened(f.window.get(), &MainWindow::openRecordRequested);
        chooseMenuEntry(QStringLiteral("添加到已有卦例或卦例组"));
        shiyuan::test::whenModal([](QWidget* picker) {
            QCOMPARE(picker->objectName(), QStringLiteral("groupPicker"));
            auto* choices = findNamed<RecordBrowser>(picker, "groupChoices");
            QCOMPARE(choices->count(), 1);
            choices->setCurrentRow(0);
            // The handler for the naming dialog is armed inside the picker's, before accept(),
            // because that dialog only follows once the picker is accepted. Arming both at the
            // start could hand the picker to the wrong one.
            shiyuan::test::whenModal([](QWidget* naming) {
                for (QPushButton* button : naming->findChildren<QPushButton*>()) {
                    if (button->text() == QStringLiteral("创建并加入")) {
                        button->click();
                    }
                }
            });
            static_cast<QDialog*>(picker)->accept();
        });
        findNamed<QPushButton>(page, "historyActions")->click();
        // The never-saved entry became a case in the target's folder, grouped with it, and opened.
        QCOMPARE(store.recordCount(folder), 2);
        const QJsonObject row = store.history().first().toObject();
        const QString created = row[QStringLiteral("caseId")].toString();
        QVERIFY(!created.isEmpty());
        QCOMPARE(row[QStringLiteral("historyId")].toString(), entry);
        // Checked first because two records without a group would both give an empty id and pass
        // the comparison that follows.
        QVERIFY(!store.groupOfRecord(created).isEmpty());
        QCOMPARE(store.groupOfRecord(created), store.groupOfRecord(target));
        QCOMPARE(opened.count(), 1);
        QCOMPARE(opened.first().first().toString(), created);
    }

    // Pictures of the four pages over a small workspace (written only when
    // SHIYUAN_WINDOW_PICTURES names a folder; run under xvfb-run to look at them).
    void picturesOfThePages()
    {
        MainWindowFixture f;
        Store& store = *f.store;
        f.window->resize(1250, 850);
        const QString work = store.addFolder(QStringLiteral("事业"));
        const QString life = store.addFolder(QStringLiteral("生活"));
        QStringList ids;
        const QStringList questions{"换工作能否顺利", "下月面试结果", "加薪何时", "换工作后的人际", "搬家吉凶",
                "出行平安否", "换工作还是留任", "考试能否通过"};
        for (int i = 0; i < questions.size(); ++i) {
            // Indexes 2 and 5 go to 生活 and the other six to 事业. The statuses repeat every four
            // cases, which gives four verified, two failed and two unknown for the statistics
            // pictures.
            ids << addCase(store, i % 3 == 2 ? life : work, questions[i]);
            store.setRecordField(ids.last(), QStringLiteral("verificationStatus"),
                    QStringList{"verified", "failed", "unknown", "verified"}.at(i % 4));
        }
        // The statuses set in the loop are written out, and the result checked, before the group
        // and the pages build on these records.
        QVERIFY(store.flushEdits());
        store.joinGroup(ids[1], ids[0], false, QStringLiteral("跳槽一事"));
        const QString saved = addEntry(store, QStringLiteral("问今年能否换到好工作"));
        store.addRecord(QJsonObject{{QStringLiteral("folder"), work}, {QStringLiteral("question"), QStringLiteral("问今年能否换到好工作")},
                                {QStringLiteral("snapshot"), chart()}},
                saved, QString(), false, QString());
        addEntry(store, QString(), {7, 7, 7, 7, 7, 9});
        addEntry(store, QStringLiteral("问出行"), {8, 8, 6, 8, 9, 7});

        Search search = openSearch(*f.window);
        type(search, QStringLiteral("换工作"));
        search.results->setCurrentRow(1);
        QTest::qWait(200);
        shiyuan::test::savePicture(f.window.get(), QStringLiteral("search-page"));

        f.window->history();
        auto* list = findNamed<RecordBrowser>(findNamed(f.window.get(), "historyPage"), "historyList");
        list->setCurrentRow(0, QItemSelectionModel::ClearAndSelect);
        QTest::qWait(200);
        shiyuan::test::savePicture(f.window.get(), QStringLiteral("history-page"));

        f.window->showStatisticsPage();
        QTest::qWait(200);
        shiyuan::test::savePicture(f.window.get(), QStringLiteral("statistics-summary"));
        // Remembers the look in use so that it can be put back after the dark picture; the later
        // pictures are then taken in the same look as the first ones.
        const QString look = storedDesktopLook();
        switchDesktopLook(*qApp, QStringLiteral("dark"));
        QTest::qWait(1200); // the looks cross-fade
        shiyuan::test::savePicture(f.window.get(), QStringLiteral("statistics-summary-dark"));
        switchDesktopLook(*qApp, look);
        QTest::qWait(1200);
        auto* totals = findNamed<RecordBrowser>(f.window.get(), "statisticsTotals");
        emit totals->itemActivated(totals->item(2));
        QTest::qWait(200);
        shiyuan::test::savePicture(f.window.get(), QStringLiteral("statistics-records"));

        // openSettings blocks until the dialog closes, so the pictures are taken from this
        // handler. The first shows the page the dialog opens on, then rows 1 and 2 are chosen in
        // turn. The final reject() lets openSettings return without accepting the dialog.
        shiyuan::test::whenModal([](QWidget* dialog) {
            QTest::qWait(300);
            shiyuan::test::savePicture(dialog, QStringLiteral("settings-display"));
            auto* categories = findNamed<QListWidget>(dialog, "settingsCategories");
            categories->setCurrentRow(1);
            QTest::qWait(100);
            shiyuan::test::savePicture(dialog, QStringLiteral("settings-reading"));
            categories->setCurrentRow(2);
            QTest::qWait(100);
            shiyuan::test::savePicture(dialog, QStringLiteral("settings-zeduza"));
            static_cast<QDialog*>(dialog)->reject();
        });
        f.window->openSettings();
    }
};

// The class has Q_OBJECT in a .cpp file, so the moc file included below must come after its full
// definition; without it the slots could not be found by name and the link would fail.
SHIYUAN_TEST(ListPagesTest)

#include "ListPagesTest.moc"
