/*
 * Builds the JSON payloads in which folders, cases, notes and preferences are synced. For an
 * entity, localPayload reads its row as one JSON object and hands it to payloadOf, which picks the
 * builder for the type; callers that already have a row can use payloadOf directly. Preferences
 * take a separate path, combining the store's settings with the saved folder order. Nothing here
 * writes to the store.
 */
#include "store/SyncChangeQueue.h"

#include "store/FolderOrder.h"
#include "store/PortableCase.h"
#include "engine/SnapshotCodec.h"
#include "store/Store.h"
#include "store/StoredJson.h"
#include "store/TextRules.h"
#include "store/TitleSortKey.h"

#include <QDate>
#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QMap>
#include <QSqlQuery>

#include <stdexcept>

namespace {

// NFKC, trimmed, lower case: the form names and titles are compared in.
QString normalizedText(const QString& text)
{
    // Full-width and ASCII spellings compare equal: "ＡＢＣ" and "abc" both give "abc".
    return trimmedText(text.normalized(QString::NormalizationForm_KC)).toLower();
}

// A sort mode or statistics flag of the wrong JSON type gets the default, just as a missing one
// does.
QJsonObject folderPayload(const QJsonObject& row)
{
    const QJsonValue sortMode = row.value(QStringLiteral("sortMode"));
    const QJsonValue included = row.value(QStringLiteral("includeInStatistics"));
    // Inserting an undefined value into a QJsonObject would leave the key out, so a missing time
    // is sent as null.
    const QJsonValue created = row.value(QStringLiteral("createdAt"));
    const QJsonValue updated = row.value(QStringLiteral("updatedAt"));
    return {{QStringLiteral("name"), row.value(QStringLiteral("name"))},
            {QStringLiteral("normalizedName"), normalizedText(row.value(QStringLiteral("name")).toString())},
            {QStringLiteral("sortMode"), sortMode.isString() ? sortMode : QJsonValue(QStringLiteral("time_desc"))},
            {QStringLiteral("includeInStatistics"), included.isBool() ? included : QJsonValue(true)},
            {QStringLiteral("createdAtUtc"), created.isUndefined() ? QJsonValue() : created},
            {QStringLiteral("updatedAtUtc"), updated.isUndefined() ? QJsonValue() : updated}};
}

QJsonObject notePayload(QJsonObject row)
{
    // The remaining fields pass through unchanged, so a column added to the note query also ends
    // up in the payload.
    row.remove(QStringLiteral("id"));
    const QDateTime created = QDateTime::fromString(row.value(QStringLiteral("createdAtUtc")).toString(), Qt::ISODateWithMs);
    // Stored notes always carry a readable time; an unreadable one orders first.
    row.insert(QStringLiteral("orderKey"), created.isValid() ? created.toMSecsSinceEpoch() : qint64(0));
    return row;
}

// Only the listed fields are copied from the portable form, followed by the derived keys. A listed
// field that is missing becomes null, so the payload has the same keys for every case.
QJsonObject casePayload(QJsonObject row)
{
    static const char* const copied[] = {"folderId", "title", "question", "judgment", "guaLocalDateTime", "guaZoneId",
            "guaOffsetSeconds", "guaTimeUtc", "savedAtUtc", "updatedAtUtc", "source", "verificationStatus",
            "inputLinesBottomUp", "resultSnapshot", "traditionalPlateText", "accessibilityPlateText", "engineVersion",
            "ruleProfile", "calendarRuleVersion", "resultSchemaVersion", "formatterVersion"};
    // The snapshot has to be expanded before the conversion, since toPortableCase is given this
    // same row.
    row.insert(QStringLiteral("snapshot"), engine::expandSnapshot(row.value(QStringLiteral("snapshot")).toObject()));
    const QJsonObject portable = backup::toPortableCase(row);
    QJsonObject payload;
    for (const char* key : copied) {
        const QJsonValue value = portable.value(QLatin1String(key));
        payload.insert(QLatin1String(key), value.isUndefined() ? QJsonValue() : value);
    }
    const QString title = row.value(QStringLiteral("title")).toString();
    payload.insert(QStringLiteral("titleNormalized"), normalizedText(title));
    payload.insert(QStringLiteral("titleSortKey"), titleSortKey(title));
    payload.insert(QStringLiteral("sortKeyVersion"), 1);
    // Only the first ten characters count, so "2024-03-05T14:30" yields the date 2024-03-05 and
    // below the integer key 20240305, which sorts by day.
    const QDate date = QDate::fromString(
            portable.value(QStringLiteral("guaLocalDateTime")).toString().left(10), Qt::ISODate);
    // Without a readable date there is no day key, so the whole payload is refused rather than
    // built incomplete.
    if (!date.isValid()) {
        throw std::runtime_error("卦盘日期无效");
    }
    payload.insert(QStringLiteral("guaLocalDateKey"), date.year() * 10000 + date.month() * 100 + date.day());
    return payload;
}

} // namespace

