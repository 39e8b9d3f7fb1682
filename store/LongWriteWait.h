#pragma once

#include <functional>
#include <memory>

// A save that rewrites a case holding a text of megabytes (stored so by an older version or a
// tool) runs beside the thread that asked for it. The owner of the store says how that thread
// waits meanwhile: a window keeps painting and holds the program's actions while a LongWriteWait
// lives, and `wait` is called every few milliseconds until the write is done.
class LongWriteWait {
public:
    virtual ~LongWriteWait() = default;
    virtual void wait() = 0;
};

// Makes the wait of one long save; null (or no maker) runs the save on the calling thread.
using LongWriteWaits = std::function<std::unique_ptr<LongWriteWait>()>;
