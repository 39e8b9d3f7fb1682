/*
 * Forks a child, waits for one byte on a pipe and then kills it, so that its work stops at a
 * chosen point with no cleanup.
 */
#include "support/ChildKill.h"

#include <csignal>
#include <sys/wait.h>
#include <unistd.h>

namespace childkill {

void reached(int fd)
{
    const char byte = 'k';
    if (::write(fd, &byte, 1) != 1) {
        ::_exit(4);
    }
    for (;;) {
        ::pause();
    }
}

bool killAtPoint(const std::function<void(int fd)>& child)
{
    int fds[2];
    if (::pipe(fds) != 0) {
        return false;
    }
    const pid_t pid = ::fork();
    if (pid < 0) {
        ::close(fds[0]);
        ::close(fds[1]);
        return false;
    }
    if (pid == 0) {
        ::close(fds[0]);
        try {
            child(fds[1]);
        } catch (...) {
        }
        ::_exit(3);
    }
    ::close(fds[1]);
    char byte = 0;
    // The parent's write end is closed by now, so a child that exits early gives end of file here
    // instead of a wait without end.
    const bool atPoint = ::read(fds[0], &byte, 1) == 1;
    ::close(fds[0]);
    ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
    return atPoint && WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
}

} // namespace childkill
