#pragma once

#include "store/CipherDriver.h"
#include "store/Store.h"

#include <sqlcipher/sqlite3.h>

#include <functional>

// Holds a workspace's engine on the calling thread until the caller first waits: work that runs
// beside the caller (store::runWithEngineOffThread) cannot end before that wait, while the
// caller's own reads go on (the engine's lock is the caller's already). A test thus sees whether a
// read ran beside it, whatever the speed of the machine: a read on the calling thread ends without
// any wait.
class EngineHold {
public:
    explicit EngineHold(Store& store)
        : mutex(sqlite3_db_mutex(dynamic_cast<const store::CipherDriver&>(*store.connection().driver()).connection()))
    {
    }
    ~EngineHold() { release(); }
    EngineHold(const EngineHold&) = delete;
    EngineHold& operator=(const EngineHold&) = delete;

    // The waiting to give the read: counts the waits and lets the engine go at the first one.
    std::function<void()> waiting()
    {
        return [this] {
            ++waits;
            release();
        };
    }
    // Takes the engine (again) for the next read.
    void hold()
    {
        release();
        sqlite3_mutex_enter(mutex);
        held = true;
        waits = 0;
    }
    int waits = 0;

private:
    void release()
    {
        if (held) {
            held = false;
            sqlite3_mutex_leave(mutex);
        }
    }

    sqlite3_mutex* mutex;
    bool held = false;
};
