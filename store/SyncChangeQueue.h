#pragma once

#include "store/SyncCaptureSwitch.h"

#include <QHash>
#include <QJsonArray>
#include <QJsonObject>
#include <QMap>
#include <QSet>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>
#include <utility>

class Store;
class SyncChangeQueue;

// What the order of a batch candidate depends on besides the entry itself.
struct SyncRankContext {
    bool deletesFirst = false;
    SyncChangeQueue* queue = nullptr;
    QString namedMutationId;
};

// What the order of a batch candidate depends on of the entry itself.
struct SyncRankEntry {
    QString type;
    QString id;
    QString operation;
    QString mutationId;
};

// Order key of an outbox entry among the candidates of a batch: lower first.
int syncMutationRank(const SyncRankEntry& entry, const SyncRankContext& context);

// The record outbox of module "zeduza" for one account: folders, cases, notes
// and the preferences. Temporary triggers note every change made on the
// Store's connection; the capture after the work of each transaction turns
// those changes into outbox mutations that commit or roll back with it.
// Every operation runs inside the caller's Store transaction.
class SyncChangeQueue {
public:
    SyncChangeQueue(Store& store, QString accountId, QString generation);

    // ---- Capture (SyncChangeQueue.cpp) ----
    // First binding of a workspace: the ownership row and a create for every
    // existing entity.
    void initialize();
    QString ownedGeneration();
    // Refuses while changes of an earlier transaction are still uncaptured.
    void requireCaptured();
    // Folds the captured changes into outbox mutations and empties the table.
    void capture();
    // Runs a write of server data whose changes must not become mutations.
    void withoutCapture(const std::function<void()>& work);

    // ---- Outbox (SyncRecordOutbox.cpp) ----
    // patchText: the patch's compact text, when the caller made it already (a library's changes are
    // converted a group at a time on a few threads when sync is turned on).
    void enqueue(const QString& type, const QString& id, const QString& operation, const QJsonObject& patch,
            const QString& changedAt, const QByteArray& patchText = {});
    QString append(const QString& type, const QString& id, const QString& operation, const QJsonObject& patch,
            const QString& changedAt, qint64 baseVersion, const QJsonObject& reconciliation,
            const QByteArray& patchText = {});
    void markDispatched(const QJsonArray& mutations);
    // An outbox entry the last markDispatched marked sent by its text: its key, the text it wrote
    // and the entry that text holds, as parsed when its batch was chosen.
    struct Dispatched {
        QString key;
        QString text;
        QJsonObject entry;
    };
    // The entry the last markDispatched marked sent with the change of that mutation id, as it was
    // marked (whether the workspace still holds that text is the caller's to compare); else nothing.
    std::optional<Dispatched> dispatchedEntry(const QString& mutationId) const;
    // Puts the changes of a batch the server did not take back in the queue. rebuilt: the rebuild
    // after damaged rows ran before (the recovery of a batch it kept), not after (a re-sync).
    void release(const QJsonObject& request, bool rebuilt);
    void putBackSent(const QJsonObject& mutation);
    // What the library held of the entity when the user deleted it, kept beside the waiting
    // deletion ("held" of its outbox entry): the server's side asked about can be told from it.
    static QJsonObject heldWhenDeleted(const QJsonObject& entry);
    // Keeps payload as what the waiting deletion of the entity took.
    void keepWhatDeletionTook(const QString& kind, const QString& id, const QJsonObject& payload);
    // Whether the server confirmed the entity (its entity row exists).
    bool knowsEntity(const QString& type, const QString& id);
    // A deletion supersedes the entity's changes that never left this device: they are dropped
    // (with the settled reviews they carry); true when the server never got the entity either, so
    // that the deletion has nothing to send.
    bool supersedeUnsent(const QString& type, const QString& id);
    bool namedByWaitingChange(const QString& type, const QString& id);
    void carryMoveIntoUnsentCreate(const QString& caseId, const QString& folderId);
    // Each waiting move of a case whose creation waits too, carried into the creation where the
    // folder it went to now reaches the server first (after a rebuild queued that folder again).
    void carryWaitingMovesIntoUnsentCreates();
    bool movesUnsentCaseOutOfReview(const QString& type, const QString& id, const QJsonObject& request,
            const QJsonObject& patch);
    void requeueReviewedNoteCreations(const QString& caseId, const QJsonObject& stamp);
    bool serverEverHeld(const QString& type, const QString& id);
    bool folderReachesServerFirst(const QString& folderId);
    // Whether the folder's creation waits in the outbox.
    bool folderCreationWaits(const QString& folderId);
    // The cloud's deletion of a case or folder taken in a review is the user's deletion of what it
    // holds here too (the review showed it): the unsent changes of its cases and notes go.
    void supersedeUnsentUnder(const QString& kind, const QString& id, const QSet<QString>& keptHere);
    void returnCasesHeldElsewhere(const QString& folderId);
    QJsonObject dropUnsentUpdates(const QString& caseId);
    void requeueNotesBroughtBack(const QString& keptNote);
    void requeueCasesLeftUnsent(const QString& folderId);

