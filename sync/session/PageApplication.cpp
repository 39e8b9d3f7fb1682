#include "SyncRecordAdapter.h"

#include "ParallelWork.h"

#include "store/JsonSafeInteger.h"
#include "store/Store.h"
#include "store/SyncChangeQueue.h"
#include "store/SyncGroups.h"
#include "store/SyncMetadata.h"

#include <QJsonDocument>
#include <QSqlQuery>
#include <QUuid>

#include <algorithm>
#include <array>
#include <exception>
#include <future>
#include <stdexcept>

namespace session {

const char* const kFullRoundKey = "sync.fullRound.zeduza";

namespace {

const char* const kAdapterFailure = "同步资料无法确认，原资料已保留";

void require(bool condition)
{
    if (!condition) {
        throw std::runtime_error(kAdapterFailure);
    }
}

qint64 integer(const QJsonValue& value)
{
    return qint64(value.toDouble());
}

QJsonObject parseBody(const QVariant& text)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(text.toString().toUtf8(), &error);
    require(error.error == QJsonParseError::NoError && document.isObject());
    return document.object();
}

// One page of a round being staged: its entities and what the workers made
// of them. The workers' task comes last, so it is waited for before the
// lists it fills go away.
struct PageWork {
    std::exception_ptr readFailure;
    QList<QJsonObject> entities;
    QList<SyncRecordAdapter::StagedEntity> staged;
    std::future<void> making;
};

} // namespace

bool fullRoundRequired(Store& store)
{
    return store.execute(QStringLiteral("SELECT 1 FROM metadata WHERE key=?"), {QString(kFullRoundKey)}).next();
}

qint64 SyncRecordAdapter::applyPages(QSqlDatabase& db, const QJsonObject& pull, const PageReader& readPage)
{
    const QJsonObject session = pull.value("session").toObject();
    if (session.value("generation") != QJsonValue(queue.ownedGeneration())) {
        return adoptGeneration(db, pull, readPage);
    }
    require(bool(readPage));
    require(tracking::isJsonSafeInteger(pull.value("pageCount")) && integer(pull.value("pageCount")) > 0);
    require(pull.value("full").isBool());
    require(tracking::isJsonSafeInteger(pull.value("through")));
    require(tracking::isJsonSafeInteger(session.value("minimumCursor")));
    require(tracking::isJsonSafeInteger(pull.value("previousCursor")));
    require(integer(pull.value("through")) >= integer(pull.value("previousCursor")));
    qint64 cursor = integer(pull.value("through"));
    queue.withoutCapture([&] { applyRound(pull, readPage, cursor); });
    return cursor;
}

