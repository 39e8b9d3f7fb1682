/*
 * Tests the paths linkJudgedPaths yields, in order, stopping at the first symbolic link.
 */
#include "launcher/PathLinks.h"

#include "launcher/LauncherPaths.h"

#include <sys/stat.h>

namespace launcher {

bool pathHasNoSymbolicLink(const std::string& path, const std::string& top)
{
    for (const std::string& judged : linkJudgedPaths(path, top)) {
        struct stat state {};
        // lstat examines the link itself; stat would follow it, and S_ISLNK would never hold.
        if (::lstat(judged.c_str(), &state) == 0 && S_ISLNK(state.st_mode)) {
            return false;
        }
    }
    return true;
}

} // namespace launcher
