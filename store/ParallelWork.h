#pragma once

#include <QtGlobal>

#include <functional>

namespace parallelwork {

// Runs work(0) … work(count - 1) on the calling thread and a few worker
// threads, and returns when every one has finished. For pure per-item work
// (checks, conversions, JSON text) whose results the caller then uses in
// order on the store's thread. The first exception thrown by
// any item is rethrown here, after all items have stopped.
void forEachInParallel(qsizetype count, const std::function<void(qsizetype)>& work);

} // namespace parallelwork
