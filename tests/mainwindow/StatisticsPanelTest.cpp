// The statistics panel against a real store: the totals texts and shares,
// the date periods, the folder scope, paging of the record pages, status
// changes, stepping back, and a store that cannot be read.
#include "MainWindowFixture.h"
#include "StoreFixtures.h"

#include "chartview/BrowserRole.h"
#include "chartview/RecordBrowser.h"
#include "mainwindow/StatisticsPanel.h"
#include "platform/Announcement.h"
#include "store/CipherDriver.h"
#include "store/Store.h"
#include "store/StoredJson.h"
#include "store/TitleSortKey.h"
#include "support/TestRegistry.h"
#include "support/WindowTest.h"

#include <QApplication>
#include <QJsonArray>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QTest>
#include <QVBoxLayout>

#include <memory>

using shiyuan::test::findNamed;

namespace {

// Cases written straight into a folder in one transaction: each with its
// creation time and status (an empty status leaves the key out).
void addCases(Store& store, const QString& folder, const QList<std::pair<QString, QString>>& cases)
{
    // The counter runs on across the tests, so ids don't repeat. It is padded to twelve digits to
    // fill the last group of the id: 7 becomes 000000000007.
    static int serial = 0;
    store.transact([&] {
        for (const auto& [createdAt, status] : cases) {
            const QString id = QStringLiteral("00000000-0000-4000-8000-%1").arg(++serial, 12, 10, QLatin1Char('0'));
            const QVariant state = status.isEmpty() ? QVariant() : QVariant(status);
            store.execute(QStringLiteral("INSERT INTO records(id,folder,payload,title_key) VALUES(?,?,?,?)"),
                    {id, folder, storedJsonText(fixtures::recordPayload(QStringLiteral("卦例%1").arg(serial), createdAt,
                                          state)),
                            titleSortKey(QStringLiteral("卦例"))});
        }
    }, false);
    // The rows went in by plain SQL. This one notice, sent after the transaction, has the panel
    // read again when they are all in place.
    store.notifyChanged(QString());
}

// Identical cases in any number, for tests where the count matters and the single case does not,
// such as filling a page with 200.
QList<std::pair<QString, QString>> repeat(int count, const QString& createdAt, const QString& status)
{
    return QList<std::pair<QString, QString>>(count, {createdAt, status});
}

// A panel over a fresh workspace, its summary page in a host widget as the
// main window's content column would hold it.
struct PanelFixture {
    // Builds the panel on the left and a stack with its summary page on the right, both children
    // of host. The workspace drivers are registered before the store is made, and the host is
    // shown last, when its parts are in place.
    PanelFixture()
    {
        store::registerWorkspaceDrivers();
        store = std::make_unique<Store>(folder.path(), nullptr, QByteArray());
        host = std::make_unique<QWidget>();
        auto* layout = new QHBoxLayout(host.get());
        panel = new StatisticsPanel(*store, host.get());
        layout->addWidget(panel);
        content = new QStackedWidget(host.get());
        content->addWidget(panel->summaryPage());
        layout->addWidget(content);
        host->show();
    }

    // Finds a widget below the host by object name. A missing one ends the run with its name in
    // the message, so callers can use the result without a null check.
    template <class T = QWidget>
    T* named(const char* name)
    {
        T* found = findNamed<T>(host.get(), QString::fromLatin1(name));
        if (found == nullptr) {
            qFatal("no widget %s", name);
        }
        return found;
    }

    // The rows come in a fixed order that the tests index by number: 0 all, 1 unknown, 2 verified,
    // 3 failed.
    QStringList totals()
    {
        QStringList texts;
        auto* list = named<RecordBrowser>("statisticsTotals");
        for (int i = 0; i < list->count(); ++i) {
            texts << list->item(i)->text();
        }
        return texts;
    }

