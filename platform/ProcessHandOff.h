#pragma once

#include <string>
#include <vector>

namespace platform {

// Waits until the process with the given id has ended, at most the given
// time. True when it ended or is not there (nothing to wait for); false when
// it still runs after the time or the wait itself failed.
bool waitForProcessEnd(unsigned long processId, int timeoutMilliseconds);

// How a program run by runAndWait ended.
struct ProgramOutcome {
    bool started = false;
    bool exited = false;  // ended on its own (not by a signal)
    int exitStatus = 0;   // the status it passed to exit, as the system keeps it (0..255)
};

// Starts the program with the arguments (no shell) and waits for it without
// a time limit.
ProgramOutcome runAndWait(const std::string& program, const std::vector<std::string>& arguments);

// Starts the program with the arguments (no shell) in its own session, with
// the given folder as working directory, and does not wait for it. False when
// it could not be started.
bool startDetached(const std::string& program, const std::vector<std::string>& arguments,
                   const std::string& workingFolder);

} // namespace platform
