/*
 * Counts the work first, then pulses, then looks for a cancel, so a pulse callback sees the new
 * numbers and may itself ask to cancel.
 */
#include "backup/BackupProgress.h"

#include <stdexcept>

const char* const cancelledText = "操作已取消，原资料未改动";

namespace {

// A pulse about every this many bytes of a file phase.
constexpr qint64 pulseBytes = 1 << 20;

} // namespace

void BackupProgress::step()
{
    phase.store(Phase::Records);
    const qint64 count = ++records;
    if (pulse && count % 32 == 0)
        pulse();
    check();
}

void BackupProgress::begin(Phase next, qint64 bytes)
{
    done.store(0);
    total.store(bytes);
    phase.store(next);
    if (pulse)
        pulse();
    check();
}

void BackupProgress::advance(qint64 bytes)
{
    const qint64 before = done.fetch_add(bytes);
    // Pulses when the count crosses a multiple of pulseBytes: from 1000000 to 1065536 the quotient
    // goes from 0 to 1.
    if (pulse && (before + bytes) / pulseBytes != before / pulseBytes)
        pulse();
    check();
}

void BackupProgress::check() const
{
    if (cancelled.load())
        throw std::runtime_error(cancelledText);
}
