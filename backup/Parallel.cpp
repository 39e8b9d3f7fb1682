/*
 * Runs work for every index below size on several threads, the calling one included, and returns
 * after joining them, with each index's exception in its own slot.
 */
#include "backup/Parallel.h"

#include <algorithm>
#include <thread>

namespace backup {

void runParallel(qsizetype size, const std::function<void(qsizetype)>& work, std::vector<std::exception_ptr>& errors)
{
    errors.assign(static_cast<size_t>(size), nullptr);
    auto run = [&](qsizetype first, qsizetype stride) {
        // Of 3 workers over 8 items, worker 1 takes 1, 4 and 7, so no two write the same slot.
        for (qsizetype i = first; i < size; i += stride) {
            try {
                work(i);
            } catch (...) {
                errors[static_cast<size_t>(i)] = std::current_exception();
            }
        }
    };
    // At least one, as hardware_concurrency may give 0.
    const qsizetype workers =
        std::max<qsizetype>(1, std::min<qsizetype>(size, qsizetype(std::thread::hardware_concurrency())));
    std::vector<std::thread> threads;
    for (qsizetype w = 1; w < workers; ++w)
        threads.emplace_back(run, w, workers);
    run(0, workers);
    for (std::thread& thread : threads)
        thread.join();
}

} // namespace backup