    // ---- Stand-ins of the start-up repair (SyncChangeQueue.cpp) ----
    // The fields of a case a user changes in place (its folder aside) that a case the start-up
    // repair made shows as the repair wrote them, not as the server holds them.
    static const QStringList standInFields;
    // Whether the start-up repair made the entity in place of one the server holds (a case it
    // only moved stays the user's own).
    bool standsIn(const QString& type, const QString& id);
    // What the case the repair made showed in standInFields when it was made; empty when unknown.
    QJsonObject standInShown(const QString& caseId);
    // What the case the repair made last (made again when its row went again) showed in
    // standInFields, and the outbox's last entry then: what the user changed in it since is what
    // the library holds beyond that and the changes after that entry. Empty when unknown.
    std::pair<QJsonObject, qint64> standInLastMade(const QString& caseId);
    // Whether the outbox entry holds a change the user made in such a case after it was made (a
    // change that waited from before is the user's change of the case itself).
    bool editsStandIn(const QJsonObject& entry);
    // The server's deletion of a case the repair stands in for, taken while the stand-in stays (a
    // review asks about it), leaves the stand-in the only copy here: what the server last held
    // of the case is kept with it, for a user who keeps the case over that deletion.
    void keepStandInsCase(const QString& caseId, const QJsonObject& held);
    // That case as the server last held it, its chart left out; empty when none is kept.
    QJsonObject standInsCase(const QString& caseId);

    // ---- Payloads (SyncEntityPayload.cpp) ----
    static QJsonObject payloadOf(const QString& type, QJsonObject row);
    QJsonObject preferencesPayload();
    // The folder, case or note as this device holds it now, whole; empty when it holds none.
    QJsonObject localPayload(const QString& type, const QString& id);

    // ---- Reviews (SyncRecordReviews.cpp) ----
    QJsonArray reviews();
    // Settles the reviews the choices name (review id → true to keep this device's side). A local
    // side goes up as a change carrying the answer; a cloud side is taken as the server's version
    // the review showed and nothing is sent: those entities are returned as the server holds them
    // ({entityType, entityId, serverVersion, payload, deleted}), for the library to take.
    QJsonArray resolve(const QMap<QString, bool>& choices);

    // ---- Batches and capacity clean-up (SyncRecordBatches.cpp) ----
    QJsonArray nextBatch(int limit, bool deletesFirst, const QString& namedMutationId);
    // The compact texts of the changes the last nextBatch returned, when mutations are those very
    // changes, in order (made once to size them); empty otherwise. Taken before markDispatched.
    QList<QByteArray> batchTexts(const QJsonArray& mutations) const;
    void rebasePreferences();
    QString compact();
    bool hasStaleDeletes();
    QString foldChain(bool apply);

