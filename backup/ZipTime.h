#pragma once

#include <QDateTime>
#include <QtGlobal>

namespace backup {

// The last-modification fields of a ZIP entry: an MS-DOS date and time of the local clock, to
// two seconds. A time the format cannot hold (before 1980 or after 2107) becomes the earliest
// date it can, 1980-01-01 00:00.
struct ZipTime {
    quint16 time = 0;
    quint16 date = (1 << 5) | 1;
};

ZipTime zipTimeOf(const QDateTime& moment);

} // namespace backup
