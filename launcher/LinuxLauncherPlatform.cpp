#include "launcher/LinuxLauncherPlatform.h"

#include "launcher/LauncherNotice.h"
#include "launcher/LauncherPaths.h"
#include "launcher/PathLinks.h"
#include "platform/ProcessHandOff.h"
#include "platform/RoamingFolder.h"
#include "platform/UpdateHandOff.h"

#include <QString>

#include <cstdlib>
#include <fcntl.h>
#include <stdexcept>
#include <unistd.h>

namespace launcher {

namespace {

// The data root the program ran on when it was given one with "--data-dir",
// "" for the default data root, nothing when the name is not an absolute
// path.
std::optional<std::string> isolatedDataRoot()
{
    const char* value = std::getenv(platform::isolatedDataRootVariable);
    if (value == nullptr || *value == '\0') {
        return std::string();
    }
    if (*value != '/') {
        return std::nullopt;
    }
    return lexicallyNormal(value);
}

std::optional<std::string> updatesFolder()
{
    const std::optional<std::string> isolated = isolatedDataRoot();
    if (!isolated) {
        return std::nullopt;
    }
    if (!isolated->empty()) {
        return *isolated + "/Updates";
    }
    try {
        return platform::updatesFolder().toStdString();
    } catch (const std::runtime_error&) {
        return std::nullopt;
    }
}

// The program on the data root it ran on: an isolated run gets its folder
// back, never the default data root instead.
void reopenProgram(const std::string& program)
{
    const std::optional<std::string> isolated = isolatedDataRoot();
    if (!isolated) {
        return;
    }
    std::vector<std::string> arguments;
    if (!isolated->empty()) {
        arguments = {"--data-dir", *isolated};
    }
    platform::startDetached(program, arguments, parentPath(program));
}

// Errors are not reported: the installation has already succeeded, and the
// marker only helps the program tidy up at its next start.
void writeFile(const std::string& path, const std::string& content)
{
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) {
        return;
    }
    [[maybe_unused]] const ssize_t written = ::write(fd, content.data(), content.size());
    ::close(fd);
}

} // namespace

int installerExitCode(bool started, bool exited, int exitStatus)
{
    if (!started || !exited) {
        return exitNotStarted;
    }
    if (exitStatus == (exitInstalledRestart & 0xFF)) {
        return exitInstalledRestart;
    }
    return exitStatus;
}

LauncherPlatform linuxLauncherPlatform(InstallerFile& installer, int waitMilliseconds)
{
    LauncherPlatform result;
    result.updatesFolder = updatesFolder;
    result.openInstaller = [&installer](const std::string& path) { return installer.open(path); };
    result.pathHasNoLink = pathHasNoSymbolicLink;
    result.installerSha256Hex = [&installer] { return installer.sha256Hex(); };
    result.installerUnchanged = [&installer](const std::string& path) { return installer.unchangedAt(path); };
    result.waitForExit = [waitMilliseconds](unsigned long processId) {
        return platform::waitForProcessEnd(processId, waitMilliseconds);
    };
    result.runInstaller = [](const std::string& path, const std::vector<std::string>& switches) {
        const platform::ProgramOutcome outcome = platform::runAndWait(path, switches);
        return installerExitCode(outcome.started, outcome.exited, outcome.exitStatus);
    };
    result.closeInstaller = [&installer] { installer.close(); };
    result.removeFile = [](const std::string& path) { ::unlink(path.c_str()); };
    result.writeFile = writeFile;
    result.notify = showNotice;
    result.reopenProgram = reopenProgram;
    return result;
}

} // namespace launcher
