/*
 * Runs the download side of a sync round: it opens the round at a cursor, checks each page the
 * server returns and keeps it as metadata rows until the round is applied. The "download" object
 * in the journal record carries the round from call to call: beginPull() creates it, pullRequest()
 * derives the next request from it, and stagePage() moves it on until it is complete. A page's
 * preparation on worker threads may outlast the call that staged it; finishStagedPage() collects
 * it, and the next stagePage() calls that first.
 */
#include "SyncSessionJournal.h"

#include "PagePreparation.h"
#include "SyncRecordAdapter.h"

#include "store/Store.h"
#include "store/SyncProtocolFailure.h"
#include "store/WorkspaceIds.h"

#include <QJsonDocument>
#include <QUuid>

#include <algorithm>
#include <stdexcept>

namespace session {

namespace {

// Bytes of page text one round may stage, 256 MiB; a total of exactly this size still passes.
constexpr qint64 kStagingLimit = 268435456;

void require(bool condition)
{
    if (!condition) {
        throw std::runtime_error(kJournalFailure);
    }
}

// Only a missing value gives the fallback; one of another type reads as 0. The number passes
// through a double, so callers check ranges with isSafeIntegerAtLeast() where the value comes from
// the server.
qint64 integer(const QJsonValue& value, qint64 absent = 0)
{
    return value.isUndefined() ? absent : qint64(value.toDouble());
}

bool isEntityType(const QJsonValue& type)
{
    return type == QJsonValue("folder") || type == QJsonValue("case") || type == QJsonValue("note")
            || type == QJsonValue("preferences");
}

// Position of the last staged entry: entries sort by version, then key.
struct Position {
    qint64 version;
    // Empty at the start of a round, when there is no earlier key to exceed.
    QString key;
};

// Checks one "zeduza" entry against the position and returns its key.
QString checkRecordEntry(const QJsonObject& entry, const Position& at, qint64 next)
{
    const QJsonObject entity = entry.value("entity").toObject();
    require(entry.value("entity").isObject());
    const QJsonValue type = entity.value("entityType");
    require(isEntityType(type));
    const QJsonValue id = entity.value("entityId");
    if (type == QJsonValue("preferences")) {
        require(id == QJsonValue("preferences"));
    } else {
        require(isSyncUuid(id));
    }
    require(isSafeIntegerAtLeast(entity.value("serverVersion"), 0));
    require(entity.value("fieldVersions").isObject());
    require(entity.value("payload").isObject());
    require(entity.value("deleted").isBool());
    const QJsonValue conflict = entity.value("conflictId");
    require(conflict.isUndefined() || conflict.isNull() || conflict.isString());
    const QJsonObject fieldVersions = entity.value("fieldVersions").toObject();
    for (auto it = fieldVersions.begin(); it != fieldVersions.end(); ++it) {
        require(isSafeIntegerAtLeast(it.value(), 0));
    }
    const QJsonValue version = entry.value("version");
    require(isSafeIntegerAtLeast(version, 0) && version == entity.value("serverVersion"));
    // Versions may not go back behind the last entry nor pass the end the page claims for itself.
    require(integer(version) >= at.version && integer(version) <= next);
    const QString key = type.toString() + ':' + id.toString();
    require(entry.value("key") == QJsonValue(key));
    // Equal versions need strictly rising keys. After version 7 with "case:b", version 7 with
    // "case:a" fails, while version 7 with "note:a" or version 8 with "case:a" passes.
    if (integer(version) == at.version && !at.key.isEmpty()) {
        // QString compares by UTF-16 code units.
        require(QString::compare(key, at.key, Qt::CaseSensitive) > 0);
    }
    return key;
}

} // namespace

QJsonObject SyncSessionJournal::beginPull(bool dropWaitingCommit)
{
    changing([&] {
        QJsonObject record = state();
        require(!record.isEmpty());
        require(record.value("session").isObject());
        require(record.value("renew") != QJsonValue(true));
        require(!record.contains("frozen") && !record.contains("ack"));
        // A "pull" still in the record is given up only if the caller says so; it is removed
        // below.
        require(dropWaitingCommit || !record.contains("pull"));
        const bool recovering = record.value("session").toObject().value("state") == QJsonValue("recovering");
        // The record adapter asks for a full round when its held cursor could
        // not stay below a blocked change.
        const bool fullRound = recovering || (module == "zeduza" && fullRoundRequired(store));
        const qint64 start = fullRound ? 0 : integer(record.value("cursor"));
        // A round from the start is the server's snapshot, which carries live entities only (a
        // cursor held below the server's first entity starts there too): what it lacks was
        // deleted, so it is a full round, or another device's deletion never arrives.
        record.remove("pull");
        // "initial" keeps the starting point while "after" moves with each page. For "zeduza",
        // cursor 40 with no full round asked for gives start 40 and "full" false; cursor 0 gives
        // "full" true. Other modules are always full. The new roundId makes replies to an earlier
        // round fail in stagePage().
        record.insert("download",
                QJsonObject{{"roundId", newId()},
                        {"initial", start},
                        {"after", start},
                        {"afterKey", QString()},
                        {"full", fullRound || start == 0 || module != "zeduza"},
                        {"pageCount", 0},
                        {"bytes", 0},
                        {"complete", false}});
        // Page numbers restart at 0 and rows are added by plain INSERT, so rows left from an
        // earlier round would clash with the new ones.
        deleteStagedRows();
        write(record);
    });
    return pullRequest();
}

QJsonObject SyncSessionJournal::pullRequest() const
{
    const QJsonObject record = state();
    const QJsonObject download = record.value("download").toObject();
    // An empty object means there is nothing to ask for: no round is open, or its last page is
    // staged.
    if (download.isEmpty() || download.value("complete").toBool()) {
        return {};
    }
    // The same state gives the same request, so a page whose reply was lost can be asked for again
    // unchanged.
    return QJsonObject{{"protocolVersion", 1},
            {"sessionId", record.value("session").toObject().value("sessionId")},
            {"roundId", download.value("roundId")},
            {"after", download.value("after")},
            {"afterKey", download.value("afterKey")},
            {"limit", module == "zeduza-history" ? 50 : 100}};
}

bool SyncSessionJournal::stagePage(const QJsonObject& request, const QJsonObject& reply)
{
    // The previous page's preparation has to be collected before its place is taken at the end of
    // this call.
    finishStagedPage();
    // The entries' texts, and what will be read back from them, are made on
    // worker threads while the entries are checked and staged here.
    auto preparation = std::make_unique<PagePreparation>(reply.value("entries").toArray(), module == "zeduza",
            module == "zeduza" && settledVersions ? settledVersions() : SettledVersions());
    bool complete = false;
    qint64 staged = -1;
    changing([&] {
        QJsonObject record = state();
        // Staging a page moves "after" and "afterKey", so a second reply to the same request no
        // longer matches and cannot be staged twice.
        require(!request.isEmpty() && request == pullRequest());
        const QJsonObject session = record.value("session").toObject();
        QJsonObject download = record.value("download").toObject();

        require(reply.value("sessionId") == session.value("sessionId"));
        require(reply.value("roundId") == download.value("roundId"));
        require(reply.value("generation") == session.value("generation"));
        require(reply.value("replacementToken") == session.value("replacementToken"));
        require(reply.value("minimumCursor") == session.value("minimumCursor"));
        require(isSafeIntegerAtLeast(reply.value("through"), 0) && isSafeIntegerAtLeast(reply.value("next"), 0));
        require(reply.value("nextKey").isString() && reply.value("hasMore").isBool()
                && reply.value("entries").isArray());
        // The first page fixes where the round ends; later pages must name the same end.
        if (download.contains("through")) {
            require(reply.value("through") == download.value("through"));
        }
        const qint64 after = integer(download.value("after"));
        const qint64 through = integer(reply.value("through"));
        const qint64 next = integer(reply.value("next"));
        const QString nextKey = reply.value("nextKey").toString();
        const bool hasMore = reply.value("hasMore").toBool();
        const QJsonArray entries = reply.value("entries").toArray();
        require(through >= after && next >= after && next <= through && entries.size() <= 100);
        // A page that promises more must bring entries, or the round could go on without progress.
        // The last page may be empty but must reach "through".
        if (hasMore) {
            require(!entries.isEmpty());
        } else {
            require(next == through && nextKey.isEmpty());
        }
        // These modules give every entry the version "through", so their pages advance by key
        // alone.
        if (module != "zeduza") {
            require(integer(reply.value("minimumCursor")) == 0 && next == through);
        }
        if (module == "zeduza-history") {
            require(entries.size() <= 50);
            // The count runs over the whole round: two pages of 50 pass, one more entry does not.
            require(integer(download.value("entryCount")) + entries.size() <= 100);
            require(isSafeIntegerAtLeast(reply.value("epoch"), 0));
            if (download.contains("epoch")) {
                require(reply.value("epoch") == download.value("epoch"));
            }
            download.insert("epoch", reply.value("epoch"));
        }

        // Continues from the last entry of the page before, so the order is checked across page
        // borders too.
        Position at{after, download.value("afterKey").toString()};
        for (const QJsonValue& value : entries) {
            require(value.isObject());
            const QJsonObject entry = value.toObject();
            QString seen;
            if (module == "zeduza") {
                const QString key = checkRecordEntry(entry, at, next);
                const QJsonObject entity = entry.value("entity").toObject();
                seen = entity.value("entityType").toString() + '.' + entity.value("entityId").toString();
                at = Position{integer(entry.value("version")), key};
            } else {
                const QJsonValue id = module == "zeduza-groups" ? entry.value("group").toObject().value("id")
                                                                : entry.value("id");
                require(module != "zeduza-groups" || entry.value("group").isObject());
                require(isSyncUuid(id) && entry.value("key") == id && entry.value("version") == reply.value("through"));
                require(QString::compare(id.toString(), at.key, Qt::CaseSensitive) > 0);
                seen = id.toString();
                at = Position{through, id.toString()};
            }
            // The order check alone would let an entity return at a higher version, say 5 on one
            // page and 9 on a later one. Its second "seen" row hits the unique key instead, and
            // the page fails.
            store.executePrepared(QStringLiteral("INSERT INTO metadata(key,value) VALUES(?,?)"),
                    {pagesPrefix + "seen." + seen, QStringLiteral("1")});
        }
        if (hasMore) {
            // The next request starts from these two values, so they must name exactly the last
            // entry; otherwise entries could be skipped or sent again.
            require(at.version == next && at.key == nextKey && !nextKey.isEmpty());
        }
        const QByteArray text = preparation->pageText();
        const qint64 bytes = integer(download.value("bytes"));
        if (bytes + text.size() > kStagingLimit) {
            throw SyncProtocolFailure(QStringLiteral("SYNC_SNAPSHOT_TOO_LARGE"),
                    QStringLiteral("同步暂存资料超过容量，本机资料已保留"));
        }
        // The count before this page is also its number, so the first page is stored as "page.0".
        const qint64 pageCount = integer(download.value("pageCount"));
        // UTF-8 bytes are stored as text as they are.
        store.execute(QStringLiteral("INSERT INTO metadata(key,value) VALUES(?,CAST(? AS TEXT))"),
                {pagesPrefix + "page." + QString::number(pageCount),
                        storesUtf8() ? QVariant(text) : QVariant(QString::fromUtf8(text))});
        download.insert("pageCount", pageCount + 1);
        download.insert("bytes", bytes + text.size());
        download.insert("after", next);
        download.insert("afterKey", nextKey);
        download.insert("through", through);
        download.insert("complete", !hasMore);
        download.insert("entryCount", integer(download.value("entryCount")) + entries.size());
        record.insert("download", download);
        write(record);
        complete = !hasMore;
        staged = pageCount;
    });
    // Reached only once the page is staged; if a check threw, the preparation is dropped with the
    // call. Nothing is waited for here.
    stagedPreparation = std::move(preparation);
    stagedPreparationPage = int(staged);
    return complete;
}

void SyncSessionJournal::finishStagedPage() const
{
    if (!stagedPreparation) {
        return;
    }
    // Taken out of the member first, so a preparation that fails is not tried a second time.
    const std::unique_ptr<PagePreparation> preparation = std::move(stagedPreparation);
    try {
        // Replaces whatever was held under the same page number, as numbers repeat from round to
        // round.
        preparedPages.insert_or_assign(stagedPreparationPage, preparation->finish());
    } catch (const std::exception&) {
        // The page is staged; the round reads it back from the store instead.
    }
}

} // namespace session
