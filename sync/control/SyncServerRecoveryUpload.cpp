// The working half of the server recovery: the inventory of what this client
// can prove (complete evidence checkpoints, their rows and controls, the
// session states resting on them), and the upload of that proof in phases:
// "begin", pages of "probe" and "batch", "commit", then one "base" per
// pending change that rests on a server version. Nothing here writes to the
// workspace; every check that fails refuses the recovery.

#include "sync/control/SyncServerRecovery.h"

#include "store/JsonSafeInteger.h"
#include "store/Store.h"
#include "store/SyncServerRecord.h"
#include "sync/session/SyncRecordAdapter.h"
#include "sync/session/SyncSessionJournal.h"

#include <QSet>
#include <QSqlQuery>
#include <QTimer>

namespace synccontrol {

namespace {

// Evidence rows travel in pages of at most this many rows and stored bytes.
constexpr int kPageRows = 50;
constexpr qint64 kPageBytes = 700000;

const QString kEvidencePrefix = QStringLiteral("sync.evidence.");
const QString kRecordScope = QStringLiteral("zeduza");
const QString kGroupScope = QStringLiteral("zeduza-groups");
const QString kHistoryScope = QStringLiteral("zeduza-history");

// Whether the library holds a folder, case or note that no change waits to send while the record
// module has no evidence: what an earlier recovery proved to a server restored again before the
// first pull there completed (or what a first push went up with), which this device can no longer
// prove. Going on without versions would let the server's older rows replace it unasked; the run
// stops and the user re-syncs from the local data instead.
bool holdsUnproven(Store& store)
{
    QSqlQuery rows = store.execute(QStringLiteral(
            "SELECT 1 FROM (SELECT 'folder' AS type,id FROM folders UNION ALL SELECT 'case',id FROM records "
            "UNION ALL SELECT 'note',id FROM notes) AS held WHERE NOT EXISTS (SELECT 1 FROM metadata WHERE "
            "key>='sync.outbox.zeduza.' AND key<'sync.outbox.zeduza/' AND json_valid(value) "
            "AND json_extract(value,'$.mutation.entityType')=held.type "
            "AND json_extract(value,'$.mutation.entityId')=held.id) LIMIT 1"));
    return rows.next();
}

// Whether the row is of a version of the entity's that this device set aside: it could not store
// it (a text over the limits another program wrote), so it does not vouch for it to a restored
// server either. That holds as well for an entity this device never stored any version of, which
// keeps no record to tell it by: the row's own texts tell it. The row is left out of the
// upload; the device keeps what it holds, and the next pull brings what the server holds of the
// entity then.
bool setAsideHere(Store& store, const QString& rowKey, const QJsonObject& row)
{
    const QJsonObject entity = row.value(QStringLiteral("entity")).toObject();
    if (entity.value(QStringLiteral("deleted")) != QJsonValue(true)
            && !session::SyncRecordAdapter::overLimitRefusal(entity).isEmpty()) {
        return true;
    }
    const SyncServerRecord record =
            syncrecord::read(store, rowKey.section(QLatin1Char(':'), 0, 0), rowKey.section(QLatin1Char(':'), 1));
    return !record.setAside.isEmpty()
            && row.value(QStringLiteral("version")).toInteger() > record.setAside.value(QStringLiteral("known")).toInteger();
}

bool isModule(const QString& scope)
{
    return scope == kRecordScope || scope == kGroupScope || scope == kHistoryScope;
}

// What the lost state's row tells of the row a waiting change was made over (the change's base).
// A pull may have brought a later version of the row while the change waited: the fields changed
// after the base hold another device's change this device never took, not what the change found,
// so they are left out and a restored server's value of them counts as a change of another's.
QJsonObject heldWhenMade(const QJsonObject& lost, qint64 base, qint64 lostVersion)
{
    QJsonObject payload = lost.value(QStringLiteral("payload")).toObject();
    if (lostVersion == base) {
        return payload;
    }
    const QJsonObject fieldVersions = lost.value(QStringLiteral("fieldVersions")).toObject();
    for (const QString& field : payload.keys()) {
        // A field without a version of its own may have changed at any version.
        if (fieldVersions.value(field).toInteger(base + 1) > base) {
            payload.remove(field);
        }
    }
    return payload;
}

} // namespace

QJsonObject comparableBody(const QJsonObject& row, const QString& scope)
{
    QJsonObject body = row.value(scope == kRecordScope ? QStringLiteral("entity") : QStringLiteral("group")).toObject();
    body.remove(QStringLiteral("version"));
    body.remove(QStringLiteral("serverVersion"));
    body.remove(QStringLiteral("fieldVersions"));
    return body;
}

QJsonObject SyncServerRecovery::inventory()
{
    const QJsonObject marker = readObject(QStringLiteral("sync.server"));
    requireRecoverable(marker.value(QStringLiteral("accountId")) == QJsonValue(accountId)
            && marker.value(QStringLiteral("installationId")) == QJsonValue(installationId)
            && marker.value(QStringLiteral("serverEpoch")) == QJsonValue(sourceEpoch));
    // Pending receipts and clears or replacements in progress are not yet
    // settled evidence: nothing can be proven while they exist.
    QSqlQuery unsettled = store.execute(
            QStringLiteral("SELECT 1 FROM metadata WHERE key LIKE 'sync.clear.%' OR key LIKE 'sync.replacement.%' "
                           "OR key LIKE 'sync.evidence.%.receipt.%' LIMIT 1"));
    requireRecoverable(!unsettled.next());

    QJsonObject scopeEntries;
    QMap<QString, QJsonObject> checkpoints;
    QSqlQuery rows = store.execute(QStringLiteral(
            "SELECT key,value FROM metadata WHERE key LIKE 'sync.evidence.%.checkpoint' ORDER BY key"));
    while (rows.next()) {
        const QString key = rows.value(0).toString();
        const QString scope = key.mid(14, key.size() - 14 - 11);
        requireRecoverable(isModule(scope));
        const QJsonObject checkpoint = parseStoredObject(rows.value(1));
        scopeEntries.insert(scope, scopeEntry(scope, checkpoint));
        checkpoints.insert(scope, checkpoint);
    }

    QJsonObject sessions;
    QSqlQuery states = store.execute(
            QStringLiteral("SELECT value FROM metadata WHERE key LIKE 'sync.session.%' ORDER BY key"));
    while (states.next()) {
        const QJsonObject stored = parseStoredObject(states.value(0));
        const QString module = stored.value(QStringLiteral("module")).toString();
        requireRecoverable(stored.value(QStringLiteral("module")).isString() && isModule(module));
        // The journal's own reading checks the state in full.
        const session::SyncSessionJournal journal(
                store, accountId, installationId, module, sourceEpoch, [this] { return stillCurrent(); });
        (void)journal.state();
        for (const char* member : {"cloudClear", "legacyPending", "legacyFrozen"}) {
            requireRecoverable(!stored.contains(QLatin1String(member)));
        }
        if (!scopeEntries.contains(module)) {
            // A module that never completed a pull (its first pull failed, or
            // it never got that far) holds nothing the server confirmed: no
            // evidence, nothing pushed. There is nothing to prove for it, and
            // its state is rebuilt by the rebind like every other. Anything
            // it might have sent or applied still refuses.
            for (const char* member : {"frozen", "ack", "pull"}) {
                requireRecoverable(!stored.contains(QLatin1String(member)));
            }
            if (module == kRecordScope) {
                requireRecoverable(!holdsUnproven(store));
            }
            sessions.insert(module, stored);
            continue;
        }
        const QJsonObject& checkpoint = checkpoints[module];
        if (stored.contains(QStringLiteral("ack"))) {
            requireRecoverable(checkpoint.value(QStringLiteral("receiptAck")) == stored.value(QStringLiteral("ack")));
        }
        if (stored.contains(QStringLiteral("frozen"))) {
            const QJsonObject frozen = stored.value(QStringLiteral("frozen")).toObject();
            requireRecoverable(frozen.value(QStringLiteral("generation")) == checkpoint.value(QStringLiteral("generation"))
                    && frozen.value(QStringLiteral("datasetToken"))
                            == checkpoint.value(QStringLiteral("replacementToken")));
        }
        sessions.insert(module, stored);
    }

    // No evidence may exist outside a complete checkpoint.
    QSqlQuery evidence = store.execute(QStringLiteral("SELECT key FROM metadata WHERE key LIKE 'sync.evidence.%'"));
    while (evidence.next()) {
        const QString scope = evidence.value(0).toString().mid(kEvidencePrefix.size()).section(QLatin1Char('.'), 0, 0);
        requireRecoverable(scopeEntries.contains(scope));
    }
    return {{QStringLiteral("scopes"), scopeEntries}, {QStringLiteral("sessions"), sessions},
            {QStringLiteral("fingerprint"), syncMetadataFingerprint(store)}};
}

QJsonObject SyncServerRecovery::scopeEntry(const QString& scope, const QJsonObject& checkpoint)
{
    requireRecoverable(checkpoint.value(QStringLiteral("accountId")) == QJsonValue(accountId)
            && checkpoint.value(QStringLiteral("serverEpoch")) == QJsonValue(sourceEpoch)
            && checkpoint.value(QStringLiteral("complete")) == QJsonValue(true)
            && session::isSyncUuid(checkpoint.value(QStringLiteral("generation")))
            && session::isSyncUuid(checkpoint.value(QStringLiteral("replacementToken")))
            && tracking::isJsonSafeInteger(checkpoint.value(QStringLiteral("through"))));
    QJsonObject entry{{QStringLiteral("generation"), checkpoint.value(QStringLiteral("generation"))},
            {QStringLiteral("replacementToken"), checkpoint.value(QStringLiteral("replacementToken"))},
            {QStringLiteral("through"), checkpoint.value(QStringLiteral("through"))}};
    QSqlQuery count = store.execute(QStringLiteral("SELECT count(*) FROM metadata WHERE key LIKE ?"),
            {kEvidencePrefix + scope + QStringLiteral(".row.%")});
    requireRecoverable(count.next());
    entry.insert(QStringLiteral("count"), count.value(0).toLongLong());
    if (scope.endsWith(QLatin1String("-history"))) {
        requireRecoverable(tracking::isJsonSafeInteger(checkpoint.value(QStringLiteral("historyEpoch"))));
        entry.insert(QStringLiteral("historyEpoch"), checkpoint.value(QStringLiteral("historyEpoch")));
    }
    QJsonArray controls;
    QSqlQuery stored = store.execute(QStringLiteral("SELECT value FROM metadata WHERE key LIKE ? ORDER BY key"),
            {kEvidencePrefix + scope + QStringLiteral(".control.%")});
    while (stored.next()) {
        const QJsonObject control = parseStoredObject(stored.value(0));
        // History-clear controls carry no scope of their own.
        const QString controlScope = control.value(QStringLiteral("scope")).isString()
                ? control.value(QStringLiteral("scope")).toString()
                : QStringLiteral("control:history-clear:") + scope;
        const bool accepted = (scope == kHistoryScope && controlScope == QLatin1String("control:history-clear:") + kHistoryScope)
                || ((scope == kRecordScope || scope == kGroupScope)
                        && controlScope == QLatin1String("control:retirement:") + scope);
        requireRecoverable(accepted && control.value(QStringLiteral("accountId")) == QJsonValue(accountId)
                && control.value(QStringLiteral("serverEpoch")) == QJsonValue(sourceEpoch)
                && control.value(QStringLiteral("request")).isObject()
                && control.value(QStringLiteral("response")).isObject());
        controls.append(QJsonObject{{QStringLiteral("scope"), controlScope},
                {QStringLiteral("request"), control.value(QStringLiteral("request"))},
                {QStringLiteral("response"), control.value(QStringLiteral("response"))}});
    }
    if (!controls.isEmpty()) {
        entry.insert(QStringLiteral("controls"), controls);
    }
    return entry;
}

void SyncServerRecovery::nextBatch()
{
    requireRecoverable(syncMetadataFingerprint(store) == recordedFingerprint);
    if (scopeIndex == scopes.size()) {
        commit();
        return;
    }
    const QString scope = scopes.at(scopeIndex);
    const QString prefix = kEvidencePrefix + scope + QStringLiteral(".row.");
    QSqlQuery rows = store.execute(
            QStringLiteral("SELECT key,value FROM metadata WHERE key LIKE ? AND key>? ORDER BY key LIMIT 50"),
            {prefix + QLatin1Char('%'), prefix + rowCursor});
    QMap<QString, QJsonObject> page;
    QString lastId;  // rows come in the store's key order
    QJsonArray probes;
    qint64 total = 0;
    while (rows.next() && page.size() < kPageRows) {
        const QString text = rows.value(1).toString();
        const qint64 length = text.toUtf8().size();
        // A large row waits for a page of its own.
        if (!page.isEmpty() && total + length > kPageBytes) {
            break;
        }
        total += length;
        const QString id = rows.value(0).toString().mid(prefix.size());
        const QJsonObject row = parseStoredObject(rows.value(1));
        requireRecoverable(row.value(QStringLiteral("key")) == QJsonValue(id)
                && tracking::isJsonSafeInteger(row.value(QStringLiteral("version"))));
        page.insert(id, row);
        lastId = id;
        probes.append(QJsonObject{{QStringLiteral("key"), id}, {QStringLiteral("version"), row.value(QStringLiteral("version"))},
                {QStringLiteral("hash"), evidenceRowHash(row)}});
    }
    if (!page.isEmpty()) {
        post(QStringLiteral("probe"), {{QStringLiteral("scope"), scope}, {QStringLiteral("rows"), probes}},
                [this, scope, page, lastId](const QJsonObject& reply) { probed(scope, page, lastId, reply); });
        return;
    }
    ++scopeIndex;
    rowCursor.clear();
    const quint64 serial = runSerial;
    QTimer::singleShot(0, this, [this, serial] {
        if (serial == runSerial) {
            runStep([this] { nextBatch(); });
        }
    });
}

void SyncServerRecovery::probed(
        const QString& scope, const QMap<QString, QJsonObject>& page, const QString& lastId, const QJsonObject& reply)
{
    requireRecoverable(reply.value(QStringLiteral("scope")) == QJsonValue(scope)
            && reply.value(QStringLiteral("needed")).isArray());
    QJsonArray needed;
    QSet<QString> named;
    QSet<QString> withheld;
    for (const QJsonValue& value : reply.value(QStringLiteral("needed")).toArray()) {
        requireRecoverable(value.isString() && page.contains(value.toString()) && !named.contains(value.toString())
                && !withheld.contains(value.toString()));
        if (scope == kRecordScope && setAsideHere(store, value.toString(), page.value(value.toString()))) {
            withheld.insert(value.toString());
            continue;
        }
        named.insert(value.toString());
        needed.append(page.value(value.toString()));
    }
    if (scope == kRecordScope) {
        for (auto it = page.keyBegin(); it != page.keyEnd(); ++it) {
            if (named.contains(*it)) {
                uploadedRows.append(*it);
            } else if (!withheld.contains(*it)) {
                heldRows.insert(*it);
            }
        }
    }
    rowCursor = lastId;
    if (needed.isEmpty()) {
        nextBatch();
        return;
    }
    post(QStringLiteral("batch"), {{QStringLiteral("scope"), scope}, {QStringLiteral("rows"), needed}},
            [this](const QJsonObject&) { nextBatch(); });
}

void SyncServerRecovery::commit()
{
    requireRecoverable(inventory() == recordedInventory);
    post(QStringLiteral("commit"), {}, [this](const QJsonObject& reply) {
        requireRecoverable(reply.value(QStringLiteral("status")) == QJsonValue(QStringLiteral("committed")));
        noteRefused(reply);
        nextBase();
    });
}

void SyncServerRecovery::buildBases()
{
    const QJsonObject scopeEntries = recordedInventory.value(QStringLiteral("scopes")).toObject();
    for (const QString& scope : {kRecordScope, kGroupScope}) {
        const bool record = scope == kRecordScope;
        QSqlQuery entries = store.execute(QStringLiteral("SELECT key,value FROM metadata WHERE key LIKE ? ORDER BY key"),
                {record ? QStringLiteral("sync.outbox.zeduza.%") : QStringLiteral("sync.outbox.groups.%")});
        while (entries.next()) {
            const QJsonObject entry = parseStoredObject(entries.value(1));
            const QJsonObject change =
                    entry.value(record ? QStringLiteral("mutation") : QStringLiteral("request")).toObject();
            const QString baseField = record ? QStringLiteral("baseServerVersion") : QStringLiteral("baseVersion");
            if (!change.contains(baseField)) {
                continue;
            }
            const QJsonValue base = change.value(baseField);
            requireRecoverable(tracking::isJsonSafeInteger(base));
            if (base.toInteger() == 0) {
                continue;
            }
            const QString key = record ? change.value(QStringLiteral("entityType")).toString() + QLatin1Char(':')
                            + change.value(QStringLiteral("entityId")).toString()
                                       : change.value(QStringLiteral("groupId")).toString();
            requireRecoverable(scopeEntries.contains(scope));
            bases.append(QJsonObject{{QStringLiteral("scope"), scope}, {QStringLiteral("key"), key},
                    {QStringLiteral("metadataKey"), entries.value(0).toString()}, {QStringLiteral("base"), base}});
        }
    }
    // A row the upload brought back comes back at a version the restored server gives it: its
    // base answer tells that version, so this device keeps its baseline of the entity.
    QSet<QString> asked;
    for (const QJsonValue& value : std::as_const(bases)) {
        if (value.toObject().value(QStringLiteral("scope")) == QJsonValue(kRecordScope)) {
            asked.insert(value.toObject().value(QStringLiteral("key")).toString());
        }
    }
    for (const QString& key : std::as_const(uploadedRows)) {
        const QJsonObject row = readObject(kEvidencePrefix + kRecordScope + QStringLiteral(".row.") + key);
        if (!asked.contains(key) && !row.isEmpty()) {
            bases.append(QJsonObject{{QStringLiteral("scope"), kRecordScope}, {QStringLiteral("key"), key},
                    {QStringLiteral("base"), row.value(QStringLiteral("version"))}});
        }
    }
}

void SyncServerRecovery::nextBase()
{
    requireRecoverable(syncMetadataFingerprint(store) == recordedFingerprint);
    if (bases.isEmpty() && baseIndex == 0) {
        buildBases();
    }
    if (baseIndex == bases.size()) {
        rebind();
        return;
    }
    const QJsonObject base = bases.at(baseIndex).toObject();
    const QString scope = base.value(QStringLiteral("scope")).toString();
    const QString key = base.value(QStringLiteral("key")).toString();
    requireRecoverable(!readObject(kEvidencePrefix + scope + QStringLiteral(".row.") + key).isEmpty());
    post(QStringLiteral("base"), {{QStringLiteral("scope"), scope}, {QStringLiteral("key"), key}},
            [this](const QJsonObject& reply) { baseAnswered(reply); });
}

void SyncServerRecovery::baseAnswered(const QJsonObject& reply)
{
    QJsonObject base = bases.at(baseIndex).toObject();
    const QString scope = base.value(QStringLiteral("scope")).toString();
    const QString key = base.value(QStringLiteral("key")).toString();
    const QJsonValue row = reply.value(QStringLiteral("row"));
    requireRecoverable(reply.value(QStringLiteral("status")) == QJsonValue(QStringLiteral("committed"))
            && reply.value(QStringLiteral("scope")) == QJsonValue(scope)
            && reply.value(QStringLiteral("key")) == QJsonValue(key) && (row.isNull() || row.isObject()));
    const QJsonObject server = row.toObject();
    if (!server.isEmpty()) {
        requireRecoverable(server.value(QStringLiteral("key")) == QJsonValue(key)
                && tracking::isJsonSafeInteger(server.value(QStringLiteral("version")))
                && server.value(QStringLiteral("version")).toInteger() > 0);
    }
    const QJsonObject local = readObject(kEvidencePrefix + scope + QStringLiteral(".row.") + key);
    const QJsonValue localVersion = scope == kRecordScope
            ? local.value(QStringLiteral("version"))
            : local.value(QStringLiteral("group")).toObject().value(QStringLiteral("version"));
    const bool sameBody = !server.isEmpty() && comparableBody(server, scope) == comparableBody(local, scope);
    const bool holds = sameBody && base.value(QStringLiteral("base")) == localVersion;
    base.insert(QStringLiteral("version"), holds ? server.value(QStringLiteral("version")) : QJsonValue(0));
    // A change that goes on no version keeps what the lost state held of the row it was made
    // over, so that what the restored server holds since is told from it field by field.
    const QJsonObject lost = local.value(QStringLiteral("entity")).toObject();
    if (!holds && scope == kRecordScope && lost.value(QStringLiteral("deleted")) == QJsonValue(false)) {
        base.insert(QStringLiteral("madeOver"),
                heldWhenMade(lost, base.value(QStringLiteral("base")).toInteger(), localVersion.toInteger()));
    }
    if (holds && scope == kRecordScope) {
        confirmedRows.insert(key, server);
    }
    if (scope == kRecordScope) {
        answeredVersions.insert(key, server.value(QStringLiteral("version")).toInteger(0));
        if (sameBody) {
            answeredAsProven.insert(key);
        }
    }
    bases.replace(baseIndex, base);
    ++baseIndex;
    nextBase();
}

void SyncServerRecovery::recallProvenRows()
{
    const QString prefix = kEvidencePrefix + kRecordScope + QStringLiteral(".row.");
    QSqlQuery rows = store.execute(QStringLiteral("SELECT key FROM metadata WHERE key LIKE ? ORDER BY key"),
            {prefix + QLatin1Char('%')});
    while (rows.next()) {
        uploadedRows.append(rows.value(0).toString().mid(prefix.size()));
    }
}

void SyncServerRecovery::noteRefused(const QJsonObject& reply)
{
    const QJsonValue keys = reply.value(QStringLiteral("refused"));
    requireRecoverable(keys.isUndefined() || keys.isArray());
    for (const QJsonValue& key : keys.toArray()) {
        requireRecoverable(key.isString());
    }
    refused = keys.toArray();
}

} // namespace synccontrol
