#pragma once

#include <QStyledItemDelegate>

// The item delegates of the picker combos.
class ComboValueDelegate : public QStyledItemDelegate {
    Q_OBJECT

public:
    using QStyledItemDelegate::QStyledItemDelegate;
};

// Plain choices, centred.
class CenteredValue : public ComboValueDelegate {
    Q_OBJECT

public:
    using ComboValueDelegate::ComboValueDelegate;

protected:
    void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override;
};

// Line states painted as line glyphs.
class StateDelegate : public ComboValueDelegate {
    Q_OBJECT

public:
    using ComboValueDelegate::ComboValueDelegate;
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
};

// Trigrams painted with their bars and name.
class TrigramDelegate : public ComboValueDelegate {
    Q_OBJECT

public:
    using ComboValueDelegate::ComboValueDelegate;
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
};
