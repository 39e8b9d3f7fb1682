// The library, search and history lists of the main window as assistive
// tools read and drive them through QAccessible: rows named by their spoken
// text, the focused row's position as its value, the row actions and the
// selection requests that the window answers with its own selection.
#include "MainWindowFixture.h"

#include "engine/ChartEngine.h"
#include "chartview/AccessibleSelection.h"
#include "chartview/BrowserRole.h"
#include "chartview/RecordBrowser.h"
#include "casting/NewWindow.h"
#include "mainwindow/NavigationButton.h"
#include "mainwindow/NavigationRail.h"
#include "store/Store.h"
#include "support/TestRegistry.h"
#include "support/WindowTest.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAccessible>
#include <QAccessibleActionInterface>
#include <QComboBox>
#include <QDialog>
#include <QLabel>
#include <QListWidget>
#include <QJsonArray>
#include <QLineEdit>
#include <QMessageBox>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using shiyuan::test::findNamed;
using shiyuan::test::MessageBoxCatcher;
using shiyuan::test::whenModal;

namespace {

QJsonObject chart()
{
    return engine::computeChart(QJsonObject{{QStringLiteral("time"), QStringLiteral("2024-01-01T12:00:00")},
            {QStringLiteral("lines"), QJsonArray{7, 8, 9, 7, 6, 7}}});
}

QStringList addCases(Store& store, const QString& folder, const QStringList& questions)
{
    QStringList ids;
    for (const QString& question : questions) {
        ids << store.addRecord(QJsonObject{{QStringLiteral("folder"), folder}, {QStringLiteral("question"), question},
                                       {QStringLiteral("snapshot"), chart()}},
                QString(), QString(), false, QString());
    }
    return ids;
}

QAccessibleInterface* rowOf(QListWidget* list, int row)
{
    return QAccessible::queryAccessibleInterface(list)->child(row);
}

void doAction(QListWidget* list, int row, const QString& action)
{
    rowOf(list, row)->actionInterface()->doAction(action);
}

int rowWithId(QListWidget* list, const QString& id)
{
    for (int i = 0; i < list->count(); ++i) {
        if (list->item(i)->data(BrowserRole::IdRole).toString() == id) {
            return i;
        }
    }
    return -1;
}

void focus(QWidget* window, QWidget* list)
{
    window->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(window));
    list->setFocus(Qt::OtherFocusReason);
    QTRY_VERIFY(list->hasFocus());
}

// Every row is named by its spoken text; the focus row alone carries
// "第N项共M项", as its value and in its description.
void checkRows(QListWidget* list, int focusRow, const QString& position)
{
    QAccessibleInterface* face = QAccessible::queryAccessibleInterface(list);
    QCOMPARE(face->role(), QAccessible::List);
    QCOMPARE(face->childCount(), list->count());
    for (int i = 0; i < list->count(); ++i) {
        QAccessibleInterface* row = face->child(i);
        QCOMPARE(row->role(), QAccessible::ListItem);
        QString spoken = list->item(i)->data(Qt::AccessibleTextRole).toString();
        QVERIFY(!spoken.isEmpty());
        if (list->item(i)->data(BrowserRole::PartlySelectedRole).toBool()) {
            spoken += QStringLiteral(" 部分选中");
        }
        QCOMPARE(row->text(QAccessible::Name), spoken);
        QCOMPARE(row->text(QAccessible::Value), i == focusRow ? position : QString());
        QCOMPARE(row->text(QAccessible::Description), i == focusRow ? position : QString());
        QCOMPARE(row->state().focused, i == focusRow);
    }
}

// The name a combo's list must be read by: the combo's accessible name, else
// the text of its label.
QString labelOf(QComboBox* combo)
{
    if (!combo->accessibleName().isEmpty()) {
        return combo->accessibleName();
    }
    for (QLabel* label : combo->window()->findChildren<QLabel*>()) {
        if (label->buddy() == combo) {
            return label->text().remove(QLatin1Char('&'));
        }
    }
    return QString();
}

// Opens the list of every shown combo under root, as it stands and after
// another choice, as a screen reader meets it; names the walked combos in
// walked and returns those whose list is not read by the combo's label.
QStringList misnamedLists(QWidget* root, QStringList& walked)
{
    QStringList faults;
    for (QComboBox* combo : root->findChildren<QComboBox*>()) {
        if (!combo->isVisible() || combo->count() == 0) {
            continue;
        }
        const QString name = combo->objectName().isEmpty() ? labelOf(combo) : combo->objectName();
        walked << name;
        const QString wanted = labelOf(combo);
        const int kept = combo->currentIndex();
        for (const int index : {kept, (kept + 1) % combo->count()}) {
            {
                const QSignalBlocker quiet(combo);
                combo->setCurrentIndex(index);
            }
            combo->showPopup();
            const QString heard = QAccessible::queryAccessibleInterface(combo->view())->text(QAccessible::Name);
            combo->hidePopup();
            if (wanted.isEmpty() || heard != wanted) {
                faults << QStringLiteral("%1 on %2: \"%3\", not \"%4\"").arg(name, combo->currentText(), heard, wanted);
            }
        }
        const QSignalBlocker quiet(combo);
        combo->setCurrentIndex(kept);
    }
    return faults;
}