    // Reads the label's text whether or not the label is shown, so tests that care about that ask
    // shown() as well.
    QString message() { return named<QLabel>("statisticsMessage")->text(); }
    // Asks whether the widget would be visible if the host were, so the answer does not depend on
    // the host window being on screen. A widget on a page that is not current counts as hidden.
    bool shown(const char* name) { return named(name)->isVisibleTo(host.get()); }

    // A store change reaches the panel through the event loop, so tests call this between changing
    // the store and reading the panel.
    void settle() { QTest::qWait(5); QCoreApplication::processEvents(); }

    // The rows are 0 for all cases, 1 for a date period and 2 for a single folder.
    void chooseMode(int row) { named<RecordBrowser>("statisticsModes")->setCurrentRow(row); }

    // Return in the field applies the date. Setting the text alone does not, as periods() checks.
    void applyDate(const QString& text)
    {
        auto* date = named<QLineEdit>("statisticsDate");
        date->setText(text);
        QTest::keyClick(date, Qt::Key_Return);
    }

    // Sends the signal the list gives for an activated row, which opens that status's records. Row
    // 2 is the verified cases, numbered as in totals().
    void openStatus(int row)
    {
        auto* totalsList = named<RecordBrowser>("statisticsTotals");
        emit totalsList->itemActivated(totalsList->item(row));
    }

    // The order of these members matters, since they are destroyed from the last to the first: the
    // host goes with the panel in it, then the store the panel refers to, then the folder the
    // store was opened in.
    QTemporaryDir folder;
    std::unique_ptr<Store> store;
    std::unique_ptr<QWidget> host;
    // The host owns both this and content as their parent widget, so they are plain pointers.
    StatisticsPanel* panel = nullptr;
    QStackedWidget* content = nullptr;
};

} // namespace

// A typical test writes rows with addCases, calls settle(), drives the lists through their signals
// or keys, and compares the texts a user would read. PanelFixture shows the panel alone. The two
// tests that need focus and content handling around it use MainWindowFixture.
class StatisticsPanelTest : public QObject {
    Q_OBJECT

private slots:
    void cleanup() { shiyuan::test::closeAllWindows(); }

    // The rows cover rounding to one decimal (1 of 3 is 33.3%, 2 of 3 is 66.7%, 1 of 8 is 12.5%),
    // whole shares without a decimal, and an empty store, which gives 0% although there is nothing
    // to divide by. A case with no status counts as unknown, together with one that says
    // "unknown".
    void totalsAndShares_data()
    {
        QTest::addColumn<QStringList>("states");
        QTest::addColumn<QStringList>("totals");
        QTest::addColumn<QString>("message");
        QTest::newRow("nothing") << QStringList()
                                 << QStringList{"全部，0条", "未知，0条，占0%", "已应验，0条，占0%", "未应验，0条，占0%"}
                                 << "暂无符合条件的卦例";
        QTest::newRow("one of three verified")
                << QStringList{"verified", "", "unknown"}
                << QStringList{"全部，3条", "未知，2条，占66.7%", "已应验，1条，占33.3%", "未应验，0条，占0%"} << "";
        QTest::newRow("one of eight failed")
                << QStringList{"failed", "verified", "verified", "verified", "verified", "verified", "verified", "verified"}
                << QStringList{"全部，8条", "未知，0条，占0%", "已应验，7条，占87.5%", "未应验，1条，占12.5%"} << "";
    }

