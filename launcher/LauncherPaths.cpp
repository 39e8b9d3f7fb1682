/*
 * Answers questions about paths from their text alone. The two rules that judge a location,
 * liesInReleaseFolder and linkJudgedPaths, compare paths through normalPath, so trailing
 * separators and "." elements make no difference. linkJudgedPaths still returns its paths
 * unnormalised.
 */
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

bool hasDotDot(const std::filesystem::path& path)
{
    for (const std::filesystem::path& element : path) {
        if (element == "..") {
            return true;
        }
    }
    return false;
}

// True when `inner` lies below `outer` (not equal to it), element by element.
bool strictlyInside(const std::filesystem::path& inner, const std::filesystem::path& outer)
{
    // With no elements to mismatch, an empty outer would otherwise contain every non-empty path.
    if (outer.empty()) {
        return false;
    }
    auto element = inner.begin();
    for (const std::filesystem::path& part : outer) {
        // Whole elements are compared, so "/a/bc" is not inside "/a/b".
        if (element == inner.end() || *element != part) {
            return false;
        }
        ++element;
    }
    return element != inner.end();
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
    // With "/u" as the cache, "/u/1/x" passes, while "/u/x" and "/u/1/2/x" do not.
    return release.parent_path() == normalPath(updatesFolder);
}

std::vector<std::string> linkJudgedPaths(const std::string& path, const std::string& top)
{
    const std::filesystem::path limit = normalPath(top);
    std::vector<std::string> judged;
    std::filesystem::path current(path);
    // An absolute path stops at the root, which is its own parent; a relative one runs out empty.
    while (!current.empty() && current != current.parent_path()) {
        judged.push_back(current.string());
        // Tested after the push, so the top itself is included: "/h/c/f" with top "/h/c" gives
        // "/h/c/f" and "/h/c". Normalising would fold away the element before a "..", so the walk
        // goes on until no ".." is left.
        if (!hasDotDot(current) && !strictlyInside(normalPath(current.string()), limit)) {
            break;
        }
        current = current.parent_path();
    }
    return judged;
}

} // namespace launcher
