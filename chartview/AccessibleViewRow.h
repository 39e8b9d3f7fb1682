#pragma once

#include <QAccessible>
#include <QPersistentModelIndex>
#include <QPointer>

class QAbstractItemView;

// One row of an item view as a screen reader sees it. It has no object of
// its own and follows its row while rows move: valid while its view lives
// and the row exists, placed where the view draws the row, without children,
// and with the action interface of the subclass. Subclasses give the name,
// the role, the state and the actions.
class AccessibleViewRow : public QAccessibleInterface, public QAccessibleActionInterface {
public:
    AccessibleViewRow(QAbstractItemView* view, const QModelIndex& index);

    bool isValid() const override;
    QObject* object() const override;
    QWindow* window() const override;
    QAccessibleInterface* childAt(int x, int y) const override;
    QAccessibleInterface* parent() const override;
    QAccessibleInterface* child(int index) const override;
    int childCount() const override;
    int indexOfChild(const QAccessibleInterface* child) const override;
    void setText(QAccessible::Text type, const QString& text) override;
    QRect rect() const override;
    void* interface_cast(QAccessible::InterfaceType type) override;

    const QPersistentModelIndex& index() const { return index_; }
    int row() const { return index_.row(); }

protected:
    QAbstractItemView* rowView() const { return view_; }
    // What every row's state holds: invalid for a row that is gone, else
    // focusable, and disabled, invisible or off screen as its view shows it.
    QAccessible::State viewState() const;

private:
    QPointer<QAbstractItemView> view_;
    QPersistentModelIndex index_;
};
