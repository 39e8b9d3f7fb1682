#include "chartview/FocusRowList.h"

void FocusRowList::currentChanged(const QModelIndex& current, const QModelIndex& previous)
{
    if (hasFocus()) {
        QListWidget::currentChanged(current, previous);
        return;
    }
    // The item view's own part (scrolling to the row, repainting it) without
    // the list view's focus report.
    QAbstractItemView::currentChanged(current, previous);
}
