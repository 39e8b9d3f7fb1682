#include "launcher/LauncherPaths.h"

#include <filesystem>

namespace launcher {

namespace {

std::filesystem::path normalPath(const std::string& path)
{
    std::filesystem::path normal = std::filesystem::path(path).lexically_normal();
    // "a/b/" normalises to "a/b/" (an empty last element); compare it as "a/b".
    while (!normal.empty() && !normal.has_filename() && normal != normal.root_path()) {
        normal = normal.parent_path();
    }
    return normal;
}

} // namespace

std::string lexicallyNormal(const std::string& path)
{
    return normalPath(path).string();
}

std::string parentPath(const std::string& path)
{
    return std::filesystem::path(path).parent_path().string();
}

std::string fileName(const std::string& path)
{
    return std::filesystem::path(path).filename().string();
}

std::string extension(const std::string& path)
{
    return std::filesystem::path(path).extension().string();
}

bool liesInReleaseFolder(const std::string& installer, const std::string& updatesFolder)
{
    const std::filesystem::path file = normalPath(installer);
    const std::filesystem::path release = file.parent_path();
    if (!file.has_filename() || !release.has_filename()) {
        return false;
    }
    return release.parent_path() == normalPath(updatesFolder);
}

} // namespace launcher
