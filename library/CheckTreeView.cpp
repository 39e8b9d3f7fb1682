#include "library/CheckTreeView.h"

#include "chartview/FocusEntryReport.h"
#include "library/CheckTreeRows.h"
#include "platform/Announcement.h"

namespace library {

namespace {

// Whether row lies in the rows first to last of one parent.
bool inRange(const QModelIndex& row, const QModelIndex& first, const QModelIndex& last)
{
    return row.isValid() && row.parent() == first.parent() && row.row() >= first.row() && row.row() <= last.row();
}

bool isAncestor(const QModelIndex& ancestor, const QModelIndex& row)
{
    for (QModelIndex above = row.parent(); above.isValid(); above = above.parent()) {
        if (above == ancestor) {
            return true;
        }
    }
    return false;
}

} // namespace

CheckTreeView::CheckTreeView(QWidget* parent) : QTreeView(parent)
{
    setUniformRowHeights(true);
    useCheckTreeAccessible(this);
    announcement_.setSingleShot(true);
    connect(&announcement_, &QTimer::timeout, this, [this] { announceCurrentCheckState(this); });
    connect(this, &QTreeView::expanded, this, [this](const QModelIndex& index) { expansionChanged(index); });
    connect(this, &QTreeView::collapsed, this, [this](const QModelIndex& index) { expansionChanged(index); });
}

void CheckTreeView::toggleRow(const QModelIndex& index)
{
    toggleCheckRow(this, index);
}

void CheckTreeView::checksChanged(const QModelIndex& topLeft, const QModelIndex& bottomRight)
{
    if (!isVisible()) {
        return;
    }
    if (hasFocus()) {
        // One toggle changes the row, its children and its ancestors: one announcement for all.
        const QModelIndex current = currentIndex();
        if (inRange(current, topLeft, bottomRight) || isAncestor(current, topLeft)) {
            announcement_.start(0);
        }
        return;
    }
    if (topLeft == bottomRight) {
        postCheckRowStateChange(this, topLeft, false);
        return;
    }
    // Of many rows, those on screen.
    const int bottom = viewport()->height();
    for (QModelIndex row = indexAt(QPoint(0, 0)); row.isValid() && visualRect(row).top() < bottom;
            row = indexBelow(row)) {
        if (inRange(row, topLeft, bottomRight)) {
            postCheckRowStateChange(this, row, false);
        }
    }
}

// The tree view reports the new current row focused (as its child, which the tree's interface
// resolves to the row): the one report of a move while the tree has the keyboard. Without the
// keyboard (a dialog choosing its first row before it shows) the row is not focused and must not
// be heard: only the item view's own part runs then (the tree view adds nothing else to it for a
// tree that shows the focus on its first column alone).
void CheckTreeView::currentChanged(const QModelIndex& current, const QModelIndex& previous)
{
    announcement_.stop();
    if (hasFocus()) {
        QTreeView::currentChanged(current, previous);
        return;
    }
    QAbstractItemView::currentChanged(current, previous);
}

void CheckTreeView::expansionChanged(const QModelIndex& index)
{
    announcement_.stop();
    postCheckRowStateChange(this, index, true);
    platform::postAccessibleEvent(this, QAccessible::ObjectReorder);
}

bool CheckTreeView::event(QEvent* event)
{
    const bool handled = QTreeView::event(event);
    // The one row height is measured at the first layout, which may come before the style
    // sheets of the program's look reach the tree: it is measured again once they do.
    const QEvent::Type type = event->type();
    if (type == QEvent::Polish || type == QEvent::StyleChange || type == QEvent::FontChange) {
        scheduleDelayedItemsLayout();
    }
    return handled;
}

// Entering the tree is heard as its current row, once: Qt would report the tree itself.
void CheckTreeView::focusInEvent(QFocusEvent* event)
{
    reportFocusChildOnEntry(this);
    QTreeView::focusInEvent(event);
}

void CheckTreeView::dataChanged(const QModelIndex& topLeft, const QModelIndex& bottomRight, const QList<int>& roles)
{
    const bool checks = roles.isEmpty() || roles.contains(Qt::CheckStateRole);
    // The change is spoken by the tree itself while it has focus; the view must not report it again.
    if (hasFocus()) {
        QList<int> others = roles;
        others.removeAll(Qt::CheckStateRole);
        QTreeView::dataChanged(topLeft, bottomRight, others);
    } else {
        QTreeView::dataChanged(topLeft, bottomRight, roles);
    }
    if (checks) {
        checksChanged(topLeft, bottomRight);
    }
}

} // namespace library
