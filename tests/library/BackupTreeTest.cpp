/*
 * Drives a real tree widget with a tri-state parent row through keys, mouse clicks and
 * accessibility actions, and checks both the check states it ends with and what a screen reader is
 * told. Each test builds its own window, usually shows and focuses it, performs a step and then
 * reads the recorded notices. Those notices are one record shared by the whole program, so it is
 * cleared before a step whose notices are compared. The expected report depends on focus: a
 * focused tree speaks the new state once, an unfocused one reports state changes row by row.
 */
#include "LibraryFixtures.h"
#include "library/BackupTree.h"
#include "library/CheckTreeAccessible.h"
#include "platform/Announcement.h"
#include "support/CheckNotices.h"
#include "support/TestRegistry.h"

#include <QHeaderView>
#include <QLineEdit>
#include <QStyle>
#include <QStyleOptionViewItem>
#include <QTest>
#include <QVBoxLayout>

#include <vector>

using library::BackupTree;

namespace {

// A window with the tree and a line edit to take the focus away: "全部" (auto tri-state) over three
// checked children, and an unchecked top-level row "独立".
class TreeWindow {
public:
    // The parent gets no check state of its own: with the auto tri-state flag it is derived from
    // the children, so three checked children make it checked. It is also made the current row,
    // which is the row a key press acts on.
    TreeWindow()
    {
        auto* layout = new QVBoxLayout(&window);
        tree = new BackupTree(&window);
        tree->setHeaderHidden(true);
        tree->setColumnCount(1);
        other = new QLineEdit(&window);
        layout->addWidget(tree);
        layout->addWidget(other);
        all = new QTreeWidgetItem(tree, QStringList{QStringLiteral("全部")});
        all->setFlags(all->flags() | Qt::ItemIsUserCheckable | Qt::ItemIsAutoTristate);
        for (const char* name : {"一", "二", "三"}) {
            auto* child = new QTreeWidgetItem(all, QStringList{QString::fromUtf8(name)});
            child->setFlags(child->flags() | Qt::ItemIsUserCheckable);
            child->setCheckState(0, Qt::Checked);
        }
        alone = new QTreeWidgetItem(tree, QStringList{QStringLiteral("独立")});
        alone->setFlags(alone->flags() | Qt::ItemIsUserCheckable);
        alone->setCheckState(0, Qt::Unchecked);
        tree->setCurrentItem(all);
    }

    // The order matters: a widget has the focus only inside an active window, so the window must
    // be shown and active before the tree asks for it.
    void showFocused()
    {
        window.show();
        window.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&window));
        tree->setFocus(Qt::OtherFocusReason);
        QTRY_VERIFY(tree->hasFocus());
    }

    QAccessibleInterface* accessible() const { return QAccessible::queryAccessibleInterface(tree); }
    // Needs the tree's accessible interface to be a CheckTree; the cast is not checked here. The
    // index is worked out anew at each call, so the result follows the item's present place.
    QAccessibleInterface* rowOf(QTreeWidgetItem* item) const
    {
        auto* checkTree = dynamic_cast<library::CheckTree*>(accessible());
        return checkTree->rowInterface(indexOf(item));
    }

    // Climbs to the top-level row and builds the index on the way back. For "三" the parent gives
    // row 0 at the top, then the result is row 2 below it.
    QModelIndex indexOf(QTreeWidgetItem* item) const
    {
        if (item->parent() == nullptr) {
            return tree->model()->index(tree->indexOfTopLevelItem(item), 0);
        }
        return tree->model()->index(item->parent()->indexOfChild(item), 0, indexOf(item->parent()));
    }

    // The window owns the tree and the line edit, and the tree owns its items; the pointers below
    // only refer to them and are not to be deleted on destruction.
    QWidget window;
    BackupTree* tree = nullptr;
    QLineEdit* other = nullptr;
    QTreeWidgetItem* all = nullptr;
    QTreeWidgetItem* alone = nullptr;
};

// Clears first, so that only what the step causes is returned. The wait keeps the event loop
// running for 30 ms, which lets announcements that are delivered late be counted, including a
// wrong second one.
std::vector<QString> announcementsAfter(const std::function<void()>& step)
{
    platform::clearAccessibleNotices();
    step();
    QTest::qWait(30);
    return platform::announcedTexts();
}

} // namespace

class BackupTreeTest : public QObject {
    Q_OBJECT

private slots:
    // Runs before each test function, so notices left by one test are not counted in the next.
    void init() { platform::clearAccessibleNotices(); }

