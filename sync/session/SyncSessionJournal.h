#pragma once

#include "PagePreparation.h"
#include "PageReader.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QSqlDatabase>
#include <QString>
#include <QVariantList>

#include <functional>
#include <map>
#include <memory>
#include <optional>

class Store;
class SyncChangeQueue;

namespace session {

// Lower-case RFC 4122 text, version 1..5, variant 8/9/a/b, no braces.
bool isSyncUuid(const QJsonValue& value);
// A JSON number holding an exact integer in minimum..9007199254740990.
bool isSafeIntegerAtLeast(const QJsonValue& value, qint64 minimum);
// Whether "signedOutReview": true sits anywhere inside the value.
bool containsSignedOutReview(const QJsonValue& value);
// The "push" and "ack" bodies a state record implies; empty when none is due.
QJsonObject pushRequestOf(const QJsonObject& state);
QJsonObject ackRequestOf(const QJsonObject& state);
// The "recover" (and "recover-backup") body a state record implies.
QJsonObject recoverRequestOf(const QJsonObject& state);
// The server's refusals of a batch for lack of room.
bool isCapacityError(const QString& code);
// An evidence row of a record entity (a deleted entity keeps no payload).
QJsonObject evidenceRowFromEntity(QJsonObject entity);
// Throws the evidence failure when the condition does not hold.
void requireEvidence(bool condition);

// The message of every inconsistency the journal finds.
extern const char* const kJournalFailure;
// The message when the run that made the journal is no longer current.
extern const char* const kRunSuperseded;
// The message when the evidence of what the server confirmed does not fit.
extern const char* const kEvidenceFailure;

// The durable record of one module's server session ("sync.session." +
// module): what was opened, staged, applied, frozen and acknowledged. Every
// step reads, checks, changes and writes the record inside one store
// transaction, so a crash leaves the old or the new record and never half a
// step; the network side only asks it for bodies and hands it replies.
class SyncSessionJournal {
public:
    using PageReader = session::PageReader;
    using ApplyStep = std::function<qint64(QSqlDatabase&, const QJsonObject&, const PageReader&)>;
    using PrepareBatch = std::function<QJsonObject(QSqlDatabase&, const QJsonObject&)>;
    using ApplyReceipt = std::function<void(QSqlDatabase&, const QJsonObject&, const QJsonObject&)>;
    using Release = std::function<void(QSqlDatabase&, const QJsonObject&)>;

    SyncSessionJournal(Store& store, QString accountId, QString installationId, QString module, QString serverEpoch,
            std::function<bool()> stillCurrent);
    ~SyncSessionJournal();

    SyncSessionJournal(const SyncSessionJournal&) = delete;
    SyncSessionJournal& operator=(const SyncSessionJournal&) = delete;

    const QString& moduleName() const { return module; }
    const QString& account() const { return accountId; }
    const QString& installation() const { return installationId; }
    const QString& epoch() const { return serverEpoch; }
    const QString& stagingPrefix() const { return pagesPrefix; }

    bool requireCurrent() const;
    // The checked record; empty when the module has none yet.
    QJsonObject state() const;
    void initialize();

    // ---- Session open (JournalOpen.cpp)
    void acceptSession(const QJsonObject& reply, qint64 roundTripNs);

    // What of the record module's entities this device holds at their versions already: their
    // pages are staged without converting them again (see StagedEntity).
    std::function<SettledVersions()> settledVersions;

    // ---- Pull staging (JournalStaging.cpp)
    QJsonObject beginPull(bool dropWaitingCommit);
    QJsonObject pullRequest() const;
    bool stagePage(const QJsonObject& request, const QJsonObject& reply);
    // Waits for the work on the entries of the page staged last, which the
    // round then uses; until then the caller may already ask for the next
    // page. Never throws: without that work the round reads the page back.
    void finishStagedPage() const;

    // ---- Apply and commit (JournalApply.cpp)
    void applyPages(const ApplyStep& applyStep);
    QJsonObject commitPullRequest() const;
    void confirmPull(const QJsonObject& request, const QJsonObject& reply);

    // ---- Push batches and receipts (JournalPush.cpp)
    bool freezeNext(SyncChangeQueue& queue);
    bool freezePrepared(const PrepareBatch& prepare);
    QJsonObject pushRequest() const;
    void acceptReceipt(const QJsonObject& request, const QJsonObject& reply, const ApplyReceipt& applyReceipt);
    QJsonObject ackRequest() const;
    void acknowledge(const QJsonObject& request, const QJsonObject& reply);

