#pragma once

#include <QStyledItemDelegate>

// The totals rows of the statistics summary as cards: the label and share,
// a chevron, and for each status a bar of its share.
class StatisticsDelegate : public QStyledItemDelegate {
    Q_OBJECT

public:
    using QStyledItemDelegate::QStyledItemDelegate;

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
};

// Item data of the totals rows beyond the state key in Qt::UserRole.
namespace StatisticsRole {
enum : int {
    FractionRole = Qt::UserRole + 50,
    LabelRole = Qt::UserRole + 51,
    ShareRole = Qt::UserRole + 52,
};
} // namespace StatisticsRole
