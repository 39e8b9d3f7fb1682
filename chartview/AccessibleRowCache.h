#pragma once

#include <QAccessible>
#include <QList>

#include <functional>

// The interfaces a view's accessible object has made for its rows, one per
// row asked for. Each is registered with Qt's accessibility cache and goes
// through QAccessible::deleteAccessibleInterface, never a plain delete: the
// cache would keep pointing at freed memory. Those whose row is gone are
// dropped at the next look; the rest go with the cache.
class AccessibleRowCache {
public:
    AccessibleRowCache() = default;
    ~AccessibleRowCache();
    AccessibleRowCache(const AccessibleRowCache&) = delete;
    AccessibleRowCache& operator=(const AccessibleRowCache&) = delete;

    // The interface that matches, or else the one make returns, registered here.
    QAccessibleInterface* find(const std::function<bool(QAccessibleInterface*)>& matches,
            const std::function<QAccessibleInterface*()>& make);
    // Whether the interface is one made here.
    bool holds(const QAccessibleInterface* row) const;

private:
    QList<QAccessible::Id> ids;
};
