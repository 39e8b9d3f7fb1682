#pragma once

#include <QByteArray>
#include <QFile>

// A size line of the process's own status ("VmRSS:", "VmHWM:"): kilobytes, -1 when it cannot be
// read. What the memory tests and benchmarks measure.
inline qint64 processStatusKb(const QByteArray& field)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly)) {
        return -1;
    }
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith(field)) {
            return line.mid(field.size()).simplified().split(' ').value(0).toLongLong();
        }
    }
    return -1;
}

// The same in megabytes.
inline double processStatusMb(const QByteArray& field)
{
    const qint64 kb = processStatusKb(field);
    return kb < 0 ? -1 : double(kb) / 1024.0;
}
