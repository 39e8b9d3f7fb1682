#pragma once

// A sync server of the tests' own, written from the session protocol the
// client speaks: per-journal sessions keyed by recovery id, push receipts
// kept per (session, sequence) so a re-sent batch gets the same answer,
// acknowledgements, paged pulls with a fixed "through" per round, commits,
// "recover" / "recover-backup", "prepare" / "retirement" and the epoch
// inquiry. The record module keeps real entities with server versions; the
// history module keeps its newest 100 entries with an epoch that every clear
// moves on; the group module keeps whole groups with their versions (every
// group request is applied; no member reviews), or plain rows pushed as
// "items" by tests of the session mechanics alone. Record changes on an older
// version than the server's, deletions of what holds unseen content and
// changes of deleted entities are answered review_required. Fault hooks let a test lose a
// session, refuse a push for capacity, change a pull round, pause or restore
// the server, clear the dataset or replace it by another, and stop at
// "processed, before the reply".
// A backup of the dataset can be taken and restored: the restored server has
// a new epoch, names the old one as its source, and takes a client's proof of
// what it had confirmed through "recovery/inspect" and the upload phases
// ("begin", "probe", "batch", "commit", "base"); committed rows the backup
// lacks are merged back into the dataset, each at a new version, where
// nothing changed them since the restore.

#include <QJsonArray>
#include <QJsonObject>
#include <QMap>
#include <QString>
#include <QStringList>

#include <functional>
#include <map>
#include <optional>
#include <utility>

namespace syncserver {

// The compact JSON text of an answer's body, the same bytes QJsonDocument
// writes; a page's entries are written on a few threads.
QByteArray answerText(const QJsonObject& body);

// One answer: the HTTP status and the JSON body ({"code","message"} on failure).
struct Answer {
    int status = 0;
    QJsonObject body;
};

class SyncServerModel {
public:
    SyncServerModel();

    // What a backup of the service holds: the datasets of the three modules.
    struct Backup {
        std::map<QString, QJsonObject> entities;
        qint64 revision = 0;
        std::map<QString, QJsonObject> history;
        qint64 historyEpoch = 0;
        std::map<QString, std::map<QString, QJsonObject>> rows;
        std::map<QString, qint64> moduleThrough;
        std::map<QString, qint64> deletedGroupVersions;
        // The revision at which the server last asked each device about each deletion: a mark made
        // after the backup speaks of revisions the restored server gives again to other changes.
        std::map<std::pair<QString, QString>, qint64> deletionReviewed;
    };

    // ---- What the server holds; tests may change it between requests.
    QString epoch;
    QString sourceEpoch;
    bool restored = false;
    QString status = QStringLiteral("active");
    QString generation;
    QString replacementToken;
    bool prepareSupported = true;
    // The server does only what the protocol asks of it: a folder made, renamed or brought back
    // beside a live one of its name keeps its name, a kept change under a deleted folder or case
    // waits for a review as any change there does, and every field a change sends takes the
    // change's version, whatever its value. Off, the server is kinder to clients: it renames such
    // a folder "name（2）", brings the folder or case back, and keeps a field's version where the
    // value did not change.
    bool strict = false;
    qint64 revision = 0;  // record module: position of the last change
    // Record entities by "type:id": {entityType, entityId, serverVersion, fieldVersions, payload, deleted}.
    std::map<QString, QJsonObject> entities;
    // How often each record mutation (by id) changed the dataset.
    QMap<QString, int> applied;
    // History entries by id, and the history epoch.
    std::map<QString, QJsonObject> history;
    qint64 historyEpoch = 0;

    // ---- Fault hooks.
    int pullChanged = 0;            // answer the next n pages with SYNC_PULL_CHANGED
    int recoveryRequiredOnOpen = 0; // answer the next n "open" with SYNC_RECOVERY_REQUIRED
    QString pushRefusal;            // answer pushes with this code while set
    int pushRefusalStatus = 409;
    bool backupRestoredRecovery = false;  // "recover" fails, "recover-backup" answers restored
    bool echoEpoch = true;          // successful replies carry the server epoch
    // Called after an operation changed the server and before it answers;
    // path is "module/op".
    std::function<void(const QString& path)> processed;
    // Answers a request ("module/op") in place of the server when it returns
    // a status above 0; the request is still logged.
    std::function<Answer(const QString& path, const QJsonObject& body)> intercept;

