// A record browser as assistive tools read and drive it: the list and its
// rows through QAccessible (names, positions, states, actions) and the
// selection requests that go to the list's owner.
#include "chartview/BrowserAccessibility.h"
#include "chartview/BrowserRole.h"
#include "chartview/RecordBrowser.h"
#include "support/TestRegistry.h"

#include <QAccessible>
#include <QAccessibleActionInterface>
#include <QSignalSpy>
#include <QTest>

namespace {

// A shown browser of four rows: a case group partly selected, two cases, one with a description.
struct Rows {
    explicit Rows(QAbstractItemView::SelectionMode mode = QAbstractItemView::ExtendedSelection)
    {
        list.setSelectionMode(mode);
        // The selection here is what the assistive tools ask for, not what
        // the keyboard's arrival does (the window's activation would select
        // the first row at an unknown moment).
        list.setFocusSelectsRow(false);
        list.setAccessibleName(QStringLiteral("卦例"));
        list.resize(360, 600);
        for (const QString& text : {QStringLiteral("一组"), QStringLiteral("问一"), QStringLiteral("问二"),
                     QStringLiteral("问三")}) {
            auto* item = new QListWidgetItem(text + QStringLiteral("\n甲辰年"), &list);
            item->setData(Qt::AccessibleTextRole, text + QStringLiteral("，甲辰年"));
        }
        list.item(0)->setData(BrowserRole::PartlySelectedRole, true);
        list.item(0)->setData(BrowserRole::GroupHeaderRole, true);
        list.item(2)->setData(Qt::AccessibleTextRole, QString());
        list.item(3)->setData(Qt::AccessibleDescriptionRole, QStringLiteral("已应验"));
        list.show();
        (void)QTest::qWaitForWindowExposed(&list);
    }

    QAccessibleInterface* face() { return QAccessible::queryAccessibleInterface(&list); }
    QAccessibleInterface* row(int index) { return face()->child(index); }
    AccessibleSelection* selection() { return accessibleSelection(face()); }

    void focus()
    {
        list.activateWindow();
        list.setFocus();
        QTRY_VERIFY(list.hasFocus());
    }

    QList<int> selectedRows() const
    {
        QList<int> rows;
        for (int i = 0; i < list.count(); ++i) {
            if (list.item(i)->isSelected()) {
                rows << i;
            }
        }
        return rows;
    }

    RecordBrowser list;
};

} // namespace

class BrowserAccessibilityTest : public QObject {
    Q_OBJECT

private slots:
    void rowsAreNamedAndPlaced()
    {
        Rows rows;
        QAccessibleInterface* list = rows.face();
        QVERIFY(dynamic_cast<AccessibleBrowser*>(list) != nullptr);
        QCOMPARE(list->role(), QAccessible::List);
        QCOMPARE(list->text(QAccessible::Name), QStringLiteral("卦例"));
        QCOMPARE(list->childCount(), 4);
        QVERIFY(list->child(-1) == nullptr);
        QVERIFY(list->child(4) == nullptr);

        QCOMPARE(rows.row(0)->role(), QAccessible::ListItem);
        QCOMPARE(rows.row(0)->text(QAccessible::Name), QStringLiteral("一组，甲辰年 部分选中"));
        QCOMPARE(rows.row(1)->text(QAccessible::Name), QStringLiteral("问一，甲辰年"));
        QCOMPARE(rows.row(2)->text(QAccessible::Name), QStringLiteral("问二\n甲辰年")); // no spoken text: the shown one
        QCOMPARE(rows.row(3)->text(QAccessible::Description), QStringLiteral("已应验"));
        QCOMPARE(rows.row(1)->parent(), list);
        QCOMPARE(rows.row(1)->window(), rows.list.windowHandle());
        for (int i = 0; i < 4; ++i) {
            QCOMPARE(rows.row(i), rows.row(i)); // one interface per row
            QCOMPARE(list->indexOfChild(rows.row(i)), i);
        }

        // The position is the value of the focus row only, and only while the list has the focus.
        rows.list.setRowNumbering(200, 431);
        rows.list.setCurrentRow(2, QItemSelectionModel::NoUpdate);
        rows.list.clearFocus();
        QCOMPARE(rows.row(2)->text(QAccessible::Value), QString());
        QVERIFY(rows.face()->focusChild() == nullptr);
        rows.focus();
        QCOMPARE(rows.row(2)->text(QAccessible::Value), QStringLiteral("第203项共431项"));
        QCOMPARE(rows.row(1)->text(QAccessible::Value), QString());
        // The description repeats it, for screen readers that are never told values.
        QCOMPARE(rows.row(2)->text(QAccessible::Description), QStringLiteral("第203项共431项"));
        rows.list.setCurrentRow(3, QItemSelectionModel::NoUpdate);
        QCOMPARE(rows.row(3)->text(QAccessible::Description), QStringLiteral("已应验，第204项共431项"));
        rows.list.setCurrentRow(2, QItemSelectionModel::NoUpdate);
        QCOMPARE(rows.row(3)->text(QAccessible::Description), QStringLiteral("已应验"));
        QCOMPARE(list->focusChild(), rows.row(2));
        QVERIFY(rows.row(2)->state().focused);
        QVERIFY(!rows.row(1)->state().focused);
        // A row selected by the user is spoken without its position until the list is entered again.
        QTest::keyClick(&rows.list, Qt::Key_Space, Qt::ControlModifier);
        QVERIFY(rows.row(2)->state().selected);
        QCOMPARE(rows.row(2)->text(QAccessible::Value), QString());
        rows.list.setProperty("syqFolderMove", true);
        rows.list.setSpeakPosition(true);
        QCOMPARE(rows.row(2)->text(QAccessible::Value), QString()); // a folder being moved speaks its own
        rows.list.setProperty("syqFolderMove", false);
        QCOMPARE(rows.row(2)->text(QAccessible::Value), QStringLiteral("第203项共431项"));

        // Geometry: a row's screen rectangle, and nothing below the last row.
        const QRect second = rows.list.visualItemRect(rows.list.item(1));
        const QPoint onSecond = rows.list.viewport()->mapToGlobal(second.center());
        QCOMPARE(rows.row(1)->rect().center(), onSecond);
        QCOMPARE(list->childAt(onSecond.x(), onSecond.y()), rows.row(1));
        const QPoint below = rows.list.viewport()->mapToGlobal(QPoint(10, rows.list.viewport()->height() - 2));
        QVERIFY(list->childAt(below.x(), below.y()) == nullptr);
        QVERIFY(list->childAt(-5000, -5000) == nullptr);
    }

