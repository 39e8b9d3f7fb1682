#include "store/PortableCase.h"

#include "store/PlateText.h"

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

QJsonObject expandPortableCase(QJsonObject record)
{
    const QJsonValue formatValue = record.take("_recordFormat");
    const bool compact = !formatValue.isUndefined();
    const QString format = formatValue.isString() ? formatValue.toString() : QString();
    const QJsonObject snapshot =
        engine::validateStoredSnapshot(record.value("resultSnapshot").toObject(), format);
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

QJsonObject compactPortableCase(const QJsonObject& record)
{
    const QJsonObject full = expandPortableCase(record);
    QJsonObject snapshot = engine::compactSnapshot(full.value("resultSnapshot").toObject());
    if (snapshot.take("_snapshotFormat") != QJsonValue("zeduza2"))
        return full;
    QJsonObject candidate = full;
    candidate.insert("resultSnapshot", snapshot);
    candidate.insert("_recordFormat", QStringLiteral("zeduza4"));
    for (const char* key : versionKeys)
        candidate.remove(key);
    for (const char* key : {"guaLocalDateTime", "guaZoneId", "guaOffsetSeconds", "guaTimeUtc", "inputLinesBottomUp",
                            "traditionalPlateText", "accessibilityPlateText"})
        candidate.remove(key);
    for (const char* key : {"question", "judgment"}) {
        if (candidate.value(key) == QJsonValue(QString()))
            candidate.remove(key);
    }
    if (expandPortableCase(candidate) != full)
        return full;
    const auto length = [](const QJsonObject& object) { return QJsonDocument(object).toJson(QJsonDocument::Compact).size(); };
    return length(candidate) < length(full) ? candidate : full;
}

QJsonObject toPortableCase(const QJsonObject& payload)
{
    QJsonObject record = payload.value("backupExtras").toObject();
    for (const char* key : derivedExtrasKeys)
        record.remove(key);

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
