/*
 * Counts and lists cases by verification status, narrowed by folder and period. Typed digits
 * become a range of milliseconds, and statisticsScope turns folder and range into a common table
 * expression named scoped, with its bound values. The counts and the page both append their own
 * SELECT to that text, so they cover the same cases, including status changes not yet written.
 */
#include "store/StoreStatistics.h"

#include "store/BoundedRead.h"
#include "store/FolderCaseCounts.h"

#include "store/RecordProjection.h"
#include "store/Store.h"

#include <QDate>
#include <QDateTime>
#include <QHash>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QTimeZone>

#include <stdexcept>

namespace {

// Periods are civil days in China Standard Time, a fixed UTC+08:00.
constexpr qint64 kChinaOffsetMs = 8LL * 60 * 60 * 1000;

// Midnight in China comes eight hours before midnight UTC of the same date: for 1 January 1970 the
// result is -28800000.
qint64 chinaMidnightMs(const QDate& date)
{
    return date.startOfDay(QTimeZone::utc()).toMSecsSinceEpoch() - kChinaOffsetMs;
}

bool countsInStatistics(const QJsonObject& folder)
{
    // Mirrors coalesce(json_extract(payload,'$.includeInStatistics'),1)=1.
    const QJsonValue flag = folder.value(QStringLiteral("includeInStatistics"));
    // SQLite extracts both true and 1 as 1, so both forms are accepted; false, 0 and any text
    // leave the folder out.
    return flag.isUndefined() || flag.isNull() || flag == QJsonValue(true)
            || (flag.isDouble() && flag.toDouble() == 1.0);
}

} // namespace

// An empty status means all cases. Any other unlisted text throws, which statisticsPage uses as
// its check of the argument.
qint64 StatisticsCounts::count(const QString& status) const
{
    if (status.isEmpty()) {
        return total;
    }
    if (status == QLatin1String("unknown")) {
        return unknown;
    }
    if (status == QLatin1String("verified")) {
        return verified;
    }
    if (status == QLatin1String("failed")) {
        return failed;
    }
    throw std::invalid_argument("应验状态无效");
}

StatisticsPeriod parseStatisticsPeriod(const QString& text)
{
    static const QRegularExpression shape(QStringLiteral("^[0-9]{4}([0-9]{2}){0,2}$"));
    const QString digits = text.trimmed();
    if (!shape.match(digits).hasMatch()) {
        throw std::invalid_argument("请输入4位年份、6位年月或8位年月日");
    }
    const int year = digits.left(4).toInt();
    // Missing parts become 1, so begin is the first day of the year or month given.
    const int month = digits.size() >= 6 ? digits.mid(4, 2).toInt() : 1;
    const int day = digits.size() == 8 ? digits.mid(6, 2).toInt() : 1;
    // The pattern checks only the number of digits; this refuses the year 0000 and days that do
    // not exist, such as 20230229.
    if (year < 1 || !QDate::isValid(year, month, day)) {
        throw std::invalid_argument("日期格式有误");
    }
    const QDate begin(year, month, day);
    // The end is exclusive, the first day after the period: "202412" runs from 1 December 2024 up
    // to 1 January 2025.
    QDate end;
    StatisticsPeriod period;
    period.label = QStringLiteral("%1年").arg(year);
    if (digits.size() == 4) {
        end = begin.addYears(1);
    } else if (digits.size() == 6) {
        end = begin.addMonths(1);
        period.label += QStringLiteral("%1月").arg(month);
    } else {
        end = begin.addDays(1);
        period.label += QStringLiteral("%1月%2日").arg(month).arg(day);
    }
    period.beginMs = chinaMidnightMs(begin);
    period.endMs = chinaMidnightMs(end);
    return period;
}

// Rounds to a tenth of a percent by adding half the total before dividing. For 2 of 3, (2000 + 1)
// / 3 gives 667 and "66.7%"; for 1 of 2, (1000 + 1) / 2 gives 500 and "50%", without a decimal.
QString formatShare(qint64 part, qint64 total)
{
    if (part < 0 || total < 0 || total < part) {
        throw std::invalid_argument("统计数量无效");
    }
    if (total == 0) {
        return QStringLiteral("0%");
    }
    // part <= total, so part * 1000 stays far from overflow for any count a
    // workspace can hold; 128-bit keeps it exact for every accepted input.
    const qint64 permille = qint64((__int128(part) * 1000 + total / 2) / total);
    if (permille % 10 != 0) {
        return QStringLiteral("%1.%2%").arg(permille / 10).arg(permille % 10);
    }
    return QStringLiteral("%1%").arg(permille / 10);
}

