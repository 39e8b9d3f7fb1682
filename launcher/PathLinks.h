#pragma once

#include <string>

namespace launcher {

// False when the path or any of its ancestors is a symbolic link. Elements
// that do not exist or cannot be examined pass; mount points are not links.
bool pathHasNoSymbolicLink(const std::string& path);

} // namespace launcher
