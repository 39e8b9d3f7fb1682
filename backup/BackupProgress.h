#pragma once

#include <QtGlobal>

#include <atomic>
#include <functional>

// Progress and cancel of one long backup operation (reading, checking, writing, importing). The
// worker counts records; any thread may ask to cancel. A cancelled operation throws at its next
// record with cancelledText and leaves everything as it was (the import rolls back).
struct BackupProgress {
    std::atomic<qint64> records{0};
    std::atomic<bool> cancelled{false};
    // Called on the working thread every few records (the GUI thread keeps its window alive).
    std::function<void()> pulse;

    // Counts one record; throws when cancelled.
    void step();
};

extern const char* const cancelledText;