    // ---- Read-only questions (JournalQuestions.cpp)
    bool upToDate(const QJsonObject& head) const;
    bool upToDateAtOpen() const;
    QString localGeneration() const;
    bool frozenCreatesUnconfirmed() const;
    bool frozenPreferencesWithoutBase() const;

    // ---- Recovery, retirement and capacity (JournalRecovery.cpp)
    QJsonObject recoverRequest() const;
    void recover(const QJsonObject& request, const QJsonObject& reply, const ApplyReceipt& applyReceipt,
            const Release& release);
    void finishRecovery();
    void recordRetirement(const QJsonObject& answer);
    void prepareClearedSession();
    void recordCapacityError(const QString& code);
    bool beginCapacityRecovery();

    // ---- Evidence (JournalEvidence.cpp); also read by server recovery.
    QJsonObject readEvidence(const QString& suffix) const;
    void writeEvidence(const QString& suffix, const QJsonObject& value) const;
    // The same for the value's compact JSON text, made beforehand.
    void writeEvidenceText(const QString& suffix, const QString& text) const;
    void clearEvidence() const;

private:
    // Writes the state record; the size of its compact text.
    qsizetype write(const QJsonObject& record) const;
    // The same for a record whose member "frozen" is the request given with its compact text:
    // the rest is written and the request's text set in (a batch's changes are not written
    // again); the size of the request's text.
    qsizetype writeFrozen(QJsonObject record, const QJsonObject& request, const QByteArray& requestText) const;
    // Stores the record's text under the state key and remembers both as the state read last.
    void storeRecord(const QString& text, const QJsonObject& record) const;
    // stillCurrent, then the body in one store transaction.
    void changing(const std::function<void()>& body) const;
    // Also forgets what was prepared for the staged pages.
    void deleteStagedRows() const;
    void forgetPrepared() const;
    // What this journal prepared for staged page n, when it still holds
    // and the page's stored text is the one it was prepared for.
    const PreparedPage* preparedPage(int page, const QByteArray& text) const;
    // The text of a staged page; null when there is none.
    QByteArray pageText(int page) const;
    // The stored bytes of a staged page, without conversion; null when none.
    QByteArray pageBytes(int page) const;
    // What this journal prepared for staged page n, when the page stored
    // now is the one it prepared.
    const PreparedPage* storedPreparedPage(int page) const;
    // Whether the workspace keeps its text as UTF-8: then UTF-8 bytes are
    // stored as text without converting them twice.
    bool storesUtf8() const;
    bool freeze(const PrepareBatch& prepare);
    // The compact text of the request the batch builder of freeze returned last, when it made one
    // from the texts of its changes; taken by freeze.
    std::optional<QByteArray> preparedRequestText;
    void acceptResult(QJsonObject& record, const QJsonObject& receipt, const ApplyReceipt& applyReceipt);
    void recordPulledEvidence(const QJsonObject& context, const PageReader& reader);
    void confirmEvidence(const QJsonObject& session, const QString& roundId);
    void recordEvidenceReceipt(const QJsonObject& frozen, const QJsonObject& receipt);
    // Folds the receipt's recovery into the checkpoint where it follows on from it; whether it did
    // (the receipts waiting are gone then).
    bool applyEvidenceRecovery(const QJsonObject& frozen, const QJsonObject& receipt);
    QString evidenceKey(const QString& suffix) const;
    void deleteEvidenceReceipts() const;
    // The word of the module's outbox, review and ownership keys.
    QString family() const;
    // Whether a row exists under either key prefix (each ending in '.').
    bool hasRows(const QString& firstPrefix, const QString& secondPrefix) const;
    // The bounds of the keys under a prefix ending in '.', for "key>=? AND key<?": the key index
    // finds them, where a LIKE pattern (matched regardless of case) reads every row of the table,
    // and a large library holds a version record and an evidence row for each entity.
    static QVariantList keysUnder(const QString& prefix);

    Store& store;
    QString accountId;
    QString installationId;
    QString module;
    QString serverEpoch;
    QString stateKey;
    QString pagesPrefix;
    std::function<bool()> stillCurrent;
    // The pages this journal staged in this process, by number.
    mutable std::map<int, PreparedPage> preparedPages;
    // The work on the page staged last, not yet waited for.
    mutable std::unique_ptr<PagePreparation> stagedPreparation;
    mutable int stagedPreparationPage = -1;
    mutable std::optional<bool> utf8;
    // The state record's text last read or written here and the record it holds.
    mutable QString lastText;
    mutable QJsonObject lastRecord;
    // Whether the record read or written last may hold a signed-out change anywhere: its text names
    // the member (a record without it needs no walk through its frozen batch).
    bool mayHoldSignedOutReview() const;
};

} // namespace session
