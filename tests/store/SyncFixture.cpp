/*
 * Gives the sync tests direct access to the store's metadata table and turns queued uploads into
 * short text lines. put writes a row as text or compact JSON, while text, row and entries read it
 * back. outboxLines runs entries over three key prefixes and formats what it finds with one helper
 * per prefix, so a test can compare a whole outbox with one string list.
 */
#include "SyncFixture.h"

#include "store/SyncChangeQueue.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QSqlQuery>

namespace syncfix {

void bindAll(Store& store)
{
    store.trackSyncChanges(account, generation, false);
    store.trackGroupChanges(account, generation);
    store.trackHistoryChanges(account);
}

namespace {

QString recordLine(const QJsonObject& mutation)
{
    const QString operation = mutation.value("operation").toString();
    QString line = mutation.value("entityType").toString() + ' ' + operation;
    if (operation == "update") {
        line += ' ' + mutation.value("patch").toObject().keys().join(',');
    }
    return line;
}

QString groupLine(const QJsonObject& request)
{
    // Must come before the null check: isNull() is false for an absent member, so a request
    // without "group" would otherwise be printed as a nameless group of 0 cases.
    if (request.contains("targetId")) {
        return "review-item " + request.value("kind").toString();
    }
    const QJsonValue group = request.value("group");
    if (group.isNull()) {
        return "group null";
    }
    return QStringLiteral("group %1 %2")
            .arg(group.toObject().value("name").toString())
            .arg(group.toObject().value("caseIds").toArray().size());
}

QString historyLine(const QJsonObject& action)
{
    QString line = "history " + action.value("operation").toString();
    if (action.contains("fields")) {
        line += ' ' + action.value("fields").toObject().keys().join(',');
    }
    return line;
}

} // namespace

QStringList outboxLines(Store& store)
{
    QStringList lines;
    for (const QJsonObject& entry : entries(store, "sync.outbox.zeduza.")) {
        lines.append(recordLine(entry.value("mutation").toObject()));
    }
    for (const QJsonObject& entry : entries(store, "sync.outbox.groups.")) {
        lines.append(groupLine(entry.value("request").toObject()));
    }
    for (const QJsonObject& entry : entries(store, "sync.outbox.history.")) {
        lines.append(historyLine(entry.value("action").toObject()));
    }
    return lines;
}

QJsonObject row(Store& store, const QString& key)
{
    // A missing row, malformed text and a stored {} look alike here: each gives an empty object.
    return QJsonDocument::fromJson(text(store, key).toUtf8()).object();
}

QString text(Store& store, const QString& key)
{
    QSqlQuery query = store.execute("SELECT value FROM metadata WHERE key=?", {key});
    return query.next() ? query.value(0).toString() : QString();
}

void put(Store& store, const QString& key, const QJsonObject& value)
{
    put(store, key, QString::fromUtf8(QJsonDocument(value).toJson(QJsonDocument::Compact)));
}

void put(Store& store, const QString& key, const QString& value)
{
    store.execute("INSERT INTO metadata VALUES(?,?) ON CONFLICT(key) DO UPDATE SET value=excluded.value", {key, value});
}

QList<QJsonObject> entries(Store& store, const QString& prefix)
{
    QList<QJsonObject> result;
    // Outbox keys end in a zero-padded sequence, so text order equals numeric order: ...0002 sorts
    // before ...0010.
    QSqlQuery query = store.execute("SELECT value FROM metadata WHERE substr(key,1,?)=? ORDER BY key",
            {prefix.size(), prefix});
    while (query.next()) {
        result.append(QJsonDocument::fromJson(query.value(0).toString().toUtf8()).object());
    }
    return result;
}

void clearOutboxes(Store& store)
{
    // Counters, versions, baselines and reviews stay, so the next entry continues the numbering.
    store.execute("DELETE FROM metadata WHERE key LIKE 'sync.outbox.%'");
}

} // namespace syncfix
