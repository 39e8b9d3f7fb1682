/*
 * Runs a named routine in a fresh process of this same executable and follows it through a pipe.
 * Child spawns the program with a --child= switch; in the new process enterChildMode recognises
 * the switch and runRoutine looks the name up among those given to registerRoutine. What the
 * routine passes to report arrives line by line in Child::next. The exit status is collected once
 * and kept, so kill and wait can be called again afterwards.
 */
#include "support/ChildProcess.h"

#include "support/DieWithParent.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QList>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace childprocess {

namespace {

// The child's end of the pipe its lines go through.
constexpr int reportChannel = 3;
constexpr char childSwitch[] = "--child=";

// The map is created on first use, so registerRoutine also works from static initialisers of other
// source files, whatever order they run in.
std::map<QByteArray, Routine>& routines()
{
    static std::map<QByteArray, Routine> named;
    return named;
}

// This executable again, in child mode.
std::vector<QByteArray> commandLine(const QString& routine, const QStringList& arguments)
{
    // applicationFilePath needs a live QCoreApplication in the parent.
    std::vector<QByteArray> words{QCoreApplication::applicationFilePath().toLocal8Bit(),
            childSwitch + routine.toLocal8Bit()};
    for (const QString& argument : arguments) {
        words.push_back(argument.toLocal8Bit());
    }
    return words;
}

// This process's environment with the "NAME=value" entries given in place of
// those of the same names.
std::vector<QByteArray> environmentWith(const QStringList& entries)
{
    std::vector<QByteArray> variables;
    QList<QByteArray> replaced;
    for (const QString& entry : entries) {
        variables.push_back(entry.toLocal8Bit());
        // The equals sign stays in the compared name: "PATH=/x" is kept as "PATH=", which does not
        // match a variable called PATHS.
        replaced.append(variables.back().left(variables.back().indexOf('=') + 1));
    }
    for (char** variable = environ; *variable != nullptr; ++variable) {
        const QByteArray entry(*variable);
        if (!replaced.contains(entry.left(entry.indexOf('=') + 1))) {
            variables.push_back(entry);
        }
    }
    return variables;
}

// The null-terminated list that exec takes; the words must outlive it.
std::vector<char*> pointers(std::vector<QByteArray>& words)
{
    std::vector<char*> list;
    for (QByteArray& word : words) {
        list.push_back(word.data());
    }
    list.push_back(nullptr);
    return list;
}

// Returns the raw wait status, not an exit code, or -1 when waitpid fails or, under WNOHANG, the
// child is still running. A wait interrupted by a signal is repeated.
int reap(pid_t pid, int options)
{
    int status = 0;
    pid_t done = 0;
    do {
        done = ::waitpid(pid, &status, options);
    } while (done < 0 && errno == EINTR);
    return done == pid ? status : -1;
}

} // namespace

// The first routine registered under a name stays; emplace ignores a later duplicate. The constant
// result lets a call initialise a variable.
bool registerRoutine(const char* name, Routine routine)
{
    routines().emplace(QByteArray(name), std::move(routine));
    return true;
}

// Returns the routine's name, or nothing in an ordinary run. In both cases SHIYUAN_TEST_PARENT is
// then set to this process's own id, replacing an inherited value, and children spawned later
// receive it with the copied environment.
std::optional<QByteArray> enterChildMode(int argc, char** argv)
{
    std::optional<QByteArray> name;
    // sizeof counts the terminating zero, so one is taken off: 8 characters are compared, and
    // "--child=save" leaves "save".
    if (argc > 1 && std::strncmp(argv[1], childSwitch, sizeof childSwitch - 1) == 0) {
        testsupport::dieWithParent();
        // The pipe to the parent goes no further than this process.
        ::fcntl(reportChannel, F_SETFD, FD_CLOEXEC);
        name = QByteArray(argv[1] + sizeof childSwitch - 1);
    }
    ::setenv("SHIYUAN_TEST_PARENT", QByteArray::number(::getpid()).constData(), 1);
    return name;
}

// The result is the routine's own, 2 for an unknown name or 3 for an exception. Arguments start at
// index 2, after the program and the switch.
int runRoutine(const QByteArray& name, int argc, char** argv)
{
    const auto found = routines().find(name);
    if (found == routines().end()) {
        return 2;
    }
    QStringList arguments;
    for (int i = 2; i < argc; ++i) {
        arguments.append(QString::fromLocal8Bit(argv[i]));
    }
    try {
        return found->second(arguments);
    } catch (...) {
        return 3;
    }
}

