#pragma once

#include "chartview/AccessiblePart.h"

#include <QPersistentModelIndex>

class QAbstractItemView;

// One row of an item view as a screen reader sees it. It follows its row
// while rows move: valid while its view lives and the row exists, and placed
// where the view draws the row. Subclasses give the name, the role, the
// state and the actions.
class AccessibleViewRow : public AccessiblePart {
public:
    AccessibleViewRow(QAbstractItemView* view, const QModelIndex& index);

    bool isValid() const override;
    QRect rect() const override;

    const QPersistentModelIndex& index() const { return index_; }
    int row() const { return index_.row(); }

protected:
    QAbstractItemView* rowView() const;
    // What every row's state holds: invalid for a row that is gone, else
    // focusable, and disabled, invisible or off screen as its view shows it.
    QAccessible::State viewState() const;

private:
    QPersistentModelIndex index_;
};
