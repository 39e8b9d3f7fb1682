#pragma once

#include <Qt>

// Item data roles of the rows of a record browser. Owners fill them; the
// browser, its delegate and its accessibility read them.
namespace BrowserRole {
enum : int {
    IdRole = Qt::UserRole,
    IsFolderRole,
    SummaryRole,
    PillarsRole,
    DateRole,
    StatusRole,
    GroupHeaderRole,
    GroupIdRole,
    OrdinalRole,
    ExpandedRole,
    MemberCountRole,
    PartlySelectedRole,
    ExcludedFromStatisticsRole,
    BadgeRole,
    // A case or folder whose stored data cannot be read: listed, named, not opened.
    UnreadableRole,
};
} // namespace BrowserRole