// A pipe may take only part of the bytes, so the rest is sent in further rounds. The newline marks
// the end for Child::next, so a line must not contain one itself.
void report(const QByteArray& line)
{
    const QByteArray bytes = line + '\n';
    qsizetype written = 0;
    while (written < bytes.size()) {
        const ssize_t now = ::write(reportChannel, bytes.constData() + written, size_t(bytes.size() - written));
        if (now < 0 && errno == EINTR) {
            continue;
        }
        if (now <= 0) {
            ::_exit(4);
        }
        written += now;
    }
}

void reached()
{
    report("reached");
    for (;;) {
        ::pause();
    }
}

// If the pipe or the spawn fails, pid and channel keep their initial values.
Child::Child(const QString& routine, const QStringList& arguments, const QStringList& environment)
{
    int fds[2];
    // Both ends close on exec, and only the copy made on descriptor 3 reaches the child. A stray
    // write end elsewhere would keep next() from seeing end of file.
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        return;
    }
    std::vector<QByteArray> words = commandLine(routine, arguments);
    std::vector<QByteArray> variables = environmentWith(environment);
    const std::vector<char*> argv = pointers(words);
    const std::vector<char*> envp = pointers(variables);
    posix_spawn_file_actions_t actions;
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawn_file_actions_adddup2(&actions, fds[1], reportChannel);
    ::posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    pid_t spawned = -1;
    // posix_spawn returns the error number itself and does not report through errno.
    const int failed = ::posix_spawn(&spawned, argv.front(), &actions, nullptr, argv.data(), envp.data());
    ::posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    if (failed != 0) {
        ::close(fds[0]);
        return;
    }
    pid = spawned;
    channel = fds[0];
}

Child::~Child()
{
    if (started()) {
        kill();
    }
    if (channel >= 0) {
        ::close(channel);
    }
}

// Lines already buffered are handed out first, even after the pipe has closed. An empty result
// means timeout, error or end of file; a last piece without a newline is not returned. The
// deadline covers all rounds together, and a negative timeout waits without limit.
std::optional<QByteArray> Child::next(int timeoutMs)
{
    const QDeadlineTimer deadline(timeoutMs);
    for (;;) {
        const qsizetype end = pending.indexOf('\n');
        if (end >= 0) {
            const QByteArray line = pending.left(end);
            pending.remove(0, end + 1);
            return line;
        }
        if (channel < 0) {
            return std::nullopt;
        }
        pollfd ready{channel, POLLIN, 0};
        const int polled = ::poll(&ready, 1, int(deadline.remainingTime()));
        if (polled < 0 && errno == EINTR) {
            continue;
        }
        if (polled <= 0) {
            return std::nullopt;
        }
        char buffer[512];
        const ssize_t got = ::read(channel, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            ::close(channel);
            channel = -1;
            continue;
        }
        pending.append(buffer, got);
    }
}

int Child::kill()
{
    // Once the child is reaped its id may belong to another process, so a stored status prevents a
    // second signal.
    if (!status && started()) {
        ::kill(pid, SIGKILL);
        status = reap(pid, 0);
    }
    return status.value_or(-1);
}

// Looks every 2 ms without blocking. At the deadline the child is killed, and the status returned
// is then usually that of SIGKILL.
int Child::wait(int timeoutMs)
{
    const QDeadlineTimer deadline(timeoutMs);
    while (!status && started()) {
        int now = 0;
        const pid_t done = ::waitpid(pid, &now, WNOHANG);
        if (done == pid) {
            status = now;
        } else if (done < 0 && errno != EINTR) {
            // No status can be had, for instance when the child was reaped elsewhere; storing -1
            // ends the loop.
            status = -1;
        } else if (deadline.hasExpired()) {
            return kill();
        } else {
            ::usleep(2000);
        }
    }
    return status.value_or(-1);
}

bool killAtPoint(const QString& routine, const QStringList& arguments)
{
    Child child(routine, arguments);
    if (!child.started()) {
        return false;
    }
    const std::optional<QByteArray> line = child.next();
    const int status = child.kill();
    // The very first line must be "reached"; a routine that reports something else before it makes
    // this false.
    return line == QByteArray("reached") && diedOfKill(status);
}

bool diedOfKill(int status)
{
    // -1 is the mark for a missing status, so it is ruled out before the wait macros read the
    // bits.
    return status != -1 && WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
}

} // namespace childprocess