    void totalsAndShares()
    {
        QFETCH(QStringList, states);
        QFETCH(QStringList, totals);
        QFETCH(QString, message);
        PanelFixture f;
        const QString counted = f.store->addFolder(QStringLiteral("计入"));
        const QString left = f.store->addFolder(QStringLiteral("不计"));
        // The five failed cases put into this folder must not be counted: with three states given,
        // the total stays 3 and does not become 8.
        f.store->setFolderStatisticsIncluded(left, false);
        QList<std::pair<QString, QString>> cases;
        for (const QString& state : states) {
            cases.append({QStringLiteral("2026-11-12T04:00:00.000Z"), state});
        }
        addCases(*f.store, counted, cases);
        addCases(*f.store, left, repeat(5, QStringLiteral("2026-11-12T04:00:00.000Z"), QStringLiteral("failed")));
        f.settle();
        QCOMPARE(f.totals(), totals);
        QCOMPARE(f.message(), message);
        QCOMPARE(f.shown("statisticsMessage"), !message.isEmpty());
        QCOMPARE(f.named<QLabel>("statisticsRange")->text(), QStringLiteral("统计范围：全部参与统计的分类"));
        auto* list = f.named<RecordBrowser>("statisticsTotals");
        // A status row's spoken text adds the hint that Enter shows its cases, which the visible
        // text leaves out.
        QCOMPARE(list->item(1)->data(Qt::AccessibleTextRole).toString(), totals[1] + QStringLiteral("，回车查看卦例"));
        QVERIFY(!list->item(0)->data(Qt::UserRole + 50).isValid());
    }

    // An empty range marks an input that must be refused, and periods() branches on it. For the
    // others, the total tells how many of the three cases fall into the period.
    void periods_data()
    {
        QTest::addColumn<QString>("input");
        QTest::addColumn<QString>("range");
        QTest::addColumn<QString>("total");
        QTest::addColumn<QString>("message");
        // Cases saved at 2026-11-12 00:30 and 2026-11-30 23:30 Beijing time, and in 2025.
        QTest::newRow("year") << "2026" << "统计范围：2026年，全部参与统计的分类" << "全部，2条" << "";
        QTest::newRow("month") << "202611" << "统计范围：2026年11月，全部参与统计的分类" << "全部，2条" << "";
        // The blanks around the input are ignored. 16:30 UTC on 11 November is 00:30 on the 12th
        // in Beijing, so that case belongs to the 12th.
        QTest::newRow("day in Beijing time") << " 20261112 " << "统计范围：2026年11月12日，全部参与统计的分类"
                                             << "全部，1条" << "";
        // The month is typed as 03 and shown as 3. A valid period without cases is accepted and
        // gets the empty message.
        QTest::newRow("March without a leading zero") << "202603" << "统计范围：2026年3月，全部参与统计的分类"
                                                      << "全部，0条" << "暂无符合条件的卦例";
        // Seven digits match none of the allowed lengths of 4, 6 and 8, so the message is about
        // the length.
        QTest::newRow("seven digits") << "2026111" << "" << "" << "请输入4位年份、6位年月或8位年月日";
        // Six digits have a right length, but there is no month 13, so the other message appears.
        QTest::newRow("month 13") << "202613" << "" << "" << "日期格式有误";
    }

