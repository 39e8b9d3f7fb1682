#pragma once

#include <QByteArray>
#include <QString>

namespace platform {

// The running system as its users know it, for the device list of the
// account: "Debian GNU/Linux 12" from the os-release file (/etc/os-release,
// else /usr/lib/os-release). Empty when neither can be read or names nothing.
QString systemName();

// The same from the text of an os-release file: NAME and VERSION_ID joined
// by a space, else PRETTY_NAME, else NAME alone.
QString systemNameFromOsRelease(const QByteArray& text);

} // namespace platform
