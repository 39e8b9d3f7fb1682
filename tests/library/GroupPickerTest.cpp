// The group picker searches the workspace's case blocks: whole groups with
// their matching members flagged, the case being added left out, only single
// cases in group mode, and the confirmed choice.
#include "engine/ChartEngine.h"
#include "library/GroupPicker.h"
#include "chartview/RecordBrowser.h"
#include "store/CipherDriver.h"
#include "store/Store.h"
#include "support/TestRegistry.h"
#include "support/WindowTest.h"

#include <QComboBox>
#include <QDialog>
#include <QJsonArray>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QTest>

using shiyuan::test::findNamed;

namespace {

// Keeps what precedes the first line break of each row, or the whole text if there is none, so the
// tests compare headings without the detail lines.
QStringList firstLines(QListWidget* list)
{
    QStringList lines;
    for (int i = 0; i < list->count(); ++i) {
        lines << list->item(i)->text().section(QLatin1Char('\n'), 0, 0);
    }
    return lines;
}

} // namespace

// Every test starts from the same small library: one folder holding a group of two cases, a single
// case and the case being added. The dialog's steps are handed to whenModal before
// chooseCaseGroupTarget is called, since that call returns only after the dialog has closed.
class GroupPickerTest : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> folder;
    // Declared after folder, so that destruction in reverse order also ends the store before its
    // directory is removed.
    std::unique_ptr<Store> store;
    QString work, raise, interview, change, added, group;

    // All cases share one time and one set of lines and so have the same chart; only folder and
    // question tell them apart. The hexagram search below depends on this.
    QString addCase(const QString& folderId, const QString& question)
    {
        const QJsonObject chart = engine::computeChart(QJsonObject{
                {QStringLiteral("time"), QStringLiteral("2024-01-01T12:00:00")},
                {QStringLiteral("lines"), QJsonArray{7, 8, 9, 7, 6, 7}}});
        return store->addRecord(QJsonObject{{QStringLiteral("folder"), folderId},
                                        {QStringLiteral("question"), question}, {QStringLiteral("snapshot"), chart}},
                QString(), QString(), false, QString());
    }

    // Runs the picker; offered gets the first lines after searching query.
    GroupChoice pick(const QString& query, QStringList* offered, int row, const QJsonObject& groupArgument = {})
    {
        // Registered first and run once the dialog is open; offered is filled before either way of
        // closing it.
        shiyuan::test::whenModal([&](QWidget* dialog) {
            auto* search = findNamed<QLineEdit>(dialog, "groupSearch");
            auto* list = findNamed<RecordBrowser>(dialog, "groupChoices");
            search->setText(query);
            // The list is read right after this key, so the search has to be finished when the key
            // event returns.
            QTest::keyClick(search, Qt::Key_Return);
            *offered = firstLines(list);
            // A negative row means that only the offer matters: the picker is cancelled and its
            // result is of no interest.
            if (row < 0) {
                static_cast<QDialog*>(dialog)->reject();
                return;
            }
            list->setCurrentRow(row);
            static_cast<QDialog*>(dialog)->accept();
        });
        return chooseCaseGroupTarget(nullptr, *store, added, work, groupArgument, {});
    }

