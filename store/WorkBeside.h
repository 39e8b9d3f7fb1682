#pragma once

#include <functional>

namespace store {

// Three ways to run work beside the thread that waits for it, from the most general:
// - runOffThread (here): any work that touches no workspace, such as building or freeing a listing
//   of a million folders; what the work shares with the waiting thread is the caller's affair.
// - store::runWithEngineOffThread (store/AsideStatement.h): work with a workspace's engine. The
//   engine's own lock is what makes it safe: a call of the waiting thread on the same workspace
//   meanwhile waits for the engine rather than racing the work, and a cancel interrupts the
//   engine.
// - store::executeAside (store/AsideStatement.h): one statement of a workspace connection run
//   through runWithEngineOffThread, with texts bound; a write in the caller's transaction.
//
// Runs work on a thread of its own while the calling thread calls `waiting` every few
// milliseconds until it is done (a window keeps answering through a long read); without
// `waiting` the work runs on the calling thread. An exception of the work goes on to the caller.
// When `waiting` throws, `stop` is called (to end the work early), the work is waited for and
// the exception goes on.
void runOffThread(const std::function<void()>& work, const std::function<void()>& waiting,
                  const std::function<void()>& stop = {});

} // namespace store
