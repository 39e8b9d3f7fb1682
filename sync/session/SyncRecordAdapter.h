#pragma once

#include "PageReader.h"
#include "StagedEntity.h"

#include "store/SyncServerRecord.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QSet>
#include <QSqlDatabase>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <functional>

class Store;
class SyncChangeQueue;

namespace session {

// Parses a metadata value as a JSON object; anything else is refused.
QJsonObject parseMetadataObject(const QVariant& value);
// "<entityType>:<entityId>" of an entity, mutation or acknowledgement.
QString syncEntityKey(const QJsonObject& object);
// The order with `from` replaced by `to`, every id once (first place wins).
QJsonArray replaceFolderInOrder(const QString& from, const QString& to, const QJsonArray& order);
// The metadata key that makes the next record pull a full round: set when
// the held cursor had to be raised to the server's minimum above a blocked
// entity, so that the blocked changes are delivered again.
extern const char* const kFullRoundKey;
bool fullRoundRequired(Store& store);

// The workspace side of the record module "zeduza": checks server entities
// (folders, cases, notes, the preferences) and writes them, with the version
// record ("sync.entity.zeduza.<type>.<id>") the outbox bases later edits on;
// applies pulled rounds and push receipts, and moves the workspace onto a
// replaced server dataset. Runs inside the caller's store transaction.
class SyncRecordAdapter {
public:
    using PageReader = session::PageReader;

    SyncRecordAdapter(Store& store, SyncChangeQueue& queue);

    SyncRecordAdapter(const SyncRecordAdapter&) = delete;
    SyncRecordAdapter& operator=(const SyncRecordAdapter&) = delete;

    // ---- Entities (SyncRecordAdapter.cpp)
    static void checkEntity(const QJsonObject& entity);
    static void checkEnvelope(const QJsonObject& entity);
    static void checkContent(const QJsonObject& entity);
    // Why this device cannot store a live entity's payload as it is (a text over its limit, a
    // payload it does not read), as the user reads it; empty when it can.
    static QString storageRefusal(const QJsonObject& entity);
    // Why a text of an entity's payload cannot be stored here (over its limit, as another program
    // may write it), as the user reads it; empty when every text can.
    static QString overLimitRefusal(const QJsonObject& entity);
    // What of a payload this device cannot store names the entity to the user: the folder or case
    // it hangs on and those of its texts this device could store.
    static QJsonObject storablePart(const QString& type, const QJsonObject& payload);
    void applyEntity(const QJsonObject& entity, const QString& serverTime, bool versionOnly);
    void removeEntity(const QString& type, const QString& id);
    QJsonObject metadataObject(const QString& key);
    // What this device knows of the server's version of the entity; a record that does not read
    // fails the step as any other sync row the adapter reads.
    SyncServerRecord serverRecord(const QString& type, const QString& id);

    // ---- Pulled rounds (PageApplication.cpp); returns the cursor to keep.
    qint64 applyPages(QSqlDatabase& db, const QJsonObject& pull, const PageReader& readPage);
    // The entities of the last round this device could not store as they are, in one message
    // naming them; empty when none. They stay on the server and come again with the next round.
    QString setAsideMessage() const;
    // The ids of the cases of the last round that this device could not store.
    const QSet<QString>& casesSetAside() const { return setAsideCases; }
    // The cases and notes whose server version a push receipt of this run wrote into their rows
    // and records, by that version: a later round that brings the same version has nothing to
    // write of them (see StagedEntity). Kept in memory only: a run after a restart writes them.
    const SettledVersions& settledVersions() const { return settled; }
    // ---- Local folders named like incoming ones (FolderNameMerge.cpp)
    void mergeClashingFolders(const QString& serverTime);
    // The same for one live server folder about to be written, pulled or in a push receipt; it is
    // written here when a local folder was folded into it.
    void foldClashingFolder(const QJsonObject& body, const QString& serverTime, bool pulled);
    // ---- Push receipts (PushReceipts.cpp)
    void applyReceipt(QSqlDatabase& db, const QJsonObject& request, const QJsonObject& receipt);
    // ---- Cloud sides taken in reviews (CloudSides.cpp): the entities SyncChangeQueue::resolve
    // returned become the library's, inside the caller's transaction.
    void takeCloudSides(const QJsonArray& entities);

