/*
 * Runs work on a second thread while the caller's thread polls for its end, and joins that thread
 * before returning or rethrowing.
 */
#include "store/WorkBeside.h"

#include <chrono>
#include <future>
#include <thread>

namespace store {

void runOffThread(const std::function<void()>& work, const std::function<void()>& waiting,
                  const std::function<void()>& stop)
{
    if (!waiting) {
        work();
        return;
    }
    std::packaged_task<void()> task(work);
    std::future<void> result = task.get_future();
    std::jthread worker(std::move(task));
    try {
        while (result.wait_for(std::chrono::milliseconds(10)) != std::future_status::ready)
            waiting();
    } catch (...) {
        // stop comes before the join, which otherwise waits for the work's full length.
        if (stop)
            stop();
        worker.join();
        throw;
    }
    worker.join();
    // Rethrows an exception the task stored.
    result.get();
}

} // namespace store
