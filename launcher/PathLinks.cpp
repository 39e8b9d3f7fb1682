#include "launcher/PathLinks.h"

#include <filesystem>
#include <sys/stat.h>

namespace launcher {

bool pathHasNoSymbolicLink(const std::string& path)
{
    std::filesystem::path current(path);
    while (!current.empty() && current != current.parent_path()) {
        struct stat state {};
        if (::lstat(current.c_str(), &state) == 0 && S_ISLNK(state.st_mode)) {
            return false;
        }
        current = current.parent_path();
    }
    return true;
}

} // namespace launcher
