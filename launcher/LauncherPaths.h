#pragma once

#include <string>
#include <vector>

namespace launcher {

// Lexical path rules the launcher applies to the paths it is handed. Nothing
// here touches the disk: the paths are compared as text, element by element,
// with upper and lower case distinct.

// "." elements removed, "x/.." folded, trailing separators dropped.
std::string lexicallyNormal(const std::string& path);

// The path with its last element dropped ("" when there is none).
std::string parentPath(const std::string& path);

// The last element of the path.
std::string fileName(const std::string& path);

// The text from the last "." of the file name; a leading dot does not count
// and "." and ".." have none.
std::string extension(const std::string& path);

// True when the installer lies in a folder directly inside the update cache.
// The installer path is normalised first, so that a release folder written as
// "." or ".." cannot place it anywhere else.
bool liesInReleaseFolder(const std::string& installer, const std::string& updatesFolder);

// The paths whose links the launcher judges for a path it is handed: the path
// itself and its folders up to and including `top`, not the folders above
// it (a linked home folder is the system's business, not the update's). An
// element that a ".." follows is judged too, wherever it lies, because the
// system resolves ".." only after following it. A path outside `top` is
// judged alone.
std::vector<std::string> linkJudgedPaths(const std::string& path, const std::string& top);

} // namespace launcher
