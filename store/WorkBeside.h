#pragma once

#include <functional>

namespace store {

// Runs work on a thread of its own while the calling thread calls `waiting` every few
// milliseconds until it is done (a window keeps answering through a long read); without
// `waiting` the work runs on the calling thread. An exception of the work goes on to the caller.
// When `waiting` throws, `stop` is called (to end the work early), the work is waited for and
// the exception goes on.
void runBeside(const std::function<void()>& work, const std::function<void()>& waiting,
               const std::function<void()>& stop = {});

} // namespace store
