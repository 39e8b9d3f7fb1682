#include "launcher/UpdateLauncher.h"

#include "launcher/LauncherPaths.h"

#include <cstdlib>

namespace launcher {

namespace {

constexpr std::size_t sha256HexLength = 64;

// Links count in the program's own folder, not above it.
bool programPathHasNoLink(const std::string& program, const LauncherPlatform& platform)
{
    return platform.pathHasNoLink(program, parentPath(program));
}

// The notice that nothing was installed, then the program started again: it
// quit to make way for the installer and would otherwise leave the user with
// nothing running. A program path that fails its own checks is not started.
// The new one is started only once the old one has gone: started while the
// old one still runs or is still closing, it would only hand over to it and
// end. When the old one does not end within a further wait it is left as the
// running one and nothing is started.
// ended: the old program is already known to have ended.
void reportNotInstalled(const UpdateLauncherArguments& arguments, bool ended, const LauncherPlatform& platform)
{
    platform.notify(noticeTitle, notInstalledNotice);
    const std::string& program = arguments.program;
    if (program.empty() || fileName(program) != programFileName || !programPathHasNoLink(program, platform)) {
        return;
    }
    if (!ended && !platform.waitForExit(arguments.processId)) {
        return;
    }
    platform.reopenProgram(program);
}

// The launcher gives up without running anything.
int refuse(const UpdateLauncherArguments& arguments, bool ended, const LauncherPlatform& platform, int code)
{
    reportNotInstalled(arguments, ended, platform);
    return code;
}

bool installerIsGenuine(const UpdateLauncherArguments& arguments, const std::string& updatesFolder,
                        const LauncherPlatform& platform)
{
    if (arguments.expectedSha256.size() != sha256HexLength) {
        return false;
    }
    if (arguments.processId == 0) {
        return false;
    }
    if (!platform.pathHasNoLink(arguments.installer, updatesFolder)) {
        return false;
    }
    if (!programPathHasNoLink(arguments.program, platform)) {
        return false;
    }
    if (!liesInReleaseFolder(arguments.installer, updatesFolder)) {
        return false;
    }
    if (extension(arguments.installer) != installerExtension) {
        return false;
    }
    if (fileName(arguments.program) != programFileName) {
        return false;
    }
    const std::string digest = platform.installerSha256Hex();
    return digest.size() == sha256HexLength && digest == arguments.expectedSha256;
}

int finish(const UpdateLauncherArguments& arguments, int code, const LauncherPlatform& platform)
{
    platform.closeInstaller();
    if (code == exitInstalled || code == exitInstalledRestart) {
        platform.removeFile(arguments.installer);
        platform.writeFile(parentPath(arguments.installer) + "/" + markerFileName, markerContent);
        if (code == exitInstalledRestart) {
            platform.notify(noticeTitle, restartNotice);
        }
        return code;
    }
    reportNotInstalled(arguments, true, platform);
    return code;
}

} // namespace

const std::vector<std::string>& installerSwitches()
{
    static const std::vector<std::string> switches{"/SP-", "/SILENT", "/NORESTART", "/SYQUPDATE=1"};
    return switches;
}

unsigned long parseProcessId(const std::string& text)
{
    return std::strtoul(text.c_str(), nullptr, 10);
}

int runUpdateLauncher(const std::vector<std::string>& commandLine, const LauncherPlatform& platform)
{
    if (commandLine.size() != 4) {
        return refuse(UpdateLauncherArguments{}, false, platform, exitRefused);
    }
    const UpdateLauncherArguments arguments{commandLine[0], commandLine[1], parseProcessId(commandLine[2]),
                                            commandLine[3]};
    const std::optional<std::string> updatesFolder = platform.updatesFolder();
    if (!updatesFolder) {
        return refuse(arguments, false, platform, exitRefused);
    }
    if (!platform.openInstaller(arguments.installer)) {
        return refuse(arguments, false, platform, exitRefused);
    }
    if (!installerIsGenuine(arguments, *updatesFolder, platform)) {
        return refuse(arguments, false, platform, exitRefused);
    }
    if (!platform.waitForExit(arguments.processId)) {
        return refuse(arguments, false, platform, exitStillRunning);
    }
    // The installer was checked before the wait; make sure the file that runs
    // is still the one that was hashed.
    if (!platform.installerUnchanged(arguments.installer)) {
        return refuse(arguments, true, platform, exitRefused);
    }
    const int code = platform.runInstaller(arguments.installer, installerSwitches());
    return finish(arguments, code, platform);
}

} // namespace launcher
