#pragma once

#include <QAccessible>
#include <QStyledItemDelegate>
#include <QTimer>
#include <QTreeWidget>

namespace library {

// Check-state texts of rows, spoken and used in row names.
QString checkStateText(Qt::CheckState state);

// The check-box tree of the export and backup dialogs: parents follow their children (users set
// Qt::ItemIsAutoTristate), the current row's new check state is spoken once per toggle, and the
// rows are exposed to screen readers as checkable tree items (CheckTree, CheckItem).
class BackupTree : public QTreeWidget {
    Q_OBJECT

public:
    // Column 0 under this role holds the last check state the tree has seen for the row.
    static constexpr int rememberedStateRole = Qt::UserRole + 10;

    explicit BackupTree(QWidget* parent = nullptr);

    // Toggles a row as Space does: checked when unchecked or partly checked, else unchecked.
    void toggleRow(const QModelIndex& index);

    // Appends rows to a parent already in the tree, in batches each of whose rows the model looks
    // up once while it stands near the end: the model then knows every row's place, and a change
    // of all the rows at once (a parent's toggle) costs time linear in their number, where the
    // first look-up of each row would otherwise search its parent's whole list.
    void appendRows(QTreeWidgetItem* parent, const QList<QTreeWidgetItem*>& rows);

protected:
    void focusInEvent(QFocusEvent* event) override;
    void dataChanged(const QModelIndex& topLeft, const QModelIndex& bottomRight, const QList<int>& roles) override;

private:
    void rowChanged(QTreeWidgetItem* item);
    void announceCurrentRow();
    void currentRowChanged(QTreeWidgetItem* current);
    void expansionChanged(QTreeWidgetItem* item);
    void postRowEvent(const QModelIndex& index, QAccessible::Event type);
    void postRowStateChange(const QModelIndex& index, bool expansion);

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
