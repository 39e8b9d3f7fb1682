#pragma once

#include <QString>

namespace app {

// Identity fixed at the very start of the process, before anything reads
// settings or paths.
inline constexpr const char* applicationName = "ShiyuanDesktopPreview";
inline constexpr const char* organizationName = "Shiyuan";
inline constexpr const char* applicationVersion = "1.0.23";
inline constexpr int runningBuild = 148;

void applyApplicationIdentity();

} // namespace app
