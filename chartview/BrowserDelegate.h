#pragma once

#include <QStyledItemDelegate>

class QListWidget;

// Draws the rows of a record browser: folders, case-group headers, members,
// plain cases and history cards, with the verification mark of a case.
class BrowserDelegate : public QStyledItemDelegate {
    Q_OBJECT

public:
    explicit BrowserDelegate(QListWidget* list);

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    bool helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
            const QModelIndex& index) override;

private:
    QListWidget* list;
};
