#pragma once

#include <QLockFile>

namespace platform {

// Takes the lock within the time given. A lock file that names no owner is one a process left
// as it was killed taking the lock (between making the file and writing itself into it): where
// no running process holds it, it is removed and the lock taken, instead of refusing every
// start until the file grows old. A lock a running process holds is never taken.
bool takeLock(QLockFile& lock, int timeoutMs);

} // namespace platform