    void periods()
    {
        QFETCH(QString, input);
        QFETCH(QString, range);
        QFETCH(QString, total);
        QFETCH(QString, message);
        PanelFixture f;
        const QString folder = f.store->addFolder(QStringLiteral("分类"));
        // Times are stored in UTC. 15:30 UTC on 30 November is 23:30 in Beijing, half an hour
        // before December, so the case tests the end of the month as the first one tests the start
        // of a day.
        addCases(*f.store, folder,
                {{QStringLiteral("2026-11-11T16:30:00.000Z"), QString()},
                        {QStringLiteral("2026-11-30T15:30:00.000Z"), QStringLiteral("verified")},
                        {QStringLiteral("2025-06-01T00:00:00.000Z"), QStringLiteral("failed")}});
        f.settle();
        // Choosing the date mode applies nothing yet: the field appears, the totals are hidden,
        // and the message asks for an input.
        f.chooseMode(1);
        QVERIFY(f.shown("statisticsDate"));
        QVERIFY(!f.shown("statisticsTotals"));
        QCOMPARE(f.message(), QStringLiteral("输入保存年份、年月或日期后，点击“查看统计”"));
        // Cleared here so that back() below can only read a notice made by applying the date.
        platform::clearAccessibleNotices();
        f.applyDate(input);
        // A refused input must show and announce the reason and keep the user in the field. The
        // focus check also accepts no focus at all, since there is none when the test window is
        // not the active one.
        if (range.isEmpty()) {
            QCOMPARE(f.message(), message);
            QVERIFY(!f.shown("statisticsTotals"));
            QVERIFY(f.named("statisticsDate")->hasFocus() || !QApplication::focusWidget());
            QCOMPARE(platform::announcedTexts().back(), message);
            return;
        }
        QCOMPARE(f.named<QLabel>("statisticsRange")->text(), range);
        QCOMPARE(f.totals().first(), total);
        QCOMPARE(f.message(), message);
        // Typing without applying says so; a store change then asks for the input.
        f.named<QLineEdit>("statisticsDate")->setText(QStringLiteral("2025"));
        QCOMPARE(f.message(), QStringLiteral("输入已更改，点击“查看统计”后更新"));
        QVERIFY(!f.shown("statisticsTotals"));
        // Any change to the store will do here. The refresh finds an edited input that was not
        // applied, so the panel returns to its first prompt and does not guess a period.
        f.store->addFolder(QStringLiteral("另一个"));
        f.settle();
        QCOMPARE(f.message(), QStringLiteral("输入保存年份、年月或日期后，点击“查看统计”"));
    }

    // Goes from no folders at all to two and back to one, checking the choice, the shares within
    // one folder, and the way back to the mode list.
    void folderScope()
    {
        PanelFixture f;
        f.chooseMode(2);
        QCOMPARE(f.message(), QStringLiteral("请在左侧选择参与统计的分类"));
        auto* folders = f.named<RecordBrowser>("statisticsFolders");
        QCOMPARE(folders->accessibleDescription(), QStringLiteral("暂无参与统计的分类，可在分类菜单中勾选计入统计"));

        const QString a = f.store->addFolder(QStringLiteral("甲"));
        const QString b = f.store->addFolder(QStringLiteral("乙"));
        addCases(*f.store, a, repeat(2, QStringLiteral("2026-01-01T00:00:00.000Z"), QStringLiteral("verified")));
        addCases(*f.store, b, repeat(1, QStringLiteral("2026-01-01T00:00:00.000Z"), QStringLiteral("failed")));
        f.settle();
        auto* modes = f.named<RecordBrowser>("statisticsModes");
        // Row 2 is already current, so setting it again would signal nothing. Activating it is
        // what leads on into the folder list, with its first folder chosen.
        emit modes->itemActivated(modes->item(2));
        QCOMPARE(folders->count(), 2);
        QCOMPARE(folders->currentRow(), 0);
        QCOMPARE(folders->item(0)->data(Qt::AccessibleTextRole).toString(), QStringLiteral("甲 2条卦例"));
        QCOMPARE(f.named<QLabel>("statisticsRange")->text(), QStringLiteral("统计范围：甲"));
        // Shares are taken within the chosen folder: 2 of its 2 cases make 100%, whatever the
        // other folder holds.
        QCOMPARE(f.totals()[2], QStringLiteral("已应验，2条，占100%"));
        folders->setCurrentRow(1);
        QCOMPARE(f.totals()[3], QStringLiteral("未应验，1条，占100%"));
        // A refresh keeps the chosen folder; when the chosen one drops out, the focused list
        // takes its first folder, where its focus frame stands.
        f.store->setFolderStatisticsIncluded(b, false);
        f.settle();
        // The focus must stay on the list when its chosen row goes away. The row and the range
        // text are then awaited with retries, as they may follow a little later.
        QCOMPARE(folders->count(), 1);
        QVERIFY(folders->hasFocus());
        QTRY_COMPARE(folders->currentRow(), 0);
        QTRY_COMPARE(f.named<QLabel>("statisticsRange")->text(), QStringLiteral("统计范围：甲"));
        // Back from the folder list goes to the mode list.
        folders->setFocus();
        // back() returns true when the panel had a step to take. The panel's own stack then shows
        // the mode list again.
        QVERIFY(f.panel->back());
        QCOMPARE(f.panel->findChild<QStackedWidget*>()->currentWidget(),
                static_cast<QWidget*>(modes));
    }