// Returns the opening WITH clause and appends to values in the order of its question marks: staged
// edits, folder, then period. A caller must add its own values afterwards, in the order of its own
// placeholders.
QString Store::statisticsScope(const QString& folderId, const QString& period, QList<QVariant>& values)
{
    // Check the period before anything is bound, so bad text throws first.
    const StatisticsPeriod range = period.isEmpty() ? StatisticsPeriod() : parseStatisticsPeriod(period);
    // Statuses still waiting to be written, keyed by record id. json_each turns the object into
    // rows, and the coalesce below prefers them to the stored status.
    QJsonObject staged;
    for (auto it = pendingEdits.cbegin(); it != pendingEdits.cend(); ++it) {
        const QJsonValue status = it->value(QStringLiteral("verificationStatus"));
        if (!status.isUndefined()) {
            staged.insert(it.key(), status);
        }
    }
    values.append(QString::fromUtf8(QJsonDocument(staged).toJson(QJsonDocument::Compact)));
    // A payload too long to hold only long texts whole is read in pieces (store/BoundedRead.h).
    const QString payload = store::shownPayloadSql(QStringLiteral("records"), QStringLiteral("r"));
    // The left joins keep cases without a group or a staged edit. A folder excluded from
    // statistics stays excluded even when folderId names it.
    QString sql = QStringLiteral(
            "WITH scoped AS (SELECT r.*,f.name folder_name,g.name group_name,coalesce(edits.value,json_extract(%1,"
            "'$.verificationStatus'),'unknown') state FROM records r JOIN folders f ON f.id=r.folder LEFT JOIN "
            "case_group_members m ON m.record=r.id LEFT JOIN case_groups g ON g.id=m.group_id LEFT JOIN json_each(?) "
            "edits ON edits.key=r.id WHERE coalesce(json_extract(f.payload,'$.includeInStatistics'),1)=1")
                          .arg(payload);
    if (!folderId.isEmpty()) {
        sql += QStringLiteral(" AND r.folder=?");
        values.append(folderId);
    }
    if (!period.isEmpty()) {
        // 2440587.5 is the Julian day of the Unix epoch, so this gives milliseconds since then;
        // rounding absorbs the floating-point error. A time julianday cannot read becomes NULL and
        // fails both comparisons.
        sql += QStringLiteral(
                " AND CAST(round((julianday(json_extract(%1,'$.createdAt'))-2440587.5)*86400000) AS INTEGER)>=?"
                " AND CAST(round((julianday(json_extract(%1,'$.createdAt'))-2440587.5)*86400000) AS INTEGER)<?")
                       .arg(payload);
        values.append(range.beginMs);
        values.append(range.endMs);
    }
    sql += QStringLiteral(") ");
    return sql;
}

StatisticsCounts Store::statisticsCounts(const QString& folderId, const QString& period)
{
    QList<QVariant> values;
    // Each comparison yields 1 or 0, so the sum counts matches. Over no rows a sum is NULL, which
    // coalesce turns into 0.
    const QString sql = statisticsScope(folderId, period, values)
            + QStringLiteral("SELECT count(*),coalesce(sum(state='unknown'),0),coalesce(sum(state='verified'),0),"
                             "coalesce(sum(state='failed'),0) FROM scoped");
    QSqlQuery row = execute(sql, values);
    StatisticsCounts counts;
    if (row.next()) {
        counts.total = row.value(0).toLongLong();
        counts.unknown = row.value(1).toLongLong();
        counts.verified = row.value(2).toLongLong();
        counts.failed = row.value(3).toLongLong();
    }
    return counts;
}

QJsonArray Store::statisticsPage(const QString& folderId, const QString& period, const QString& status, int offset,
        int limit)
{
    if (offset < 0 || limit <= 0) {
        throw std::invalid_argument("统计分页无效");
    }
    // The count is discarded; the call rejects an unknown status before any SQL is built.
    StatisticsCounts().count(status);
    QList<QVariant> values;
    QString sql = statisticsScope(folderId, period, values) + QStringLiteral("SELECT ") + recordRowProjection()
            + QStringLiteral(",r.folder_name,r.group_name,r.state,r.id,r.folder,") + recordRowBoundedFlag()
            + QStringLiteral(",r.seq FROM scoped r");
    if (!status.isEmpty()) {
        sql += QStringLiteral(" WHERE r.state=?");
        values.append(status);
    }
    // Newest first. The id settles equal times, so the order is fixed and a case does not move
    // between pages.
    sql += QStringLiteral(" ORDER BY julianday(json_extract(%1,'$.createdAt')) DESC,r.id LIMIT ? OFFSET ?")
                   .arg(store::shownPayloadSql(QStringLiteral("records"), QStringLiteral("r"), QStringLiteral("seq")));
    values.append(limit);
    values.append(offset);
    QSqlQuery rows = execute(sql, values);
    QJsonArray page;
    while (rows.next()) {
        QJsonObject row = listedRecord(projectedRecord(*this, rows.value(0), rows.value(6).toBool(), rows.value(7)),
                rows.value(4).toString(), rows.value(5).toString(), {"question", "title"});
        row.insert(QStringLiteral("folderName"), rows.value(1).toString());
        row.insert(QStringLiteral("groupName"), rows.value(2).toString());
        // Takes the state computed in the scope, so a status not yet written shows here just as it
        // is counted.
        row.insert(QStringLiteral("verificationStatus"), rows.value(3).toString());
        page.append(row);
    }
    return page;
}

QJsonArray Store::statisticsFolders()
{
    const QHash<QString, qint64> counts = folderCaseCounts(*this);
    QJsonArray result;
    for (const QJsonValue& value : folders()) {
        QJsonObject folder = value.toObject();
        if (countsInStatistics(folder)) {
            // A folder missing from the hash has no cases and gets 0, the default value of a
            // qint64.
            folder.insert(QStringLiteral("count"), counts.value(folder.value(QStringLiteral("id")).toString()));
            result.append(folder);
        }
    }
    return result;
}
