#pragma once

#include <QByteArray>
#include <QString>

#include <string>

// The fuzz targets over the chart engine and the stored-chart codecs. The first byte of an
// input picks the target, the rest is its text. Every target returns normally for any input;
// a failure that breaks a promise of the code under test (a crash, an error text the user
// must not see, a round trip that changes a chart) is reported through the returned text,
// empty when the input was handled as promised.
namespace fuzz {

enum class Target : unsigned char { ChartRequest, StoredSnapshot, RecordSnapshot, HistoryEntry, BaziRecord, Count };

QString runTarget(Target target, const QByteArray& text);

// The same, with the target taken from the first byte (libFuzzer's calling form).
QString runInput(const QByteArray& input);

const char* targetName(Target target);

} // namespace fuzz
