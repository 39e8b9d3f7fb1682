#include "store/SyncChangeQueue.h"

#include "store/SyncMetadata.h"
#include "store/SyncOutboxIndex.h"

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
#include <optional>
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

} // namespace

int syncMutationRank(const SyncRankEntry& entry, const SyncRankContext& context)
{
    const bool deletion = entry.operation == QStringLiteral("delete");
    if (context.deletesFirst && deletion && context.queue && context.queue->knowsEntity(entry.type, entry.id)) {
        return -2;
    }
    if (!context.namedMutationId.isEmpty() && entry.mutationId == context.namedMutationId) {
        return -1;
    }
    static const QStringList deleteOrder = {QStringLiteral("note"), QStringLiteral("case"), QStringLiteral("folder"),
            QStringLiteral("preferences")};
    static const QStringList changeOrder = {QStringLiteral("folder"), QStringLiteral("case"), QStringLiteral("note"),
            QStringLiteral("preferences")};
    const qsizetype position = (deletion ? deleteOrder : changeOrder).indexOf(entry.type);
    if (position < 0) {
        throw std::runtime_error("同步资料类型无效");
    }
    return int(position);
}

namespace {

// A change that may go next: its entity's first waiting entry, as the outbox's entity index holds
// it; the entry itself is read only for the changes a batch looks at.
struct Candidate {
    SyncRankEntry entry;
    QString key;
    qint64 sequence = 0;
    std::optional<QString> folderId;  // of a case's patch, when a text
    std::optional<QString> caseId;    // of a note's patch, when a text
    bool movesCase = false;  // the patch names a folder
    int rank = 0;
    std::optional<QJsonObject> mutation;
};

bool isDeletion(const Candidate& candidate)
{
    return candidate.entry.operation == QStringLiteral("delete");
}

// The first waiting entry of each entity, in the order of their keys within it.
std::vector<Candidate> firstEntries(Store& store, const QString& owned)
{
    const QString sql = QStringLiteral("SELECT %1,%2,key,%3,%4,%5,%6,%7,%8,%9,%10,%11 FROM metadata INDEXED BY %12 "
                                       "WHERE %13 ORDER BY %1,%2,key")
                                .arg(tracking::outboxField("$.mutation.entityType"),
                                        tracking::outboxField("$.mutation.entityId"),
                                        tracking::outboxField("$.mutation.operation"),
                                        tracking::outboxField("$.mutation.mutationId"),
                                        tracking::outboxField("$.generation"), tracking::outboxFieldType("$.unsent"),
                                        tracking::outboxField("$.sequence"),
                                        tracking::outboxTextField("$.mutation.patch.folderId"),
                                        tracking::outboxTextField("$.mutation.patch.caseId"), tracking::outboxValid(),
                                        tracking::outboxFieldType("$.mutation.patch.folderId"))
                                .arg(QLatin1String(tracking::outboxEntityIndex), tracking::outboxRange());
    std::vector<Candidate> candidates;
    QSqlQuery rows = store.execute(sql);
    QVariant lastType;
    QVariant lastId;
    bool first = true;
    while (rows.next()) {
        if (rows.value(10).toInt() != 1) {
            // A row that is not JSON (a tool wrote into it): set aside like every damaged row.
            throw tracking::DamagedSyncRow(kUnreadable);
        }
        const QVariant type = rows.value(0);
        const QVariant id = rows.value(1);
        if (!first && type == lastType && id == lastId) {
            continue;
        }
        first = false;
        lastType = type;
        lastId = id;
        // Columns: type, id, key, operation, mutation id, generation, unsent, sequence, folder,
        // case, whether JSON, the folder's JSON type.
        if (type.isNull() || id.isNull() || rows.value(6).toString() != QStringLiteral("true")
                || rows.value(5).isNull() || rows.value(5).toString() != owned) {
            throw std::runtime_error("上次同步结果尚未确认，待同步资料已保留");
        }
        Candidate candidate;
        candidate.entry = {type.toString(), id.toString(), rows.value(3).toString(), rows.value(4).toString()};
        candidate.key = rows.value(2).toString();
        candidate.sequence = rows.value(7).toLongLong();
        candidate.folderId = rows.value(8).isNull() ? std::optional<QString>() : rows.value(8).toString();
        candidate.caseId = rows.value(9).isNull() ? std::optional<QString>() : rows.value(9).toString();
        candidate.movesCase = !rows.value(11).isNull();
        candidates.push_back(std::move(candidate));
    }
    return candidates;
}

// The candidate's whole change, read once.
const QJsonObject& mutationOf(Store& store, Candidate& candidate)
{
    if (!candidate.mutation) {
        QSqlQuery row = store.execute(QStringLiteral("SELECT value FROM metadata WHERE key=?"), {candidate.key});
        if (!row.next()) {
            throw std::runtime_error("上次同步结果尚未确认，待同步资料已保留");
        }
        candidate.mutation = parseJsonObject(row.value(0).toString().toUtf8(), kUnreadable)
                                     .value(QStringLiteral("mutation"))
                                     .toObject();
    }
    return *candidate.mutation;
}

} // namespace

