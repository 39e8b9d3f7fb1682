#include "store/SyncChangeQueue.h"

#include "store/SyncMetadata.h"
#include "store/SyncServerRecord.h"

#include "store/Store.h"
#include "store/StoredJson.h"
#include "store/WorkspaceIds.h"

#include <QJsonDocument>
#include <QSet>
#include <QSqlQuery>
#include <QStringList>

#include <algorithm>
#include <limits>
#include <map>
#include <stdexcept>
#include <vector>

namespace {

const char* const kUnreadable = "待同步资料格式无效，原资料已保留";
constexpr qsizetype kBatchBytes = SyncChangeQueue::requestBytes;
constexpr qsizetype kOverhead = SyncChangeQueue::mutationOverhead;

QString entityKey(const QJsonObject& mutation)
{
    return mutation.value(QStringLiteral("entityType")).toString() + QLatin1Char(':')
            + mutation.value(QStringLiteral("entityId")).toString();
}

qsizetype compactSize(const QJsonObject& object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact).size();
}

// The entities a change needs on the server before it can be applied.
QStringList dependenciesOf(const QJsonObject& mutation)
{
    const QString type = mutation.value(QStringLiteral("entityType")).toString();
    const QJsonObject patch = mutation.value(QStringLiteral("patch")).toObject();
    QStringList needed;
    if (type == QStringLiteral("case") && patch.value(QStringLiteral("folderId")).isString()) {
        needed.append(QStringLiteral("folder:") + patch.value(QStringLiteral("folderId")).toString());
    } else if (type == QStringLiteral("note") && patch.value(QStringLiteral("caseId")).isString()) {
        needed.append(QStringLiteral("case:") + patch.value(QStringLiteral("caseId")).toString());
    } else if (type == QStringLiteral("preferences")) {
        for (const QJsonValue& folder : patch.value(QStringLiteral("folderOrder")).toArray()) {
            if (folder.isString()) {
                needed.append(QStringLiteral("folder:") + folder.toString());
            }
        }
    }
    return needed;
}

bool isDelete(const QJsonObject& mutation)
{
    return mutation.value(QStringLiteral("operation")) == QJsonValue(QStringLiteral("delete"));
}

} // namespace

int syncMutationRank(const QJsonObject& entry, const SyncRankContext& context)
{
    const QJsonObject mutation = entry.value(QStringLiteral("mutation")).toObject();
    const QString type = mutation.value(QStringLiteral("entityType")).toString();
    if (context.deletesFirst && isDelete(mutation) && context.queue
            && context.queue->knowsEntity(type, mutation.value(QStringLiteral("entityId")).toString())) {
        return -2;
    }
    if (!context.namedMutationId.isEmpty()
            && mutation.value(QStringLiteral("mutationId")) == QJsonValue(context.namedMutationId)) {
        return -1;
    }
    static const QStringList deleteOrder = {QStringLiteral("note"), QStringLiteral("case"), QStringLiteral("folder"),
            QStringLiteral("preferences")};
    static const QStringList changeOrder = {QStringLiteral("folder"), QStringLiteral("case"), QStringLiteral("note"),
            QStringLiteral("preferences")};
    const qsizetype position = (isDelete(mutation) ? deleteOrder : changeOrder).indexOf(type);
    if (position < 0) {
        throw std::runtime_error("同步资料类型无效");
    }
    return int(position);
}

