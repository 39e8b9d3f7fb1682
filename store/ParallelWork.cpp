#include "store/ParallelWork.h"

#include <QMutex>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <exception>
#include <system_error>
#include <thread>
#include <vector>

namespace parallelwork {

namespace {

// The items, handed out one at a time to whichever thread is free.
class Shared {
public:
    Shared(qsizetype count, const std::function<void(qsizetype)>& work) : count(count), work(work) {}

    void run()
    {
        for (qsizetype i = next.fetch_add(1); i < count; i = next.fetch_add(1)) {
            if (failed.load()) {
                continue;
            }
            try {
                work(i);
            } catch (...) {
                QMutexLocker lock(&mutex);
                if (!failure) {
                    failure = std::current_exception();
                }
                failed.store(true);
            }
        }
    }

    void rethrow() const
    {
        if (failure) {
            std::rethrow_exception(failure);
        }
    }

private:
    const qsizetype count;
    const std::function<void(qsizetype)>& work;
    std::atomic<qsizetype> next{0};
    std::atomic<bool> failed{false};
    QMutex mutex;
    std::exception_ptr failure;
};

} // namespace

void forEachInParallel(qsizetype count, const std::function<void(qsizetype)>& work)
{
    if (count <= 0) {
        return;
    }
    // Threads of this call only, joined before it returns: no thread of
    // ours outlives a step, so a process forked between steps (the kill
    // tests) holds no half-copied pool.
    Shared shared(count, work);
    const qsizetype helpers = std::min<qsizetype>(std::max(0, QThread::idealThreadCount() - 1), count - 1);
    std::vector<std::thread> threads;
    threads.reserve(size_t(helpers));
    for (qsizetype n = 0; n < helpers; ++n) {
        try {
            threads.emplace_back([&shared] { shared.run(); });
        } catch (const std::system_error&) {
            break;  // no more threads now: the ones started and this one do the rest
        }
    }
    shared.run();
    for (std::thread& thread : threads) {
        thread.join();
    }
    shared.rethrow();
}

} // namespace parallelwork
