#pragma once

#include <QDateTime>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>

#include <optional>
#include <string_view>

// Checks of portable records (one JSON object per backup line or sync payload).
// Every rule throws std::runtime_error "备份内容无效或版本不支持，原资料未改动";
// text fields outside their limits throw std::invalid_argument from the text
// rules with the label "备份文字", and a chart the engine refuses throws the
// engine's own error.
namespace backup {

// Whether a record's texts are held to the byte limit of texts (TextRules.h) beside their limits
// in grapheme clusters. The record format limits its texts by clusters only (and its lines by
// length), and an older version stored texts within those limits alone: every reader of records
// (a backup, a pull) takes them AsStored rather than lose them. Limited is the rule of a local
// save, for a record made of texts a user is writing now.
enum class TextBytes { Limited, AsStored };

// Checks one full-form record of the member "folders.ndjson", "cases.ndjson", "notes.ndjson",
// "bazi.ndjson" or "tarot.ndjson"; returns normally when it is valid. Eight-characters records
// that their codec cannot expand or keep compact throw "备份中的八字资料无效".
void validatePortableRecord(const QString& member, const QJsonObject& record, TextBytes bytes = TextBytes::AsStored);

// validatePortableRecord("cases.ndjson", record) for a record toPortableCase has just made from a
// snapshot and that still holds it: its plate texts are not derived a second time to compare.
void validateFreshPortableCase(const QJsonObject& record);

// The parts of a workspace record payload without extras that its portable case is made of.
struct CasePayload {
    QJsonValue id;
    QJsonValue folder;
    QJsonValue title;
    QJsonValue question;
    QJsonValue judgment;
    QJsonValue source;
    QJsonValue createdAt;
    QJsonValue updatedAt;
    QJsonObject snapshot;
};

// validateFreshPortableCase(toPortableCase(payload)) read from the payload's parts without
// making the record, for a snapshot written in snapshotText as QJsonDocument::toJson(Compact)
// writes it: its chart parts are matched by their text. The plate texts are not made at all,
// so a snapshot they refuse passes unless another check refuses it: call this only where every
// chart passing the checks renders, as every chart the engine derives does.
void validateFreshCasePayload(const CasePayload& payload, std::string_view snapshotText);

// Whether the chart parts of a case record ("calendar", the hexagrams, the lines and the stars) are
// written in snapshotText, the compact text of its "resultSnapshot", exactly as the engine writes
// the chart of the record's line states and the snapshot's pillars. The case check matches parts
// this way first and compares member by member only when this is false. Throws the engine's
// errors for pillars or line states it refuses.
bool chartPartsWrittenAsDerived(const QJsonObject& record, std::string_view snapshotText);

// A lower-case version-4 UUID without braces, or versions 1-5 with anyVersion.
void checkPortableId(const QJsonValue& value, bool anyVersion);

// The time a text gives in the fixed form of pattern, where '0' stands for a digit and any other
// character for itself: year, month, day, hours, minutes, seconds and, when the pattern has them,
// milliseconds, as a UTC time. Nothing when the text has another form or names no time of the
// Gregorian calendar from the year 1000 on: Qt's parsers judge such texts, while every text read
// here is one they read as the same time and write back unchanged.
std::optional<QDateTime> readCanonicalTime(const QString& text, std::string_view pattern);

// A UTC time in the exact form yyyy-MM-ddTHH:mm:ss.zzzZ; returns the instant.
QDateTime checkPortableTime(const QJsonValue& value);

// A text that the text rules return unchanged, without line breaks when singleLine.
void checkPortableText(const QJsonObject& record, const QString& key, int limit, bool singleLine, bool allowEmpty);

void requirePortable(bool condition);

} // namespace backup