QJsonArray SyncChangeQueue::nextBatch(int limit, bool deletesFirst, const QString& namedMutationId)
{
    if (limit < 1 || limit > 100) {
        throw std::invalid_argument("同步批次大小无效");
    }
    setAside.clear();
    const QString owned = ownedGeneration();
    struct Candidate {
        QJsonObject mutation;
        qint64 sequence;
        int rank;
    };
    std::vector<Candidate> candidates;
    QSet<QString> pendingCreates;
    QStringList values;
    QSqlQuery rows = store.execute(QStringLiteral(
            "SELECT value FROM (SELECT value,ROW_NUMBER() OVER (PARTITION BY json_extract(value,'$.mutation.entityType'),"
            "json_extract(value,'$.mutation.entityId') ORDER BY key) AS ordinal FROM metadata WHERE key LIKE "
            "'sync.outbox.zeduza.%') WHERE ordinal=1"));
    while (rows.next()) {
        values.append(rows.value(0).toString());
    }
    rows.finish();
    const SyncRankContext context{deletesFirst, this, namedMutationId};
    for (const QString& value : values) {
        const QJsonObject entry = parseJsonObject(value.toUtf8(), kUnreadable);
        const QJsonObject mutation = entry.value(QStringLiteral("mutation")).toObject();
        if (entry.value(QStringLiteral("generation")) != QJsonValue(owned)
                || entry.value(QStringLiteral("unsent")) != QJsonValue(true) || mutation.isEmpty()) {
            throw std::runtime_error("上次同步结果尚未确认，待同步资料已保留");
        }
        if (mutation.value(QStringLiteral("operation")) == QJsonValue(QStringLiteral("create"))) {
            pendingCreates.insert(entityKey(mutation));
        }
        candidates.push_back({mutation, entry.value(QStringLiteral("sequence")).toInteger(),
                syncMutationRank(entry, context)});
    }
    // A folder's deletion waits for the waiting moves of cases: one of them may take a case out of
    // that folder, and the deletion sent first would meet the case still there, asking the user
    // about a change of this device's own. Not only the moves made before it: a rebuild after a
    // damaged row queues a move it finds after the deletions that waited already.
    if (!deletesFirst) {
        // (One too large for any request is left out below and never goes: it holds nothing.)
        const bool moveWaits = std::any_of(candidates.begin(), candidates.end(), [](const Candidate& candidate) {
            return !isDelete(candidate.mutation)
                    && candidate.mutation.value(QStringLiteral("entityType")) == QJsonValue(QStringLiteral("case"))
                    && candidate.mutation.value(QStringLiteral("patch")).toObject().contains(QStringLiteral("folderId"))
                    && compactSize(candidate.mutation) + kOverhead <= kBatchBytes;
        });
        std::erase_if(candidates, [&](const Candidate& candidate) {
            return moveWaits && isDelete(candidate.mutation)
                    && candidate.mutation.value(QStringLiteral("entityType")) == QJsonValue(QStringLiteral("folder"));
        });
    }
    std::sort(candidates.begin(), candidates.end(), [](const Candidate& left, const Candidate& right) {
        return left.rank != right.rank ? left.rank < right.rank : left.sequence < right.sequence;
    });
    QJsonArray batch;
    if (candidates.empty()) {
        return batch;
    }
    const bool deleteBatch = isDelete(candidates.front().mutation);
    QSet<QString> knownDeletes;
    if (deleteBatch) {
        for (const Candidate& candidate : candidates) {
            if (isDelete(candidate.mutation)
                    && knowsEntity(candidate.mutation.value(QStringLiteral("entityType")).toString(),
                            candidate.mutation.value(QStringLiteral("entityId")).toString())) {
                knownDeletes.insert(candidate.mutation.value(QStringLiteral("mutationId")).toString());
            }
        }
    }
    QSet<QString> createdHere;
    qsizetype budget = 128;
    for (const Candidate& candidate : candidates) {
        const QJsonObject& mutation = candidate.mutation;
        if (isDelete(mutation) != deleteBatch) {
            continue;
        }
        if (deleteBatch && !knownDeletes.isEmpty()
                && !knownDeletes.contains(mutation.value(QStringLiteral("mutationId")).toString())) {
            continue;
        }
        if (!deleteBatch) {
            const QStringList needed = dependenciesOf(mutation);
            const bool waiting = std::any_of(needed.begin(), needed.end(), [&](const QString& key) {
                return pendingCreates.contains(key) && !createdHere.contains(key);
            });
            if (waiting) {
                continue;
            }
        }
        const qsizetype size = compactSize(mutation);
        if (size + kOverhead > kBatchBytes) {
            // Larger than any request: folded with the entity's later changes when they make it
            // fit, else left out and named, and the others go on.
            if (settleOversized(mutation)) {
                return nextBatch(limit, deletesFirst, namedMutationId);
            }
            setAside.append(oversizedName(mutation));
            continue;
        }
        if (!batch.isEmpty() && budget + size + kOverhead > kBatchBytes) {
            break;
        }
        batch.append(mutation);
        if (mutation.value(QStringLiteral("operation")) == QJsonValue(QStringLiteral("create"))) {
            createdHere.insert(entityKey(mutation));
        }
        if (batch.size() >= limit || (deleteBatch && knownDeletes.isEmpty())) {
            break;
        }
        budget += size + kOverhead;
    }
    return batch;
}

