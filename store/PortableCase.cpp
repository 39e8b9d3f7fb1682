#include "store/PortableCase.h"

#include "store/PlateText.h"

#include "engine/QtJsonText.h"
#include "engine/SnapshotCodec.h"

#include <QJsonDocument>

#include <QJsonValue>
#include <QString>
#include <QStringList>

namespace backup {
namespace {

// Index and fingerprint values that derive from other fields; never exported stale.
constexpr const char* derivedExtrasKeys[] = {"guaLocalDateKey",  "inputSnapshotHash", "resultSnapshotHash",
                                             "sortKeyVersion",   "titleNormalized",   "titleSortKey"};

constexpr const char* versionKeys[] = {"engineVersion", "ruleProfile", "calendarRuleVersion", "resultSchemaVersion",
                                       "formatterVersion"};

QString stringOr(const QJsonValue& value, const QString& fallback)
{
    return value.isString() ? value.toString() : fallback;
}

// The keys a full case derives from its snapshot; the compact form leaves them out.
// The plate texts, the dearest of them, only when the record lacks one.
QJsonObject derivedCaseValues(const QJsonObject& snapshot, bool withPlates)
{
    const QJsonObject input = snapshot.value("input").toObject();
    QJsonObject derived;
    derived.insert("question", QString());
    derived.insert("judgment", QString());
    derived.insert("guaLocalDateTime", input.value("localDateTime"));
    derived.insert("guaZoneId", input.value("zoneId"));
    derived.insert("guaOffsetSeconds", 28800);
    derived.insert("guaTimeUtc", input.value("utcInstant"));
    derived.insert("inputLinesBottomUp", input.value("lineStatesBottomUp"));
    for (const char* key : versionKeys)
        derived.insert(key, snapshot.value(key));
    if (withPlates) {
        derived.insert("traditionalPlateText", plateText(snapshot, false));
        derived.insert("accessibilityPlateText", plateText(snapshot, true));
    }
    return derived;
}

} // namespace

QJsonObject withoutDerivedKeys(QJsonObject record)
{
    for (const char* key : derivedExtrasKeys)
        record.remove(key);
    return record;
}

QJsonObject fromPortableCase(const QJsonObject& record)
{
    QJsonObject payload;
    payload.insert("folder", record.value("folderId"));
    payload.insert("createdAt", record.value("savedAtUtc"));
    payload.insert("updatedAt", record.value("updatedAtUtc"));
    payload.insert("snapshot", record.value("resultSnapshot"));
    for (const char* key : {"id", "title", "question", "judgment", "source", "verificationStatus"}) {
        if (record.contains(key))
            payload.insert(key, record.value(key));
    }
    // Every key toPortableCase writes for a payload without extras (its plate texts need not be
    // built to know them).
    QJsonObject extras = record;
    for (const char* key : {"id", "title", "question", "judgment", "folderId", "savedAtUtc", "updatedAtUtc", "source",
                            "verificationStatus", "resultSnapshot", "guaLocalDateTime", "guaZoneId", "guaOffsetSeconds",
                            "guaTimeUtc", "inputLinesBottomUp", "traditionalPlateText", "accessibilityPlateText",
                            "caseGroup"})
        extras.remove(key);
    for (const char* key : versionKeys)
        extras.remove(key);
    if (!extras.isEmpty())
        payload.insert("backupExtras", extras);
    return payload;
}

namespace {

// The full form of the snapshot of a case line in a record format. A numbered snapshot
// ("zeduza3", and "zeduza4" stripped as well) expands exactly as the stored form of the same
// numbering does ("zeduza1", "zeduza2"): it takes the snapshot codec's road over text.
QJsonObject expandedCaseSnapshot(QJsonObject snapshot, const QString& format)
{
    const bool numbered = format == QLatin1String("zeduza3") || format == QLatin1String("zeduza4");
    if (!numbered || snapshot.contains("_snapshotFormat"))
        return engine::validateStoredSnapshot(snapshot, format);
    snapshot.insert("_snapshotFormat", format == QLatin1String("zeduza4") ? QStringLiteral("zeduza2")
                                                                         : QStringLiteral("zeduza1"));
    return engine::expandSnapshot(snapshot);
}

// The full form of a case line whose snapshot, under its record format, expands to snapshot.
QJsonObject expandWithSnapshot(QJsonObject record, bool compact, const QJsonObject& snapshot)
{
    record.insert("resultSnapshot", snapshot);
    const bool needsPlates = compact && (!record.contains("traditionalPlateText") || !record.contains("accessibilityPlateText"));
    const QJsonObject derived = derivedCaseValues(snapshot, needsPlates);
    for (auto it = derived.constBegin(); it != derived.constEnd(); ++it) {
        if (record.contains(it.key()))
            continue;
        if (compact || it.key() == QLatin1String("judgment"))
            record.insert(it.key(), it.value());
    }
    return record;
}

// With storedSnapshot, the full record's snapshot is known to be its expansion, and its plate
// texts to be derived from that snapshot.
QJsonObject compactKnowing(const QJsonObject& record, const QJsonObject* storedSnapshot)
{
    const QJsonObject full = expandPortableCase(record);
    const QJsonObject fullSnapshot = full.value("resultSnapshot").toObject();
    QJsonObject snapshot = storedSnapshot ? engine::compactExpandedSnapshot(fullSnapshot, *storedSnapshot)
                                          : engine::compactSnapshot(fullSnapshot);
    if (snapshot.take("_snapshotFormat") != QJsonValue("zeduza2"))
        return full;
    QJsonObject candidate = full;
    candidate.insert("resultSnapshot", snapshot);
    for (const char* key : versionKeys)
        candidate.remove(key);
    for (const char* key : {"guaLocalDateTime", "guaZoneId", "guaOffsetSeconds", "guaTimeUtc", "inputLinesBottomUp",
                            "traditionalPlateText", "accessibilityPlateText"})
        candidate.remove(key);
    for (const char* key : {"question", "judgment"}) {
        if (candidate.value(key) == QJsonValue(QString()))
            candidate.remove(key);
    }
    // The compact snapshot expands back to the full one (the compaction proved it), and as a
    // "zeduza4" snapshot it expands the same way as a stored "zeduza2" one: only the case's own
    // keys remain to be derived again. Plate texts known to be derived from that snapshot are
    // not derived a second time to compare.
    QJsonObject expanded = candidate;
    if (storedSnapshot) {
        for (const char* key : {"traditionalPlateText", "accessibilityPlateText"}) {
            if (full.contains(key))
                expanded.insert(key, full.value(key));
        }
    }
    if (expandWithSnapshot(expanded, true, fullSnapshot) != full)
        return full;
    candidate.insert("_recordFormat", QStringLiteral("zeduza4"));
    const auto length = [](const QJsonObject& object) { return engine::compactQtJson(object).size(); };
    return length(candidate) < length(full) ? candidate : full;
}

} // namespace

QJsonObject expandPortableCase(QJsonObject record)
{
    const QJsonValue formatValue = record.take("_recordFormat");
    const bool compact = !formatValue.isUndefined();
    const QString format = formatValue.isString() ? formatValue.toString() : QString();
    return expandWithSnapshot(record, compact, expandedCaseSnapshot(record.value("resultSnapshot").toObject(), format));
}

QJsonObject compactPortableCase(const QJsonObject& record)
{
    return compactKnowing(record, nullptr);
}

QJsonObject compactPortableCase(const QJsonObject& record, const QJsonObject& storedSnapshot)
{
    return compactKnowing(record, &storedSnapshot);
}

QJsonObject toPortableCase(const QJsonObject& payload)
{
    QJsonObject record = withoutDerivedKeys(payload.value("backupExtras").toObject());

    record.insert("id", payload.value("id").toString());
    record.insert("title", payload.value("title").toString());
    record.insert("question", payload.value("question").toString());
    record.insert("judgment", payload.value("judgment").toString());
    record.insert("folderId", payload.value("folder"));
    record.insert("savedAtUtc", payload.value("createdAt"));
    record.insert("updatedAtUtc", payload.value("updatedAt"));
    record.insert("source", stringOr(payload.value("source"), QStringLiteral("manual")));
    record.insert("verificationStatus", stringOr(payload.value("verificationStatus"), QStringLiteral("unknown")));

    const QJsonObject snapshot = payload.value("snapshot").toObject();
    const QJsonObject input = snapshot.value("input").toObject();
    record.insert("resultSnapshot", snapshot);
    record.insert("guaLocalDateTime", input.value("localDateTime"));
    record.insert("guaZoneId", input.value("zoneId"));
    record.insert("guaOffsetSeconds", 28800);
    record.insert("guaTimeUtc", input.value("utcInstant"));
    record.insert("inputLinesBottomUp", input.value("lineStatesBottomUp"));
    for (const char* key : versionKeys)
        record.insert(key, snapshot.value(key));
    record.insert("traditionalPlateText", plateText(snapshot, false));
    record.insert("accessibilityPlateText", plateText(snapshot, true));
    return record;
}


} // namespace backup
