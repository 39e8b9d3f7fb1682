#pragma once

#include <QtGlobal>

#include <atomic>
#include <functional>

// Progress and cancel of one long backup operation (reading, checking, writing, importing). The
// work goes through phases: records are counted one by one, file phases (unpacking, checking
// the files' hashes, packing) by bytes. Any thread may ask to cancel; the work looks at the
// request at every record and every chunk of a file, throws cancelledText and leaves everything
// as it was (the import rolls back).
struct BackupProgress {
    enum class Phase {
        Records,     // records counted one by one
        Unpacking,   // the archive's entries into the staging folder
        Hashing,     // the staged files against the manifest's hashes, or for a new manifest
        Settings,    // the settings member
        Links,       // the rules across records, counted record by record once they are all read
        Packing,     // the staged files into the archive
        SafetyCopy,  // the copy of the workspace before an import
        Saving,      // the import's commit, which is no longer cancelled
    };

    std::atomic<qint64> records{0};
    std::atomic<bool> cancelled{false};
    std::atomic<Phase> phase{Phase::Records};
    // Bytes done and due in the current file phase.
    std::atomic<qint64> done{0};
    std::atomic<qint64> total{0};
    // Called on the working thread every few records and every few file chunks (the GUI thread
    // keeps its window alive when the work runs on it).
    std::function<void()> pulse;

    // Counts one record (the phase becomes Records); throws when cancelled.
    void step();
    // Enters a file phase of total bytes (or one without a size); throws when cancelled.
    void begin(Phase next, qint64 bytes = 0);
    // Counts bytes of the current file phase; throws when cancelled.
    void advance(qint64 bytes);
    // Throws when cancelled.
    void check() const;
};

extern const char* const cancelledText;

// Null-safe forms for work that runs with or without progress.
inline void checkCancel(const BackupProgress* progress)
{
    if (progress)
        progress->check();
}
inline void beginPhase(BackupProgress* progress, BackupProgress::Phase phase, qint64 bytes = 0)
{
    if (progress)
        progress->begin(phase, bytes);
}
inline void advanceBytes(BackupProgress* progress, qint64 bytes)
{
    if (progress)
        progress->advance(bytes);
}
