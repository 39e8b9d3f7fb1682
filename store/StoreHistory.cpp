#include "store/Store.h"

#include "engine/SnapshotCodec.h"
#include "store/StoredJson.h"
#include "store/WorkspaceIds.h"
#include "store/SyncHistory.h"

namespace {

const QString kSnapshot = QStringLiteral("snapshot");

} // namespace

QString Store::appendHistory(QJsonObject entry)
{
    const QString id = newId();
    entry.insert(kSnapshot, engine::compactSnapshot(entry.value(kSnapshot).toObject()));
    transact([&] {
        execute(QStringLiteral("INSERT INTO history(id,created_at,payload) VALUES(?,?,?)"),
                {id, utcNowText(), storedJsonText(entry)});
        if (historyTracker) {
            historyTracker->enqueueCreate(id);
        }
        execute(QStringLiteral("DELETE FROM history WHERE id IN (SELECT id FROM history "
                               "ORDER BY created_at DESC,id DESC LIMIT -1 OFFSET 100)"));
        if (historyTracker) {
            historyTracker->prune();
        }
    }, false);
    emit historyChanged();
    return id;
}

void Store::clearHistory()
{
    transact([&] {
        execute(QStringLiteral("DELETE FROM history"));
        if (historyTracker) {
            historyTracker->enqueueClear();
        }
    }, false);
    emit historyChanged();
}

void Store::removeHistory(const QString& historyId)
{
    transact([&] {
        execute(QStringLiteral("DELETE FROM history WHERE id=?"), {historyId});
        if (historyTracker) {
            historyTracker->enqueueDelete(historyId);
        }
    }, false);
    emit historyChanged();
}

QJsonArray Store::history()
{
    QJsonArray result;
    QSqlQuery rows = execute(QStringLiteral(
            "SELECT h.id,h.created_at,h.record,h.payload,r.folder FROM history h LEFT JOIN records r "
            "ON r.id=h.record ORDER BY h.created_at DESC,h.id DESC LIMIT 100"));
    while (rows.next()) {
        QJsonObject entry = parseStoredObject(rows.value(3).toString());
        entry.insert(kSnapshot, engine::expandSnapshot(entry.value(kSnapshot).toObject()));
        entry.insert(QStringLiteral("historyId"), rows.value(0).toString());
        entry.insert(QStringLiteral("historyTime"), rows.value(1).toString());
        entry.insert(QStringLiteral("caseId"), rows.value(2).toString());
        entry.insert(QStringLiteral("caseFolder"), rows.value(4).toString());
        result.append(entry);
    }
    return result;
}

void Store::removeDraft(const QString& draftId)
{
    transact([&] { execute(QStringLiteral("DELETE FROM drafts WHERE id=?"), {draftId}); }, false);
    notifyChanged(QString());
}
