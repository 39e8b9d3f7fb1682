// ShiyuanUpdate: installs a downloaded update after Shiyuan has quit.
// Command line: installer path, its expected SHA-256, the process id and the
// full path of the running Shiyuan.

#include "launcher/InstallerFile.h"
#include "launcher/LauncherNotice.h"
#include "launcher/LinuxLauncherPlatform.h"
#include "launcher/UpdateLauncher.h"

#include <QApplication>

#include <optional>
#include <string>
#include <vector>

#ifndef SHIYUAN_UPDATE_WAIT_MS
#define SHIYUAN_UPDATE_WAIT_MS 120000
#endif

int main(int argc, char** argv)
{
    // Taken before QApplication, which removes the options it understands.
    const std::vector<std::string> arguments(argv + 1, argv + argc);
    std::optional<QApplication> application;
    if (launcher::displayAvailable()) {
        application.emplace(argc, argv);
    }
    launcher::InstallerFile installer;
    const launcher::LauncherPlatform platform = launcher::linuxLauncherPlatform(installer, SHIYUAN_UPDATE_WAIT_MS);
    return launcher::runUpdateLauncher(arguments, platform);
}