    // ---- A pulled entity made ready on a worker thread (SyncRecordAdapter.cpp)
    using CaseRow = session::CaseRow;
    using StagedEntity = session::StagedEntity;
    using AcknowledgedEntity = session::AcknowledgedEntity;
    static StagedEntity stageEntity(const QJsonObject& entity, const SettledVersions& settled = {});
    static CaseRow caseRow(const QString& id, const QJsonObject& payload);

private:
    // applyEntity for an entity already checked (a staged round's bodies);
    // a case converted beforehand is handed in as its row.
    void writeCheckedEntity(const QJsonObject& entity, const QString& serverTime, bool versionOnly,
            const CaseRow* converted = nullptr);
    void writeRow(const QString& type, const QString& id, const QJsonObject& payload, const QString& serverTime,
            const CaseRow* converted);
    QString nameHeldApart(const QString& id, const QJsonObject& payload);
    QString freeNameBeside(const QString& name, const QString& takerId);
    static bool heldApartFrom(const QString& name, const QString& original);
    // The folders whose names were held apart while entities were written, their changes sent once
    // their versions are recorded.
    void sendNamesHeldApart();
    QStringList heldApart;
    void applyRound(const QJsonObject& pull, const PageReader& readPage, qint64& cursor);
    // A device meeting the account's preferences for the first time takes them: the defaults it
    // queued when it was bound are dropped; what its user changed since is returned, to be laid
    // over the account's preferences and sent as a change of them.
    QJsonObject takeFirstUsePreferences();
    void keepUserPreferences(const QJsonObject& waiting, const QString& serverTime);
    // The same when the account's preferences answer this device's first-use create: the server's
    // are taken, and only the user's later changes go up, on the server's version.
    void takeAccountPreferences(const QJsonObject& entity, const QList<std::pair<QString, QJsonObject>>& later,
            const QString& serverTime);
    void stageRound(const QJsonObject& pull, const PageReader& readPage, qint64 cursor);
    // stored, when given, is the entity's record as read just before (an entity set aside is read
    // again, as setting it aside writes its record).
    void stageEntityRow(const StagedEntity& made, qint64 cursor, const SyncServerRecord* stored = nullptr);
    // Whether the row and the record still hold the version a settled entity was staged on.
    bool stillSettled(const StagedEntity& made, const SyncServerRecord& stored);
    void writeRound(const QString& serverTime);
    // A folder or case the round deletes while the server still holds, live, a case or note under it
    // that this device holds there: the deletion never took what it holds (the server brought that
    // back from a device's proof after another device deleted its parent, which had not seen it).
    // Its deletion waits here and the parent goes up as this device's side, which the server
    // answers with a review of the deletion, never with a row left without its parent.
    void keepParentsOfKeptChildren(bool full);
    // ahead holds what a worker thread made of the acknowledgement beforehand.
    void acknowledge(const QJsonObject& mutation, const QJsonObject& acknowledgement, const QString& serverTime,
            qint64 latestRevision, const QString& owned, const AcknowledgedEntity& ahead);
    // meeting, when not empty, names the fields of the change another device changed too: only
    // those are asked about, and the change of the others waits behind the review.
    void keepReview(const QJsonObject& mutation, const QJsonObject& acknowledgement,
            const QList<std::pair<QString, QJsonObject>>& later, bool deleted, const QString& owned,
            const QJsonArray& unseen, const QString& refusal, const QStringList& meeting = {});
    void takeStandInEdit(const QJsonObject& entry, bool deleted, const QString& refusal);
    bool createsStandInHeldThere(const QJsonObject& mutation, bool deleted, const QString& refusal);
    // What this device holds of the entity, in the form a change of it carries; empty when it is
    // not here.
    QJsonObject localPayload(const QString& type, const QString& id);
    bool serverChangesHeldHere(const QJsonObject& mutation, const QJsonObject& acknowledgement,
            const QJsonObject& entry, bool deleted, const QString& refusal);
    bool deletesOnlyWhatWasHeld(const QJsonObject& mutation, const QJsonObject& acknowledgement,
            const QJsonObject& entry, bool deleted, const QString& refusal);
    void rebaseDeletion(const QJsonObject& mutation, const QJsonObject& entity, const QJsonObject& entry,
            const QString& serverTime);
    bool mergesByField(const QJsonObject& mutation, const QJsonObject& acknowledgement, const QJsonObject& entry,
            const QList<std::pair<QString, QJsonObject>>& later, bool deleted, const QString& refusal);
    QStringList fieldsMeetingOthers(const QJsonObject& mutation, const QJsonObject& acknowledgement,
            const QJsonObject& entry, const QList<std::pair<QString, QJsonObject>>& later);
    void mergeOwnChange(const QJsonObject& mutation, const QJsonObject& entity,
            const QList<std::pair<QString, QJsonObject>>& later, const QString& serverTime);
    void rebaseOwnChange(const QJsonObject& mutation, const QJsonObject& entity,
            const QList<std::pair<QString, QJsonObject>>& later, const QString& serverTime);
    bool parentHeld(const QJsonObject& entity);
    // The entity's later changes go on the server's version, unless rebaseLater is false: they
    // stay on the version they were made on, for the server to set beside what it changed since.
    // A live case's payload converted beforehand is handed in as its row.
    void applyDecision(const QJsonObject& mutation, const QJsonObject& acknowledgement, const QJsonObject& entity,
            const QList<std::pair<QString, QJsonObject>>& later, const QString& serverTime, bool storable,
            bool rebaseLater = true, const CaseRow* converted = nullptr);
    // ---- Generation adoption (GenerationAdoption.cpp)
    qint64 adoptGeneration(QSqlDatabase& db, const QJsonObject& pull, const PageReader& readPage);

    // A folder the start-up repair made for stand-ins alone, left empty once the server's cases
    // took their places, goes, as the server never had it.
    void dropEmptyStandInFolders();
    // A case the start-up repair made again that the server no longer holds (it deleted it, or a
    // full round lacked it), and that holds nothing of the user's any more, goes.
    void dropStandInsTheServerLacks();
    // The set-aside entity of a round: held back as a blocked one, and named.
    void setAsideEntity(const StagedEntity& made);
    void keepSetAsideBaseline(const StagedEntity& made);
    QString nameOf(const StagedEntity& made);

    Store& store;
    SyncChangeQueue& queue;
    QStringList setAside;
    QSet<QString> setAsideCases;
    SettledVersions settled;
};

} // namespace session
