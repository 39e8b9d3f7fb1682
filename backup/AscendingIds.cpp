/*
 * Keeps ids in strictly ascending order and finds them by binary search. The order of append
 * matters: indexOf relies on it.
 */
#include "backup/AscendingIds.h"

#include <algorithm>
#include <cstring>

namespace backup {

QUuid AscendingIds::parse(QStringView text)
{
    const QUuid id = QUuid::fromString(text);
    // Printing the id again and comparing refuses upper case, braces and other spellings that
    // fromString accepts.
    return id.toString(QUuid::WithoutBraces) == text ? id : QUuid();
}

bool AscendingIds::before(const QUuid& a, const QUuid& b)
{
    if (a.data1 != b.data1)
        return a.data1 < b.data1;
    if (a.data2 != b.data2)
        return a.data2 < b.data2;
    if (a.data3 != b.data3)
        return a.data3 < b.data3;
    // These eight bytes are printed in memory order, so comparing them bytewise matches the text
    // order.
    return std::memcmp(a.data4, b.data4, sizeof a.data4) < 0;
}

bool AscendingIds::append(const QUuid& id)
{
    if (!ids.empty() && !before(ids.back(), id))
        return false;
    ids.push_back(id);
    return true;
}

qsizetype AscendingIds::indexOf(const QUuid& id) const
{
    const auto found = std::lower_bound(ids.begin(), ids.end(), id, before);
    return found != ids.end() && *found == id ? qsizetype(found - ids.begin()) : -1;
}

} // namespace backup