QJsonArray SyncChangeQueue::nextBatch(int limit, bool deletesFirst, const QString& namedMutationId)
{
    if (limit < 1 || limit > 100) {
        throw std::invalid_argument("同步批次大小无效");
    }
    setAside.clear();
    const QString owned = ownedGeneration();
    std::vector<Candidate> candidates = firstEntries(store, owned);
    QSet<QString> pendingCreates;
    const SyncRankContext context{deletesFirst, this, namedMutationId};
    for (Candidate& candidate : candidates) {
        if (candidate.entry.operation == QStringLiteral("create")) {
            pendingCreates.insert(candidate.entry.type + QLatin1Char(':') + candidate.entry.id);
        }
        candidate.rank = syncMutationRank(candidate.entry, context);
    }
    // A folder's deletion waits for the waiting moves of cases: one of them may take a case out of
    // that folder, and the deletion sent first would meet the case still there, asking the user
    // about a change of this device's own. Not only the moves made before it: a rebuild after a
    // damaged row queues a move it finds after the deletions that waited already.
    if (!deletesFirst) {
        // (One too large for any request is left out below and never goes: it holds nothing.)
        const bool moveWaits = std::any_of(candidates.begin(), candidates.end(), [&](Candidate& candidate) {
            return !isDeletion(candidate) && candidate.entry.type == QStringLiteral("case") && candidate.movesCase
                    && compactSize(mutationOf(store, candidate)) + kOverhead <= kBatchBytes;
        });
        std::erase_if(candidates, [&](const Candidate& candidate) {
            return moveWaits && isDeletion(candidate) && candidate.entry.type == QStringLiteral("folder");
        });
    }
    std::sort(candidates.begin(), candidates.end(), [](const Candidate& left, const Candidate& right) {
        return left.rank != right.rank ? left.rank < right.rank : left.sequence < right.sequence;
    });
    QJsonArray batch;
    if (candidates.empty()) {
        return batch;
    }
    const bool deleteBatch = isDeletion(candidates.front());
    QSet<QString> knownDeletes;
    if (deleteBatch) {
        for (const Candidate& candidate : candidates) {
            if (isDeletion(candidate) && knowsEntity(candidate.entry.type, candidate.entry.id)) {
                knownDeletes.insert(candidate.entry.mutationId);
            }
        }
    }
    QSet<QString> createdHere;
    qsizetype budget = 128;
    for (Candidate& candidate : candidates) {
        if (isDeletion(candidate) != deleteBatch) {
            continue;
        }
        if (deleteBatch && !knownDeletes.isEmpty() && !knownDeletes.contains(candidate.entry.mutationId)) {
            continue;
        }
        if (!deleteBatch) {
            QStringList needed;
            if (candidate.entry.type == QStringLiteral("case") && candidate.folderId) {
                needed.append(QStringLiteral("folder:") + *candidate.folderId);
            } else if (candidate.entry.type == QStringLiteral("note") && candidate.caseId) {
                needed.append(QStringLiteral("case:") + *candidate.caseId);
            } else if (candidate.entry.type == QStringLiteral("preferences")) {
                needed = dependenciesOf(mutationOf(store, candidate));
            }
            const bool waiting = std::any_of(needed.begin(), needed.end(), [&](const QString& key) {
                return pendingCreates.contains(key) && !createdHere.contains(key);
            });
            if (waiting) {
                continue;
            }
        }
        const QJsonObject& mutation = mutationOf(store, candidate);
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
        if (candidate.entry.operation == QStringLiteral("create")) {
            createdHere.insert(candidate.entry.type + QLatin1Char(':') + candidate.entry.id);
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
    if (const auto row = tracking::metadataText(store, QStringLiteral("sync.entity.zeduza.preferences.preferences"))) {
        if (parseJsonObject((*row).toUtf8(), kUnreadable).value(QStringLiteral("serverVersion")).toInteger(0) > 0) {
            return;
        }
    }
    QSqlQuery row = store.execute(QStringLiteral("SELECT key,value FROM metadata WHERE %1 AND %2='preferences' ORDER BY key "
                                                 "LIMIT 1")
                                          .arg(tracking::outboxRange(), tracking::outboxField("$.mutation.entityType")));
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
