#include "chartview/FocusRowList.h"

#include "chartview/AccessibleFocusRows.h"
#include "chartview/FocusEntryReport.h"

FocusRowList::FocusRowList(QWidget* parent)
    : QListWidget(parent)
{
    AccessibleFocusRows::installFactory();
}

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

void FocusRowList::focusInEvent(QFocusEvent* event)
{
    reportFocusChildOnEntry(this);
    QListWidget::focusInEvent(event);
}
