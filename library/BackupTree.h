#pragma once

#include "library/CheckTreeRows.h"

#include <QAccessible>
#include <QStyledItemDelegate>
#include <QTimer>
#include <QTreeWidget>

namespace library {

// The check-box tree of items of the case-document dialog: parents follow their children (users
// set Qt::ItemIsAutoTristate), the current row's new check state is spoken once per toggle, and
// the rows are exposed to screen readers as checkable tree items (CheckTree, CheckItem). The
// backup selection dialog, whose folders may number millions, uses a CheckTreeView instead.
class BackupTree : public QTreeWidget {
    Q_OBJECT

public:
    // Column 0 under this role holds the last check state the tree has seen for the row.
    static constexpr int rememberedStateRole = Qt::UserRole + 10;

    explicit BackupTree(QWidget* parent = nullptr);

    // Toggles a row as Space does: checked when unchecked or partly checked, else unchecked.
    void toggleRow(const QModelIndex& index);

protected:
    void focusInEvent(QFocusEvent* event) override;
    void dataChanged(const QModelIndex& topLeft, const QModelIndex& bottomRight, const QList<int>& roles) override;

private:
    void rowChanged(QTreeWidgetItem* item);
    void currentRowChanged(QTreeWidgetItem* current);
    void expansionChanged(QTreeWidgetItem* item);

    QTimer announcement_;
};

// The styled delegate's own check handling: a release on the indicator, Space or Select toggles.
class CheckDelegate : public QStyledItemDelegate {
public:
    explicit CheckDelegate(BackupTree* tree);

protected:
    bool editorEvent(QEvent* event, QAbstractItemModel* model, const QStyleOptionViewItem& option,
            const QModelIndex& index) override;

private:
    BackupTree* tree_;
};

} // namespace library
