#pragma once

#include <QString>
#include <QStringList>

namespace bazitest {

inline QStringList split(const char* text)
{
    return QString::fromUtf8(text).split(QLatin1Char(' '), Qt::SkipEmptyParts);
}

// Four space-separated pillars, "-" for an absent one.
inline QStringList pillars(const char* text)
{
    QStringList list = split(text);
    for (QString& p : list) {
        if (p == QLatin1String("-"))
            p.clear();
    }
    return list;
}

} // namespace bazitest
