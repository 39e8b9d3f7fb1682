#pragma once

#include <QItemSelection>

class QListWidget;

// What screen readers are told about a record browser's selection. This Qt
// has no selection interface for accessible lists: the list is exposed as a
// table-like list whose rows carry selectable/selected states, each change
// of selection is posted as selection events on the changed rows, and the
// focused row's value is its spoken position ("第%1项共%2项").
void ensureBrowserAccessibility();
void notifyBrowserSelection(QListWidget* list, const QItemSelection& selected, const QItemSelection& deselected);
