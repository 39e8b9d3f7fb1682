#pragma once

#include "store/FolderHeads.h"

#include <QListWidgetItem>

// A folder's row at the library's root. It keeps only the folder's head and case count, and
// answers the browser's roles from them when asked: a library may list a million folders, and
// nine stored values a row took most of a gigabyte. A role set on the row explicitly is answered
// as set. A row is plain data until a list takes it, so rows may be made on any thread.
class FolderRowItem : public QListWidgetItem {
public:
    static constexpr int Type = QListWidgetItem::UserType + 1;

    FolderRowItem(FolderHead head, qint64 caseCount);

    QVariant data(int role) const override;
    const FolderHead& head() const { return folder; }
    qint64 caseCount() const { return cases; }
    // The same folder read again; the owner tells the list that the row changed. Returns the
    // head it held, for the owner to free where it likes.
    FolderHead setHead(FolderHead head, qint64 caseCount);

private:
    QString summary() const;

    FolderHead folder;
    qint64 cases = 0;
};
