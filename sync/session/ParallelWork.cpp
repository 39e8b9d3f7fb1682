#include "ParallelWork.h"

#include <QMutex>
#include <QRunnable>
#include <QSemaphore>
#include <QThread>
#include <QThreadPool>

#include <algorithm>
#include <atomic>
#include <exception>

namespace session {

namespace {

// One pool for the process: its threads stay warm between the pages of a
// round (the chart code keeps per-thread caches).
QThreadPool& workers()
{
    static QThreadPool pool;
    static const bool sized = [] {
        pool.setMaxThreadCount(std::max(1, QThread::idealThreadCount() - 1));
        pool.setExpiryTimeout(60000);
        return true;
    }();
    Q_UNUSED(sized);
    return pool;
}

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
    Shared shared(count, work);
    QThreadPool& pool = workers();
    const int helpers = int(std::min<qsizetype>(pool.maxThreadCount(), count - 1));
    QSemaphore done;
    int started = 0;
    for (int n = 0; n < helpers; ++n) {
        // A helper the pool cannot start now is simply not needed: the
        // calling thread takes every item nobody else took.
        if (pool.tryStart([&shared, &done] {
                shared.run();
                done.release();
            })) {
            ++started;
        }
    }
    shared.run();
    done.acquire(started);
    shared.rethrow();
}

} // namespace session