    // One toggle gives one spoken state of the current row, whatever it changed below or above.
    void spaceIsSpokenOnce()
    {
        TreeWindow w;
        w.showFocused();
        w.all->setExpanded(true);
        QCOMPARE(w.all->checkState(0), Qt::Checked);
        // Four rows change here, the parent and its three children, yet only the current row's new
        // state is spoken.
        QCOMPARE(announcementsAfter([&] { QTest::keyClick(w.tree, Qt::Key_Space); }), std::vector<QString>{"未选中"});
        for (int i = 0; i < 3; ++i) {
            QCOMPARE(w.all->child(i)->checkState(0), Qt::Unchecked);
        }
        // The current row moves before the record is cleared, so nothing said about the move is
        // counted. Checking the middle child alone leaves one of three checked, hence the partly
        // checked parent.
        w.tree->setCurrentItem(w.all->child(1));
        QCOMPARE(announcementsAfter([&] { QTest::keyClick(w.tree, Qt::Key_Select); }), std::vector<QString>{"已选中"});
        QCOMPARE(w.all->checkState(0), Qt::PartiallyChecked);

        // Space on a partly checked parent checks all, Space again clears all.
        w.tree->setCurrentItem(w.all);
        QCOMPARE(announcementsAfter([&] { QTest::keyClick(w.tree, Qt::Key_Space); }), std::vector<QString>{"已选中"});
        QCOMPARE(w.all->child(0)->checkState(0), Qt::Checked);
        QCOMPARE(announcementsAfter([&] { QTest::keyClick(w.tree, Qt::Key_Space); }), std::vector<QString>{"未选中"});
        QCOMPARE(w.all->child(2)->checkState(0), Qt::Unchecked);
        // With focus the spoken text stands in for the state change notices; having both would
        // make the toggle heard twice.
        QVERIFY(shiyuan::test::checkStateChanges().isEmpty());

        // A change of a row that is neither the current row nor below it is not spoken.
        QCOMPARE(announcementsAfter([&] { w.alone->setCheckState(0, Qt::Checked); }), std::vector<QString>{});
        QCOMPARE(w.tree->property("syqLatestSelectionAnnouncement").toBool(), false);
    }

    // Hidden: recorded, never reported. Without focus: state changes of the row and its ancestors.
    void reportsFollowVisibilityAndFocus()
    {
        TreeWindow w;
        w.all->child(0)->setCheckState(0, Qt::Unchecked);
        QVERIFY(platform::accessibleNotices().empty());
        // The remembered state is kept as a Qt::CheckState number, also while the window is
        // hidden: 0 is unchecked for the child, 1 is partly checked for the parent.
        QCOMPARE(w.all->child(0)->data(0, BackupTree::rememberedStateRole).toInt(), 0);
        QCOMPARE(w.all->data(0, BackupTree::rememberedStateRole).toInt(), 1);

        w.showFocused();
        w.all->setExpanded(true);
        w.other->setFocus(Qt::OtherFocusReason);
        QTRY_VERIFY(w.other->hasFocus());
        platform::clearAccessibleNotices();
        const auto spoken = announcementsAfter([&] {
            // This child was unchecked above, so the toggle completes the three and the parent
            // goes from partly checked to checked. Both rows change and both are reported, the row
            // itself before its ancestor.
            w.rowOf(w.all->child(0))->actionInterface()->doAction(QAccessibleActionInterface::toggleAction());
        });
        QCOMPARE(spoken, std::vector<QString>{});
        QCOMPARE(w.all->checkState(0), Qt::Checked);
        QCOMPARE(shiyuan::test::checkStateChanges(), (QStringList{QStringLiteral("一"), QStringLiteral("全部")}));
    }

    // A click on the check indicator toggles once, a click beside it not at all; a double click is
    // its two clicks, the double-click event itself adds no third toggle.
    void mouseOnTheIndicator()
    {
        TreeWindow w;
        w.showFocused();
        const QModelIndex alone = w.indexOf(w.alone);
        // The style places the indicator from the option's rectangle, features and text, so these
        // must describe the row as it is painted or the clicks would miss the box.
        QStyleOptionViewItem option;
        option.initFrom(w.tree->viewport());
        option.rect = w.tree->visualRect(alone);
        option.features = QStyleOptionViewItem::HasCheckIndicator | QStyleOptionViewItem::HasDisplay;
        option.text = w.alone->text(0);
        const QRect indicator = w.tree->style()->subElementRect(QStyle::SE_ItemViewItemCheckIndicator, &option, w.tree);
        QTest::mouseClick(w.tree->viewport(), Qt::LeftButton, {}, indicator.center());
        QCOMPARE(w.alone->checkState(0), Qt::Checked);
        // Four pixels inside the right edge is still on the row but away from the indicator.
        QTest::mouseClick(w.tree->viewport(), Qt::LeftButton, {}, QPoint(option.rect.right() - 4, indicator.center().y()));
        QCOMPARE(w.alone->checkState(0), Qt::Checked);
        // Starting from checked, two toggles give unchecked and then checked again; a third would
        // leave the row unchecked.
        QTest::mouseDClick(w.tree->viewport(), Qt::LeftButton, {}, indicator.center());
        QCOMPARE(w.alone->checkState(0), Qt::Checked);
    }

