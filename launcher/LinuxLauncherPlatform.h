#pragma once

#include "launcher/InstallerFile.h"
#include "launcher/UpdateLauncher.h"

namespace launcher {

// The launcher's platform on Linux: the update cache under the roaming
// folder, the installer held open in the given InstallerFile, the program
// awaited at most waitMilliseconds.
LauncherPlatform linuxLauncherPlatform(InstallerFile& installer, int waitMilliseconds);

// The installer's exit status as the launcher reads it. A Linux process can
// only pass 0..255, so an installer that exits with 3010 ("installed, restart
// the computer") arrives as 3010 & 0xFF and is read back as 3010. Not started
// or ended by a signal gives 1.
int installerExitCode(bool started, bool exited, int exitStatus);

} // namespace launcher
