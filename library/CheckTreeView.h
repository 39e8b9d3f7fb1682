#pragma once

#include <QTimer>
#include <QTreeView>

namespace library {

// A check-box tree over a model whose rows are made as they are shown (a backup's folders may
// number millions), heard and seen by screen readers as BackupTree is: one spoken state of the
// current row per toggle while it has focus, state changes of the changed rows otherwise, and the
// CheckTree interface. The model tells every change of check states with the check-state role,
// and a change of many rows at once (a parent's toggle) as one range; of such a range only the
// rows on screen are reported one by one. Rows are all of one height.
class CheckTreeView : public QTreeView {
    Q_OBJECT

public:
    explicit CheckTreeView(QWidget* parent = nullptr);

    // Toggles a row as Space does: checked when unchecked or partly checked, else unchecked.
    void toggleRow(const QModelIndex& index);

protected:
    bool event(QEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void dataChanged(const QModelIndex& topLeft, const QModelIndex& bottomRight, const QList<int>& roles) override;
    void currentChanged(const QModelIndex& current, const QModelIndex& previous) override;

private:
    void checksChanged(const QModelIndex& topLeft, const QModelIndex& bottomRight);
    void expansionChanged(const QModelIndex& index);

    QTimer announcement_;
};

} // namespace library
