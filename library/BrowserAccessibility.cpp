#include "library/BrowserAccessibility.h"

#include "library/RecordBrowser.h"

#include <QAccessible>
#include <QListWidget>
#include <mutex>

void ensureBrowserAccessibility()
{
    // Qt's own list and row interfaces (list, rows with selectable/selected
    // states) are what the browser exposes; nothing to install beyond them.
    static std::once_flag once;
    std::call_once(once, [] {});
}

void notifyBrowserSelection(QListWidget* list, const QItemSelection& selected, const QItemSelection& deselected)
{
    if (!QAccessible::isActive()) {
        return;
    }
    for (const QModelIndex& index : selected.indexes()) {
        QAccessibleEvent event(list, QAccessible::SelectionAdd);
        event.setChild(index.row());
        QAccessible::updateAccessibility(&event);
    }
    for (const QModelIndex& index : deselected.indexes()) {
        QAccessibleEvent event(list, QAccessible::SelectionRemove);
        event.setChild(index.row());
        QAccessible::updateAccessibility(&event);
    }
}
