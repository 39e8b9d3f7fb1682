#pragma once

#include <QStyledItemDelegate>

// A note as its text with its creation time (Beijing time) under it.
class NoteDelegate : public QStyledItemDelegate {
    Q_OBJECT

public:
    using QStyledItemDelegate::QStyledItemDelegate;

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
};

// The content part of a note row's text ("content\ntime"), as the row shows it: bounded by
// shownText, whatever the note's length.
QString shownNoteContent(const QString& display);
qsizetype noteTimeSplit(const QString& display);

// "yyyy-MM-dd HH:mm" of an ISO time, in Beijing time (UTC + 8); empty when it does not parse.
QString noteTimeText(const QString& createdAt);