    // The answer to one request below the API base ("sync/session/...").
    Answer answer(const QByteArray& method, const QString& path, const QJsonObject& body);

    // Every request in arrival order as "op" or "module/op", and its body.
    QStringList log;
    QList<QJsonObject> bodies;
    // The last part of each logged path ("open", "recovery?heads=1").
    QStringList ops() const;

    // The server forgets every session (a lost session): the next "open"
    // of a journal needs a recovery.
    void forgetSessions();
    // The server clears the record dataset: a new generation and token,
    // nothing kept; the old generation stays known as cleared.
    void clearDataset();
    // The server replaces the record dataset by another one: a new generation
    // and token; the records and case groups of content (a copy of another
    // server's datasets), every version below the new revision; the old
    // generation stays known as replaced, not cleared. The history is not
    // part of the dataset and stays. Every session must recover.
    void replaceDataset(const Backup& content);
    // A copy of the datasets as they are now.
    Backup backup() const;
    // The service restored from a backup: the datasets of the copy, a new
    // epoch that names the current one as its source, no sessions, and no
    // recovery upload yet.
    void restoreBackup(const Backup& copy);
    // Recovery uploads by request id, in the order they began, and the ids
    // of those committed.
    QStringList uploadsBegun;
    QStringList uploadsCommitted;

    // Live entities, key → payload, for comparing with a workspace.
    QMap<QString, QJsonObject> livePayloads() const;
    // The payload entity "type:id" last held while live (empty if it never lived here).
    QJsonObject lastLivePayload(const QString& key) const;

    // ---- Writes of another client or an older version, as a pull later delivers them.
    // The entity "type:id" with the members of patch laid over its payload and the members named
    // in dropped taken out, at a new version.
    void writeEntity(const QString& key, const QJsonObject& patch, const QStringList& dropped = {});
    // One history entry ({"id", "createdAtUtcMs", "draft", "result", ...}) added or replaced.
    void writeHistoryEntry(const QJsonObject& entry);
    // The case group id with the members of patch laid over it and the members named in dropped
    // taken out, at a new version.
    void writeGroup(const QString& id, const QJsonObject& patch, const QStringList& dropped = {});

private:
    struct Session {
        QString module;
        QString id;
        QString recoveryId;
        QString state = QStringLiteral("recovering");
        qint64 processed = 0;
        qint64 acknowledged = 0;
        qint64 cursor = 0;
        QMap<qint64, QJsonObject> receipts;  // sequence → push reply body
        QMap<qint64, QJsonObject> requests;  // sequence → the request processed
        QString roundId;
        qint64 roundThrough = -1;
        bool lost = false;
    };

    struct Upload {
        QJsonObject scopes;
        bool committed = false;
        std::map<QString, std::map<QString, QJsonObject>> rows;  // scope → key → row
        // The record rows of the proof the commit could not take: news of the lost state that a
        // change made since the restore now stands over (told in every reply once committed).
        QJsonArray refused;
    };