void SyncRecordAdapter::applyRound(const QJsonObject& pull, const PageReader& readPage, qint64& cursor)
{
    const QJsonObject session = pull.value("session").toObject();
    const QString serverTime = session.value("serverTime").toString();

    // Stage every entity of the round once. The checks, the case
    // conversions and the JSON texts of a page are made on worker threads
    // while the rows of the page before are written here, in order, so the
    // first fault in the round's order is the one reported.
    store.execute(QStringLiteral("CREATE TEMP TABLE IF NOT EXISTS sync_incoming(kind TEXT,id TEXT,version INTEGER,"
                                 "deleted INTEGER,body TEXT,blocked INTEGER NOT NULL DEFAULT 0,row TEXT,title TEXT,"
                                 "PRIMARY KEY(kind,id))"));
    store.execute(QStringLiteral("DELETE FROM sync_incoming"));
    const qint64 pageCount = integer(pull.value("pageCount"));
    std::array<PageWork, 2> pages;
    const auto startPage = [&](qint64 n, PageWork& work) {
        QJsonArray page;
        try {
            // Entities staged ahead while the page was staged are ready.
            if (const QList<StagedEntity>* ready = readPage.staged(int(n))) {
                work.staged = *ready;
                return;
            }
            page = readPage(int(n));
        } catch (...) {
            // Reported when the round gets to this page.
            work.readFailure = std::current_exception();
            return;
        }
        work.entities.reserve(page.size());
        for (const QJsonValue& entry : page) {
            work.entities.append(entry.toObject().value("entity").toObject());
        }
        work.staged.resize(work.entities.size());
        work.making = std::async(std::launch::async, [&work] {
            forEachInParallel(work.entities.size(),
                    [&work](qsizetype i) { work.staged[i] = stageEntity(work.entities.at(i)); });
        });
    };
    startPage(0, pages[0]);
    for (qint64 n = 0; n < pageCount; ++n) {
        PageWork& current = pages[n % 2];
        if (current.readFailure) {
            std::rethrow_exception(current.readFailure);
        }
        if (n + 1 < pageCount) {
            startPage(n + 1, pages[(n + 1) % 2]);
        }
        if (current.making.valid()) {
            current.making.get();
        }
        for (const StagedEntity& made : current.staged) {
            if (made.failure) {
                std::rethrow_exception(made.failure);
            }
            const qint64 version = made.version;
            require(version <= cursor);
            const QString& type = made.type;
            const QString& id = made.id;
            const bool deleted = made.deleted;
            // A repeated entity breaks the primary key: the store's error
            // rolls back the whole application.
            store.executePrepared(QStringLiteral("INSERT INTO sync_incoming(kind,id,version,deleted,body,row,title) "
                                                 "VALUES(?,?,?,?,?,?,?)"),
                    {type, id, version, deleted ? 1 : 0, made.body, made.row.payload, made.row.titleKey});
            const QJsonObject stored = metadataObject("sync.entity.zeduza." + type + '.' + id);
            if (!stored.isEmpty()) {
                const double storedVersion = stored.value("serverVersion").toDouble();
                require(storedVersion <= double(version));
                require(!(storedVersion == double(version) && stored.value("deleted").toBool() && !deleted));
            }
        }
        current = PageWork();
    }

    mergeClashingFolders(serverTime);

    // Local rows with pending sync work. Each metadata prefix is also given
    // as a key range, so the scan uses the key index instead of reading every
    // version record of a large workspace.
    store.execute(QStringLiteral("CREATE TEMP TABLE IF NOT EXISTS sync_protected(kind TEXT,id TEXT,PRIMARY KEY(kind,id))"));
    store.execute(QStringLiteral("DELETE FROM sync_protected"));
    store.execute(QStringLiteral(
            "INSERT OR IGNORE INTO sync_protected SELECT json_extract(value,'$.mutation.entityType'),"
            "json_extract(value,'$.mutation.entityId') FROM metadata WHERE key LIKE 'sync.outbox.zeduza.%' "
            "AND key>='sync.outbox.zeduza.' AND key<'sync.outbox.zeduza/' "
            "UNION SELECT json_extract(value,'$.kind'),json_extract(value,'$.targetId') FROM metadata "
            "WHERE key LIKE 'sync.review.zeduza.%' AND key>='sync.review.zeduza.' AND key<'sync.review.zeduza/'"));
    if (store.groupChanges()) {
        store.execute(QStringLiteral(
                "INSERT OR IGNORE INTO sync_protected SELECT 'case',m.record FROM case_group_members m "
                "JOIN metadata q ON q.key LIKE 'sync.outbox.groups.%' AND q.key>='sync.outbox.groups.' "
                "AND q.key<'sync.outbox.groups/' "
                "AND json_extract(q.value,'$.request.groupId')=m.group_id"));
        for (const QString& path : {QStringLiteral("$.request.group.caseIds"),
                     QStringLiteral("$.request.reconciliation.base.caseIds")}) {
            store.execute(QStringLiteral("INSERT OR IGNORE INTO sync_protected SELECT 'case',j.value FROM metadata q,"
                                         "json_each(q.value,?) j WHERE q.key LIKE 'sync.outbox.groups.%' "
                                         "AND q.key>='sync.outbox.groups.' AND q.key<'sync.outbox.groups/'"),
                    {path});
        }
        store.execute(QStringLiteral(
                "INSERT OR IGNORE INTO sync_protected SELECT 'case',json_extract(value,'$.targetId') FROM metadata "
                "WHERE key LIKE 'sync.review.groups.membership.%' AND key>='sync.review.groups.membership.' "
                "AND key<'sync.review.groups.membership/'"));
    } else {
        store.execute(QStringLiteral("INSERT OR IGNORE INTO sync_protected SELECT 'case',record FROM case_group_members"));
    }
    store.execute(QStringLiteral("INSERT OR IGNORE INTO sync_protected SELECT 'case',n.record FROM notes n "
                                 "JOIN sync_protected p ON p.kind='note' AND p.id=n.id"));
    store.execute(QStringLiteral("INSERT OR IGNORE INTO sync_protected SELECT 'folder',r.folder FROM records r "
                                 "JOIN sync_protected p ON p.kind='case' AND p.id=r.id"));

    // Incoming entities that would touch them.
    store.execute(QStringLiteral("UPDATE sync_incoming SET blocked=1 WHERE EXISTS(SELECT 1 FROM sync_protected p "
                                 "WHERE p.kind=sync_incoming.kind AND p.id=sync_incoming.id)"));
    store.execute(QStringLiteral(
            "UPDATE sync_incoming SET blocked=1 WHERE kind='folder' AND deleted=0 AND EXISTS(SELECT 1 FROM folders f "
            "JOIN sync_protected p ON p.kind='folder' AND p.id=f.id WHERE f.id<>sync_incoming.id "
            "AND f.name=json_extract(sync_incoming.body,'$.payload.name'))"));
    struct Child {
        QString kind;
        QString parent;
        QString table;
        QString path;
    };
    for (const Child& child : {Child{"case", "folder", "folders", "$.payload.folderId"},
                 Child{"note", "case", "records", "$.payload.caseId"}}) {
        // The table name is one of two fixed words.
        store.execute(QStringLiteral("UPDATE sync_incoming SET blocked=1 WHERE kind=? AND deleted=0 AND EXISTS("
                                     "SELECT 1 FROM sync_incoming parent WHERE parent.kind=? AND parent.blocked=1 "
                                     "AND parent.id=json_extract(sync_incoming.body,?)) AND NOT EXISTS(SELECT 1 "
                                     "FROM %1 local WHERE local.id=json_extract(sync_incoming.body,?))")
                              .arg(child.table),
                {child.kind, child.parent, child.path, child.path});
    }
    // A folder deleted on the server may still hold a local case whose move
    // out of it is blocked this round; removing the folder now would take
    // the case and its notes with it, so the deletion waits for the case.
    store.execute(QStringLiteral(
            "UPDATE sync_incoming SET blocked=1 WHERE kind='folder' AND deleted=1 AND EXISTS(SELECT 1 FROM records r "
            "JOIN sync_incoming c ON c.kind='case' AND c.id=r.id AND c.blocked=1 WHERE r.folder=sync_incoming.id)"));

    if (pull.value("full").toBool()) {
        struct Kind {
            QString kind;
            QString table;
        };
        for (const Kind& k : {Kind{"note", "notes"}, Kind{"case", "records"}, Kind{"folder", "folders"}}) {
            store.execute(QStringLiteral("DELETE FROM %1 WHERE NOT EXISTS(SELECT 1 FROM sync_incoming e WHERE e.kind=? "
                                         "AND e.id=%1.id) AND NOT EXISTS(SELECT 1 FROM sync_protected p WHERE "
                                         "p.kind=? AND p.id=%1.id)")
                                  .arg(k.table),
                    {k.kind, k.kind});
        }
        store.execute(QStringLiteral(
                "DELETE FROM metadata WHERE key LIKE 'sync.entity.zeduza.%' AND NOT EXISTS(SELECT 1 FROM sync_incoming e "
                "WHERE metadata.key='sync.entity.zeduza.'||e.kind||'.'||e.id) AND NOT EXISTS(SELECT 1 FROM "
                "sync_protected p WHERE metadata.key='sync.entity.zeduza.'||p.kind||'.'||p.id)"));
    }

    // Folders this round renames or deletes step aside first, so renames
    // that swap or reuse names never meet the unique folder name.
    store.execute(QStringLiteral("UPDATE folders SET name=?||':'||id WHERE EXISTS(SELECT 1 FROM sync_incoming e WHERE "
                                 "e.kind='folder' AND e.id=folders.id AND e.blocked=0 AND (e.deleted=1 OR "
                                 "json_extract(e.body,'$.payload.name')<>folders.name))"),
            {QUuid::createUuid().toString(QUuid::WithoutBraces)});

    // Deleted notes and cases, then the live folders, cases and notes, and
    // only then the deleted folders: a case that moved out of a folder
    // deleted in the same round is in its new folder before the old one
    // goes, so its notes, group place and history links stay.
    struct Pass {
        QString kind;
        bool deleted;
    };
    const Pass passes[] = {{"note", true}, {"case", true}, {"folder", false}, {"case", false}, {"note", false},
            {"folder", true}, {"preferences", true}, {"preferences", false}};
    for (const Pass& pass : passes) {
        QSqlQuery rows = store.execute(
                QStringLiteral("SELECT body,row,title FROM sync_incoming WHERE kind=? AND deleted=? AND blocked=0 "
                               "ORDER BY id"),
                {pass.kind, pass.deleted ? 1 : 0});
        while (rows.next()) {
            // Every staged body passed the entity checks when it was staged;
            // a case converted then is written from its row.
            if (rows.value(1).isNull()) {
                writeCheckedEntity(parseBody(rows.value(0)), serverTime, false);
            } else {
                const CaseRow row{rows.value(1).toString(), rows.value(2).toString()};
                writeCheckedEntity(parseBody(rows.value(0)), serverTime, false, &row);
            }
        }
    }

    QSqlQuery lowest = store.execute(QStringLiteral("SELECT MIN(version)-1 FROM sync_incoming WHERE blocked=1"));
    bool raised = false;
    if (lowest.next() && !lowest.value(0).isNull()) {
        const qint64 held = lowest.value(0).toLongLong();
        const qint64 minimum = integer(session.value("minimumCursor"));
        cursor = std::max(minimum, std::min(cursor, held));
        raised = held < minimum;
    }
    // The server's minimum lies above a blocked entity: an incremental round
    // would start past it, so the next round is a full one.
    if (raised) {
        tracking::upsertMetadata(store, kFullRoundKey, QJsonObject{{"minimumCursor", session.value("minimumCursor")}});
    } else if (pull.value("full").toBool()) {
        store.execute(QStringLiteral("DELETE FROM metadata WHERE key=?"), {QString(kFullRoundKey)});
    }
    store.execute(QStringLiteral("DELETE FROM sync_incoming"));
    store.execute(QStringLiteral("DELETE FROM sync_protected"));
}

} // namespace session
