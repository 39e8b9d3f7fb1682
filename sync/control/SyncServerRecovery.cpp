#include "sync/control/SyncServerRecovery.h"

#include "store/Store.h"
#include "store/JsonSafeInteger.h"
#include "store/SyncChangeQueue.h"
#include "store/SyncGroups.h"
#include "store/SyncMetadata.h"
#include "store/SyncProtocolFailure.h"
#include "store/SyncServerRecord.h"
#include "store/WorkspaceIds.h"
#include "sync/session/SyncSessionJournal.h"

#include <QCryptographicHash>
#include <QJsonDocument>
#include <QSqlQuery>
#include <QTimer>
#include <QUuid>

#include <algorithm>
#include <stdexcept>

namespace synccontrol {

const char* const kServerRestoredMessage = "云同步暂时暂停，本机资料已保留。";

void requireRecoverable(bool condition)
{
    if (!condition) {
        throw SyncProtocolFailure(QStringLiteral("SYNC_SERVER_RESTORED"), QString::fromUtf8(kServerRestoredMessage));
    }
}

QJsonObject parseStoredObject(const QVariant& value)
{
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(value.toString().toUtf8(), &error);
    requireRecoverable(error.error == QJsonParseError::NoError && document.isObject());
    return document.object();
}

namespace {

const QString kSuperseded = QStringLiteral("SYNC_SUPERSEDED");

// The inspect reply names every scope the service knows; it is checked, and
// nothing in it steers the upload.
void checkInspectReply(const QJsonObject& body, const QString& sourceEpoch, const QString& serverEpoch)
{
    requireRecoverable(body.value(QStringLiteral("protocolVersion")) == QJsonValue(1)
            && body.value(QStringLiteral("sourceEpoch")) == QJsonValue(sourceEpoch)
            && body.value(QStringLiteral("serverEpoch")) == QJsonValue(serverEpoch)
            && body.value(QStringLiteral("scopes")).isObject());
    const QJsonObject scopes = body.value(QStringLiteral("scopes")).toObject();
    requireRecoverable(scopes.size() == 6);
    for (const char* name : {"zeduza", "zeduza-groups", "bazi", "tarot", "zeduza-history", "bazi-history"}) {
        const QJsonValue value = scopes.value(QLatin1String(name));
        requireRecoverable(value.isObject());
        const QJsonObject scope = value.toObject();
        requireRecoverable(scope.value(QStringLiteral("present")).isBool());
        if (!scope.value(QStringLiteral("present")).toBool()) {
            continue;
        }
        const QJsonValue generation = scope.value(QStringLiteral("generation"));
        const QJsonValue token = scope.value(QStringLiteral("replacementToken"));
        const bool legacyAllowed = qstrcmp(name, "zeduza") == 0 || qstrcmp(name, "zeduza-groups") == 0;
        const bool bothLegacy = legacyAllowed && generation == QJsonValue(QStringLiteral("legacy-v1"))
                && token == QJsonValue(QStringLiteral("legacy-v1"));
        requireRecoverable(bothLegacy || (session::isSyncUuid(generation) && session::isSyncUuid(token)));
        requireRecoverable(tracking::isJsonSafeInteger(scope.value(QStringLiteral("through"))));
    }
}

} // namespace

QString syncMetadataFingerprint(Store& store)
{
    QCryptographicHash hash(QCryptographicHash::Sha256);
    const auto feed = [&hash](const QString& text) {
        const QByteArray bytes = text.toUtf8();
        hash.addData(QByteArray::number(bytes.size()) + ':');
        hash.addData(bytes);
    };
    QSqlQuery rows = store.execute(QStringLiteral("SELECT key,value FROM metadata WHERE key LIKE 'sync.%' ORDER BY key"));
    while (rows.next()) {
        feed(rows.value(0).toString());
        feed(rows.value(1).toString());
    }
    return QString::fromLatin1(hash.result().toHex());
}

QString recoveryRequestId(const QString& accountId, const QString& sourceEpoch, const QString& serverEpoch,
        const QString& fingerprint)
{
    static const QUuid urlNamespace(QStringLiteral("6ba7b811-9dad-11d1-80b4-00c04fd430c8"));
    const QString name = accountId + QLatin1Char('/') + sourceEpoch + QLatin1Char('/') + serverEpoch + QLatin1Char('/')
            + fingerprint;
    return QUuid::createUuidV5(urlNamespace, name.toUtf8()).toString(QUuid::WithoutBraces).toLower();
}

QString evidenceRowHash(const QJsonObject& row)
{
    return QString::fromLatin1(
            QCryptographicHash::hash(QJsonDocument(row).toJson(QJsonDocument::Compact), QCryptographicHash::Sha256)
                    .toHex());
}

SyncServerRecovery::SyncServerRecovery(Store& store, session::SyncTransport& service, QObject* parent)
    : QObject(parent), store(store), service(service)
{
    connect(&service, &session::SyncTransport::changed, this, &SyncServerRecovery::accountChanged);
}

void SyncServerRecovery::ensure(const QJsonObject& epochReply, Done callback)
{
    if (busy) {
        callback(session::failureReply(QStringLiteral("SYNC_BUSY"), QStringLiteral("同步正在进行")));
        return;
    }
    busy = true;
    ++runSerial;
    done = std::move(callback);
    accountId = service.session().value(QStringLiteral("profile")).toObject().value(QStringLiteral("id")).toString();
    installationId = service.installationId();
    requestGeneration = service.requestGeneration();
    sourceEpoch.clear();
    serverEpoch = epochReply.value(QStringLiteral("serverEpoch")).toString();
    bases = {};
    heldRows.clear();
    uploadedRows.clear();
    confirmedRows.clear();
    answeredVersions.clear();
    answeredAsProven.clear();
    refused = {};
    scopeIndex = 0;
    baseIndex = 0;
    rowCursor.clear();
    runStep([this, epochReply] { decide(epochReply); });
}

void SyncServerRecovery::decide(const QJsonObject& epochReply)
{
    requireRecoverable(epochReply.value(QStringLiteral("protocolVersion")) == QJsonValue(1)
            && session::isSyncUuid(epochReply.value(QStringLiteral("serverEpoch")))
            && epochReply.value(QStringLiteral("restored")).isBool()
            && epochReply.value(QStringLiteral("status")) == QJsonValue(QStringLiteral("active")));
    const bool restored = epochReply.value(QStringLiteral("restored")).toBool();

    const QJsonObject marker = readObject(QStringLiteral("sync.server"));
    if (!marker.isEmpty()) {
        requireRecoverable(marker.value(QStringLiteral("version")) == QJsonValue(1)
                && marker.value(QStringLiteral("accountId")) == QJsonValue(accountId)
                && marker.value(QStringLiteral("installationId")) == QJsonValue(installationId)
                && session::isSyncUuid(marker.value(QStringLiteral("serverEpoch"))));
        sourceEpoch = marker.value(QStringLiteral("serverEpoch")).toString();
    }
    QSqlQuery sessions = store.execute(QStringLiteral("SELECT value FROM metadata WHERE key LIKE 'sync.session.%'"));
    while (sessions.next()) {
        const QJsonObject state = parseStoredObject(sessions.value(0));
        requireRecoverable(state.value(QStringLiteral("accountId")) == QJsonValue(accountId)
                && state.value(QStringLiteral("installationId")) == QJsonValue(installationId)
                && session::isSyncUuid(state.value(QStringLiteral("serverEpoch"))));
        const QString epoch = state.value(QStringLiteral("serverEpoch")).toString();
        if (sourceEpoch.isEmpty()) {
            sourceEpoch = epoch;
        }
        requireRecoverable(epoch == sourceEpoch);
    }

    if (sourceEpoch.isEmpty()) {
        if (restored) {
            QSqlQuery content = store.execute(QStringLiteral(
                    "SELECT 1 FROM folders UNION ALL SELECT 1 FROM records UNION ALL SELECT 1 FROM notes "
                    "UNION ALL SELECT 1 FROM case_groups UNION ALL SELECT 1 FROM drafts UNION ALL SELECT 1 FROM history "
                    "UNION ALL SELECT 1 FROM metadata WHERE (key LIKE 'sync.%' AND key<>'sync.runtime') "
                    "OR key LIKE 'history.%' OR key LIKE 'portable.%' OR key LIKE 'account.guestMerge.%' "
                    "OR key='folderOrder' OR key LIKE 'folderSort.%' LIMIT 1"));
            requireRecoverable(!content.next());
        }
        store.transact([this] { writeServerMarker(serverEpoch); }, false);
        finish({});
        return;
    }
    if (sourceEpoch == serverEpoch) {
        store.transact([this] { writeServerMarker(serverEpoch); }, false);
        finish({});
        return;
    }
    requireRecoverable(restored && epochReply.value(QStringLiteral("sourceEpoch")) == QJsonValue(sourceEpoch));
    if (started) {
        started();
    }
    if (marker.isEmpty()) {
        // The source epoch must survive an interruption of the recovery.
        store.transact([this] { writeServerMarker(sourceEpoch); }, false);
    }
    inspect();
}

void SyncServerRecovery::inspect()
{
    const QJsonObject body{{QStringLiteral("protocolVersion"), 1}, {QStringLiteral("sourceEpoch"), sourceEpoch},
            {QStringLiteral("serverEpoch"), serverEpoch}};
    const quint64 serial = runSerial;
    service.request("POST", QStringLiteral("sync/session/recovery/inspect"), body, this,
            [this, serial](const session::AccountReply& reply) {
                if (serial != runSerial) {
                    return;
                }
                runStep([this, reply] {
                    if (!reply.code.isEmpty()) {
                        finish(reply);
                        return;
                    }
                    inspected(reply.body);
                });
            });
}

void SyncServerRecovery::inspected(const QJsonObject& body)
{
    checkInspectReply(body, sourceEpoch, serverEpoch);
    recordedInventory = inventory();
    recordedFingerprint = recordedInventory.value(QStringLiteral("fingerprint")).toString();
    scopes = recordedInventory.value(QStringLiteral("scopes")).toObject().keys();
    requestId = recoveryRequestId(accountId, sourceEpoch, serverEpoch, recordedFingerprint);
    if (scopes.isEmpty()) {
        // Nothing was ever confirmed to this workspace: no upload; only
        // pending changes resting on a server version could still refuse.
        nextBase();
        return;
    }
    post(QStringLiteral("begin"), {{QStringLiteral("scopes"), recordedInventory.value(QStringLiteral("scopes"))}},
            [this](const QJsonObject& reply) {
                // "committed": the server already holds this very upload.
                if (reply.value(QStringLiteral("status")) == QJsonValue(QStringLiteral("committed"))) {
                    noteRefused(reply);
                    recallProvenRows();
                    nextBase();
                } else {
                    nextBatch();
                }
            });
}

void SyncServerRecovery::post(const QString& phase, QJsonObject body, Next next)
{
    body.insert(QStringLiteral("protocolVersion"), 1);
    body.insert(QStringLiteral("sourceEpoch"), sourceEpoch);
    body.insert(QStringLiteral("serverEpoch"), serverEpoch);
    body.insert(QStringLiteral("requestId"), requestId);
    const quint64 serial = runSerial;
    service.request("POST", QStringLiteral("sync/session/recovery/upload/") + phase, body, this,
            [this, serial, next = std::move(next)](const session::AccountReply& reply) {
                if (serial != runSerial) {
                    return;
                }
                runStep([this, reply, &next] {
                    if (!reply.code.isEmpty()) {
                        finish(reply);
                        return;
                    }
                    const QJsonObject& answer = reply.body;
                    const QJsonValue status = answer.value(QStringLiteral("status"));
                    requireRecoverable(answer.value(QStringLiteral("protocolVersion")) == QJsonValue(1)
                            && answer.value(QStringLiteral("sourceEpoch")) == QJsonValue(sourceEpoch)
                            && answer.value(QStringLiteral("serverEpoch")) == QJsonValue(serverEpoch)
                            && answer.value(QStringLiteral("requestId")) == QJsonValue(requestId)
                            && (status == QJsonValue(QStringLiteral("uploading"))
                                    || status == QJsonValue(QStringLiteral("committed"))));
                    next(answer);
                });
            });
}

void SyncServerRecovery::rebind()
{
    store.transact(
            [this] {
                requireRecoverable(stillCurrent() && inventory() == recordedInventory);
                const QJsonObject sessions = recordedInventory.value(QStringLiteral("sessions")).toObject();
                for (auto it = sessions.begin(); it != sessions.end(); ++it) {
                    const QString module = it.key();
                    const QJsonObject frozen = it.value().toObject().value(QStringLiteral("frozen")).toObject();
                    if (!frozen.isEmpty()) {
                        returnFrozenWork(module, frozen);
                    }
                    const QJsonObject fresh{{QStringLiteral("journalVersion"), 1},
                            {QStringLiteral("accountId"), accountId}, {QStringLiteral("installationId"), installationId},
                            {QStringLiteral("module"), module}, {QStringLiteral("serverEpoch"), serverEpoch},
                            {QStringLiteral("recoveryId"),
                                    QUuid::createUuid().toString(QUuid::WithoutBraces).toLower()},
                            {QStringLiteral("sequence"), 1}, {QStringLiteral("cursor"), 0}};
                    writeObject(QStringLiteral("sync.session.") + module, fresh);
                }
                for (const QJsonValue& value : std::as_const(bases)) {
                    const QJsonObject base = value.toObject();
                    if (!base.contains(QStringLiteral("metadataKey"))) {
                        continue;  // asked only to learn the version the server gave the row
                    }
                    const bool record = base.value(QStringLiteral("scope")) == QJsonValue(QStringLiteral("zeduza"));
                    const QString changeField = record ? QStringLiteral("mutation") : QStringLiteral("request");
                    const QString baseField = record ? QStringLiteral("baseServerVersion") : QStringLiteral("baseVersion");
                    const QString key = base.value(QStringLiteral("metadataKey")).toString();
                    QJsonObject entry = readObject(key);
                    QJsonObject change = entry.value(changeField).toObject();
                    requireRecoverable(change.contains(baseField) && change.value(baseField) == base.value(QStringLiteral("base")));
                    change.insert(baseField, base.value(QStringLiteral("version")));
                    if (record) {
                        repinAnswer(change, base);
                    }
                    entry.insert(changeField, change);
                    if (base.contains(QStringLiteral("madeOver"))) {
                        entry.insert(QStringLiteral("madeOver"), base.value(QStringLiteral("madeOver")));
                    }
                    writeObject(key, entry);
                }
                keepRowsNotTaken();
                keepRefusedRows();
                markWaitingCreations();
                repinOpenReviews();
                writeServerMarker(serverEpoch);
                keepConfirmedRecords();
                // A group's version is the lost state's, which the restored server may have given
                // again: it goes. Its baseline stays, what this device last knew the server to hold
                // of the group: a change made before the next pull goes on no version over it, so
                // the server tells this device's own change from what another device changed.
                store.execute(QStringLiteral(
                        "DELETE FROM metadata WHERE key LIKE 'sync.evidence.%' OR key LIKE 'sync.pages.%' "
                        "OR key LIKE 'sync.group.version.%'"));
            },
            false);
    finish({});
}

void SyncServerRecovery::keepConfirmedRecords()
{
    // A record stays only where the restored server holds the very version it names (the server
    // held its proof as it is), or takes the version the server gives the proven row now where a
    // base answer found that row unchanged (a change waits on it, or the upload brought it back);
    // any other record goes, and the next pull brings the entity back. A
    // device that kept every record would take versions the restore gave away for its own; one
    // that dropped them all would ask about every later change of its own as about a change of
    // another device's.
    const QString prefix = QLatin1String(syncrecord::prefix);
    QStringList dropped;
    QSqlQuery rows = store.execute(QStringLiteral("SELECT key,value FROM metadata WHERE key LIKE 'sync.entity.%'"));
    while (rows.next()) {
        const QString key = rows.value(0).toString();
        const QString entity = key.startsWith(prefix) ? key.mid(prefix.size()) : QString();
        const QString rowKey = entity.section(QLatin1Char('.'), 0, 0) + QLatin1Char(':')
                + entity.section(QLatin1Char('.'), 1);
        const SyncServerRecord record = syncrecord::readable(rows.value(1).toString());
        if (confirmedRows.contains(rowKey)) {
            const QJsonObject confirmed = confirmedRows.value(rowKey).value(QStringLiteral("entity")).toObject();
            syncrecord::write(store, confirmed, record.serverUpdatedAt, true);
            // The server holds this device's own change as it proved it: that it is this
            // device's stays with the version the server gives it now.
            if (record.madeHere) {
                syncrecord::markMadeHere(store, entity.section(QLatin1Char('.'), 0, 0), entity.section(QLatin1Char('.'), 1),
                        confirmed.value(QStringLiteral("serverVersion")).toInteger());
            }
            continue;
        }
        const QJsonObject proven = heldRows.contains(rowKey)
                ? readObject(QStringLiteral("sync.evidence.zeduza.row.") + rowKey)
                : QJsonObject();
        const bool held = record.live() && !proven.isEmpty()
                && proven.value(QStringLiteral("version")).toInteger(-1) == record.serverVersion();
        if (!held) {
            dropped.append(key);
        }
    }
    for (const QString& key : std::as_const(dropped)) {
        store.execute(QStringLiteral("DELETE FROM metadata WHERE key=?"), {key});
    }
}

// A user's answer that waited through the restore was given on the version its review showed, of
// the lost state: the restored server's versions grow again from the backup's, and may have given
// that number since to another change, which the answer would then take over unseen. The answer
// holds on the version the server gives the row now where a base answer found it unchanged, and
// on none otherwise (the server then asks again, showing what it holds).
void SyncServerRecovery::repinAnswer(QJsonObject& mutation, const QJsonObject& base)
{
    QJsonObject reconciliation = mutation.value(QStringLiteral("reconciliation")).toObject();
    if (!reconciliation.contains(QStringLiteral("reviewVersion"))) {
        return;
    }
    const bool shownOnBase = reconciliation.value(QStringLiteral("reviewVersion")) == base.value(QStringLiteral("base"));
    reconciliation.insert(QStringLiteral("reviewVersion"), shownOnBase ? base.value(QStringLiteral("version")) : QJsonValue(0));
    mutation.insert(QStringLiteral("reconciliation"), reconciliation);
}

// An open review shows the server's side at a version of the lost state, for the same reason no
// longer a name of it: it keeps that version where the restored server holds that very row, takes
// the one the server gives the row now where a base answer found it unchanged, and otherwise rests
// on none. Keeping this device's side then meets the server's present state as a new review, and
// taking the cloud's side waits for a full round to bring what the server holds.
void SyncServerRecovery::repinOpenReviews()
{
    QList<std::pair<QString, QJsonObject>> open;
    QSqlQuery rows = store.execute(QStringLiteral(
            "SELECT key,value FROM metadata WHERE key>='sync.review.zeduza.' AND key<'sync.review.zeduza/'"));
    while (rows.next()) {
        const QJsonObject review = parseStoredObject(rows.value(1));
        if (!review.value(QStringLiteral("resolutionId")).isString()) {
            open.append({rows.value(0).toString(), review});
        }
    }
    rows.finish();
    for (auto& [key, review] : open) {
        QJsonObject response = review.value(QStringLiteral("response")).toObject();
        const qint64 shown = response.value(QStringLiteral("serverVersion")).toInteger(0);
        if (shown == 0) {
            continue;
        }
        const QString rowKey = review.value(QStringLiteral("kind")).toString() + QLatin1Char(':')
                + review.value(QStringLiteral("targetId")).toString();
        const bool proven = readObject(QStringLiteral("sync.evidence.zeduza.row.") + rowKey)
                                    .value(QStringLiteral("version"))
                                    .toInteger(-1)
                == shown;
        if (proven && heldRows.contains(rowKey)) {
            continue;
        }
        const qint64 now = proven && confirmedRows.contains(rowKey)
                ? confirmedRows.value(rowKey).value(QStringLiteral("version")).toInteger(0)
                : 0;
        response.insert(QStringLiteral("serverVersion"), now);
        review.insert(QStringLiteral("response"), response);
        writeObject(key, review);
    }
}

// A creation that waited through the restore may have gone up before it with its answer lost; the
// restored server's copy of the entity, if any, came back with another device's proof, and with
// that device's changes of it. Finding the entity held there, made at the same time, is then no
// sign that it holds only what this device made: what differs is asked about. So with a row the
// recovery sends up whole as this device's own: another device's re-sync may have made it there
// with a change made over this device's, which this device cannot tell from an older copy.
void SyncServerRecovery::markWaitingCreations()
{
    store.execute(QStringLiteral(
            "UPDATE metadata SET value=json_set(value,'$.noVersion',json('true')) WHERE "
            "key>='sync.outbox.zeduza.' AND key<'sync.outbox.zeduza/' AND json_valid(value) AND "
            "json_extract(value,'$.mutation.operation')='create' AND "
            "json_extract(value,'$.mutation.entityType') IN ('folder','case','note')"));
}

namespace {

// Whether a proven row holds every field at one version: the row as it was made whole by one change
// (its creation, or a re-sync or an earlier recovery that sent it whole), which tells of no change
// of this device's own made over it since.
bool madeWholeAtOnce(const QJsonObject& proven)
{
    const QJsonObject fields =
            proven.value(QStringLiteral("entity")).toObject().value(QStringLiteral("fieldVersions")).toObject();
    if (fields.isEmpty()) {
        return false;
    }
    const QJsonValue first = *fields.begin();
    return std::all_of(fields.begin(), fields.end(), [&first](const QJsonValue& version) { return version == first; });
}

} // namespace

// A folder, case or note this device proved that the restored server holds at a version below the
// proven one, though it did not refuse the proof: the restore lost this device's state of it (the
// server's versions only grow from the backup's). So did it where the server holds the row at the
// very version proven with other content: the restored server gave that number again, to another
// change made since. In both cases a change made there since on no version
// (another device's re-sync from its own data, which never saw that state) stands over it. The
// proven state is this device's own as a refused one is: it goes up and meets that change,
// instead of giving way to it with the next pull unseen. A proven row made whole at one version
// holds no such change: another device's change the re-sync carried stands over it, as any other
// device's change over what this device only knew does. A proven row that is this device's own
// change (the server applied it as this device sent it) goes up wherever the server holds another
// row now, whatever the versions: a restored server may go on giving numbers from the backup's or
// from past every one it gave, so a version tells nothing of which side is later, and the other
// device's re-sync may carry a copy older than the change it never saw.
void SyncServerRecovery::keepRowsNotTaken()
{
    QSet<QString> named;
    for (const QJsonValue& value : std::as_const(refused)) {
        named.insert(value.toString());
    }
    for (const QString& key : std::as_const(uploadedRows)) {
        const QString type = key.section(QLatin1Char(':'), 0, 0);
        const bool content = type == QLatin1String("folder") || type == QLatin1String("case") || type == QLatin1String("note");
        const QJsonObject proven = readObject(QStringLiteral("sync.evidence.zeduza.row.") + key);
        const qint64 provenVersion = proven.value(QStringLiteral("version")).toInteger(0);
        const qint64 answered = answeredVersions.value(key);
        const bool lostThere = answered < provenVersion || (answered == provenVersion && !answeredAsProven.contains(key));
        const bool ownChange = ownChangeProven(key, provenVersion);
        if (content && !confirmedRows.contains(key) && !named.contains(key) && answeredVersions.contains(key)
                && answered > 0
                && proven.value(QStringLiteral("entity")).toObject().value(QStringLiteral("deleted")) == QJsonValue(false)
                && (ownChange || (lostThere && !madeWholeAtOnce(proven)))) {
            refused.append(key);
            named.insert(key);
        }
    }
}

bool SyncServerRecovery::ownChangeProven(const QString& key, qint64 provenVersion)
{
    const std::optional<QString> text = tracking::metadataText(
            store, syncrecord::key(key.section(QLatin1Char(':'), 0, 0), key.section(QLatin1Char(':'), 1)));
    const SyncServerRecord record = text ? syncrecord::readable(*text) : SyncServerRecord();
    return record.madeHere && record.live() && record.serverVersion() == provenVersion;
}

void SyncServerRecovery::keepRefusedRows()
{
    if (refused.isEmpty()) {
        return;
    }
    SyncChangeQueue* queue = store.recordChanges();
    requireRecoverable(queue != nullptr);
    for (const QJsonValue& value : std::as_const(refused)) {
        const QString type = value.toString().section(QLatin1Char(':'), 0, 0);
        const QString id = value.toString().section(QLatin1Char(':'), 1);
        // A review of its own that waits already carries this device's side, and so does a
        // waiting creation or deletion. A waiting update carries only the fields it changed: the
        // rest of the refused row goes up with it, as this device's own.
        if (tracking::metadataText(store, QStringLiteral("sync.review.zeduza.%1.%2").arg(type, id))) {
            continue;
        }
        QSqlQuery waiting = store.execute(
                QStringLiteral("SELECT key,value FROM metadata WHERE key>='sync.outbox.zeduza.' "
                               "AND key<'sync.outbox.zeduza/' AND json_valid(value) AND json_extract(value,'$.mutation.entityType')=? "
                               "AND json_extract(value,'$.mutation.entityId')=? ORDER BY key LIMIT 1"),
                {type, id});
        if (waiting.next()) {
            if (type != QLatin1String("preferences")) {
                widenWaitingUpdate(waiting.value(0).toString(), parseStoredObject(waiting.value(1)),
                        queue->localPayload(type, id));
            }
            continue;
        }
        const bool preferences = type == QLatin1String("preferences");
        const QJsonObject payload = preferences ? queue->preferencesPayload() : queue->localPayload(type, id);
        if (payload.isEmpty()) {
            continue;
        }
        const QString changed = payload.value(QStringLiteral("updatedAtUtc")).toString();
        queue->enqueue(type, id, QStringLiteral("create"), payload,
                tracking::isIsoDateTime(changed) ? changed : utcNowText());
    }
}

void SyncServerRecovery::widenWaitingUpdate(const QString& key, QJsonObject entry, const QJsonObject& payload)
{
    QJsonObject mutation = entry.value(QStringLiteral("mutation")).toObject();
    if (mutation.value(QStringLiteral("operation")) != QJsonValue(QStringLiteral("update")) || payload.isEmpty()) {
        return;
    }
    QJsonObject patch = payload;
    const QJsonObject own = mutation.value(QStringLiteral("patch")).toObject();
    for (auto it = own.begin(); it != own.end(); ++it) {
        patch.insert(it.key(), it.value());
    }
    mutation.insert(QStringLiteral("patch"), patch);
    entry.insert(QStringLiteral("mutation"), mutation);
    writeObject(key, entry);
}

void SyncServerRecovery::returnFrozenWork(const QString& module, const QJsonObject& frozen)
{
    struct Queue {
        const char* pattern;
        const char* entryField;
        const char* idField;
        const char* flag;
        bool required;
    };
    QJsonArray operations;
    Queue queue{};
    if (module == QLatin1String("zeduza")) {
        operations = frozen.value(QStringLiteral("mutations")).toArray();
        queue = {"sync.outbox.zeduza.%", "mutation", "mutationId", "unsent", false};
    } else if (module == QLatin1String("zeduza-history")) {
        operations = frozen.value(QStringLiteral("operations")).toArray();
        queue = {"sync.outbox.history.%", "action", "sequence", "dispatched", true};
    } else if (module == QLatin1String("zeduza-groups")) {
        if (frozen.value(QStringLiteral("request")).isObject()) {
            operations.append(frozen.value(QStringLiteral("request")));
        }
        queue = {"sync.outbox.groups.%", "request", "mutationId", "dispatched", true};
    }
    requireRecoverable(queue.pattern != nullptr && !operations.isEmpty());
    const QString entryField = QLatin1String(queue.entryField);
    const QString flag = QLatin1String(queue.flag);
    for (const QJsonValue& value : std::as_const(operations)) {
        requireRecoverable(value.isObject());
        const QJsonObject operation = value.toObject();
        const QJsonValue id = operation.value(QLatin1String(queue.idField));
        requireRecoverable(id.isString() || id.isDouble());
        QSqlQuery rows = store.execute(
                QStringLiteral("SELECT key,value FROM metadata WHERE key LIKE ? AND json_extract(value,?)=?"),
                {QLatin1String(queue.pattern), QStringLiteral("$.") + entryField + QLatin1Char('.') + QLatin1String(queue.idField),
                        id.toVariant()});
        requireRecoverable(rows.next());
        const QString key = rows.value(0).toString();
        QJsonObject entry = parseStoredObject(rows.value(1));
        requireRecoverable(!rows.next());
        requireRecoverable(entry.value(entryField) == QJsonValue(operation)
                && entry.value(flag) == QJsonValue(queue.required));
        entry.insert(flag, !queue.required);
        writeObject(key, module == QLatin1String("zeduza-groups") ? SyncGroups::returnedToQueue(entry) : entry);
    }
}

void SyncServerRecovery::writeServerMarker(const QString& epoch)
{
    writeObject(QStringLiteral("sync.server"),
            {{QStringLiteral("version"), 1}, {QStringLiteral("accountId"), accountId},
                    {QStringLiteral("installationId"), installationId}, {QStringLiteral("serverEpoch"), epoch}});
}

void SyncServerRecovery::writeObject(const QString& key, const QJsonObject& value)
{
    store.execute(QStringLiteral("INSERT INTO metadata VALUES(?,?) ON CONFLICT(key) DO UPDATE SET value=excluded.value"),
            {key, QString::fromUtf8(QJsonDocument(value).toJson(QJsonDocument::Compact))});
}

QJsonObject SyncServerRecovery::readObject(const QString& key)
{
    QSqlQuery row = store.execute(QStringLiteral("SELECT value FROM metadata WHERE key=?"), {key});
    return row.next() ? parseStoredObject(row.value(0)) : QJsonObject{};
}

bool SyncServerRecovery::stillCurrent() const
{
    const QJsonObject sessionRecord = service.session();
    return !sessionRecord.isEmpty() && service.requestGeneration() == requestGeneration
            && sessionRecord.value(QStringLiteral("profile")).toObject().value(QStringLiteral("id")).toString()
            == accountId
            && service.installationId() == installationId;
}

void SyncServerRecovery::runStep(const std::function<void()>& step)
{
    if (!busy) {
        return;
    }
    if (!stillCurrent()) {
        finish(session::failureReply(kSuperseded, QStringLiteral("账号已切换")));
        return;
    }
    try {
        step();
    } catch (const SyncProtocolFailure& failure) {
        finish(session::failureReply(failure.code, failure.message));
    } catch (const std::exception& error) {
        finish(session::localFailureReply(error));
    }
}

void SyncServerRecovery::finish(const session::AccountReply& reply)
{
    if (!busy) {
        return;
    }
    busy = false;
    Done callback = std::move(done);
    done = {};
    callback(reply);
}

void SyncServerRecovery::accountChanged()
{
    if (busy && !stillCurrent()) {
        finish(session::failureReply(kSuperseded, QStringLiteral("账号已切换")));
    }
}

} // namespace synccontrol
