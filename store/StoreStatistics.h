#pragma once

#include <QString>
#include <QtGlobal>

// How the cases in scope turned out. A record whose stored status is none of
// the three known values counts in total only.
struct StatisticsCounts {
    qint64 total = 0;
    qint64 unknown = 0;
    qint64 verified = 0;
    qint64 failed = 0;

    // The member for status; the empty text selects total. Any other text
    // throws std::invalid_argument "应验状态无效".
    qint64 count(const QString& status) const;
};

// A calendar year, month or day in UTC+08:00, as a half-open range of epoch
// milliseconds.
struct StatisticsPeriod {
    QString label;
    qint64 beginMs = 0;
    qint64 endMs = 0;
};

// "yyyy", "yyyyMM" or "yyyyMMdd", blanks around allowed. Throws
// std::invalid_argument "请输入4位年份、6位年月或8位年月日" for another shape and
// "日期格式有误" for a date that does not exist.
StatisticsPeriod parseStatisticsPeriod(const QString& text);

// part of total as a percentage with at most one decimal, rounded half up
// ("33.3%", "50%"); "0%" of nothing. Throws std::invalid_argument
// "统计数量无效" for negative counts or a part above the total.
QString formatShare(qint64 part, qint64 total);
