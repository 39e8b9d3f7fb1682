#pragma once

#include <QtGlobal>

#include <exception>
#include <functional>
#include <vector>

namespace backup {

// Runs work(i) for every index 0..size-1 on all cores and returns when all are done. Each index's
// exception is kept in errors (same index) so that callers report them in index order.
void runParallel(qsizetype size, const std::function<void(qsizetype)>& work, std::vector<std::exception_ptr>& errors);

} // namespace backup
