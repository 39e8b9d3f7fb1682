#include "backup/BackupProgress.h"

#include <stdexcept>

const char* const cancelledText = "操作已取消，原资料未改动";

void BackupProgress::step()
{
    const qint64 done = ++records;
    if (pulse && done % 32 == 0)
        pulse();
    if (cancelled.load())
        throw std::runtime_error(cancelledText);
}
