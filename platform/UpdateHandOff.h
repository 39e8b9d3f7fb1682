#pragma once

#include <QByteArrayView>

namespace platform {

// The update launcher beside the program, and the first bytes by which an
// installer or launcher copy in the update cache is known as a program of
// this system (a Windows image starts with "MZ", a Linux one with ELF's
// magic). The clean-up deletes nothing else.
#ifdef _WIN32
inline constexpr const char* updateLauncherFileName = "ShiyuanUpdate.exe";
inline bool startsLikeProgram(QByteArrayView head)
{
    return head.startsWith("MZ");
}
#else
inline constexpr const char* updateLauncherFileName = "ShiyuanUpdate";
inline bool startsLikeProgram(QByteArrayView head)
{
    return head.startsWith("MZ") || head.startsWith("\x7f" "ELF");
}
#endif

// A run on a data root given with "--data-dir" names that root (as an
// absolute path) to the update launcher in this environment variable: the
// launcher then finds the update cache under it and starts the program on
// it again. Unset for a run on the default data root.
inline constexpr const char* isolatedDataRootVariable = "SHIYUAN_DATA_DIR";

} // namespace platform
