#include "store/SyncChangeQueue.h"

#include "engine/QtJsonText.h"

#include "store/ParallelWork.h"
#include "store/SyncMetadata.h"
#include "store/SyncOutboxIndex.h"
#include "store/SyncServerRecord.h"

#include "store/Store.h"
#include "store/StoredJson.h"
#include "store/WorkspaceIds.h"

#include <QHash>
#include <QJsonDocument>
#include <QSet>
#include <QSqlQuery>
#include <QStringList>

#include <algorithm>
#include <deque>
#include <exception>
#include <functional>
#include <limits>
#include <map>
#include <optional>
#include <stdexcept>
#include <utility>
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

// The size of the object's compact text as a request carries it.
qsizetype compactSize(const QJsonObject& object)
{
    return engine::compactQtJson(object).size();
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
    const auto& order = deletion ? tracking::deletionOrder : tracking::changeOrder;
    const auto position = std::find_if(order.begin(), order.end(),
            [&](const char* type) { return entry.type == QLatin1String(type); });
    if (position == order.end()) {
        throw std::runtime_error("同步资料类型无效");
    }
    return int(position - order.begin());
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
    QString text;             // the entry's text the change was read from
    QJsonValue generation;    // the entry's generation
    bool unsent = false;      // the entry is not yet sent
    QJsonObject parsed;       // the whole entry, as parsed from text
    std::optional<QByteArray> compact;  // the change's compact text, when read ahead
    std::exception_ptr failure;         // what reading the entry ahead met, thrown at its turn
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

// The candidate's entry text, read by a kept statement (read for every change a batch takes).
QString entryTextOf(Store& store, const Candidate& candidate)
{
    QSqlQuery& row = store.executePrepared(QStringLiteral("SELECT value FROM metadata WHERE key=?"), {candidate.key});
    if (!row.next()) {
        throw std::runtime_error("上次同步结果尚未确认，待同步资料已保留");
    }
    return row.value(0).toString();
}

// The change and the entry's members a batch needs, parsed from the entry's text.
void parseEntry(Candidate& candidate)
{
    candidate.parsed = parseJsonObject(candidate.text.toUtf8(), kUnreadable);
    candidate.mutation = candidate.parsed.value(QStringLiteral("mutation")).toObject();
    candidate.unsent = candidate.parsed.value(QStringLiteral("unsent")) == QJsonValue(true);
    candidate.generation = candidate.parsed.value(QStringLiteral("generation"));
}

// The candidate's whole change, read once.
const QJsonObject& mutationOf(Store& store, Candidate& candidate)
{
    if (candidate.failure) {
        std::rethrow_exception(candidate.failure);
    }
    if (!candidate.mutation) {
        candidate.text = entryTextOf(store, candidate);
        parseEntry(candidate);
    }
    return *candidate.mutation;
}

// Reads the entries of the candidates other than deletions in order, then parses and sizes their
// changes on a few threads (a case's change holds its whole chart): what each meets is kept and
// thrown only when the batch comes to it, as reading it then would.
void readAhead(Store& store, std::deque<Candidate>& candidates)
{
    std::vector<Candidate*> read;
    for (Candidate& candidate : candidates) {
        if (isDeletion(candidate) || candidate.mutation || candidate.failure) {
            continue;
        }
        try {
            candidate.text = entryTextOf(store, candidate);
            read.push_back(&candidate);
        } catch (...) {
            candidate.failure = std::current_exception();
        }
    }
    parallelwork::forEachInParallel(qsizetype(read.size()), [&](qsizetype i) {
        Candidate& candidate = *read[size_t(i)];
        try {
            parseEntry(candidate);
            candidate.compact = engine::compactQtJson(*candidate.mutation);
        } catch (...) {
            candidate.mutation.reset();
            candidate.failure = std::current_exception();
        }
    });
}

bool fitsBatch(const QJsonObject& mutation)
{
    return compactSize(mutation) + kOverhead <= kBatchBytes;
}

// The key and the change of the entity's first waiting entry, from the entity index.
std::optional<std::pair<QString, QString>> firstEntryOf(Store& store, const QString& type, const QString& id)
{
    QSqlQuery& first = store.executePrepared(
            QStringLiteral("SELECT key,%1 FROM metadata INDEXED BY %2 WHERE %3 AND %4=? AND %5=? ORDER BY key LIMIT 1")
                    .arg(tracking::outboxField("$.mutation.operation"), QLatin1String(tracking::outboxEntityIndex),
                            tracking::outboxRange(), tracking::outboxField("$.mutation.entityType"),
                            tracking::outboxField("$.mutation.entityId")),
            {type, id});
    std::optional<std::pair<QString, QString>> entry;
    if (first.next()) {
        entry.emplace(first.value(0).toString(), first.value(1).toString());
    }
    first.finish();
    return entry;
}

// Whether a case's move waits that a batch can take: the first waiting entry of a case, not a
// deletion, whose patch names a folder. (One too large for any request never goes: it holds
// nothing.)
bool caseMoveWaits(Store& store, std::vector<Candidate>& candidates)
{
    return std::any_of(candidates.begin(), candidates.end(), [&](Candidate& candidate) {
        return !isDeletion(candidate) && candidate.entry.type == QStringLiteral("case") && candidate.movesCase
                && fitsBatch(mutationOf(store, candidate));
    });
}

// The same read from the entity index, for a batch that does not read every candidate.
bool caseMoveWaits(Store& store)
{
    QSqlQuery rows = store.execute(QStringLiteral("SELECT key,%1,%2,%3 FROM metadata INDEXED BY %4 WHERE %5 AND %6='case' "
                                                  "ORDER BY %6,%1,key")
                                           .arg(tracking::outboxField("$.mutation.entityId"),
                                                   tracking::outboxField("$.mutation.operation"),
                                                   tracking::outboxFieldType("$.mutation.patch.folderId"),
                                                   QLatin1String(tracking::outboxEntityIndex), tracking::outboxRange(),
                                                   tracking::outboxField("$.mutation.entityType")));
    std::vector<Candidate> candidates;
    QVariant lastId;
    while (rows.next()) {
        if (!candidates.empty() && rows.value(1) == lastId) {
            continue;
        }
        lastId = rows.value(1);
        Candidate candidate;
        candidate.entry = {QStringLiteral("case"), lastId.toString(), rows.value(2).toString(), QString()};
        candidate.key = rows.value(0).toString();
        candidate.movesCase = !rows.value(3).isNull();
        candidates.push_back(std::move(candidate));
    }
    rows.finish();
    return caseMoveWaits(store, candidates);
}

// Refuses, as reading every first entry does, an outbox whose first entries cannot go: the first
// row in the entity index's order that is not JSON (a tool wrote into it), or an entity's first
// entry whose batch still waits for its answer or that another generation made.
void requireSendable(Store& store, const QString& owned)
{
    const auto field = [](const char* path, const char* alias) {
        return tracking::outboxField(path, QLatin1String(alias));
    };
    const QString sql =
            QStringLiteral("SELECT %1 FROM metadata o INDEXED BY %2 WHERE %3 AND (%1 IS NOT 1 OR ((%4 IS NULL OR %5 IS NULL "
                           "OR %6 IS NOT 'true' OR %7 IS NULL OR %7 IS NOT ?) AND NOT EXISTS(SELECT 1 FROM metadata p "
                           "INDEXED BY %2 WHERE %8 AND %9=%4 AND %10=%5 AND p.key<o.key))) ORDER BY %4,%5,o.key LIMIT 1")
                    .arg(tracking::outboxValid(QStringLiteral("o")), QLatin1String(tracking::outboxEntityIndex),
                            tracking::outboxRange(QStringLiteral("o")), field("$.mutation.entityType", "o"),
                            field("$.mutation.entityId", "o"),
                            tracking::outboxFieldType("$.unsent", QStringLiteral("o")), field("$.generation", "o"),
                            tracking::outboxRange(QStringLiteral("p")))
                    .arg(field("$.mutation.entityType", "p"), field("$.mutation.entityId", "p"));
    QSqlQuery stuck = store.execute(sql, {owned});
    if (!stuck.next()) {
        return;
    }
    if (stuck.value(0).toInt() != 1) {
        throw tracking::DamagedSyncRow(kUnreadable);
    }
    throw std::runtime_error("上次同步结果尚未确认，待同步资料已保留");
}

// The first waiting entries of the entities in the order a batch of changes takes them, from the
// batch index: a batch reads them only as far as it goes instead of every waiting change.
class RankedEntries {
public:
    explicit RankedEntries(Store& store)
        : store(store),
          rows(store.execute(QStringLiteral("SELECT key,%1,%2,%3,%4,%5,%6,%7,%8 FROM metadata INDEXED BY %9 WHERE %10 "
                                            "ORDER BY %8,%11,key")
                                     .arg(tracking::outboxField("$.mutation.entityType"),
                                             tracking::outboxField("$.mutation.entityId"),
                                             tracking::outboxField("$.mutation.operation"),
                                             tracking::outboxField("$.mutation.mutationId"),
                                             tracking::outboxTextField("$.mutation.patch.folderId"),
                                             tracking::outboxTextField("$.mutation.patch.caseId"),
                                             tracking::outboxFieldType("$.mutation.patch.folderId"),
                                             tracking::outboxRank(), QLatin1String(tracking::outboxBatchIndex),
                                             tracking::outboxRange(), tracking::outboxField("$.sequence"))))
    {
    }

    std::optional<Candidate> next()
    {
        while (rows.next()) {
            // Columns: key, type, id, operation, mutation id, folder, case, the folder's JSON type, rank.
            Candidate candidate;
            candidate.entry = {rows.value(1).toString(), rows.value(2).toString(), rows.value(3).toString(),
                    rows.value(4).toString()};
            candidate.key = rows.value(0).toString();
            const auto first = firstEntryOf(store, candidate.entry.type, candidate.entry.id);
            if (!first || first->first != candidate.key) {
                continue;
            }
            if (rows.value(8).isNull()) {
                throw std::runtime_error("同步资料类型无效");
            }
            candidate.folderId = rows.value(5).isNull() ? std::optional<QString>() : rows.value(5).toString();
            candidate.caseId = rows.value(6).isNull() ? std::optional<QString>() : rows.value(6).toString();
            candidate.movesCase = !rows.value(7).isNull();
            candidate.rank = rows.value(8).toInt();
            return candidate;
        }
        return std::nullopt;
    }

    void finish() { rows.finish(); }

private:
    Store& store;
    QSqlQuery rows;
};

} // namespace

