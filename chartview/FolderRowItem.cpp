#include "chartview/FolderRowItem.h"

#include "chartview/BrowserRole.h"

#include <utility>

FolderRowItem::FolderRowItem(FolderHead head, qint64 caseCount)
    : QListWidgetItem(nullptr, Type)
    , folder(std::move(head))
    , cases(caseCount)
{
    setFlags(flags() & ~Qt::ItemIsDropEnabled);
}

FolderHead FolderRowItem::setHead(FolderHead head, qint64 caseCount)
{
    cases = caseCount;
    return std::exchange(folder, std::move(head));
}

QString FolderRowItem::summary() const
{
    return QStringLiteral("%1条卦例").arg(cases)
           + (folder.unreadable ? QStringLiteral("，分类资料已损坏") : QString());
}

QVariant FolderRowItem::data(int role) const
{
    const QVariant set = QListWidgetItem::data(role);
    if (set.isValid()) {
        return set;
    }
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