    void pagingTheRecordPages()
    {
        PanelFixture f;
        const QString folder = f.store->addFolder(QStringLiteral("分类"));
        // A page holds 200 records, so this fills one exactly. The three cases without a status
        // are there to show that they are not listed among the verified.
        addCases(*f.store, folder, repeat(200, QStringLiteral("2026-01-01T00:00:00.000Z"), QStringLiteral("verified")));
        addCases(*f.store, folder, repeat(3, QStringLiteral("2026-01-02T00:00:00.000Z"), QString()));
        f.settle();
        // Watching starts before the list opens, because opening it already previews its current
        // record.
        QSignalSpy previews(f.panel, &StatisticsPanel::previewRecord);
        f.openStatus(2);
        auto* records = f.named<RecordBrowser>("statisticsRecords");
        auto* label = f.named<QLabel>("statisticsRecordsLabel");
        QCOMPARE(records->count(), 200);
        QCOMPARE(label->text(), QStringLiteral("全部参与统计的分类 · 已应验卦例，共200条"));
        // With a single page there is nothing to turn, so neither button is shown.
        QVERIFY(!f.shown("statisticsPreviousPage") && !f.named("statisticsNextPage")->isVisibleTo(f.host.get()));
        QCOMPARE(records->accessibleName(), QStringLiteral("已应验卦例"));
        QVERIFY(!previews.isEmpty());
        QCOMPARE(previews.last().first().toString(), records->currentItem()->data(BrowserRole::IdRole).toString());
        QVERIFY(records->item(0)->data(BrowserRole::DateRole).toString().endsWith(QStringLiteral("\n分类：分类")));

        // One more verified case makes 201, which needs a second page. The label then gains the
        // page numbers.
        addCases(*f.store, folder, repeat(1, QStringLiteral("2025-01-01T00:00:00.000Z"), QStringLiteral("verified")));
        f.settle();
        QCOMPARE(label->text(), QStringLiteral("全部参与统计的分类 · 已应验卦例，共201条，第1页／共2页"));
        auto* next = f.named<QPushButton>("statisticsNextPage");
        auto* previous = f.named<QPushButton>("statisticsPreviousPage");
        QVERIFY(next->isEnabled() && !previous->isEnabled());
        next->click();
        QCOMPARE(label->text(), QStringLiteral("全部参与统计的分类 · 已应验卦例，共201条，第2页／共2页"));
        QCOMPARE(records->count(), 1);
        QCOMPARE(records->currentRow(), 0);
        // The offset tells the list how many records precede its first row. On page two that is
        // 200, so row 0 is the 201st record.
        QCOMPARE(records->rowOffset(), 200);
        QVERIFY(!next->isEnabled() && previous->isEnabled());

        // Cases that leave the status pull the offset back to the last page.
        const QString last = records->item(0)->data(BrowserRole::IdRole).toString();
        // Page two held just this record. Once it has left, an offset of 200 would lie past the
        // end of the 200 that remain.
        f.store->setRecordField(last, QStringLiteral("verificationStatus"), QStringLiteral("failed"));
        f.settle();
        QCOMPARE(label->text(), QStringLiteral("全部参与统计的分类 · 已应验卦例，共200条"));
        QCOMPARE(records->count(), 200);
    }

