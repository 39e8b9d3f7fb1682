#pragma once

#include <QJsonObject>
#include <QJsonValue>
#include <QString>

// Stored forms of a chart snapshot. A compact form replaces stem-branch pairs
// by sexagenary numbers, hexagram names and trigrams by numbers, line states by
// their values 6..9, and drops every field that the line states, the hexagram
// entry and the calendar determine. A compact form is only ever stored when it
// expands back to its input exactly and is strictly shorter.
//
// Every failure throws std::runtime_error "保存的卦盘格式无效".
namespace engine {

// The form to store: "_snapshotFormat" "zeduza2" when that pays and round-trips,
// otherwise the input unchanged. Never throws for a full snapshot; an input that
// already names a stored form is checked by expanding it and returned unchanged.
QJsonObject compactSnapshot(const QJsonObject& snapshot);

// compactSnapshot(snapshot) for a snapshot that is expandSnapshot(storedForm): the same result,
// without a second expansion when the compaction gives storedForm back.
QJsonObject compactExpandedSnapshot(const QJsonObject& snapshot, const QJsonObject& storedForm);

// The full form of a snapshot stored by the workspace ("zeduza1", "zeduza2" or
// no "_snapshotFormat" at all).
QJsonObject expandSnapshot(QJsonObject snapshot);

// The full form of a snapshot carried under a record format ("", "zeduza1" to
// "zeduza4").
QJsonObject validateStoredSnapshot(QJsonObject snapshot, const QString& recordFormat);

// The record with only the numbered stem-branch pairs and hexagram fields of its
// "snapshot" spelled out again: enough for list and statistics rows.
QJsonObject expandRecordSnapshot(QJsonObject record);

// The single transforms; the expand flag false compacts, true expands.
QJsonValue convertGanZhiFields(QJsonValue value, bool expand);
void convertHexagramFields(QJsonObject& snapshot, bool expand);
void validateSnapshotInput(QJsonObject& snapshot, bool expand);
QJsonValue convertElementFields(QJsonValue value, bool expand);
void validateFullSnapshot(QJsonObject& snapshot, bool expand);

} // namespace engine
