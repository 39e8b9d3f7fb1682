#pragma once

#include "chartview/FolderListing.h"

#include <QListWidgetItem>

#include <memory>

// A folder's row at the library's root: a place in the listing its source shows. It answers the
// browser's roles from that folder's head and case count when asked: a library may list millions
// of folders, and nine stored values a row took most of a gigabyte a million. A role set on the
// row explicitly is answered as set. A row is plain data until a list takes it, so rows may be
// made on any thread.
class FolderRowItem : public QListWidgetItem {
public:
    static constexpr int Type = QListWidgetItem::UserType + 1;

    FolderRowItem(std::shared_ptr<FolderRowSource> source, qsizetype place);

    QVariant data(int role) const override;
    // The folder at the row's place (an empty head past the listing's end).
    const FolderHead& head() const;
    qint64 caseCount() const;
    const std::shared_ptr<FolderRowSource>& source() const { return rows; }
    qsizetype place() const { return at; }
    // The owner tells the list that the row changed.
    void setPlace(qsizetype place) { at = place; }

private:
    QString summary() const;

    std::shared_ptr<FolderRowSource> rows;
    qsizetype at = 0;
};
