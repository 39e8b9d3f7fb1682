#pragma once

#include <QString>

namespace platform {

// Creates every missing folder of the path with mode 0700, so the folders of a
// user's data are private to that user from the moment they exist. Folders
// that already exist keep their mode. Returns whether the path is a folder
// afterwards.
bool makePrivateFolders(const QString& folder);

} // namespace platform
