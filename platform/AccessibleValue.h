#pragma once

#include <QString>

namespace platform {

// Qt's accessibility bridge here (AT-SPI) carries no value text: a screen
// reader never hears what an item gives as its QAccessible::Value. An item
// whose value the listener needs (a list row's spoken position) passes its
// description through here, so that the value is heard after the
// description, which the bridge does carry.
QString descriptionWithValue(const QString& description, const QString& value);

} // namespace platform