    // Changes a record's status from the menu and from the badge, and follows the list, the
    // current row and the totals until the panel has no step left to go back.
    void statusChangesFollowAndBackReturnsToTheTotals()
    {
        PanelFixture f;
        const QString folder = f.store->addFolder(QStringLiteral("分类"));
        addCases(*f.store, folder,
                {{QStringLiteral("2026-01-03T00:00:00.000Z"), QStringLiteral("verified")},
                        {QStringLiteral("2026-01-02T00:00:00.000Z"), QStringLiteral("verified")},
                        {QStringLiteral("2026-01-01T00:00:00.000Z"), QStringLiteral("verified")}});
        f.settle();
        f.openStatus(2);
        auto* records = f.named<RecordBrowser>("statisticsRecords");
        records->setCurrentRow(1);
        // The id is kept because the record will move up to row 1 once the one before it leaves
        // the list.
        const QString third = records->item(2)->data(BrowserRole::IdRole).toString();
        QMenu menu;
        f.panel->addRecordActions(&menu);
        QStringList entries;
        for (QAction* action : menu.actions()) {
            entries << action->text();
        }
        QCOMPARE(entries, (QStringList{"查看卦例", "独立窗口打开", "应验状态"}));
        // The status submenu hangs on the last of the three entries and lists unknown, verified
        // and failed in that order, so index 1 is the checked one for this record.
        QMenu* states = menu.actions().last()->menu();
        QCOMPARE(states->actions().at(1)->isChecked(), true);
        states->actions().at(2)->trigger(); // 未应验
        f.settle();
        QCOMPARE(records->count(), 2);
        // The current row keeps its number and not its record: row 1 now holds what was the third
        // case.
        QCOMPARE(records->currentRow(), 1);
        QCOMPARE(records->currentItem()->data(BrowserRole::IdRole).toString(), third);
        QCOMPARE(f.totals()[3], QStringLiteral("未应验，1条，占33.3%"));

        // The badge click cycles verified → failed.
        emit records->verificationClicked(third);
        f.settle();
        // Both changed cases are failed now, leaving one of the three verified ones.
        QCOMPARE(records->count(), 1);

        QVERIFY(f.panel->back());
        auto* totals = f.named<RecordBrowser>("statisticsTotals");
        // Going back lands on the status that was opened, not on the first row.
        QCOMPARE(totals->currentRow(), 2);
        auto* modes = f.named<RecordBrowser>("statisticsModes");
        modes->setFocus();
        // On the mode list there is no earlier step, so back() returns false and the caller can
        // leave the page itself.
        QVERIFY(!f.panel->back());
    }

    // Shift+F10 or the Menu key opens the menu over the row it acts on, not at the list's corner.
    void theKeyboardMenuOpensAtItsRow()
    {
        PanelFixture f;
        const QString folder = f.store->addFolder(QStringLiteral("分类"));
        addCases(*f.store, folder, repeat(3, QStringLiteral("2026-01-01T00:00:00.000Z"), QStringLiteral("verified")));
        f.settle();
        f.openStatus(2);
        auto* records = f.named<RecordBrowser>("statisticsRecords");
        records->setCurrentRow(2);
        // The expected place is worked out before the menu opens: the middle of the current row,
        // turned from viewport into screen coordinates.
        const QPoint row = records->viewport()->mapToGlobal(records->visualItemRect(records->currentItem()).center());
        // Shared with the callback by copy, so the point stays alive as long as either needs it.
        // The negative start means that no menu has opened yet.
        const auto opened = std::make_shared<QPoint>(-1, -1);
        // Set up before the menu is asked for, because an open menu may hold the event loop until
        // the Escape closes it.
        shiyuan::test::whenShown<QMenu>([opened](QMenu* menu) {
            *opened = menu->pos();
            QTest::keyClick(menu, Qt::Key_Escape);
        });
        // What the list asks for a menu called from the keyboard.
        emit records->customContextMenuRequested(QPoint(-1, -1));
        QTRY_VERIFY(opened->x() >= 0);
        QCOMPARE(*opened, row);
    }