void SyncChangeQueue::rebasePreferences()
{
    if (syncrecord::read(store, QStringLiteral("preferences"), QStringLiteral("preferences")).serverVersion() > 0) {
        return;
    }
    QSqlQuery row = store.execute(QStringLiteral(
            "SELECT key,value FROM metadata WHERE key LIKE 'sync.outbox.zeduza.%' AND "
            "json_extract(value,'$.mutation.entityType')='preferences' ORDER BY key LIMIT 1"));
    if (!row.next()) {
        return;
    }
    const QString key = row.value(0).toString();
    QJsonObject entry = parseJsonObject(row.value(1).toString().toUtf8(), kUnreadable);
    row.finish();
    QJsonObject mutation = entry.value(QStringLiteral("mutation")).toObject();
    if (entry.value(QStringLiteral("unsent")) != QJsonValue(true)
            || entry.value(QStringLiteral("generation")) != QJsonValue(ownedGeneration())
            || mutation.value(QStringLiteral("operation")) != QJsonValue(QStringLiteral("update"))
            || mutation.value(QStringLiteral("baseServerVersion")).toInteger(0) != 0) {
        return;
    }
    QJsonObject patch = preferencesPayload();
    const QJsonObject old = mutation.value(QStringLiteral("patch")).toObject();
    for (auto it = old.begin(); it != old.end(); ++it) {
        patch.insert(it.key(), it.value());
    }
    mutation.insert(QStringLiteral("patch"), patch);
    mutation.insert(QStringLiteral("operation"), QStringLiteral("create"));
    mutation.insert(QStringLiteral("mutationId"), newId());
    entry.insert(QStringLiteral("mutation"), mutation);
    store.execute(QStringLiteral("UPDATE metadata SET value=? WHERE key=?"), {storedJsonText(entry), key});
}

QString SyncChangeQueue::foldChain(bool apply)
{
    std::map<QString, QList<std::pair<QString, QJsonObject>>> chains;
    QSqlQuery rows = store.execute(QStringLiteral(
            "SELECT key,value FROM metadata WHERE key LIKE 'sync.outbox.zeduza.%' AND "
            "json_extract(value,'$.mutation.entityType')<>'preferences' ORDER BY key"));
    while (rows.next()) {
        const QJsonObject entry = parseJsonObject(rows.value(1).toString().toUtf8(), "待同步资料无法读取，原资料已保留");
        chains[entityKey(entry.value(QStringLiteral("mutation")).toObject())].append({rows.value(0).toString(), entry});
    }
    rows.finish();
    const QString owned = ownedGeneration();
    for (const auto& [entity, chain] : chains) {
        if (chain.size() < 2 || chain.last().second.value(QStringLiteral("unsent")) != QJsonValue(true)) {
            continue;
        }
        const QJsonObject first = chain.first().second.value(QStringLiteral("mutation")).toObject();
        const QJsonValue firstOperation = first.value(QStringLiteral("operation"));
        if (firstOperation != QJsonValue(QStringLiteral("create")) && firstOperation != QJsonValue(QStringLiteral("update"))) {
            continue;
        }
        bool foldable = true;
        QJsonObject merged;
        qsizetype longest = 0;
        for (qsizetype i = 0; i < chain.size() && foldable; ++i) {
            const QJsonObject& entry = chain[i].second;
            const QJsonObject mutation = entry.value(QStringLiteral("mutation")).toObject();
            foldable = entry.value(QStringLiteral("generation")) == QJsonValue(owned)
                    && (!apply || entry.value(QStringLiteral("unsent")) == QJsonValue(true))
                    && (i == 0 || mutation.value(QStringLiteral("operation")) == QJsonValue(QStringLiteral("update")));
            const QJsonObject patch = mutation.value(QStringLiteral("patch")).toObject();
            for (auto it = patch.begin(); it != patch.end(); ++it) {
                merged.insert(it.key(), it.value());
            }
            if (i + 1 < chain.size()) {
                longest = std::max(longest, compactSize(merged));
            }
        }
        if (!foldable || compactSize(merged) >= longest) {
            continue;
        }
        const auto& [lastKey, lastEntry] = chain.last();
        QJsonObject mutation = lastEntry.value(QStringLiteral("mutation")).toObject();
        if (apply) {
            mutation.insert(QStringLiteral("patch"), merged);
            mutation.insert(QStringLiteral("operation"), firstOperation);
            mutation.insert(QStringLiteral("baseServerVersion"), first.value(QStringLiteral("baseServerVersion")));
            QJsonObject entry = lastEntry;
            entry.insert(QStringLiteral("mutation"), mutation);
            store.execute(QStringLiteral("UPDATE metadata SET value=? WHERE key=?"), {storedJsonText(entry), lastKey});
            for (qsizetype i = 0; i + 1 < chain.size(); ++i) {
                store.execute(QStringLiteral("DELETE FROM metadata WHERE key=?"), {chain[i].first});
            }
        }
        return mutation.value(QStringLiteral("mutationId")).toString();
    }
    return {};
}

