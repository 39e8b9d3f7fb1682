/*
 * Produces starting inputs for the fuzz targets by running the engine and codecs on a few fixed
 * texts. Two of the three chart requests are computed into charts, and the snapshot and history
 * seeds are derived from those; the late-evening request is written only as a request. A literal
 * compact record supplies the last two seeds, once as it stands and once expanded.
 */
#include "SeedCorpus.h"

#include "engine/BaziRecordCodec.h"
#include "engine/ChartEngine.h"
#include "store/HistoryEntryCodec.h"
#include "engine/SnapshotCodec.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace fuzz {

namespace {

QJsonObject parsed(const char* text)
{
    return QJsonDocument::fromJson(QByteArray(text)).object();
}

QByteArray compact(const QJsonObject& object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

bool write(const QString& folder, const QString& name, const QByteArray& bytes)
{
    QFile file(QDir(folder).filePath(name));
    // Opening with WriteOnly empties an existing file, so a second run replaces the seeds. A short
    // write counts as a failure.
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// The id and the time are constants, so they do not make the seed differ from one run to the next.
QJsonObject historyEntryOf(const QJsonObject& chart)
{
    return engine::historyEntryFromRecord(
        QJsonObject{{"snapshot", chart}, {"question", "问事业"}, {"judgment", "吉"}, {"source", "shake"}},
        "6f1c2b3a-4d5e-4f60-8a7b-9c0d1e2f3a4b", "2024-02-10T01:30:00.000Z");
}

} // namespace

bool writeSeedCorpus(const QString& folder)
{
    const char* derivedRequest = R"({"time":"2024-02-10T09:30:00","lines":[7,8,6,9,7,8]})";
    const char* manualRequest = R"({"time":"2024-01-01T12:00:00","lines":[7,7,7,7,7,9],)"
                                R"("manual":{"monthPillar":{"stem":null,"branch":"yin"},"dayPillar":{"stem":"jia","branch":"zi"}}})";
    const char* lateRequest = R"({"time":"2024-02-09T23:30:00","lines":[9,9,6,6,7,8],"distinguish":false})";
    const QJsonObject derived = engine::computeChart(parsed(derivedRequest));
    const QJsonObject manual = engine::computeChart(parsed(manualRequest));

    QJsonObject firstForm = derived;
    engine::validateSnapshotInput(firstForm, false);
    firstForm = engine::convertGanZhiFields(firstForm, false).toObject();
    // Copied before the format key is inserted below. A record snapshot gets its format from the
    // leading byte of the seed instead: 0x03 selects "zeduza3" in the record target.
    QJsonObject recordForm = firstForm;
    firstForm.insert("_snapshotFormat", "zeduza1");
    // The compact form without its own format key; the leading byte 0x04 of its seed names
    // "zeduza4" in its place.
    QJsonObject stripped = engine::compactSnapshot(manual);
    stripped.remove("_snapshotFormat");

    const QJsonObject bazi = parsed(
        R"({"id":"r1","kind":"chart","_recordFormat":"bazi3","data":{"snapshot":{"schemaVersion":1,)"
        R"("engineVersion":"1.0.0","ruleVersion":"bazi-cn-v1","calendarVersion":"calendar-1.5.0",)"
        R"("timeDataVersion":"iana-2025c","solarVersion":"noaa-meeus-eot-v1",)"
        R"("pillars":[{"name":"甲子"},{"name":"丙寅"},{"name":"戊辰"},{"name":"庚申"}],)"
        R"("extra":{"神煞关系版本":"bazi-annotations-v4"}}}})");

    // The chain stops at the first failure: seeds written before it stay in the folder and later
    // ones are not attempted. mkpath also succeeds when the folder already exists.
    return QDir().mkpath(folder) && write(folder, "chart-request-derived.json", derivedRequest)
           && write(folder, "chart-request-manual.json", manualRequest)
           && write(folder, "chart-request-late-evening.json", lateRequest)
           && write(folder, "stored-snapshot-derived.json", compact(engine::compactSnapshot(derived)))
           && write(folder, "stored-snapshot-manual.json", compact(engine::compactSnapshot(manual)))
           && write(folder, "stored-snapshot-first-form.json", compact(firstForm))
           && write(folder, "record-snapshot-numbered.bin", QByteArray(1, '\x03') + compact(recordForm))
           && write(folder, "record-snapshot-stripped.bin", QByteArray(1, '\x04') + compact(stripped))
           && write(folder, "history-entry-derived.json", compact(historyEntryOf(derived)))
           && write(folder, "history-entry-manual.json", compact(historyEntryOf(manual)))
           && write(folder, "bazi-record-compact.json", compact(bazi))
           && write(folder, "bazi-record-full.json", compact(engine::expandBaziRecord(bazi)));
}

} // namespace fuzz
