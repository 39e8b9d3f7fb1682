/*
 * Answers a list row's roles out of a shared listing instead of values stored in the row. A row
 * holds only the shared source and its place; data() looks up the head and the count there at each
 * call, so a listing replaced in the source shows without touching the row. A missing listing, or
 * a place past its end, gives an empty head and a count of 0.
 */
#include "chartview/FolderRowItem.h"

#include "chartview/BrowserRole.h"

#include <utility>

FolderRowItem::FolderRowItem(std::shared_ptr<FolderRowSource> source, qsizetype place)
    : QListWidgetItem(nullptr, Type)
    , rows(std::move(source))
    , at(place)
{
    setFlags(flags() & ~Qt::ItemIsDropEnabled);
}

const FolderHead& FolderRowItem::head() const
{
    // Returned by reference, so the fallback must outlive the call.
    static const FolderHead none;
    const FolderListing* listing = rows->listing.get();
    return listing != nullptr && at < listing->heads.size() ? listing->heads.at(at) : none;
}

qint64 FolderRowItem::caseCount() const
{
    const FolderListing* listing = rows->listing.get();
    return listing != nullptr && at < listing->caseCounts.size() ? listing->caseCounts.at(at) : 0;
}

QString FolderRowItem::summary() const
{
    return QStringLiteral("%1条卦例").arg(caseCount())
           + (head().unreadable ? QStringLiteral("，分类资料已损坏") : QString());
}

QVariant FolderRowItem::data(int role) const
{
    const QVariant set = QListWidgetItem::data(role);
    // An invalid value means the role was never set on this row, and the listing answers.
    if (set.isValid()) {
        return set;
    }
    const FolderHead& folder = head();
    switch (role) {
    case Qt::DisplayRole:
    case Qt::EditRole:
        return folder.name;
    case BrowserRole::IdRole:
        return folder.id;
    case BrowserRole::IsFolderRole:
        return true;
    case BrowserRole::SummaryRole:
        return summary();
    case BrowserRole::UnreadableRole:
        return folder.unreadable;
    case BrowserRole::ExcludedFromStatisticsRole:
        return folder.excluded;
    case BrowserRole::GroupHeaderRole:
    case BrowserRole::ExpandedRole:
        return false;
    case BrowserRole::OrdinalRole:
        return 0;
    case Qt::AccessibleTextRole:
        return folder.name + QLatin1Char(' ') + summary()
               + (folder.excluded ? QStringLiteral("，不计入统计") : QString());
    default:
        return {};
    }
}