QString SyncChangeQueue::compact()
{
    store.execute(QStringLiteral(
            "DELETE FROM metadata AS earlier WHERE earlier.key LIKE 'sync.outbox.zeduza.%' AND "
            "json_extract(earlier.value,'$.unsent')=1 AND json_extract(earlier.value,'$.mutation.operation')='update' AND "
            "EXISTS(SELECT 1 FROM metadata later JOIN metadata s ON s.key='sync.entity.zeduza.'||"
            "json_extract(later.value,'$.mutation.entityType')||'.'||json_extract(later.value,'$.mutation.entityId') "
            "WHERE later.key LIKE 'sync.outbox.zeduza.%' AND later.key>earlier.key AND "
            "json_extract(later.value,'$.mutation.operation')='delete' AND "
            "json_extract(later.value,'$.generation')=json_extract(earlier.value,'$.generation') AND "
            "json_extract(later.value,'$.mutation.entityType')=json_extract(earlier.value,'$.mutation.entityType') AND "
            "json_extract(later.value,'$.mutation.entityId')=json_extract(earlier.value,'$.mutation.entityId') AND "
            "NOT EXISTS(SELECT 1 FROM metadata uncertain WHERE uncertain.key LIKE 'sync.outbox.zeduza.%' AND "
            "json_extract(uncertain.value,'$.mutation.entityType')=json_extract(later.value,'$.mutation.entityType') AND "
            "json_extract(uncertain.value,'$.mutation.entityId')=json_extract(later.value,'$.mutation.entityId') AND "
            "(uncertain.key>later.key OR json_extract(uncertain.value,'$.unsent')<>1)))"));
    return foldChain(true);
}

bool SyncChangeQueue::hasStaleDeletes()
{
    const bool stale = store.execute(QStringLiteral(
            "SELECT 1 FROM metadata q JOIN metadata s ON s.key='sync.entity.zeduza.'||"
            "json_extract(q.value,'$.mutation.entityType')||'.'||json_extract(q.value,'$.mutation.entityId') "
            "WHERE q.key LIKE 'sync.outbox.zeduza.%' AND json_extract(q.value,'$.unsent')=1 AND "
            "json_extract(q.value,'$.mutation.operation')='delete' AND NOT EXISTS(SELECT 1 FROM metadata later WHERE "
            "later.key LIKE 'sync.outbox.zeduza.%' AND later.key>q.key AND "
            "json_extract(later.value,'$.mutation.entityType')=json_extract(q.value,'$.mutation.entityType') AND "
            "json_extract(later.value,'$.mutation.entityId')=json_extract(q.value,'$.mutation.entityId')) LIMIT 1")).next();
    return stale || !foldChain(false).isEmpty();
}