// An unknown type throws here, whereas localPayload returns an empty object for one.
QJsonObject SyncChangeQueue::payloadOf(const QString& type, QJsonObject row)
{
    if (type == QStringLiteral("folder")) {
        return folderPayload(row);
    }
    if (type == QStringLiteral("note")) {
        return notePayload(std::move(row));
    }
    if (type == QStringLiteral("case")) {
        return casePayload(std::move(row));
    }
    throw std::invalid_argument("同步资料类型无效");
}

QJsonObject SyncChangeQueue::localPayload(const QString& type, const QString& id)
{
    // For folders and cases the table's columns overwrite the same fields in the stored JSON: a
    // folder whose JSON says "A" but whose name column says "B" is sent as "B". Notes are
    // assembled from columns alone.
    static const QMap<QString, QString> sources = {
        {QStringLiteral("folder"), QStringLiteral("SELECT json_set(payload,'$.id',id,'$.name',name) FROM folders WHERE id=?")},
        {QStringLiteral("case"), QStringLiteral("SELECT json_set(payload,'$.id',id,'$.folder',folder) FROM records WHERE id=?")},
        {QStringLiteral("note"), QStringLiteral("SELECT json_object('id',id,'caseId',record,'content',content,'createdAtUtc',"
                                                "created_at,'updatedAtUtc',updated_at) FROM notes WHERE id=?")},
    };
    if (!sources.contains(type)) {
        return {};
    }
    QSqlQuery row = store.execute(sources.value(type), {id});
    if (!row.next()) {
        return {};
    }
    const QString body = row.value(0).toString();
    // The text is copied out first, because finishing the query discards its result; the select is
    // then no longer active while the payload is built.
    row.finish();
    return payloadOf(type, parseJsonObject(body.toUtf8(), "待同步资料格式无效，原资料已保留"));
}

QJsonObject SyncChangeQueue::preferencesPayload()
{
    // The folder order the user set, as it is stored; folders it does not name show in the order
    // they were made on every device, so making or deleting a folder changes no preferences.
    QJsonObject payload = store.preferences();
    QJsonArray order;
    QSqlQuery stored = store.execute(QString::fromLatin1(folderOrderQuery));
    if (stored.next()) {
        // Text that is not a JSON array yields an empty array here, so a damaged order counts as
        // none set.
        const QJsonDocument document = QJsonDocument::fromJson(stored.value(0).toString().toUtf8());
        for (const QJsonValue& id : document.array()) {
            // Entries that are not strings are skipped and the rest keep their order: ["a",5,"b"]
            // becomes ["a","b"].
            if (id.isString()) {
                order.append(id);
            }
        }
    }
    // Set even when empty, replacing any folderOrder already among the preferences.
    payload.insert(QStringLiteral("folderOrder"), order);
    return payload;
}