    void statesFollowTheList()
    {
        Rows rows;
        QVERIFY(rows.face()->state().multiSelectable);
        QVERIFY(rows.face()->state().extSelectable);
        const QAccessible::State row = rows.row(1)->state();
        QVERIFY(row.focusable && row.selectable && !row.selected && !row.disabled && !row.invisible && !row.offscreen);
        rows.list.setSelectionMode(QAbstractItemView::SingleSelection);
        QVERIFY(!rows.face()->state().multiSelectable);
        QVERIFY(!rows.face()->state().extSelectable);
        rows.list.setEnabled(false);
        QVERIFY(rows.row(1)->state().disabled);
        rows.list.setEnabled(true);
        rows.list.setSpacing(200); // the last rows move out of sight
        rows.list.scrollToTop();
        QTRY_VERIFY(rows.row(3)->state().offscreen);
        rows.list.hide();
        QVERIFY(rows.row(1)->state().invisible);
    }

    // A refilled list drops the interfaces of removed rows at the next look and makes fresh ones.
    void refilledRowsGetFreshInterfaces()
    {
        Rows rows;
        QAccessibleInterface* list = rows.face();
        QAccessibleInterface* old = rows.row(1);
        const QAccessible::Id oldId = QAccessible::uniqueId(old);
        rows.list.clear();
        QVERIFY(!old->isValid());
        QVERIFY(old->state().invalid);
        QCOMPARE(old->text(QAccessible::Name), QString());
        QCOMPARE(list->indexOfChild(old), -1);
        new QListWidgetItem(QStringLiteral("新的"), &rows.list);
        QAccessibleInterface* fresh = list->child(0);
        QVERIFY(fresh != nullptr);
        QCOMPARE(fresh->text(QAccessible::Name), QStringLiteral("新的"));
        QVERIFY(QAccessible::accessibleInterface(oldId) == nullptr);

        // A row that moves keeps its interface.
        new QListWidgetItem(QStringLiteral("后来的"), &rows.list);
        QAccessibleInterface* later = list->child(1);
        rows.list.insertItem(0, QStringLiteral("最前"));
        QCOMPARE(list->child(2), later);
        QCOMPARE(list->indexOfChild(later), 2);
    }

    // What assistive tools ask of the selection, in both selection modes.
    void selectionRequests_data()
    {
        QTest::addColumn<bool>("extended");
        QTest::newRow("extended") << true;
        QTest::newRow("single") << false;
    }