    // Whether the upload's proof of a scope speaks of the dataset generation held now.
    bool provesCurrentGeneration(const Upload& upload, const QString& scope) const;
    // A new generation and token; the current one is retired, cleared or replaced.
    void retireGeneration(bool cleared);
    Answer open(const QString& module, const QJsonObject& body);
    Answer recovery(const QString& op, const QJsonObject& body);
    Answer uploadPhase(const QString& phase, const QJsonObject& body);
    // The evidence row the server would give for key in scope; empty when none.
    QJsonObject serverRow(const QString& scope, const QString& key) const;
    void mergeUpload(Upload& upload);
    // The version of the lost state the held row of key rests on: the one a proof brought back,
    // else the one the backup held; none when the row was made since the restore.
    std::optional<qint64> lostStateVersion(const QString& key) const;
    Answer push(Session& session, const QJsonObject& body);
    Answer pull(Session& session, const QJsonObject& body);
    Answer recover(const QString& module, const QJsonObject& body, bool backup);
    Answer retirement(const QString& module, const QJsonObject& body, bool prepare);
    // The record batch of the device whose journal has this recovery id.
    QJsonObject applyRecordRequest(const QJsonObject& request, const QString& device);
    bool isLive(const QString& key) const;
    // The live cases of a folder, or the live notes of a case ("type:id").
    QStringList liveChildren(const QString& key) const;
    // The newest version among what lives under a folder or case (its cases and their notes); 0
    // when nothing does.
    qint64 newestUnder(const QString& key) const;
    // Through which revision the device's user saw what lives under the deleted entity key: the
    // revision at which the server last asked this device about that deletion, else the entity's
    // current version (a device asked under another journal, or never asked, is taken to have
    // seen nothing newer).
    qint64 shownThrough(const QString& device, const QString& key, qint64 current) const;
    // The entity key at a new version; a deletion keeps the last payload among the tombstones.
    QJsonObject storeEntity(const QString& key, const QJsonObject& payload, const QJsonObject& fields, bool deleted);
    QJsonObject generatedChange(const QJsonObject& entity, const QString& operation) const;
    void deleteWithChildren(const QString& key, QJsonArray& generated);
    static bool carriesWhole(const QString& type, const QJsonObject& patch);
    // Whether the record batch changes the preferences while the server holds none.
    bool changesPreferencesNotHeld(const QJsonObject& request) const;
    void restoreParents(const QString& type, const QJsonObject& payload, QJsonArray& generated);
    // Whether every folder or case the entity hangs on is live or can be brought back from what
    // was deleted here (a server restored from a state without it holds nothing to bring back).
    bool parentsRestorable(const QString& type, const QJsonObject& payload) const;
    // The name a folder gets here: its own, or, where another live folder holds that name, the
    // first free one of "name（2）", "name（3）"…, as no device can store two folders of one name.
    QString freeFolderName(const QString& key, const QString& name) const;
    QJsonObject applyHistoryRequest(const QJsonObject& request);
    QJsonObject applyGroupRequest(const QJsonObject& batch);
    QJsonObject applyGroupChoice(const QJsonObject& request, QJsonObject result);
    // The version of a group, live or deleted; 0 for one never held.
    qint64 groupVersion(const QString& id) const;
    // The live group that lists the case, or null.
    QJsonValue groupOfCase(const QString& caseId) const;
    // The group (null, or one of fewer than two cases: deleted) at its next version, which is returned.
    qint64 storeGroup(const QString& id, const QJsonValue& group);
    QJsonObject sessionObject(const Session& session) const;
    Session* sessionByRecovery(const QString& module, const QString& recoveryId);
    Answer ok(QJsonObject body) const;

    std::map<QString, Session> sessions;  // by session id
    QMap<QString, QJsonObject> clearedGenerations;  // old generation → retirement answer
    // Rows of the group module, by id.
    std::map<QString, std::map<QString, QJsonObject>> rows;
    // The last version of each deleted group: a group made again under its id goes on from there,
    // as a device may hold that version from the deletion's answer.
    std::map<QString, qint64> deletedGroupVersions;
    std::map<QString, qint64> moduleThrough;
    std::map<QString, Upload> uploads;  // by request id
    // The record revision of the backup last restored: a row at or below it is unchanged since.
    qint64 restoredRevision = 0;
    // Rows a recovery upload brought back since the restore: key → (the lost state's version
    // proven, the version given here).
    std::map<QString, std::pair<qint64, qint64>> recovered;
    // The version of each record entity the backup last restored held.
    std::map<QString, qint64> restoredVersions;
    // The version of each group (a deleted one's last) as the backup last restored held it, and the
    // groups a recovery upload brought back since, as recovered holds the rows.
    std::map<QString, qint64> restoredGroupVersions;
    std::map<QString, std::pair<qint64, qint64>> recoveredGroups;
    // The last live payload of each deleted record entity, for a deletion the user later undoes.
    std::map<QString, QJsonObject> tombstones;
    // The revision at which a deletion of each entity was last answered with a review, by the
    // device asked (its journal's recovery id) and the entity: what lived under it then is what
    // that device's user was shown. Another device asked later was shown more, which the first
    // device's answer does not cover.
    std::map<std::pair<QString, QString>, qint64> deletionReviewed;
};

// A failure answer.
Answer refusal(int status, const QString& code, const QString& message);

} // namespace syncserver