// The same for the next modal dialog, which is then closed; pages lists the
// dialog's page list to walk every page of it.
void walkNextDialog(QStringList& faults, QStringList& walked, const char* pages = nullptr)
{
    whenModal([&faults, &walked, pages](QWidget* dialog) {
        auto* list = pages != nullptr ? findNamed<QListWidget>(dialog, QString::fromLatin1(pages)) : nullptr;
        for (int page = 0; page < (list != nullptr ? list->count() : 1); ++page) {
            if (list != nullptr) {
                list->setCurrentRow(page);
            }
            faults << misnamedLists(dialog, walked);
        }
        static_cast<QDialog*>(dialog)->reject();
    });
}

} // namespace

class ListAccessibilityTest : public QObject {
    Q_OBJECT

    QTemporaryDir settingsFolder;

private slots:
    // The windows keep their settings (casting method, look) in a folder of our own.
    void initTestCase()
    {
        QSettings::setDefaultFormat(QSettings::IniFormat);
        QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, settingsFolder.path());
    }

    void cleanup() { shiyuan::test::closeAllWindows(); }

    void libraryRows()
    {
        MainWindowFixture f;
        Store& store = *f.store;
        const QString folder = store.addFolder(QStringLiteral("求财"));
        store.addFolder(QStringLiteral("婚姻"));
        const QStringList cases = addCases(store, folder, {"问一", "问二", "问三", "问四", "问五"});
        const QString group = store.joinGroup(cases[0], cases[1], false, QStringLiteral("一组"));
        auto* list = findNamed<RecordBrowser>(f.window.get(), "browser");
        f.window->refreshBrowser(QString(), false);
        focus(f.window.get(), list);

        // The folders: pressing one opens it, as Enter does.
        list->setCurrentRow(rowWithId(list, folder), QItemSelectionModel::NoUpdate);
        checkRows(list, rowWithId(list, folder), QStringLiteral("第%1项共2项").arg(rowWithId(list, folder) + 1));
        QVERIFY(!QAccessible::queryAccessibleInterface(list)->state().multiSelectable);
        doAction(list, rowWithId(list, folder), QAccessibleActionInterface::pressAction());
        QCOMPARE(f.window->openFolder(), folder);

        // The cases: the collapsed group is one row; the list selects extended.
        QTRY_VERIFY(list->hasFocus());
        QCOMPARE(list->count(), 4);
        list->setCurrentRow(0, QItemSelectionModel::NoUpdate);
        checkRows(list, 0, QStringLiteral("第1项共4项"));
        QAccessibleInterface* face = QAccessible::queryAccessibleInterface(list);
        QVERIFY(face->state().multiSelectable);

        // Select all and clear reach the window: all five cases, collapsed members included.
        AccessibleSelection* selection = accessibleSelection(face);
        QVERIFY(selection != nullptr);
        QVERIFY(selection->selectAll());
        QCOMPARE(f.window->selectedRecordIds().size(), 5);
        QCOMPARE(selection->selectedItemCount(), 4);
        QVERIFY(selection->clear());
        QVERIFY(f.window->selectedRecordIds().isEmpty());
        QVERIFY(list->selectedItems().isEmpty());

        // One member of the opened group selected: the header is read as partly selected.
        list->setCurrentRow(rowWithId(list, group), QItemSelectionModel::NoUpdate);
        QTest::keyClick(list, Qt::Key_Right);
        const int header = rowWithId(list, group);
        QVERIFY(list->item(header)->data(BrowserRole::ExpandedRole).toBool());
        // Opened on its own header, the group became the selection; start again from none.
        QVERIFY(selection->clear());
        QVERIFY(selection->select(face->child(rowWithId(list, cases[0]))));
        QCOMPARE(f.window->selectedRecordIds(), QStringList{cases[0]});
        QCOMPARE(face->child(header)->text(QAccessible::Name),
                list->item(header)->data(Qt::AccessibleTextRole).toString() + QStringLiteral(" 部分选中"));

        // Toggling two more rows adds them; pressing another case opens it and keeps all three.
        doAction(list, rowWithId(list, cases[2]), QAccessibleActionInterface::toggleAction());
        doAction(list, rowWithId(list, cases[3]), QAccessibleActionInterface::toggleAction());
        QCOMPARE(f.window->selectedRecordIds().size(), 3);
        doAction(list, rowWithId(list, cases[4]), QAccessibleActionInterface::pressAction());
        QVERIFY(shiyuan::test::waitForWindowTitled(QStringLiteral("问五 — 蓍苑")) != nullptr);
        QCOMPARE(f.window->selectedRecordIds().size(), 3);
        QCOMPARE(list->currentRow(), rowWithId(list, cases[4]));
    }

    void searchRows()
    {
        MainWindowFixture f;
        Store& store = *f.store;
        const QString folder = store.addFolder(QStringLiteral("事业"));
        const QStringList cases = addCases(store, folder, {"换工作", "换工作搬家", "加薪"});
        findNamed<QAbstractButton>(f.window.get(), "searchCases")->click();
        QWidget* page = findNamed(f.window.get(), "searchPage");
        auto* results = findNamed<RecordBrowser>(page, "searchResults");
        findNamed<QLineEdit>(page, "caseSearchInput")->setText(QStringLiteral("换工作"));
        QTRY_COMPARE(results->count(), 2);
        focus(f.window.get(), results);
        results->setCurrentRow(1, QItemSelectionModel::NoUpdate);
        checkRows(results, 1, QStringLiteral("第2项共2项"));
        QVERIFY(!QAccessible::queryAccessibleInterface(results)->state().multiSelectable);

        // One result at a time: select, toggle and press each leave one row selected.
        AccessibleSelection* selection = accessibleSelection(QAccessible::queryAccessibleInterface(results));
        QVERIFY(selection != nullptr);
        QVERIFY(!selection->selectAll());
        QVERIFY(selection->select(rowOf(results, 0)));
        doAction(results, 1, QAccessibleActionInterface::toggleAction());
        QCOMPARE(results->selectedItems(), QList<QListWidgetItem*>{results->item(1)});
        QSignalSpy opened(f.window.get(), &MainWindow::openRecordRequested);
        doAction(results, 0, QAccessibleActionInterface::pressAction());
        QCOMPARE(opened.size(), 1);
        QCOMPARE(results->selectedItems(), QList<QListWidgetItem*>{results->item(0)});
        QVERIFY(selection->clear());
        QVERIFY(results->selectedItems().isEmpty());
    }

    void historyRows()
    {
        MainWindowFixture f;
        Store& store = *f.store;
        for (const QString& question : {QStringLiteral("问考试"), QStringLiteral("问出行")}) {
            store.appendHistory(QJsonObject{{QStringLiteral("question"), question},
                    {QStringLiteral("judgment"), QString()}, {QStringLiteral("source"), QStringLiteral("manual")},
                    {QStringLiteral("snapshot"), chart()}});
        }
        findNamed<QAbstractButton>(f.window.get(), "chartHistory")->click();
        auto* list = findNamed<RecordBrowser>(f.window.get(), "historyList");
        QCOMPARE(list->count(), 2);
        focus(f.window.get(), list);
        checkRows(list, 0, QStringLiteral("第1项共2项"));
        // The keyboard's arrival takes the first entry, where the focus frame stands.
        QCOMPARE(list->selectedItems(), QList<QListWidgetItem*>{list->item(0)});

        // Focus moves the reading place without selecting; press opens the entry's window.
        doAction(list, 1, QAccessibleActionInterface::setFocusAction());
        QCOMPARE(list->currentRow(), 1);
        QCOMPARE(list->selectedItems(), QList<QListWidgetItem*>{list->item(0)});
        QCOMPARE(rowOf(list, 1)->text(QAccessible::Value), QStringLiteral("第2项共2项"));
        QSignalSpy opened(f.window.get(), &MainWindow::openHistoryRequested);
        doAction(list, 1, QAccessibleActionInterface::pressAction());
        QCOMPARE(opened.size(), 1);
        QVERIFY(rowOf(list, 1)->state().selected);
    }

    // Every drop-down list is read by its combo's name.
    void comboListsAreNamed()
    {
        MainWindowFixture f;
        const QString folder = f.store->addFolder(QStringLiteral("求财"));
        addCases(*f.store, folder, {"问一"});
        auto* list = findNamed<RecordBrowser>(f.window.get(), "browser");
        f.window->refreshBrowser(QString(), false);
        list->setCurrentRow(rowWithId(list, folder));
        f.window->activateItem(list->currentItem());
        auto* sort = findNamed<QComboBox>(f.window.get(), "recordSort");
        QAccessibleInterface* combo = QAccessible::queryAccessibleInterface(sort);
        QCOMPARE(combo->child(0)->role(), QAccessible::List);
        QCOMPARE(combo->child(0)->text(QAccessible::Name), QStringLiteral("卦例排序"));
    }

    // Every combo of every window and dialog has its pop-up list read by the
    // combo's label, also after another choice (a list named after its first
    // choice would be read as that choice).
    void everyComboListIsReadByItsLabel()
    {
        MainWindowFixture f;
        const QString folder = f.store->addFolder(QStringLiteral("求财"));
        const QStringList cases = addCases(*f.store, folder, {"问一", "问二"});
        const QString historyId = f.store->appendHistory(QJsonObject{{QStringLiteral("question"), QStringLiteral("问行")},
                {QStringLiteral("judgment"), QString()}, {QStringLiteral("source"), QStringLiteral("manual")},
                {QStringLiteral("snapshot"), chart()}});
        QStringList faults;
        QStringList walked;
        MainWindow* main = f.window.get();

        // The main window on each of its pages, a folder and a case open.
        for (QWidget* stop : main->navigationRail()->focusWidgets()) {
            auto* button = qobject_cast<NavigationButton*>(stop);
            if (button != nullptr && button->kind() == NavigationButton::Category) {
                main->navigationRail()->activateCategory(button);
                faults << misnamedLists(main, walked);
            }
        }
        auto* list = findNamed<RecordBrowser>(main, "browser");
        main->refreshBrowser(QString(), false);
        list->setCurrentRow(rowWithId(list, folder));
        main->activateItem(list->currentItem());
        faults << misnamedLists(main, walked);
        list->setCurrentRow(rowWithId(list, cases.first()));
        main->activateItem(list->currentItem());
        faults << misnamedLists(main, walked);

        // The casting window in each of its methods, and its dialogs.
        QTest::keyClick(main, Qt::Key_N, Qt::ControlModifier);
        QTRY_VERIFY(MainWindowFixture::castingWindow() != nullptr);
        NewWindow* casting = MainWindowFixture::castingWindow();
        auto* method = findNamed<QComboBox>(casting, "castingMethod");
        for (int i = 0; i < method->count(); ++i) {
            method->setCurrentIndex(i);
            faults << misnamedLists(casting, walked);
        }
        for (const char* plaque : {"chooseTime", "choosePillars"}) {
            walkNextDialog(faults, walked);
            QTest::mouseClick(findNamed<QAbstractButton>(casting, plaque), Qt::LeftButton);
        }
        method->setCurrentIndex(method->findData(1));
        casting->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(casting));
        QTest::keyClick(casting, Qt::Key_Return, Qt::ControlModifier);
        QTRY_VERIFY(casting->resultPlate() != nullptr);
        findNamed<QComboBox>(casting, "newFolder")->setCurrentIndex(0); // "未选择": saving asks for the folder
        walkNextDialog(faults, walked);
        QTest::mouseClick(findNamed<QAbstractButton>(casting, "saveNewRecord"), Qt::LeftButton);
        {
            MessageBoxCatcher leave(QMessageBox::Yes);
            casting->close();
        }
        QTRY_VERIFY(MainWindowFixture::castingWindow() == nullptr);

        // A history entry in its own window.
        main->openHistory(historyId);
        QWidget* history = shiyuan::test::waitForWindowTitled(QStringLiteral("问行 — 排盘历史 — 蓍苑"));
        QVERIFY(history != nullptr);
        faults << misnamedLists(history, walked);
        history->close();

        // The dialogs of the main window: settings (every page), the case
        // document, saving a history entry as a case, the group picker.
        walkNextDialog(faults, walked, "settingsCategories");
        main->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(main));
        QTest::keyClick(main, Qt::Key_P, Qt::ControlModifier);
        walkNextDialog(faults, walked);
        main->exportCaseDocuments(folder, {});
        walkNextDialog(faults, walked);
        main->saveHistoryAsCase(historyId, main);
        walkNextDialog(faults, walked);
        main->addToCaseGroup(cases.first(), main);

        QVERIFY2(faults.isEmpty(), qPrintable(faults.join(QLatin1Char('\n'))));
        for (const char* name : {"recordSort", "castingMethod", "year", "solarTerm", "pillarStem0", "saveFolderChoice",
                     "appearance", "lineNarrationPacing", "documentFileFormat", "documentContentFormat",
                     "historyFolderChoice", "分类选择"}) {
            QVERIFY2(walked.contains(QString::fromUtf8(name)), name);
        }
    }
};

SHIYUAN_TEST(ListAccessibilityTest)
#include "ListAccessibilityTest.moc"