    // Makes reading fail under an open record list, checks what the panel shows meanwhile, then
    // lets a retry succeed.
    void anUnreadableStoreOffersRetry()
    {
        PanelFixture f;
        const QString folder = f.store->addFolder(QStringLiteral("分类"));
        addCases(*f.store, folder, repeat(2, QStringLiteral("2026-01-01T00:00:00.000Z"), QStringLiteral("verified")));
        f.settle();
        f.openStatus(2);
        // Renaming the table makes queries on it fail but keeps its rows, so renaming it back
        // restores the same data.
        f.store->execute(QStringLiteral("ALTER TABLE records RENAME TO records_away"));
        f.store->notifyChanged(QString());
        f.settle();
        QCOMPARE(f.message(), QStringLiteral("暂时无法读取统计，请重试。"));
        QVERIFY(f.shown("statisticsRetry"));
        QVERIFY(!f.shown("statisticsTotals"));
        auto* records = f.named<RecordBrowser>("statisticsRecords");
        // The rows from the last good reading stay in place but cannot be used, and for the same
        // reason the menu below gets no entries.
        QVERIFY(!records->isEnabled());
        QCOMPARE(records->count(), 2);
        QCOMPARE(f.named<QLabel>("statisticsRecordsLabel")->text(), QStringLiteral("暂时无法读取统计明细"));
        QMenu menu;
        f.panel->addRecordActions(&menu);
        QVERIFY(menu.isEmpty());

        f.store->execute(QStringLiteral("ALTER TABLE records_away RENAME TO records"));
        // The retry reads at once, so the checks after it need no settle().
        f.named<QPushButton>("statisticsRetry")->click();
        QVERIFY(!f.shown("statisticsRetry"));
        QVERIFY(records->isEnabled());
        QCOMPARE(f.totals()[2], QStringLiteral("已应验，2条，占100%"));
    }

