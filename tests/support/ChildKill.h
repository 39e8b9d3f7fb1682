#pragma once

// A write killed for real: the work runs in a forked child that tells the
// parent through a pipe when it reached the point to be killed at, and then
// waits there; the parent kills it with SIGKILL.
//
//   QVERIFY(childkill::killAtPoint([&](int fd) {
//       ...
//       childkill::reached(fd);  // killed here
//   }));

#include <functional>

namespace childkill {

// Tells the parent the point is reached, then waits to be killed.
[[noreturn]] void reached(int fd);

// Runs the child's work; true when the child reached its point and died of
// the kill there (an exception or a return before the point is false).
bool killAtPoint(const std::function<void(int fd)>& child);

} // namespace childkill