    void accessibleChildren()
    {
        TreeWindow w;
        // Deleting the item also takes it out of the tree, which leaves the header and "全部" as the
        // two children. The pointer must not be used after this.
        delete w.alone;
        w.showFocused();
        QAccessibleInterface* tree = w.accessible();
        QCOMPARE(tree->role(), QAccessible::Tree);
        QCOMPARE(tree->childCount(), 2);
        // The header counts as child 0 although it is hidden, so rows start at 1.
        QCOMPARE(tree->child(0)->object(), w.tree->header());
        QCOMPARE(tree->indexOfChild(tree->child(0)), 0);

        platform::clearAccessibleNotices();
        w.tree->expandItem(w.all);
        QCOMPARE(tree->childCount(), 5);
        // Header, parent and three rows: the last row is child 4.
        QCOMPARE(tree->child(4)->text(QAccessible::Name), QStringLiteral("三"));
        QCOMPARE(tree->indexOfChild(tree->child(4)), 4);
        QVERIFY(tree->child(5) == nullptr);
        const auto& notices = platform::accessibleNotices();
        // Expanding gives exactly two notices, in this order: the row's expanded state, then the
        // changed set of children.
        QCOMPARE(notices.size(), 2u);
        QVERIFY(notices.at(0).type == QAccessible::StateChanged && notices.at(0).changed.expanded);
        QCOMPARE(notices.at(0).text, QStringLiteral("全部"));
        QVERIFY(notices.at(1).type == QAccessible::ObjectReorder);
        // Interfaces are made once per row.
        QCOMPARE(tree->child(2), tree->child(2));
        QCOMPARE(tree->focusChild(), tree->child(1));

        QAccessibleInterface* first = tree->child(2);
        const QAccessible::State state = first->state();
        QVERIFY(state.checkable && state.checked && !state.checkStateMixed && state.focusable && !state.expandable);
        // A row without children offers no menu action, since it has nothing to expand.
        QCOMPARE(first->actionInterface()->actionNames(),
                (QStringList{QAccessibleActionInterface::setFocusAction(), QAccessibleActionInterface::toggleAction()}));
        QCOMPARE(first->actionInterface()->keyBindingsForAction(QAccessibleActionInterface::toggleAction()),
                QStringList{"Space"});
        QVERIFY(tree->child(1)->state().expanded);
        QVERIFY(tree->child(1)->actionInterface()->actionNames().contains(QAccessibleActionInterface::showMenuAction()));

        // A removed row leaves an invalid interface behind.
        delete w.all->takeChild(0);
        // The old pointer is still called after its row is gone, so the interface has to outlive
        // the row and answer with an invalid state, an empty name and no position.
        QVERIFY(!first->isValid());
        QVERIFY(first->state().invalid);
        QCOMPARE(first->text(QAccessible::Name), QString());
        QCOMPARE(tree->indexOfChild(first), -1);
    }

    void rowNamesAndActions()
    {
        TreeWindow w;
        w.showFocused();
        QAccessibleInterface* alone = w.rowOf(w.alone);
        // The unchecked state is part of this top-level row's name; further down, the unchecked
        // child "一" and the partly checked parent keep their plain names.
        QCOMPARE(alone->text(QAccessible::Name), QStringLiteral("独立 未选中"));
        QCOMPARE(w.rowOf(w.all)->text(QAccessible::Name), QStringLiteral("全部"));
        w.all->child(0)->setCheckState(0, Qt::Unchecked);
        QCOMPARE(w.rowOf(w.all)->text(QAccessible::Name), QStringLiteral("全部"));
        QCOMPARE(w.rowOf(w.all->child(0))->text(QAccessible::Name), QStringLiteral("一"));

        // Asking for an action the row does not offer must do no harm: its two actions, focus and
        // toggle, remain.
        alone->actionInterface()->doAction(QAccessibleActionInterface::showMenuAction());
        QCOMPARE(alone->actionInterface()->actionNames().size(), 2);
        alone->actionInterface()->doAction(QAccessibleActionInterface::setFocusAction());
        QCOMPARE(w.tree->currentItem(), w.alone);
        QVERIFY(alone->state().focused);
        alone->actionInterface()->doAction(QAccessibleActionInterface::toggleAction());
        QCOMPARE(alone->text(QAccessible::Name), QStringLiteral("独立"));

        w.rowOf(w.all)->actionInterface()->doAction(QAccessibleActionInterface::showMenuAction());
        QVERIFY(w.all->isExpanded());

        // Once the tree is disabled, actions change nothing: "独立" stays checked, where a working
        // toggle would have cleared it, and "全部" stays expanded.
        w.tree->setEnabled(false);
        alone->actionInterface()->doAction(QAccessibleActionInterface::toggleAction());
        w.rowOf(w.all)->actionInterface()->doAction(QAccessibleActionInterface::showMenuAction());
        QCOMPARE(w.alone->checkState(0), Qt::Checked);
        QVERIFY(w.all->isExpanded());
        QVERIFY(alone->state().disabled);
    }
};

// The include below is needed because a class with Q_OBJECT is defined in this source file and not
// in a header.
SHIYUAN_TEST(BackupTreeTest)
#include "BackupTreeTest.moc"
