#include "store/PortableCase.h"

#include "store/PlateText.h"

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

} // namespace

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

QJsonObject fromPortableCase(const QJsonObject& record)
{
    static const QStringList copiedOut{"id", "title", "question", "judgment", "folderId", "savedAtUtc",
            "updatedAtUtc", "source", "verificationStatus", "resultSnapshot", "guaLocalDateTime", "guaZoneId",
            "guaOffsetSeconds", "guaTimeUtc", "inputLinesBottomUp", "traditionalPlateText", "accessibilityPlateText"};
    QJsonObject extras = record;
    for (const QString& key : copiedOut)
        extras.remove(key);
    for (const char* key : derivedExtrasKeys)
        extras.remove(QLatin1String(key));
    for (const char* key : versionKeys)
        extras.remove(QLatin1String(key));

    QJsonObject payload{{"id", record.value("id")},
            {"title", record.value("title")},
            {"question", record.value("question")},
            {"judgment", record.value("judgment")},
            {"folder", record.value("folderId")},
            {"createdAt", record.value("savedAtUtc")},
            {"updatedAt", record.value("updatedAtUtc")},
            {"source", record.value("source")},
            {"verificationStatus", record.value("verificationStatus")},
            {"snapshot", record.value("resultSnapshot")}};
    if (!extras.isEmpty())
        payload.insert("backupExtras", extras);
    return payload;
}

} // namespace backup
