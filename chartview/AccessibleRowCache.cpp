/*
 * Looks rows up by a linear walk over the stored ids, asking Qt for the interface behind each, so
 * no pointer is kept that Qt may have freed meanwhile. The walk in find also prunes, but it stops
 * at a match, so dead entries behind the match stay until a later walk passes them.
 */
#include "chartview/AccessibleRowCache.h"

AccessibleRowCache::~AccessibleRowCache()
{
    for (const QAccessible::Id id : std::as_const(ids)) {
        if (QAccessible::accessibleInterface(id) != nullptr) {
            QAccessible::deleteAccessibleInterface(id);
        }
    }
}

QAccessibleInterface* AccessibleRowCache::find(const std::function<bool(QAccessibleInterface*)>& matches,
        const std::function<QAccessibleInterface*()>& make)
{
    for (auto it = ids.begin(); it != ids.end();) {
        QAccessibleInterface* row = QAccessible::accessibleInterface(*it);
        if (row != nullptr && row->isValid()) {
            if (matches(row)) {
                return row;
            }
            ++it;
            continue;
        }
        if (row != nullptr) {
            QAccessible::deleteAccessibleInterface(*it);
        }
        // erase returns the position of the next id, so the loop steps forward itself only for
        // entries it keeps.
        it = ids.erase(it);
    }
    QAccessibleInterface* row = make();
    ids.append(QAccessible::registerAccessibleInterface(row));
    return row;
}

bool AccessibleRowCache::holds(const QAccessibleInterface* row) const
{
    for (const QAccessible::Id id : ids) {
        if (QAccessible::accessibleInterface(id) == row) {
            return true;
        }
    }
    return false;
}
