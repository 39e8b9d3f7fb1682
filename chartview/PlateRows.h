#pragma once

#include "chartview/FocusRowList.h"

#include <QStyledItemDelegate>

// The six line rows of a plate, top line first. Each item holds the display
// line (Qt::UserRole) and the changed hexagram's row at that position
// (Qt::UserRole + 1); its accessible text is the line's narration.
class PlateRows : public FocusRowList {
    Q_OBJECT

public:
    explicit PlateRows(QWidget* parent = nullptr);
};

// Paints one line row in the plate's fixed columns, scaled by the plate's fit scale.
class PlateDelegate : public QStyledItemDelegate {
    Q_OBJECT

public:
    using QStyledItemDelegate::QStyledItemDelegate;

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
};