private slots:
    void init()
    {
        store::registerWorkspaceDrivers();
        folder = std::make_unique<QTemporaryDir>();
        store = std::make_unique<Store>(folder->path(), nullptr, QByteArray());
        work = store->addFolder(QStringLiteral("事业"));
        raise = addCase(work, QStringLiteral("加薪"));
        interview = addCase(work, QStringLiteral("面试"));
        // Puts interview and raise into one group, while change and added stay single.
        group = store->joinGroup(interview, raise, false, QStringLiteral("跳槽组"));
        change = addCase(work, QStringLiteral("换工作"));
        added = addCase(work, QStringLiteral("新卦"));
    }

    // The store goes before the directory that holds its files. Windows are closed first,
    // including one that a failed test left open.
    void cleanup()
    {
        shiyuan::test::closeAllWindows();
        store.reset();
        folder.reset();
    }

    void offersWholeGroupsAndLeavesOutTheCaseBeingAdded()
    {
        QStringList offered;
        pick(QString(), &offered, -1);
        // The group takes one row for both its members, 换工作 takes the other, and 新卦 is missing as
        // the case being added.
        QCOMPARE(offered.size(), 2);
        QVERIFY(offered.contains(QStringLiteral("卦例组，跳槽组，共2条卦例，事业")));
        QVERIFY(offered.contains(QStringLiteral("换工作，事业")));

        pick(QStringLiteral("加薪"), &offered, -1);
        // Only 加薪 matches, yet its whole group is listed: one heading and two member rows, of
        // which just the matching one carries the flag.
        QCOMPARE(offered.size(), 3);
        QCOMPARE(offered[0], QStringLiteral("卦例组，跳槽组，共2条卦例，事业"));
        QCOMPARE(offered.filter(QStringLiteral("匹配 ")).size(), 1);
        QVERIFY(offered.filter(QStringLiteral("匹配 ")).first().endsWith(QStringLiteral("，加薪")));

        // Hexagram names reach the picker too: every case here has the same chart.
        pick(QStringLiteral("本卦") + store->record(change)[QStringLiteral("snapshot")][QStringLiteral("primaryHexagram")]
                                                [QStringLiteral("name")].toString(),
                &offered, -1);
        // The heading, its two members and 换工作; 新卦 has the same chart but stays out.
        QCOMPARE(offered.size(), 4);
    }

    void groupModeOffersSingleCasesOnly()
    {
        QStringList offered;
        const QJsonObject groupArgument{{QStringLiteral("id"), group}, {QStringLiteral("name"), QStringLiteral("跳槽组")},
                {QStringLiteral("folder"), work}};
        // Has to exist before the picker runs, so that the confirmation box finds it waiting.
        shiyuan::test::MessageBoxCatcher boxes(QStringLiteral("加入卦例组"), QMessageBox::Cancel);
        const GroupChoice choice = pick(QString(), &offered, 0, groupArgument);
        QCOMPARE(offered, QStringList{QStringLiteral("换工作，事业")});
        QCOMPARE(choice.target, change);
        // The target is a single case, so the name comes from the group passed in.
        QCOMPARE(choice.groupName, QStringLiteral("跳槽组"));
        QVERIFY(!choice.targetIsGroup);
    }

    // The folder choice offers every folder in the library's order after "全部分类" and starts on
    // the folder it is given; a folder chosen keeps the offer to its cases, and the confirmation
    // names the folder of the group chosen.
    void offersFoldersInLibraryOrder()
    {
        const QString home = store->addFolder(QStringLiteral("生活"));
        addCase(home, QStringLiteral("搬家"));
        const QString empty = store->addFolder(QStringLiteral("空"));
        // The reverse of the order in which the folders were created, so a list in creation order
        // would fail the test.
        store->setFolderOrder({empty, home, work});
        QStringList folders;
        QString first;
        QStringList inHome;
        QStringList inAll;
        shiyuan::test::whenModal([&](QWidget* dialog) {
            // Found by type alone, so a second combo box in the dialog could be picked up instead.
            auto* box = dialog->findChild<QComboBox*>();
            auto* list = findNamed<RecordBrowser>(dialog, "groupChoices");
            for (int i = 0; i < box->count(); ++i) {
                folders << box->itemText(i);
            }
            first = box->currentText();
            // Items carry the folder id as their data. The list is read straight after the change,
            // so filtering has to happen within this call.
            box->setCurrentIndex(box->findData(home));
            inHome = firstLines(list);
            box->setCurrentIndex(0);
            inAll = firstLines(list);
            // Looked up by text, as the test sets no order for the three rows.
            list->setCurrentRow(int(inAll.indexOf(QStringLiteral("卦例组，跳槽组，共2条卦例，事业"))));
            static_cast<QDialog*>(dialog)->accept();
        });
        shiyuan::test::MessageBoxCatcher boxes(QStringLiteral("加入卦例组"), QMessageBox::Cancel);
        const GroupChoice choice = chooseCaseGroupTarget(nullptr, *store, added, work, {}, {});
        QCOMPARE(choice.target, group);
        // The box stands on 全部分类 by now, so its selection does not supply this folder.
        QCOMPARE(choice.folder, work);
        // A folder without cases is offered as well.
        QCOMPARE(folders, (QStringList{"全部分类", "空", "生活", "事业"}));
        QCOMPARE(first, QStringLiteral("事业"));
        QCOMPARE(inHome, QStringList{QStringLiteral("搬家，生活")});
        // The group, 换工作 and 搬家, one row each.
        QCOMPARE(inAll.size(), 3);
        // Must come before front() is used, which needs at least one box seen.
        QVERIFY(boxes.waitForBoxes(1));
        QCOMPARE(boxes.seen().front().text, QStringLiteral("将此卦例添加到“跳槽组”，保存在“事业”分类。"));
    }
};

SHIYUAN_TEST(GroupPickerTest)

#include "GroupPickerTest.moc"
