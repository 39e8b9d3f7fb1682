/*
 * Builds server-style JSON for folders, cases and notes, hands it to the record adapter inside
 * store transactions, and reads the tables back as text or JSON to compare. Payloads are wrapped
 * by entity() and then go to pull() or seed(), which write through the same adapter. pull() runs a
 * whole round with a context and a page, while seed() applies entities one by one with capture
 * off.
 */
#include "RecordLab.h"

#include "StoreFixtures.h"

#include <QJsonDocument>
#include <QSqlQuery>
#include <QSqlRecord>

namespace recordlab {

QString uuid(int n)
{
    // Pads n to twelve decimal digits, so uuid(10) ends in 000000000010 and the whole keeps the
    // shape of a version 4 UUID.
    return QStringLiteral("00000000-0000-4000-8000-%1").arg(n, 12, 10, QLatin1Char('0'));
}

QJsonObject folderPayload(const QString& name)
{
    return QJsonObject{{"name", name}, {"normalizedName", name.toLower()}, {"sortMode", "time_desc"},
            {"includeInStatistics", true}, {"createdAtUtc", kTime}, {"updatedAtUtc", kTime}};
}

QJsonObject casePayload(const QString& folderId, const QString& judgment)
{
    // Computed on the first call only; later calls copy the same stored payload, so cases differ
    // just in folder and judgment.
    static const QJsonObject made = [] {
        Workspace scratch;
        scratch.store().trackSyncChanges(account, generation, false);
        const QString folder = scratch.store().addFolder(QStringLiteral("源"));
        const QString id = scratch.store().addRecord(fixtures::newRecord(folder, QStringLiteral("问出行")), {}, {}, false, {});
        return SyncChangeQueue::payloadOf("case", scratch.store().storedRecord(id));
    }();
    QJsonObject payload = made;
    payload.insert("folderId", folderId);
    // A null judgment leaves the field as the stored record had it; an empty but non-null string
    // is written.
    if (!judgment.isNull()) {
        payload.insert("judgment", judgment);
    }
    return payload;
}

QJsonObject notePayload(const QString& caseId, const QString& content)
{
    return QJsonObject{{"caseId", caseId}, {"content", content}, {"createdAtUtc", kTime}, {"updatedAtUtc", kTime},
            {"orderKey", 1777622400000.0}};
}

QJsonObject entity(const QString& type, const QString& id, qint64 version, const QJsonObject& payload, bool deleted)
{
    return QJsonObject{{"entityType", type}, {"entityId", id}, {"serverVersion", version},
            {"fieldVersions", QJsonObject{}}, {"payload", deleted ? QJsonObject{} : payload}, {"deleted", deleted}};
}

// Members are initialised in the order the class declares them: w, then bound, taken from its
// store, then made, which needs both. Keep that order in the class.
Lab::Lab() : bound(&w.store().trackSyncChanges(account, generation, false)),
    made(std::make_unique<session::SyncRecordAdapter>(w.store(), *bound))
{
}

Lab::Lab(const QString& dir) : w(dir, QStringLiteral("zeduza")),
    bound(&w.store().trackSyncChanges(account, generation, false)),
    made(std::make_unique<session::SyncRecordAdapter>(w.store(), *bound))
{
}

QJsonObject Lab::context(qint64 through, bool full, qint64 minimum, qint64 previous) const
{
    return QJsonObject{{"pageCount", 1}, {"full", full}, {"through", through}, {"previousCursor", previous},
            {"session", QJsonObject{{"generation", generation}, {"replacementToken", token},
                                {"minimumCursor", minimum}, {"serverTime", kTime}}}};
}

qint64 Lab::pull(const QJsonArray& entities, qint64 through, bool full, qint64 minimum)
{
    return pull(context(through, full, minimum), entities);
}

qint64 Lab::pull(const QJsonObject& context, const QJsonArray& entities)
{
    QJsonArray page;
    for (const QJsonValue& e : entities) {
        page.append(QJsonObject{{"entity", e}});
    }
    qint64 cursor = -1;
    // The reader returns this page for whatever index is asked, which fits the pageCount of 1 in
    // context().
    store().transact([&] {
        cursor = made->applyPages(store().connection(), context, [page](int) { return page; });
    }, false);
    return cursor;
}

void Lab::seed(const QJsonArray& entities)
{
    store().transact([&] {
        bound->withoutCapture([&] {
            for (const QJsonValue& e : entities) {
                made->applyEntity(e.toObject(), kTime, false);
            }
        });
    }, false);
}

QJsonObject Lab::meta(const QString& key)
{
    QSqlQuery query = store().execute("SELECT value FROM metadata WHERE key=?", {key});
    // A missing key and a value that is not a JSON object both give an empty object.
    return query.next() ? QJsonDocument::fromJson(query.value(0).toString().toUtf8()).object() : QJsonObject();
}

QString Lab::value(const QString& sql, const QString& bound)
{
    // Only a null bound runs the statement without a parameter; an empty string is still bound.
    QSqlQuery query = bound.isNull() ? store().execute(sql) : store().execute(sql, {bound});
    return query.next() ? query.value(0).toString() : QString();
}

QStringList Lab::rowsOf(const QStringList& queries)
{
    QStringList rows;
    for (const QString& sql : queries) {
        QSqlQuery query = store().execute(sql);
        while (query.next()) {
            QStringList fields;
            for (int i = 0; i < query.record().count(); ++i) {
                // NULL turns into empty text, so a row of a, NULL, b reads a||b.
                fields.append(query.value(i).toString());
            }
            rows.append(fields.join('|'));
        }
    }
    return rows;
}

QJsonArray Lab::outbox(const QString& module)
{
    QJsonArray found;
    // The dot before the wildcard keeps out longer module names: zeduza does not match the keys of
    // zeduza-groups.
    QSqlQuery query = store().execute("SELECT key,value FROM metadata WHERE key LIKE ? ORDER BY key",
            {"sync.outbox." + module + ".%"});
    while (query.next()) {
        QJsonObject entry = QJsonDocument::fromJson(query.value(1).toString().toUtf8()).object();
        entry.insert("key", query.value(0).toString());
        found.append(entry);
    }
    return found;
}

} // namespace recordlab
