#include "sync/session/DeletionReviewHoldings.h"

#include "store/Store.h"
#include "store/SyncMetadata.h"
#include "store/SyncServerRecord.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QSet>
#include <QSqlQuery>

namespace session {
namespace {

// The texts of an entity the review shows, by kind.
QJsonObject shownPart(const QString& kind, const QJsonObject& payload)
{
    static const QStringList caseKeys{QStringLiteral("folderId"), QStringLiteral("title"), QStringLiteral("question"),
            QStringLiteral("judgment")};
    static const QStringList noteKeys{QStringLiteral("caseId"), QStringLiteral("content")};
    QJsonObject part;
    for (const QString& key : kind == QLatin1String("case") ? caseKeys : noteKeys) {
        if (payload.value(key).isString()) {
            part.insert(key, payload.value(key));
        }
    }
    return part;
}

// What this device's waiting deletion of the entity on no version took, as the user saw it; empty
// where none waits.
QJsonObject heldByOwnDeletion(Store& store, const QString& kind, const QString& id)
{
    QSqlQuery row = store.execute(QStringLiteral("SELECT json_extract(value,'$.held') FROM metadata WHERE "
                                                 "key>='sync.outbox.zeduza.' AND key<'sync.outbox.zeduza/' AND "
                                                 "json_valid(value) AND json_extract(value,'$.mutation.entityType')=? AND "
                                                 "json_extract(value,'$.mutation.entityId')=? AND "
                                                 "json_extract(value,'$.mutation.operation')='delete' LIMIT 1"),
            {kind, id});
    return row.next() ? QJsonDocument::fromJson(row.value(0).toString().toUtf8()).object() : QJsonObject();
}

// The staged entities waiting in this round under the deleted case or folder target in a version
// this device never held: new to it (no version of it was ever known here), or changed or moved
// in under the target since the version it knows. A case the server keeps in the deleted folder
// while this device shows it in another one (the start-up repair put it there, which never goes
// up) was not seen going with the folder either, nor was one this device showed only as the
// repair's stand-in (whose deletion with the folder never goes up). A note under a case the
// server last confirmed to this device in the deleted folder is under it too, though the case
// itself is not in the round. One this device holds an open review of is shown in that review,
// and one this device deleted too on a version it knows meets a review of that deletion. One it
// deleted on no version (a recovery after a restore could not rest the deletion on a version the
// restored server gave) is named here where the server holds something else than the user
// deleted: that deletion waits behind the folder's or the case's, and once the user keeps that
// one the server takes it along, so the deletion of its own never meets a review.
QJsonArray waitingUnder(Store& store, const QString& kind, const QString& target)
{
    const QString under = kind == QLatin1String("case")
            ? QStringLiteral("kind='note' AND json_extract(body,'$.payload.caseId')=?1")
            : QStringLiteral("(kind='case' AND json_extract(body,'$.payload.folderId')=?1) OR (kind='note' AND "
                             "json_extract(body,'$.payload.caseId') IN (SELECT c.id FROM sync_incoming c WHERE "
                             "c.kind='case' AND c.blocked=1 AND c.deleted=0 AND "
                             "json_extract(c.body,'$.payload.folderId')=?1) OR json_extract(body,'$.payload.caseId') IN "
                             "(SELECT substr(e.key,length('sync.entity.zeduza.case.')+1) FROM metadata e WHERE "
                             "e.key>='sync.entity.zeduza.case.' AND e.key<'sync.entity.zeduza.case/' AND "
                             "json_valid(e.value) AND json_extract(e.value,'$.deleted')=0 AND "
                             "json_extract(e.value,'$.payload.folderId')=?1))");
    QJsonArray found;
    QSqlQuery rows = store.execute(QStringLiteral("SELECT kind,id,body,row,EXISTS(SELECT 1 FROM metadata WHERE "
                                                  "key='sync.entity.zeduza.'||sync_incoming.kind||'.'||sync_incoming.id) "
                                                  "FROM sync_incoming WHERE blocked=1 AND deleted=0 "
                                                  "AND (%1) AND (NOT EXISTS(SELECT 1 FROM metadata WHERE "
                                                  "key='sync.entity.zeduza.'||sync_incoming.kind||'.'||sync_incoming.id "
                                                  "AND json_valid(value) AND json_extract(value,'$.serverVersion')>="
                                                  "json_extract(sync_incoming.body,'$.serverVersion')) "
                                                  "OR (kind='case' AND EXISTS(SELECT 1 FROM records r WHERE "
                                                  "r.id=sync_incoming.id AND r.folder<>?1) AND NOT EXISTS(SELECT 1 FROM "
                                                  "metadata WHERE key>='sync.outbox.zeduza.' AND key<'sync.outbox.zeduza/' "
                                                  "AND json_valid(value) AND json_extract(value,'$.mutation.entityType')='case' "
                                                  "AND json_extract(value,'$.mutation.entityId')=sync_incoming.id AND "
                                                  "json_extract(value,'$.mutation.patch.folderId') IS NOT NULL)) "
                                                  "OR (kind='case' AND EXISTS(SELECT 1 FROM metadata WHERE "
                                                  "key='sync.standin.zeduza.case.'||sync_incoming.id))) "
                                                  "AND NOT EXISTS(SELECT 1 FROM metadata WHERE "
                                                  "key='sync.review.zeduza.'||sync_incoming.kind||'.'||sync_incoming.id "
                                                  "AND json_valid(value) AND json_extract(value,'$.resolutionId') IS NULL "
                                                  "AND json_extract(value,'$.response.serverVersion')>="
                                                  "json_extract(sync_incoming.body,'$.serverVersion')) "
                                                  "AND NOT EXISTS(SELECT 1 FROM metadata WHERE key>='sync.outbox.zeduza.' AND "
                                                  "key<'sync.outbox.zeduza/' AND json_valid(value) AND "
                                                  "json_extract(value,'$.mutation.entityType')=sync_incoming.kind AND "
                                                  "json_extract(value,'$.mutation.entityId')=sync_incoming.id AND "
                                                  "json_extract(value,'$.mutation.operation')='delete' AND "
                                                  "json_extract(value,'$.mutation.baseServerVersion')>0) "
                                                  "ORDER BY kind,id")
                                           .arg(under),
            {target});
    while (rows.next()) {
        // A case staged as a local row holds its texts in the row.
        const QJsonObject body = QJsonDocument::fromJson(rows.value(2).toString().toUtf8()).object();
        QJsonObject payload = body.value(QStringLiteral("payload")).toObject();
        if (!rows.value(3).isNull()) {
            const QJsonObject row = QJsonDocument::fromJson(rows.value(3).toString().toUtf8()).object();
            for (auto it = row.begin(); it != row.end(); ++it) {
                payload.insert(it.key(), it.value());
            }
        }
        const QString entityKind = rows.value(0).toString();
        // This device's own deletion of it on no version: named only where the server holds
        // something else than the user deleted here.
        const QJsonObject held = heldByOwnDeletion(store, entityKind, rows.value(1).toString());
        if (!held.isEmpty() && syncrecord::baselineOf(entityKind, body.value(QStringLiteral("payload")).toObject()) == held) {
            continue;
        }
        QJsonObject named{{QStringLiteral("entityType"), entityKind}, {QStringLiteral("entityId"), rows.value(1).toString()},
                {QStringLiteral("payload"), shownPart(entityKind, payload)}};
        if (rows.value(4).toBool()) {
            named.insert(QStringLiteral("changed"), true);
        }
        if (body.value(QStringLiteral("serverVersion")).isDouble()) {
            named.insert(QStringLiteral("serverVersion"), body.value(QStringLiteral("serverVersion")));
        }
        // One this device set aside is named with why it cannot be stored here.
        if (body.value(QStringLiteral("refusal")).isString()) {
            named.insert(QStringLiteral("unstorable"), body.value(QStringLiteral("refusal")));
        }
        found.append(named);
    }
    return found;
}

// The named entities with the newly waiting ones folded in: a later version replaces an earlier.
QJsonArray merged(const QJsonArray& named, const QJsonArray& waiting)
{
    QJsonArray result = waiting;
    for (const QJsonValue& earlier : named) {
        const QString id = earlier.toObject().value(QStringLiteral("entityId")).toString();
        bool replaced = false;
        for (const QJsonValue& later : waiting) {
            replaced = replaced || later.toObject().value(QStringLiteral("entityId")).toString() == id;
        }
        if (!replaced) {
            result.append(earlier);
        }
    }
    return result;
}

// A text of the value at a path of names joined by "/".
QString field(const QJsonObject& value, const QString& path)
{
    QJsonObject at = value;
    const QStringList names = path.split(QLatin1Char('/'));
    for (qsizetype i = 0; i + 1 < names.size(); ++i) {
        at = at.value(names.at(i)).toObject();
    }
    return at.value(names.last()).toString();
}

// The metadata rows the statement selects (key, value), their values read as JSON objects; read
// whole before any is written back.
QList<std::pair<QString, QJsonObject>> jsonRows(Store& store, const QString& sql)
{
    QSqlQuery rows = store.execute(sql);
    QList<std::pair<QString, QJsonObject>> found;
    while (rows.next()) {
        found.append({rows.value(0).toString(), QJsonDocument::fromJson(rows.value(1).toString().toUtf8()).object()});
    }
    return found;
}

} // namespace

void nameHoldingsUnderDeletionReviews(Store& store)
{
    if (!store.execute(QStringLiteral("SELECT 1 FROM sync_incoming WHERE blocked=1 AND deleted=0 LIMIT 1")).next()) {
        return;
    }
    // The deletions waiting in the outbox keep the names in their entry ("unseen"), which the
    // review takes when the server asks for one; the open reviews in their answer.
    struct Source {
        QString sql;
        QString kindPath;
        QString targetPath;
        QString holder;
    };
    const Source sources[] = {
        {QStringLiteral("SELECT key,value FROM metadata WHERE key LIKE 'sync.outbox.zeduza.%' AND "
                        "key>='sync.outbox.zeduza.' AND key<'sync.outbox.zeduza/' AND "
                        "json_extract(value,'$.mutation.operation')='delete' AND "
                        "json_extract(value,'$.mutation.entityType') IN ('case','folder')"),
                QStringLiteral("mutation/entityType"), QStringLiteral("mutation/entityId"), QString()},
        {QStringLiteral("SELECT key,value FROM metadata WHERE key LIKE 'sync.review.zeduza.%' AND "
                        "key>='sync.review.zeduza.' AND key<'sync.review.zeduza/' AND "
                        "json_extract(value,'$.request.operation')='delete' AND json_extract(value,'$.kind') IN "
                        "('case','folder') AND json_extract(value,'$.resolutionId') IS NULL"),
                QStringLiteral("kind"), QStringLiteral("targetId"), QStringLiteral("response")},
    };
    for (const Source& source : sources) {
        for (auto& [key, value] : jsonRows(store, source.sql)) {
            const QJsonArray waiting = waitingUnder(store, field(value, source.kindPath), field(value, source.targetPath));
            QJsonObject holder = source.holder.isEmpty() ? value : value.value(source.holder).toObject();
            const QJsonArray named = merged(holder.value(QStringLiteral("unseen")).toArray(), waiting);
            if (waiting.isEmpty() || named == holder.value(QStringLiteral("unseen")).toArray()) {
                continue;
            }
            holder.insert(QStringLiteral("unseen"), named);
            if (source.holder.isEmpty()) {
                value = holder;
            } else {
                value.insert(source.holder, holder);
            }
            tracking::upsertMetadata(store, key, value);
        }
    }
}

QJsonArray stillUnderFolder(Store& store, const QString& folderId, const QJsonArray& named)
{
    QSet<QString> namedCases;
    for (const QJsonValue& value : named) {
        if (value.toObject().value(QStringLiteral("entityType")) == QJsonValue(QStringLiteral("case"))) {
            namedCases.insert(value.toObject().value(QStringLiteral("entityId")).toString());
        }
    }
    // Whether this device's record holds the case live in another folder than the deleted one, at a
    // version above the one named (a note's case, not named itself, was named at none: the note
    // came under the folder only because the record then held its case there).
    const auto livesElsewhere = [&store, &folderId](const QString& id, qint64 namedVersion) {
        const SyncServerRecord known = syncrecord::read(store, QStringLiteral("case"), id);
        return known.live() && known.baseline && known.serverVersion() > namedVersion
                && known.baseline->value(QStringLiteral("folderId")).toString() != folderId;
    };
    QSet<QString> movedOut;
    for (const QJsonValue& value : named) {
        const QJsonObject entity = value.toObject();
        if (entity.value(QStringLiteral("entityType")) == QJsonValue(QStringLiteral("case"))) {
            const QString id = entity.value(QStringLiteral("entityId")).toString();
            if (entity.value(QStringLiteral("serverVersion")).isDouble()
                    && livesElsewhere(id, entity.value(QStringLiteral("serverVersion")).toInteger())) {
                movedOut.insert(id);
            }
            continue;
        }
        // A note named under the folder through a case this device held there: once another
        // device's move, taken here (an answer to the case's own review may have taken it), puts
        // the case elsewhere, the folder's deletion no longer takes the note.
        const QString caseId = entity.value(QStringLiteral("payload")).toObject().value(QStringLiteral("caseId")).toString();
        if (!namedCases.contains(caseId) && livesElsewhere(caseId, 0)) {
            movedOut.insert(caseId);
        }
    }
    if (movedOut.isEmpty()) {
        return named;
    }
    QJsonArray kept;
    for (const QJsonValue& value : named) {
        const QJsonObject entity = value.toObject();
        const QString hangsOn = entity.value(QStringLiteral("entityType")) == QJsonValue(QStringLiteral("case"))
                ? entity.value(QStringLiteral("entityId")).toString()
                : entity.value(QStringLiteral("payload")).toObject().value(QStringLiteral("caseId")).toString();
        if (!movedOut.contains(hangsOn)) {
            kept.append(value);
        }
    }
    return kept;
}

void dropMovedOutFromFolderReviews(Store& store)
{
    for (auto& [key, review] : jsonRows(store, QStringLiteral(
                 "SELECT key,value FROM metadata WHERE key>='sync.review.zeduza.folder.' AND "
                 "key<'sync.review.zeduza.folder/' AND json_valid(value) AND "
                 "json_extract(value,'$.request.operation')='delete' AND json_extract(value,'$.resolutionId') IS NULL "
                 "AND json_array_length(value,'$.response.unseen')>0"))) {
        QJsonObject response = review.value(QStringLiteral("response")).toObject();
        const QJsonArray named = response.value(QStringLiteral("unseen")).toArray();
        const QJsonArray kept = stillUnderFolder(store, review.value(QStringLiteral("targetId")).toString(), named);
        if (kept.size() == named.size()) {
            continue;
        }
        response.insert(QStringLiteral("unseen"), kept);
        review.insert(QStringLiteral("response"), response);
        tracking::upsertMetadata(store, key, review);
    }
}

} // namespace session
