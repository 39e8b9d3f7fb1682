#pragma once

#include "ShiyuanVersion.h"

#include <QString>

namespace shell {

// Identity fixed at the very start of the process, before anything reads
// settings or paths.
inline constexpr const char* applicationName = "ShiyuanDesktopPreview";
inline constexpr const char* organizationName = "Shiyuan";
inline constexpr const char* applicationVersion = shiyuan::programVersion;
inline constexpr int runningBuild = shiyuan::programBuild;

void applyApplicationIdentity();

} // namespace shell
