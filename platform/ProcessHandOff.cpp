/*
 * Starts other programs through posix_spawn and watches for the end of a process. Both starters
 * build their argument list and signal attributes with the same helpers; runAndWait then reaps its
 * child, while startDetached returns once the spawn has succeeded or failed. Waiting for a process
 * given by its id goes through a pidfd, since waitpid works only for children.
 */
#include "platform/ProcessHandOff.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <poll.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace platform {

namespace {

// Owns the descriptor and closes it once; a negative value, as a failed call returns, is held but
// not closed.
class FileDescriptor {
public:
    explicit FileDescriptor(int fd) : fd_(fd) {}
    ~FileDescriptor()
    {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

class SpawnActions {
public:
    SpawnActions() { posix_spawn_file_actions_init(&actions_); }
    ~SpawnActions() { posix_spawn_file_actions_destroy(&actions_); }
    SpawnActions(const SpawnActions&) = delete;
    SpawnActions& operator=(const SpawnActions&) = delete;
    posix_spawn_file_actions_t* get() { return &actions_; }

private:
    posix_spawn_file_actions_t actions_;
};

// Every child starts with the default action for SIGPIPE, whatever this
// process chose for itself.
class SpawnAttributes {
public:
    // An ignored signal stays ignored across exec, so without this reset a child could inherit
    // that choice.
    SpawnAttributes()
    {
        posix_spawnattr_init(&attributes_);
        sigset_t defaults;
        sigemptyset(&defaults);
        sigaddset(&defaults, SIGPIPE);
        posix_spawnattr_setsigdefault(&attributes_, &defaults);
        flags_ = POSIX_SPAWN_SETSIGDEF;
        posix_spawnattr_setflags(&attributes_, flags_);
    }
    void addFlags(short flags)
    {
        // Setting flags replaces the whole set, so they are gathered here; otherwise adding
        // POSIX_SPAWN_SETSID would drop POSIX_SPAWN_SETSIGDEF.
        flags_ = static_cast<short>(flags_ | flags);
        posix_spawnattr_setflags(&attributes_, flags_);
    }
    ~SpawnAttributes() { posix_spawnattr_destroy(&attributes_); }
    SpawnAttributes(const SpawnAttributes&) = delete;
    SpawnAttributes& operator=(const SpawnAttributes&) = delete;
    posix_spawnattr_t* get() { return &attributes_; }

private:
    posix_spawnattr_t attributes_;
    short flags_ = 0;
};

// The pointers borrow from program and arguments, which must outlive the result. The program path
// doubles as argv[0], and the list ends with the null that exec needs: one argument gives three
// entries.
std::vector<char*> argumentVector(const std::string& program, const std::vector<std::string>& arguments)
{
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& argument : arguments) {
        argv.push_back(const_cast<char*>(argument.c_str()));
    }
    argv.push_back(nullptr);
    return argv;
}

} // namespace

bool waitForProcessEnd(unsigned long processId, int timeoutMilliseconds)
{
    // Checked before the narrowing to pid_t, where a larger number could turn into another
    // process's id.
    if (processId == 0 || processId > static_cast<unsigned long>(INT_MAX)) {
        return true;  // no process can have this id
    }
    // Called directly: the C library's declaration of pidfd_open is not usable from C++ here.
    const FileDescriptor process(static_cast<int>(::syscall(SYS_pidfd_open, static_cast<pid_t>(processId), 0)));
    if (process.get() < 0) {
        return true;  // already ended, or cannot be watched
    }
    using Clock = std::chrono::steady_clock;
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMilliseconds);
    for (;;) {
        // Recomputed each round, so interruptions don't extend the wait: of 5000 ms, a signal
        // after 1200 leaves about 3800. A deadline already passed polls with 0, which still
        // notices a process that has ended.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        pollfd watch{process.get(), POLLIN, 0};
        const int ready = ::poll(&watch, 1, static_cast<int>(std::max<long long>(left.count(), 0)));
        if (ready > 0) {
            return true;
        }
        if (ready == 0 || errno != EINTR) {
            return false;
        }
    }
}

ProgramOutcome runAndWait(const std::string& program, const std::vector<std::string>& arguments)
{
    std::vector<char*> argv = argumentVector(program, arguments);
    SpawnAttributes attributes;
    pid_t child = 0;
    if (posix_spawn(&child, program.c_str(), nullptr, attributes.get(), argv.data(), environ) != 0) {
        return {};
    }
    int status = 0;
    // A signal handler can interrupt the wait, which is then repeated; after another error the
    // status is unknown, reported as started but not exited.
    while (::waitpid(child, &status, 0) < 0) {
        if (errno != EINTR) {
            return {true, false, 0};
        }
    }
    if (!WIFEXITED(status)) {
        return {true, false, 0};
    }
    return {true, true, WEXITSTATUS(status)};
}

bool startDetached(const std::string& givenProgram, const std::vector<std::string>& arguments,
                   const std::string& workingFolder)
{
    // The child changes folder before it starts the program, so a relative
    // path must not be read from there.
    std::error_code error;
    const std::string program = std::filesystem::absolute(givenProgram, error).string();
    if (error) {
        return false;
    }
    SpawnActions actions;
    // The actions run in the child in this order, before the program starts; standard input then
    // reads as empty.
    if (posix_spawn_file_actions_addchdir_np(actions.get(), workingFolder.c_str()) != 0
        || posix_spawn_file_actions_addopen(actions.get(), STDIN_FILENO, "/dev/null", O_RDONLY, 0) != 0) {
        return false;
    }
    SpawnAttributes attributes;
    // A session of its own detaches the child from this process's controlling terminal.
    attributes.addFlags(POSIX_SPAWN_SETSID);
    std::vector<char*> argv = argumentVector(program, arguments);
    pid_t child = 0;
    return posix_spawn(&child, program.c_str(), actions.get(), attributes.get(), argv.data(), environ) == 0;
}

} // namespace platform
