#pragma once

#include <QJsonArray>
#include <QJsonObject>
#include <QString>

// The two plate texts a portable case carries. Every character is part of the backup format:
// validation rebuilds both texts and demands exact equality.
namespace backup {

// The traditional (accessibility false) or the spoken (accessibility true) plate text of a full
// chart snapshot, lines joined by LF. Throws std::runtime_error "备份内容无效或版本不支持，原资料未改动"
// for a snapshot it cannot render (formatter version, palace stage, casting time, line count, or a
// position outside 1..6 where a position name is needed).
QString plateText(const QJsonObject& snapshot, bool accessibility);

// Relation + stem-branch text + element of a line, hidden spirit or changed line.
QString plateLineLabel(const QJsonObject& line);
// 初爻 … 上爻 for 1..6; throws the generic error for any other number.
QString linePositionName(int position);
// The text of one pillar ("year", "month", "day" or "hour"): the pillar object's text, else the
// term of its branch key.
QString platePillarText(const QJsonObject& calendar, const QString& pillar);
// The Chinese terms of an array of keys, joined by a separator.
QString joinChartTerms(const QJsonArray& keys, const QString& separator);

} // namespace backup
