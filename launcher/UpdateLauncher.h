#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace launcher {

// The launcher's exit codes besides the installer's own.
inline constexpr int exitRefused = 2;       // arguments, paths or installer doubtful
inline constexpr int exitStillRunning = 3;  // the program did not end in time
inline constexpr int exitInstalled = 0;
inline constexpr int exitInstalledRestart = 3010;
inline constexpr int exitNotStarted = 1;

inline constexpr int defaultWaitMilliseconds = 120000;

inline constexpr const char* noticeTitle = "蓍苑";
inline constexpr const char* notInstalledNotice = "更新尚未安装，原版本和本地资料已保留。";
inline constexpr const char* restartNotice = "蓍苑与所需运行库已安装完成。请保存其他工作并重新启动电脑后使用。";
inline constexpr const char* markerFileName = "installed.ok";
inline constexpr const char* markerContent = "1\n";
// The installer keeps the name the update check gives it on every system.
inline constexpr const char* installerExtension = ".exe";
#ifdef _WIN32
inline constexpr const char* programFileName = "Shiyuan.exe";
#else
inline constexpr const char* programFileName = "Shiyuan";
#endif

// The switches that make the installer run without questions.
const std::vector<std::string>& installerSwitches();

// The command line after the program path, in this order.
struct UpdateLauncherArguments {
    std::string installer;
    std::string expectedSha256;
    unsigned long processId = 0;
    std::string program;
};

// Reads a process id the way the C library reads an unsigned decimal number:
// leading blanks and a sign are accepted, reading stops at the first
// non-digit, and no digits give 0.
unsigned long parseProcessId(const std::string& text);

// Everything the launcher asks of the operating system. The decisions in
// runUpdateLauncher only go through these, so they run the same against the
// real system and against a recording fake.
struct LauncherPlatform {
    // The update cache of the data root the program ran on; nothing when
    // that cannot be named.
    std::function<std::optional<std::string>()> updatesFolder;
    // Opens the installer and keeps it open until closeInstaller.
    std::function<bool(const std::string& installer)> openInstaller;
    // False when the path or one of its folders up to and including top is
    // a symbolic link; folders above top are not judged.
    std::function<bool(const std::string& path, const std::string& top)> pathHasNoLink;
    // SHA-256 of the opened installer as 64 lower-case hex digits, "" on failure.
    std::function<std::string()> installerSha256Hex;
    // True while the opened installer is still the file at its path, unchanged.
    std::function<bool(const std::string& installer)> installerUnchanged;
    // True when the process has ended (or is not there); false when it still
    // runs after the wait or the wait failed.
    std::function<bool(unsigned long processId)> waitForExit;
    // Runs the installer with the switches and returns its exit code (1 when
    // it could not be started or did not end on its own).
    std::function<int(const std::string& installer, const std::vector<std::string>& switches)> runInstaller;
    std::function<void()> closeInstaller;
    std::function<void(const std::string& path)> removeFile;
    std::function<void(const std::string& path, const std::string& content)> writeFile;
    std::function<void(const std::string& title, const std::string& text)> notify;
    // Starts the program again, on the data root it ran on.
    std::function<void(const std::string& program)> reopenProgram;
};

// One run of the launcher over the command line after the program path;
// returns the process exit code. Whenever nothing was installed, the user is
// told so and the program, which quit to make way for the installer, is
// started again, provided its path passes the launcher's checks, once the old
// one has gone (never while it still runs).
int runUpdateLauncher(const std::vector<std::string>& arguments, const LauncherPlatform& platform);

} // namespace launcher
