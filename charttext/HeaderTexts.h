#pragma once

#include <QDate>
#include <QJsonObject>
#include <QString>
#include <QStringList>
#include <QTime>

// The header texts of a chart: date, pillars, void branches, month break and palace lines.
namespace charttext {

// One text per present pillar: its "text" followed by 年, 月, 日 or 时.
QStringList pillarTexts(const QJsonObject& snapshot);
// The casting time as "yyyy年M月d日 HH:mm", prefixed "参考时间：" for hand-entered pillars; the date
// part is empty when the time does not parse.
QString chartDateText(const QJsonObject& snapshot);
// The labelled date line of the chart's texts and documents: "日期： " and the date, or, for
// hand-entered pillars, whose date is only a reference, "参考时间： " and the date (one label).
QString chartDateLine(const QString& dateText);
// The void branches' characters without separator.
QString voidBranchesText(const QJsonObject& snapshot);
// The branch opposite the month-build branch; empty for an unknown key.
QString monthBreakText(const QJsonObject& snapshot);
// Palace, name and stage mark of a hexagram entry: 乾宫： 乾为天（六冲） long, 乾：乾为天（冲） short;
// empty for an empty entry.
QString palaceText(const QJsonObject& hexagram, bool longForm);

// The civil time "yyyy-MM-ddTHH:mm:ss" as plain date and clock values (never through the machine's
// time zone, whose gaps would swallow valid casting times); false when the text is not such a time.
bool parseCivilTime(const QString& text, QDate* date, QTime* time);
// "2024年3月5日" (year, then month and day without leading zeros).
QString civilDateText(const QDate& date);
// Hour and minute with two digits each, each followed by its mark: ("09", ":", "05", "").
QString clockText(const QTime& time, const QString& hourMark, const QString& minuteMark);

} // namespace charttext