    // F4 moves from the mode list to whatever the summary offers at the moment: the totals, the
    // date field, the message or the retry button.
    void f4GoesToWhatTheSummaryShows()
    {
        PanelFixture f;
        // Without an active window QApplication::focusWidget() is null, and the key would have no
        // receiver.
        f.host->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(f.host.get()));
        // Starts from the mode list each time, so an answer does not depend on where the previous
        // one left the focus.
        auto f4 = [&] {
            f.named<RecordBrowser>("statisticsModes")->setFocus();
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_F4);
            return QApplication::focusWidget()->objectName();
        };
        QCOMPARE(f4(), QStringLiteral("statisticsTotals"));
        f.chooseMode(1);
        QCOMPARE(f4(), QStringLiteral("statisticsDate"));
        f.chooseMode(2);
        // This store has no folders, so the folder mode shows neither totals nor a field, and the
        // focus goes to the message.
        QCOMPARE(f4(), QStringLiteral("statisticsMessage"));
        f.chooseMode(0);
        f.store->execute(QStringLiteral("ALTER TABLE records RENAME TO records_away"));
        f.store->notifyChanged(QString());
        f.settle();
        QCOMPARE(f4(), QStringLiteral("statisticsRetry"));
        f.store->execute(QStringLiteral("ALTER TABLE records_away RENAME TO records"));
    }

    // After detach() the panel must ignore the store, so the two cases added later leave the total
    // at the 0 read before.
    void detachStopsEveryRefresh()
    {
        PanelFixture f;
        const QString folder = f.store->addFolder(QStringLiteral("分类"));
        // Lets the refresh caused by the new folder finish first, so that none is pending when the
        // panel is detached.
        f.settle();
        f.panel->detach();
        addCases(*f.store, folder, repeat(2, QStringLiteral("2026-01-01T00:00:00.000Z"), QStringLiteral("verified")));
        f.settle();
        QCOMPARE(f.totals().first(), QStringLiteral("全部，0条"));
    }

    // Follows a record from the totals into the chart and back, inside the real main window, where
    // the panel's previews and the window's content stack meet.
    void readingARecordFocusesItsLines()
    {
        MainWindowFixture f;
        const QString folder = f.store->addFolder(QStringLiteral("分类"));
        addCases(*f.store, folder, repeat(2, QStringLiteral("2026-01-01T00:00:00.000Z"), QStringLiteral("verified")));
        // The cases are in the store before the page is made, so its first reading finds them and
        // nothing has to settle.
        f.window->showStatisticsPage();
        auto* content = findNamed<QStackedWidget>(f.window.get(), "recordContent");
        auto* totals = findNamed<RecordBrowser>(f.window.get(), "statisticsTotals");
        emit totals->itemActivated(totals->item(2));
        auto* records = findNamed<RecordBrowser>(f.window.get(), "statisticsRecords");
        QCOMPARE(records->count(), 2);
        // The current row is previewed; reading it moves into the chart's lines.
        QCOMPARE(content->currentWidget()->metaObject()->className(), "Detail");
        emit records->itemActivated(records->item(1));
        QWidget* focus = QApplication::focusWidget();
        QVERIFY(focus != nullptr);
        QCOMPARE(focus->objectName(), QStringLiteral("plateRows"));
        // Other charts could hold a widget of the same name, so the focused one must also lie in
        // the content page now shown.
        QVERIFY(content->currentWidget()->isAncestorOf(focus));
        // Backspace outside a text field steps back to the totals first.
        QTest::keyClick(focus, Qt::Key_Backspace);
        QVERIFY(totals->hasFocus());
        QCOMPARE(totals->currentRow(), 2);
        // One Backspace takes one step: the totals have the focus and the statistics page is still
        // open.
        QVERIFY(f.window->currentListPage() != nullptr);
    }

    // Opens the page from its button and leaves it twice, by Escape from the date field and by
    // Backspace on the mode list.
    void theMainWindowHostsThePage()
    {
        MainWindowFixture f;
        MainWindow& window = *f.window;
        findNamed<QAbstractButton>(&window, "caseStatistics")->click();
        QVERIFY(findNamed(&window, "statisticsPage") != nullptr);
        auto* content = findNamed<QStackedWidget>(&window, "recordContent");
        QCOMPARE(content->currentWidget()->objectName(), QStringLiteral("statisticsSummaryPage"));
        auto* modes = findNamed<RecordBrowser>(&window, "statisticsModes");
        QVERIFY(modes->hasFocus());
        // Backspace edits the date field; Escape leaves from anywhere.
        modes->setCurrentRow(1);
        auto* date = findNamed<QLineEdit>(&window, "statisticsDate");
        date->setFocus();
        // Two characters are typed and one is deleted: "2" remains, so the field took the
        // Backspace and the page did not treat it as a step back.
        QTest::keyClicks(date, QStringLiteral("20"));
        QTest::keyClick(date, Qt::Key_Backspace);
        QCOMPARE(date->text(), QStringLiteral("2"));
        QTest::keyClick(date, Qt::Key_Escape);
        // Lets whatever Escape has queued run before the window is checked.
        QCoreApplication::processEvents();
        QVERIFY(window.currentListPage() == nullptr);
        // The focus returns to the button that opened the page, so a keyboard user goes on from
        // the same place.
        QVERIFY(findNamed<QWidget>(&window, "caseStatistics")->hasFocus());
        QCOMPARE(content->currentIndex(), 0);
        // Objects given to deleteLater() stay until their deferred delete event is handled.
        // Sending those events now makes the next check see whether the summary page is really
        // gone.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(findNamed(&window, "statisticsSummaryPage") == nullptr);
        // Backspace on the mode list leaves too.
        findNamed<QAbstractButton>(&window, "caseStatistics")->click();
        // The mode list is the panel's first step, where back() has nothing to do, so the same key
        // closes the page here.
        QTest::keyClick(findNamed<RecordBrowser>(&window, "statisticsModes"), Qt::Key_Backspace);
        QVERIFY(window.currentListPage() == nullptr);
        QVERIFY(findNamed<RecordBrowser>(&window, "browser")->isVisible());
    }
};

SHIYUAN_TEST(StatisticsPanelTest)

#include "StatisticsPanelTest.moc"
