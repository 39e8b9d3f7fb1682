#include "store/Store.h"

#include "engine/SnapshotCodec.h"
#include "store/BoundedRead.h"
#include "store/SnapshotCheck.h"
#include "store/StoredJson.h"
#include "store/TextRules.h"
#include "store/WorkspaceIds.h"
#include "store/SyncHistory.h"

#include <QJsonDocument>

#include <optional>
#include <stdexcept>

namespace {

const QString kSnapshot = QStringLiteral("snapshot");

// A history row's payload with its chart in full, or, where the payload or its chart cannot be
// read, the mark of an unreadable row: one damaged entry never hides the others, and it can be
// deleted by its id.
QJsonObject readableHistoryEntry(const QString& payload)
{
    try {
        QJsonObject entry = parseStoredObject(payload);
        const std::optional<QJsonObject> chart = shownSnapshot(entry.value(kSnapshot).toObject());
        if (chart) {
            entry.insert(kSnapshot, *chart);
            return entry;
        }
    } catch (const std::runtime_error&) {
        // Read as damaged below.
    }
    return QJsonObject{{QStringLiteral("unreadable"), true}};
}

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

// The newest entries, each with its historyId, historyTime, caseId and caseFolder; an entry whose
// payload or chart cannot be read holds only those and "unreadable" (StoredJson.h). Each text is
// read as far as a window shows it (store/BoundedRead.h): an entry is shown, or saved as a case
// through the rules, which refuse any text longer than that.
QJsonArray Store::history()
{
    QJsonArray result;
    const QString needed = store::boundedReadCondition(QStringLiteral("h.payload"));
    QSqlQuery rows = execute(QStringLiteral(
            "SELECT h.id,h.created_at,h.record,CASE WHEN %1 THEN NULL ELSE h.payload END,r.folder,%1,h.rowid "
            "FROM history h LEFT JOIN records r ON r.id=h.record ORDER BY h.created_at DESC,h.id DESC LIMIT 100")
                                     .arg(needed));
    while (rows.next()) {
        const QString payload = rows.value(5).toBool()
                ? QString::fromUtf8(store::readBoundedColumn(database, "history", "payload", rows.value(6).toLongLong(), true))
                : rows.value(3).toString();
        QJsonObject entry = readableHistoryEntry(payload);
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
    // A draft is no part of the library, whose lists are not told: each would read it again
    // (a million folders, as a chart is computed).
    transact([&] { execute(QStringLiteral("DELETE FROM drafts WHERE id=?"), {draftId}); }, false);
}

void Store::updateHistoryText(const QString& historyId, const QJsonObject& fields)
{
    for (auto it = fields.begin(); it != fields.end(); ++it) {
        const bool question = it.key() == QStringLiteral("question");
        if ((!question && it.key() != QStringLiteral("judgment")) || !it.value().isString()) {
            throw std::runtime_error("排盘历史数据暂时无法读取，本机历史已保留");
        }
        if (question) {
            validateQuestion(it.value().toString());
        } else {
            validateJudgment(it.value().toString());
        }
    }
    bool changed = false;
    transact([&] {
        QSqlQuery row = execute(QStringLiteral("SELECT payload FROM history WHERE id=?"), {historyId});
        if (!row.next()) {
            return;
        }
        QJsonObject payload = parseJsonObject(row.value(0).toString().toUtf8(), "排盘历史数据暂时无法读取，本机历史已保留");
        row.finish();
        QJsonObject differing;
        for (auto it = fields.begin(); it != fields.end(); ++it) {
            if (payload.value(it.key()).toString() != it.value().toString()) {
                differing.insert(it.key(), it.value());
            }
        }
        if (differing.isEmpty()) {
            return;
        }
        for (auto it = differing.begin(); it != differing.end(); ++it) {
            payload.insert(it.key(), it.value());
        }
        payload.insert(QStringLiteral("title"), singleLineText(payload.value(QStringLiteral("question")).toString()));
        execute(QStringLiteral("UPDATE history SET payload=? WHERE id=?"), {storedJsonText(payload), historyId});
        if (historyTracker) {
            historyTracker->enqueueUpdate(historyId, differing);
        }
        changed = true;
    }, false);
    if (changed) {
        emit historyChanged();
    }
}
