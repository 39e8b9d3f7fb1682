#pragma once

#include <string>

namespace launcher {

// False when the path or one of its folders up to and including `top` is a
// symbolic link (see linkJudgedPaths). Elements that do not exist or cannot
// be examined pass; mount points are not links.
bool pathHasNoSymbolicLink(const std::string& path, const std::string& top);

} // namespace launcher
