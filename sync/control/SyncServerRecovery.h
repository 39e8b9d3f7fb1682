#pragma once

#include "sync/session/SyncTransport.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QMap>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>

#include <functional>

class Store;

namespace synccontrol {

// The gate every run passes before any module: works out which server epoch
// the local sync state belongs to ("sync.server" and the session records),
// binds a fresh workspace and confirms an unchanged epoch at once. When the
// server's dataset was restored from a backup of this client's epoch, it
// proves to the restored server what this client had confirmed (inventory of
// the evidence, uploaded in phases), learns which pending changes still rest
// on a valid base, and rebinds every session to the new epoch in one
// transaction. Local records are never touched; only sync metadata is.
class SyncServerRecovery : public QObject {
public:
    using Done = std::function<void(const session::AccountReply&)>;

    SyncServerRecovery(Store& store, session::SyncTransport& service, QObject* parent = nullptr);

    // Called once when a restore of the server dataset is found.
    std::function<void()> started;

    // done is called exactly once, here or later.
    void ensure(const QJsonObject& epochReply, Done done);

private:
    using Next = std::function<void(const QJsonObject&)>;

    void decide(const QJsonObject& epochReply);
    void inspect();
    void inspected(const QJsonObject& body);
    void post(const QString& phase, QJsonObject body, Next next);
    void rebind();
    // Notes the record rows the restored server refused to take from the proof, from a reply
    // that says the upload is committed.
    void noteRefused(const QJsonObject& reply);
    // The server took this very upload in an earlier run, whose answers went with it: every
    // record row proved is asked about as one the upload brought back, so that the rows the server
    // holds as proved keep their records (and what they tell) at the versions it gives them now.
    void recallProvenRows();
    // Marks each creation that waited through the restore, and each the recovery queued for a row it
    // keeps as this device's own, as sent on no version.
    void markWaitingCreations();
    // Takes each proven row the restore lost, which the server holds otherwise unrefused, as a refused
    // one where a change was made over it after it was made.
    void keepRowsNotTaken();
    // Whether the row under key ("type:id") that this device proved at provenVersion is its own
    // change, as the server applied it.
    bool ownChangeProven(const QString& key, qint64 provenVersion);
    // Each row the server refused that this device still holds, and has no waiting change of,
    // goes up whole as a change of this device's own (inside the rebind's transaction): the
    // server's row over it is a change that never saw this device's later state.
    void keepRefusedRows();
    // The waiting update under key (its entry) takes the rest of the local row beside its own fields.
    void widenWaitingUpdate(const QString& key, QJsonObject entry, const QJsonObject& payload);
    // An answer waiting in the outbox (its mutation) rests on the base answer's version, or none.
    void repinAnswer(QJsonObject& mutation, const QJsonObject& base);
    // Each open review rests on the version the restored server gives what it showed, or none.
    void repinOpenReviews();
    // Keeps the baselines the restored server confirmed and drops the rest.
    void keepConfirmedRecords();
    // Puts the work frozen for push back in its queue, to be sent again.
    void returnFrozenWork(const QString& module, const QJsonObject& frozen);
    void writeServerMarker(const QString& epoch);
    QJsonObject readObject(const QString& key);
    void writeObject(const QString& key, const QJsonObject& value);
    bool stillCurrent() const;
    void runStep(const std::function<void()>& step);
    void finish(const session::AccountReply& reply);
    void accountChanged();

    // The upload (SyncServerRecoveryUpload.cpp).
    QJsonObject inventory();
    QJsonObject scopeEntry(const QString& scope, const QJsonObject& checkpoint);
    void nextBatch();
    void probed(const QString& scope, const QMap<QString, QJsonObject>& page, const QString& lastId,
            const QJsonObject& reply);
    void commit();
    void nextBase();
    void buildBases();
    void baseAnswered(const QJsonObject& reply);

    Store& store;
    session::SyncTransport& service;
    QString accountId;
    QString installationId;
    QString sourceEpoch;
    QString serverEpoch;
    QString requestId;
    QString recordedFingerprint;
    QString rowCursor;
    quint64 requestGeneration = 0;
    quint64 runSerial = 0;
    bool busy = false;
    QJsonObject recordedInventory;
    QStringList scopes;
    int scopeIndex = 0;
    int baseIndex = 0;
    QJsonArray bases;
    QJsonArray refused;
    // Record rows ("type:id") the restored server held as this device proved them.
    QSet<QString> heldRows;
    // Record rows the upload brought back, which the restored server holds at versions of its own.
    QStringList uploadedRows;
    // The server's record rows a base answer found unchanged, by key.
    QMap<QString, QJsonObject> confirmedRows;
    // The version of each record row a base answer found the server holding (0: none).
    QMap<QString, qint64> answeredVersions;
    // Record rows a base answer found holding the proven content, at whatever version.
    QSet<QString> answeredAsProven;
    Done done;
};

// SHA-256 (lower-case hex) over every "sync." metadata row in key order, each
// key and value fed as its UTF-8 length in decimal, a colon and its bytes.
QString syncMetadataFingerprint(Store& store);
// The name-based (SHA-1, URL namespace) id of one recovery upload: the same
// local state against the same epochs always gives the same id.
QString recoveryRequestId(const QString& accountId, const QString& sourceEpoch, const QString& serverEpoch,
        const QString& fingerprint);
// SHA-256 (lower-case hex) of an evidence row written as compact JSON.
QString evidenceRowHash(const QJsonObject& row);
// The part of an evidence row compared when a base is checked: the entity
// (record scope) or the group, without its version members.
QJsonObject comparableBody(const QJsonObject& row, const QString& scope);

// The text of the refusal the user sees while the server was restored.
extern const char* const kServerRestoredMessage;

// Throws the server-restored refusal unless condition holds.
void requireRecoverable(bool condition);
// A stored metadata value as a JSON object; anything else refuses.
QJsonObject parseStoredObject(const QVariant& value);

} // namespace synccontrol
