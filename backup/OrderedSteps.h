#pragma once

#include <QThread>
#include <QThreadPool>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace backup {

// The number of worker threads the ordered runs of this process use: the machine's cores unless
// set to a positive number (the memory tests run a read with 1, 2, 8 and 32 workers to show that
// what a read keeps under way does not grow with the machine).
inline std::atomic<int>& orderedStepWorkers()
{
    static std::atomic<int> count{0};
    return count;
}

// Runs a pure per-item step (decoding, converting, checking a record) on worker threads while the
// calling thread feeds items in and takes them back in the order they went in. The calling thread
// keeps everything that is not thread-safe (the store connection, files, the cross-record rules),
// so it reads, writes and checks while the workers convert. At most a bounded number of items are
// under way at a time, so a long member costs bounded memory. A step's exception stays with its
// item and is thrown on the calling thread when that item's turn comes, exactly as if the items
// had been handled one after another; so is an exception of take, which stops the run. With a
// weight (an item's size in bytes, say), the items waiting and under way are bounded by their
// total weight as well, so that a run of large items costs bounded memory too.
template <typename Item>
class OrderedSteps {
public:
    OrderedSteps(std::function<void(Item&)> step, std::function<void(Item&)> take,
                 std::function<qint64(const Item&)> weight = {})
        : step(std::move(step)), take(std::move(take)), weight(std::move(weight))
    {
        pool.setMaxThreadCount(workerCount());
    }
    OrderedSteps(const OrderedSteps&) = delete;
    OrderedSteps& operator=(const OrderedSteps&) = delete;
    // Waits for the workers; items not taken yet are dropped.
    ~OrderedSteps() { pool.waitForDone(); }

    // The number of worker threads a run uses.
    // Past sixteen, more workers add little to a run (the calling thread's reading and writing
    // is then what holds it) but each costs memory of its own.
    static int workerCount()
    {
        const int set = orderedStepWorkers().load();
        return set > 0 ? set : std::clamp(QThread::idealThreadCount(), 1, 16);
    }

    // Queues an item; may take earlier ones (and throw their exceptions).
    void add(Item item)
    {
        queuedWeight += weightOf(item);
        queued.push_back(std::move(item));
        if (batchFull())
            submit();
        takeFinished(false);
        while (underWay >= window || underWayWeight >= weightWindow)
            takeFront();
    }

    // Takes every item added so far, in order.
    void finish()
    {
        submit();
        while (!batches.empty())
            takeFront();
    }

    // Runs read, which hands items over one by one; they join the run a whole group at a time
    // (a group of group items, or less when they weigh a lot), so a fault of read itself is
    // thrown only after every item of the groups before it was taken (their own faults come
    // first). Every item is taken before it returns.
    void feedInGroups(qsizetype group, const std::function<void(const std::function<void(Item&&)>&)>& read)
    {
        std::vector<Item> pending;
        pending.reserve(size_t(group));
        qint64 pendingWeight = 0;
        bool adding = false;
        const auto addPending = [&] {
            adding = true;
            for (Item& each : pending)
                add(std::move(each));
            adding = false;
            pending.clear();
            pendingWeight = 0;
        };
        try {
            read([&](Item&& item) {
                pendingWeight += weightOf(item);
                pending.push_back(std::move(item));
                if (qsizetype(pending.size()) >= group || pendingWeight >= weightWindow)
                    addPending();
            });
        } catch (...) {
            if (!adding)
                finish();
            throw;
        }
        addPending();
        finish();
    }

private:
    // Small batches keep the order cheap to restore and the workers evenly loaded; weighed
    // items go out by weight instead, so that many light items share the cost of a hand-over.
    // The items under way are bounded by a number that does not depend on the machine, so a
    // read costs the same memory on two cores as on sixty-four; with many workers the batches
    // get smaller, so that every worker still has some at a time.
    static constexpr qsizetype batchSize = 8;
    static constexpr qsizetype itemWindow = 256;
    static constexpr qsizetype weighedItemWindow = 4096;
    static constexpr qsizetype largestWeighedBatch = 256;
    static constexpr qint64 batchWeight = qint64(32) << 10;
    // No more weight than this waits in a group or is under way.
    static constexpr qint64 weightWindow = qint64(8) << 20;

    bool batchFull() const
    {
        if (!weight)
            return qsizetype(queued.size()) >= batchSize;
        return qsizetype(queued.size()) >= weighedBatchSize || queuedWeight >= batchWeight;
    }

    struct Batch {
        std::vector<Item> items;
        std::vector<std::exception_ptr> errors;
        qint64 weight = 0;
        bool done = false;
    };

    qint64 weightOf(const Item& item) const { return weight ? weight(item) : 0; }

    void submit()
    {
        if (queued.empty())
            return;
        auto batch = std::make_unique<Batch>();
        batch->items = std::move(queued);
        queued.clear();
        batch->weight = queuedWeight;
        underWayWeight += queuedWeight;
        queuedWeight = 0;
        batch->errors.resize(batch->items.size());
        Batch* raw = batch.get();
        underWay += qsizetype(raw->items.size());
        {
            // The hand-over goes through our own lock as well, so that race checkers see the
            // batch published before the worker reads it.
            const std::lock_guard<std::mutex> lock(mutex);
            batches.push_back(std::move(batch));
        }
        pool.start([this, raw] {
            {
                const std::lock_guard<std::mutex> lock(mutex);
            }
            for (size_t i = 0; i < raw->items.size(); ++i) {
                try {
                    step(raw->items[i]);
                } catch (...) {
                    raw->errors[i] = std::current_exception();
                }
            }
            const std::lock_guard<std::mutex> lock(mutex);
            raw->done = true;
            finished.notify_all();
        });
    }

    // Takes the leading batches that are done; with wait, at least the first one.
    void takeFinished(bool wait)
    {
        while (!batches.empty()) {
            {
                std::unique_lock<std::mutex> lock(mutex);
                Batch* front = batches.front().get();
                if (wait)
                    finished.wait(lock, [front] { return front->done; });
                else if (!front->done)
                    return;
            }
            wait = false;
            std::unique_ptr<Batch> batch = std::move(batches.front());
            batches.pop_front();
            underWay -= qsizetype(batch->items.size());
            underWayWeight -= batch->weight;
            for (size_t i = 0; i < batch->items.size(); ++i) {
                if (batch->errors[i])
                    std::rethrow_exception(batch->errors[i]);
                take(batch->items[i]);
            }
        }
    }

    void takeFront() { takeFinished(true); }

    std::function<void(Item&)> step;
    std::function<void(Item&)> take;
    std::function<qint64(const Item&)> weight;
    const qsizetype window = weight ? weighedItemWindow : itemWindow;
    const qsizetype weighedBatchSize =
            std::clamp<qsizetype>(weighedItemWindow / (2 * qsizetype(workerCount())), 16, largestWeighedBatch);
    std::vector<Item> queued;
    std::deque<std::unique_ptr<Batch>> batches;
    qsizetype underWay = 0;
    qint64 queuedWeight = 0;
    qint64 underWayWeight = 0;
    std::mutex mutex;
    std::condition_variable finished;
    QThreadPool pool;
};

} // namespace backup