    void selectionRequests()
    {
        QFETCH(bool, extended);
        Rows rows(extended ? QAbstractItemView::ExtendedSelection : QAbstractItemView::SingleSelection);
        AccessibleSelection* selection = rows.selection();
        QVERIFY(selection != nullptr);
        QSignalSpy all(&rows.list, &RecordBrowser::selectAllRequested);
        QSignalSpy cleared(&rows.list, &RecordBrowser::clearSelectionRequested);

        QVERIFY(selection->select(rows.row(1)));
        QVERIFY(selection->select(rows.row(3)));
        QCOMPARE(rows.selectedRows(), extended ? QList<int>({1, 3}) : QList<int>({3}));
        QCOMPARE(rows.list.currentRow(), 3);
        QCOMPARE(selection->selectedItemCount(), extended ? 2 : 1);
        QCOMPARE(selection->selectedItems().last(), rows.row(3));
        QVERIFY(selection->isSelected(rows.row(3)));
        QVERIFY(!selection->isSelected(rows.row(2)));
        QVERIFY(selection->unselect(rows.row(3)));
        QVERIFY(!rows.list.item(3)->isSelected());
        QVERIFY(!selection->select(nullptr));

        // Select all is the owner's (its selection spans pages and collapsed groups).
        QCOMPARE(selection->selectAll(), extended);
        QCOMPARE(all.size(), extended ? 1 : 0);
        QCOMPARE(rows.selectedRows(), extended ? QList<int>({1}) : QList<int>());
        QVERIFY(selection->clear());
        QCOMPARE(cleared.size(), extended ? 1 : 0);
        QVERIFY(rows.selectedRows().isEmpty());

        // Nothing on a disabled list but clearing.
        QVERIFY(selection->select(rows.row(2)));
        rows.list.setEnabled(false);
        QVERIFY(!selection->select(rows.row(1)));
        QVERIFY(!selection->unselect(rows.row(2)));
        QVERIFY(!selection->selectAll());
        QCOMPARE(all.size(), extended ? 1 : 0);
        QCOMPARE(rows.selectedRows(), QList<int>({2}));
        QVERIFY(selection->clear());
        QVERIFY(rows.selectedRows().isEmpty());
    }

    void singleSelectionSelectsAllOfOneRowOnly()
    {
        Rows rows(QAbstractItemView::SingleSelection);
        while (rows.list.count() > 1) {
            delete rows.list.takeItem(1);
        }
        QVERIFY(rows.selection()->selectAll());
        QCOMPARE(rows.selectedRows(), QList<int>({0}));
    }

    void rowActions()
    {
        Rows rows;
        QAccessibleActionInterface* actions = rows.row(2)->actionInterface();
        QVERIFY(actions != nullptr);
        QCOMPARE(actions->actionNames(), (QStringList{QAccessibleActionInterface::setFocusAction(),
                                                  QAccessibleActionInterface::pressAction(),
                                                  QAccessibleActionInterface::toggleAction()}));
        QVERIFY(actions->keyBindingsForAction(QAccessibleActionInterface::pressAction()).isEmpty());
        QSignalSpy activated(&rows.list, &QListWidget::itemActivated);

        // Focus: the row becomes current, nothing is selected.
        rows.list.activateWindow();
        actions->doAction(QAccessibleActionInterface::setFocusAction());
        QTRY_VERIFY(rows.list.hasFocus());
        QCOMPARE(rows.list.currentRow(), 2);
        QVERIFY(rows.selectedRows().isEmpty());

        // Toggle adds to the selection in extended mode and takes the row out again.
        rows.list.item(1)->setSelected(true);
        actions->doAction(QAccessibleActionInterface::toggleAction());
        QCOMPARE(rows.selectedRows(), QList<int>({1, 2}));
        actions->doAction(QAccessibleActionInterface::toggleAction());
        QCOMPARE(rows.selectedRows(), QList<int>({1}));

        // Press opens the row; with several cases selected the selection stays.
        rows.list.item(3)->setSelected(true);
        rows.list.setProperty("selectedRecordCount", 3);
        actions->doAction(QAccessibleActionInterface::pressAction());
        QCOMPARE(activated.size(), 1);
        QCOMPARE(activated.front().front().value<QListWidgetItem*>(), rows.list.item(2));
        QCOMPARE(rows.list.currentRow(), 2);
        QCOMPARE(rows.selectedRows(), QList<int>({1, 3}));
        rows.list.setProperty("selectedRecordCount", 1);
        actions->doAction(QAccessibleActionInterface::pressAction());
        QCOMPARE(activated.size(), 2);
        QCOMPARE(rows.selectedRows(), QList<int>({2}));

        // A disabled list does nothing.
        rows.list.setEnabled(false);
        for (const QString& action : actions->actionNames()) {
            rows.row(0)->actionInterface()->doAction(action);
        }
        QCOMPARE(activated.size(), 2);
        QCOMPARE(rows.selectedRows(), QList<int>({2}));
        QCOMPARE(rows.list.currentRow(), 2);
    }

    void singleSelectionActionsKeepOneRow()
    {
        Rows rows(QAbstractItemView::SingleSelection);
        rows.list.item(1)->setSelected(true);
        rows.row(3)->actionInterface()->doAction(QAccessibleActionInterface::toggleAction());
        QCOMPARE(rows.selectedRows(), QList<int>({3}));
        rows.list.setProperty("selectedRecordCount", 3); // read in extended mode only
        rows.row(0)->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
        QCOMPARE(rows.selectedRows(), QList<int>({0}));
    }
};

SHIYUAN_TEST(BrowserAccessibilityTest)
#include "BrowserAccessibilityTest.moc"