    // ---- Changes too large for any request (SyncOversizedChanges.cpp) ----
    // The most a push request may take, and the room kept beside each change in a batch.
    static constexpr qsizetype requestBytes = 2621440;
    static constexpr qsizetype mutationOverhead = 256;
    static bool fitsOneRequest(const QJsonObject& mutation);
    // Folds the later changes of the entity into its first change, which fits no request (a text
    // since shortened, the entity since deleted); true when the outbox changed.
    bool settleOversized(const QJsonObject& mutation);
    // The change as the user knows it ("卦例「…」的断语").
    QString oversizedName(const QJsonObject& mutation);
    // The changes the last nextBatch had to leave out, in one message naming them; empty when none.
    QString setAsideMessage();

    const QString& accountId() const { return account; }
    Store& workspace() const { return store; }

private:
    // One review the user answered, and the side chosen.
    struct Answer {
        QJsonObject review;
        bool takeLocal;
    };
    QList<Answer> chosenReviews(const QMap<QString, bool>& choices);
    static void keepDeletionsUnderKeptDeletions(QList<Answer>& answers);
    static QSet<QString> keptByAnswers(const QList<Answer>& answers);
    void dropWhatKeptFolderDeletionsTake(const QList<Answer>& answers, const QSet<QString>& keptHere);
    QSet<QString> foldersKeptCasesNeed(const QList<Answer>& answers, const QSet<QString>& keptHere);
    void reopenAnsweredDeletion(const QString& kind, const QString& id);
    void nameKeptUnderWaitingDeletions(const QList<Answer>& answers);
    QString cloudFolderOf(const QList<Answer>& answers, const QString& caseId);
    QList<std::pair<QString, QJsonObject>> cloudNotesUnder(const QString& caseId);
    void nameUnderWaitingDeletion(const QList<Answer>& answers, const QString& parentKind, const QString& parentId,
            const QString& kind, const QString& id, const QJsonObject& cloud, qint64 version);
    void settleOpenReviewsUnder(const QString& kind, const QString& id, const QSet<QString>& keptHere);
    void sendChoice(Answer& answer, bool broughtBack);
    void bringBackDeletedParents(const QList<Answer>& answers);
    QJsonObject takeCloudSide(const Answer& answer, const QSet<QString>& keptHere);
    void settleAsCloudSide(const QJsonObject& review);
    QList<std::pair<QString, QJsonObject>> unsentUpdates(const QString& type, const QString& id);
    QJsonObject foldUnsentUpdates(const QString& type, const QString& id, QJsonObject patch);

    void putBackAfter(const QJsonObject& mutation, qint64 previous);
    void insertSent(const QJsonObject& mutation, qint64 sequence);

    void captureRecord(const QString& kind, const QString& id, const QString& oldBody, const QString& newBody);
    QJsonObject serverSideShown(const QString& kind, const QString& id, const QString& oldBody);
    bool deletesStandIn(const QString& kind, const QString& id, const QString& oldBody);
    void carryCreationsShownElsewhere(const QString& folderId);
    void claimStandInFolder(const QString& folderId);
    void capturePreferences();

    // One change the last nextBatch took: the change and its compact text (as a request carries
    // it, made to size it), its outbox entry's key and, for an entry of this generation not yet
    // sent, the entry's text as read then, from which the change was parsed.
    struct Chosen {
        QJsonObject mutation;
        QByteArray compact;
        QString key;
        QString text;
        QJsonObject entry;  // parsed from text, when there is one
    };

    // The last sequence any change took (the outbox's highest, or the counter where higher), and
    // the counter's new value.
    qint64 lastSequence();
    void writeLastSequence(qint64 sequence);

    // While initialize queues a library: the last sequence given and the generation owned.
    struct Queueing {
        qint64 lastSequence = 0;
        QString owned;
    };

    Store& store;
    QString account;
    QString generation;
    tracking::SyncCaptureSwitch captureSwitch;
    std::optional<Queueing> queueing;
    QJsonObject preferencesSnapshot;
    QStringList setAside;
    // The changes of the batch the last nextBatch returned, in its order.
    QList<Chosen> chosen;
    // The entries the last markDispatched marked sent by their texts, by the mutation id sent.
    QHash<QString, Dispatched> dispatched;
};
