#pragma once

#include "platform/Announcement.h"

#include <QAccessible>
#include <QStringList>

namespace shiyuan::test {

// Names of the rows whose check state was reported changed to assistive
// tools, in order.
inline QStringList checkStateChanges()
{
    QStringList names;
    for (const auto& notice : platform::accessibleNotices()) {
        if (notice.type == QAccessible::StateChanged && notice.changed.checked) {
            names.append(notice.text);
        }
    }
    return names;
}

} // namespace shiyuan::test
