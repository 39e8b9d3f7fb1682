#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QString>

#include <optional>
#include <string_view>

// Casting-history entries as they travel outside the workspace:
// {"id", "createdAtUtcMs", "draft", "result", optional "caseId"}. Older stored
// entries carry "_recordFormat" "zeduzaHistory1" or "zeduzaHistory2" and a
// compact result.
//
// Own failures throw std::runtime_error "排盘历史数据暂时无法读取，本机历史已保留";
// the snapshot codec, the text-field rules and the portable case check throw their
// own errors, which pass through.
namespace engine {

// The entry in its current form after every check.
QJsonObject normalizeHistoryEntry(QJsonObject entry);

// The entry of a workspace history row payload ("snapshot" in any stored form,
// "question", "judgment", "source", optional "historyDraft"); createdAt is an
// ISO 8601 time with milliseconds, read as UTC when it names no offset.
QJsonObject historyEntryFromRecord(QJsonObject payload, const QString& id, const QString& createdAt);

// The same entry from the payload's JSON text, written as QJsonDocument::toJson(Compact) would
// write it; payload text that is not a JSON object throws this codec's own error.
QByteArray historyEntryTextFromRecord(std::string_view payload, const QString& id, const QString& createdAt);

// The road historyEntryTextFromRecord takes first: the payload is read into the engine's small JSON
// tree, the snapshot expanded as text, and the entry checked on a result object without the chart
// parts the case check matches by their text, so the snapshot and the whole result never become Qt
// documents. The same text, or nothing where it leaves the row to the Qt documents: text the tree
// does not read like Qt, or any refusal, so that the error is the one the Qt road reports.
std::optional<QByteArray> historyEntryTextByTree(std::string_view payload, const QString& id, const QString& createdAt);

} // namespace engine
