// ShiyuanUpdate: installs a downloaded update after Shiyuan has quit.
// Command line: installer path, its expected SHA-256, the process id and the
// full path of the running Shiyuan.

#include "launcher/InstallerFile.h"
#include "launcher/LauncherNotice.h"
#include "launcher/LinuxLauncherPlatform.h"
#include "launcher/UpdateLauncher.h"

#include <QApplication>

#include <csignal>
#include <optional>
#include <string>
#include <vector>

#ifndef SHIYUAN_UPDATE_WAIT_MS
#define SHIYUAN_UPDATE_WAIT_MS launcher::defaultWaitMilliseconds
#endif

int main(int argc, char** argv)
{
    // Taken before QApplication, which removes the options it understands.
    const std::vector<std::string> arguments(argv + 1, argv + argc);
    // A notice written to a standard error nobody reads any more must not end
    // the launcher before it has started the program again.
    std::signal(SIGPIPE, SIG_IGN);

    launcher::InstallerFile installer;
    launcher::LauncherPlatform platform = launcher::linuxLauncherPlatform(installer, SHIYUAN_UPDATE_WAIT_MS);
    // The window system is only touched when there is something to show.
    std::optional<QApplication> application;
    platform.notify = [&](const std::string& title, const std::string& text) {
        if (!application && launcher::displayAvailable()) {
            application.emplace(argc, argv);
        }
        launcher::showNotice(title, text);
    };
    return launcher::runUpdateLauncher(arguments, platform);
}
