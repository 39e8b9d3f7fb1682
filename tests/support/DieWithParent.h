#pragma once

// A process that a test starts dies with the test: the kernel kills it when
// its parent ends, however the parent ends (a crash, a watchdog's abort, a
// kill), so that none lives on holding the test run's output. The test's
// shared main names its process in SHIYUAN_TEST_PARENT for its children; a
// child that finds another parent already lost it before it could ask to
// die with it, and ends at once.

#include <csignal>
#include <cstdlib>
#include <sys/prctl.h>
#include <unistd.h>

namespace testsupport {

inline void dieWithParent()
{
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    const char* parent = std::getenv("SHIYUAN_TEST_PARENT");
    if (parent != nullptr && ::getppid() != static_cast<pid_t>(std::atol(parent))) {
        ::_exit(9);
    }
}

} // namespace testsupport
