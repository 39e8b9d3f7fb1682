#pragma once

#include <QByteArray>

#include <string_view>

// The snapshot codec over JSON text (UTF-8) instead of Qt documents: for callers that read or
// write the text anyway (backup lines, sync payloads, stored rows). Each function gives byte for
// byte what the QJsonObject form gives, written as QJsonDocument::toJson(Compact) would write it,
// and throws the same errors. Text that is not a JSON object throws "保存的卦盘格式无效".
//
// Common snapshots take a fast road that never builds a Qt document; anything unusual (numbers
// with fractions or exponents, non-ASCII or repeated keys, lone surrogates, any failure) goes the
// QJsonObject road, so results and error texts are the same either way.
namespace engine {

// compactSnapshot of the snapshot text.
QByteArray compactSnapshotText(std::string_view snapshot);

// compactExpandedSnapshot: snapshot is known to be expandSnapshotText(storedForm).
QByteArray compactExpandedSnapshotText(std::string_view snapshot, std::string_view storedForm);

// expandSnapshot of the stored snapshot text.
QByteArray expandSnapshotText(std::string_view stored);

} // namespace engine
