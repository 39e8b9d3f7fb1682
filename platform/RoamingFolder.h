#pragma once

#include <QString>

namespace platform {

// The per-user folder that roams with the user's profile. On Linux this is the
// XDG data home (~/.local/share). Throws std::runtime_error with the user's
// message when the system cannot name it.
QString roamingFolder();

// The program's default data root inside the roaming folder ("vemu/Shiyuan").
QString defaultDataRoot();

// The update cache, always under the default data root.
QString updatesFolder();

} // namespace platform