QJsonArray SyncChangeQueue::nextBatch(int limit, bool deletesFirst, const QString& namedMutationId)
{
    if (limit < 1 || limit > 100) {
        throw std::invalid_argument("同步批次大小无效");
    }
    setAside.clear();
    chosen.clear();
    const QString owned = ownedGeneration();
    // What hangs on an entity whose creation waits goes after it, in the same batch or a later one.
    QHash<QString, bool> creationWaits;
    QSet<QString> createdHere;
    const auto waitsForCreation = [&](const QString& type, const QString& id) {
        const QString key = type + QLatin1Char(':') + id;
        if (createdHere.contains(key)) {
            return false;
        }
        const auto known = creationWaits.constFind(key);
        if (known != creationWaits.cend()) {
            return *known;
        }
        const auto first = firstEntryOf(store, type, id);
        return *creationWaits.insert(key, first && first->second == QStringLiteral("create"));
    };
    // Takes candidates in order into the batch; nullopt when an oversized change was folded and
    // the choice starts again.
    const auto fill = [&](const std::function<std::optional<Candidate>()>& next, bool deleteBatch,
                              const QSet<QString>& knownDeletes) -> std::optional<QJsonArray> {
        QJsonArray batch;
        chosen.clear();
        qsizetype budget = 128;
        // A batch of other changes than deletions reads as many candidates ahead as it has room
        // left for and prepares their changes together; one it then passes by costs a parse.
        std::deque<Candidate> ahead;
        bool exhausted = false;
        const auto take = [&]() -> std::optional<Candidate> {
            if (deleteBatch) {
                return next();
            }
            if (ahead.empty()) {
                for (qsizetype room = limit - batch.size(); room > 0 && !exhausted; --room) {
                    std::optional<Candidate> candidate = next();
                    exhausted = !candidate;
                    if (candidate) {
                        ahead.push_back(std::move(*candidate));
                    }
                }
                readAhead(store, ahead);
            }
            if (ahead.empty()) {
                return std::nullopt;
            }
            std::optional<Candidate> candidate(std::move(ahead.front()));
            ahead.pop_front();
            return candidate;
        };
        for (std::optional<Candidate> current = take(); current; current = take()) {
            Candidate& candidate = *current;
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
                    const qsizetype colon = key.indexOf(QLatin1Char(':'));
                    return waitsForCreation(key.left(colon), key.mid(colon + 1));
                });
                if (waiting) {
                    continue;
                }
            }
            const QJsonObject& mutation = mutationOf(store, candidate);
            const QByteArray compact = candidate.compact ? *candidate.compact : engine::compactQtJson(mutation);
            const qsizetype size = compact.size();
            if (size + kOverhead > kBatchBytes) {
                // Larger than any request: folded with the entity's later changes when they make
                // it fit, else left out and named, and the others go on.
                if (settleOversized(mutation)) {
                    return std::nullopt;
                }
                setAside.append(oversizedName(mutation));
                continue;
            }
            if (!batch.isEmpty() && budget + size + kOverhead > kBatchBytes) {
                break;
            }
            batch.append(mutation);
            // Only a change read here from an entry of this generation not yet sent can be marked
            // sent by that text (see markDispatched).
            const bool unsentHere = candidate.unsent && candidate.generation == QJsonValue(owned);
            chosen.append(unsentHere ? Chosen{mutation, compact, candidate.key, candidate.text, candidate.parsed}
                                     : Chosen{mutation, compact, candidate.key, QString(), QJsonObject()});
            if (candidate.entry.operation == QStringLiteral("create")) {
                createdHere.insert(candidate.entry.type + QLatin1Char(':') + candidate.entry.id);
            }
            if (batch.size() >= limit || (deleteBatch && knownDeletes.isEmpty())) {
                break;
            }
            budget += size + kOverhead;
        }
        return batch;
    };
    // A folder's deletion waits for the waiting moves of cases: one of them may take a case out of
    // that folder, and the deletion sent first would meet the case still there, asking the user
    // about a change of this device's own. Not only the moves made before it: a rebuild after a
    // damaged row queues a move it finds after the deletions that waited already.
    if (!deletesFirst && namedMutationId.isEmpty()) {
        // A batch of other changes than deletions reads the candidates only as far as it goes.
        requireSendable(store, owned);
        RankedEntries ranked(store);
        std::optional<bool> moveWaits;
        const auto next = [&]() -> std::optional<Candidate> {
            std::optional<Candidate> candidate;
            while ((candidate = ranked.next()) && isDeletion(*candidate)
                    && candidate->entry.type == QStringLiteral("folder")
                    && (moveWaits ? *moveWaits : *(moveWaits = caseMoveWaits(store)))) {
            }
            return candidate;
        };
        std::optional<Candidate> first = next();
        if (!first) {
            return {};
        }
        if (!isDeletion(*first)) {
            const std::optional<QJsonArray> batch =
                    fill([&] { return first ? std::exchange(first, std::nullopt) : next(); }, false, {});
            if (batch) {
                return *batch;
            }
            ranked.finish();
            return nextBatch(limit, deletesFirst, namedMutationId);
        }
    }
    std::vector<Candidate> candidates = firstEntries(store, owned);
    const SyncRankContext context{deletesFirst, this, namedMutationId};
    for (Candidate& candidate : candidates) {
        candidate.rank = syncMutationRank(candidate.entry, context);
    }
    if (!deletesFirst && caseMoveWaits(store, candidates)) {
        std::erase_if(candidates, [&](const Candidate& candidate) {
            return isDeletion(candidate) && candidate.entry.type == QStringLiteral("folder");
        });
    }
    std::sort(candidates.begin(), candidates.end(), [](const Candidate& left, const Candidate& right) {
        return left.rank != right.rank ? left.rank < right.rank : left.sequence < right.sequence;
    });
    if (candidates.empty()) {
        return {};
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
    std::size_t read = 0;
    const std::optional<QJsonArray> batch = fill(
            [&] { return read < candidates.size() ? std::optional<Candidate>(std::move(candidates[read++])) : std::nullopt; },
            deleteBatch, knownDeletes);
    return batch ? *batch : nextBatch(limit, deletesFirst, namedMutationId);
}

QList<QByteArray> SyncChangeQueue::batchTexts(const QJsonArray& mutations) const
{
    if (chosen.size() != mutations.size()) {
        return {};
    }
    QList<QByteArray> texts;
    texts.reserve(chosen.size());
    for (qsizetype i = 0; i < chosen.size(); ++i) {
        // The batch holds the very objects chosen: their comparison is one of their shared data.
        if (mutations.at(i).toObject() != chosen.at(i).mutation) {
            return {};
        }
        texts.append(chosen.at(i).compact);
    }
    return texts;
}

void SyncChangeQueue::rebasePreferences()
{
    if (syncrecord::read(store, QStringLiteral("preferences"), QStringLiteral("preferences")).serverVersion() > 0) {
        return;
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
